/*
 * Tests the add-all-files command, the destination-folder button and the desktop-folder lookup
 * through a fake window whose dialog boxes answer from queued replies and record what they were
 * shown. Each fixture test gets its own settings file and file tree, and RunAddAll queues one
 * extension reply and one folder reply, runs the command, and collects every path passed to the
 * callback in order. Tests then check the recorded boxes, stored settings, pointer changes and
 * error reports. Permission tests rerun the command as an unprivileged user and skip when that
 * cannot be arranged, and desktop tests point HOME and XDG_CONFIG_HOME at a temporary home.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/add_all.h"
#include "gui/desktop.h"
#include "gui/folder_picker.h"
#include "gui/settings.h"
#include "support/as_unprivileged_user.h"
#include "support/fake_window.h"
#include "support/temp_tree.h"

namespace cleavora {
namespace {

using testing::FakeWindow;
using testing::NamesInDirectoryOrder;
using testing::RunAsUnprivilegedUser;
using testing::TempTree;

// Compared verbatim against the recorded input box, including the bare carriage returns.
const char kExtensionPrompt[] =
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)";

// A window, a settings file of its own and a folder tree to add from.
class FolderCommands : public ::testing::Test {
 protected:
  // Every ReadSetting and StoreSetting in a fixture test goes to settings_dir; the destructor
  // hands back an empty path to undo the override.
  FolderCommands() {
    // Only the scripted boxes may show.
    window.dialogs.strict = true;
    SetSettingsFileForTesting(settings_dir.Path("settings.ini"));
  }
  ~FolderCommands() override { SetSettingsFileForTesting(""); }

  // last_folder is passed by reference and kept on the fixture, so a second call in the same test
  // starts from the folder the first one picked.
  std::vector<std::string> RunAddAll(const QString& extension, const QString& folder) {
    window.dialogs.inputs.push_back(extension);
    window.dialogs.folders.push_back(folder);
    std::vector<std::string> added;
    AddAllFilesInFolder(window, last_folder,
                        [&](const QString& path) { added.push_back(path.toStdString()); });
    return added;
  }

  // Kept apart from `tree` so the settings file never lands inside the folder being walked.
  TempTree settings_dir;
  TempTree tree;
  FakeWindow window;
  QString last_folder;
};

// The paths of those `names` that are in `folder` (with its trailing '/'),
// in directory order.
std::vector<std::string> FilesIn(const std::string& folder, std::initializer_list<std::string> names) {
  // Output order comes from the directory listing, not from `names`, and names not present in
  // `folder` are silently dropped, so the expectation holds whatever order the file system lists
  // entries in.
  std::vector<std::string> paths;
  for (const std::string& name : NamesInDirectoryOrder(folder, [&](const auto& e) {
         return std::find(names.begin(), names.end(), e.path().filename().string()) != names.end();
       })) {
    paths.push_back(folder + name);
  }
  return paths;
}

// Against "xl*", second.XLS matches regardless of case, notes.txt does not match, and the
// top-level "~$" and dot-prefixed files are skipped; yet h.xlsx inside the dot-prefixed folder is
// still added.
TEST_F(FolderCommands, AddsMatchingFilesBreadthFirstWithTheSkips) {
  for (const char* name : {"top.xlsx", "second.XLS", "~$top.xlsx", ".archived.xlsx", "notes.txt",
                           "sub/deep.xlsm", "sub/inner/deepest.xlsx", "other/o.xlsx",
                           ".hidden/h.xlsx"}) {
    tree.File(name);
  }
  const std::string root = tree.Root() + "/";
  const std::vector<std::string> added = RunAddAll("xl*", QString::fromStdString(tree.Root()));

  // The top folder's files first, then each sub-folder's in walk order.
  std::vector<std::string> expected = FilesIn(root, {"top.xlsx", "second.XLS"});
  // Every direct sub-folder of the root, .hidden included, in listing order; this is the second
  // level of the breadth-first walk.
  for (const std::string& name : NamesInDirectoryOrder(root, [](const auto& e) { return e.is_directory(); })) {
    const std::string folder = root + name + "/";
    auto files = FilesIn(folder, {"deep.xlsm", "o.xlsx", "h.xlsx"});
    expected.insert(expected.end(), files.begin(), files.end());
  }
  // Two levels down, so it comes after all the one-level files.
  expected.push_back(root + "sub/inner/deepest.xlsx");
  EXPECT_EQ(added, expected);

  ASSERT_EQ(window.dialogs.OfKind("input").size(), 1u);
  EXPECT_EQ(window.dialogs.OfKind("input")[0].text.toStdString(), kExtensionPrompt);
  EXPECT_EQ(window.dialogs.OfKind("input")[0].title.toStdString(), "Cleavora");
  EXPECT_EQ(window.dialogs.OfKind("input")[0].default_answer.toStdString(), "xl*");
  ASSERT_EQ(window.dialogs.OfKind("folder").size(), 1u);
  EXPECT_EQ(window.dialogs.OfKind("folder")[0].text.toStdString(), "Please select folder:");
  EXPECT_EQ(window.dialogs.OfKind("folder")[0].default_answer.toStdString(), "");
  EXPECT_EQ(ReadSetting("Extension", std::string("?")), "xl*");
  EXPECT_EQ(ReadSetting("LastFolder", std::string("?")), tree.Root());
  EXPECT_EQ(last_folder.toStdString(), tree.Root());
  // The pointer shows the hourglass while walking and is set back to default exactly once.
  EXPECT_EQ(window.pointer_history, (std::vector<int>{kPointerHourglass, kPointerDefault}));
  EXPECT_GT(window.events, 0);
  EXPECT_TRUE(window.reporter.reports.empty());
}

// Each reply is run against the same seven files: "*" takes every file not skipped, even one with
// no extension, "txt" matches C.TXT too, and "pdf" finds nothing.
TEST_F(FolderCommands, ExtensionAnswers) {
  for (const char* name : {"a.xlsx", "b.txt", "C.TXT", "noext", "~temp.txt", ".both.txt", "d.doc"}) {
    tree.File(name);
  }
  const std::string root = tree.Root() + "/";
  struct Case {
    QString answer;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"*", FilesIn(root, {"a.xlsx", "b.txt", "C.TXT", "noext", "d.doc"})},
      {"txt", FilesIn(root, {"b.txt", "C.TXT"})},
      {"doc", FilesIn(root, {"d.doc"})},
      {"pdf", {}},
  };
  // The window is reused, so recorded boxes pile up and box i+1 opens preset to reply i, e.g. box
  // 1 shows "*" and box 3 shows "doc".
  for (const Case& c : cases) {
    EXPECT_EQ(RunAddAll(c.answer, QString::fromStdString(tree.Root())), c.expected)
        << c.answer.toStdString();
  }
  // The preset answer is always the last answer given.
  ASSERT_EQ(window.dialogs.OfKind("input").size(), 4u);
  EXPECT_EQ(window.dialogs.OfKind("input")[1].default_answer.toStdString(), "*");
  EXPECT_EQ(window.dialogs.OfKind("input")[3].default_answer.toStdString(), "doc");
}

// The command reads and stores its settings, so the settings folder goes to
// the unprivileged user as well.
TEST_F(FolderCommands, ReadOnlyHiddenFileIsKept) {
  // A read-only dot-prefixed file is kept while the writable .skipped.xlsx is not; the check runs
  // unprivileged because a superuser would see the file as writable.
  ASSERT_EQ(::chmod(tree.File(".kept.xlsx").c_str(), 0444), 0);
  tree.File(".skipped.xlsx");
  // Both roots are handed to the unprivileged user; a NotRun result means the switch could not be
  // made, and the test skips.
  const auto run = RunAsUnprivilegedUser({tree.Root(), settings_dir.Root()}, [&] {
    EXPECT_EQ(RunAddAll("xl*", QString::fromStdString(tree.Root())),
              std::vector<std::string>{tree.Path(".kept.xlsx")});
    EXPECT_TRUE(window.reporter.reports.empty());
  }, HasFailure);
  if (run.NotRun()) GTEST_SKIP() << run.detail;
  EXPECT_FALSE(run.Failed()) << run.detail;
}

TEST_F(FolderCommands, UnreadableSubFoldersAreLeftOut) {
  tree.File("locked/a.xlsx");
  tree.File("open/b.xlsx");
  // Mode 0 keeps an unprivileged user out of the folder, and the walk must drop it without raising
  // a report.
  ASSERT_EQ(::chmod(tree.Path("locked").c_str(), 0), 0);
  const auto run = RunAsUnprivilegedUser({tree.Root(), settings_dir.Root()}, [&] {
    EXPECT_EQ(RunAddAll("xl*", QString::fromStdString(tree.Root())),
              std::vector<std::string>{tree.Path("open/b.xlsx")});
    EXPECT_TRUE(window.reporter.reports.empty());
  }, HasFailure);
  if (run.NotRun()) GTEST_SKIP() << run.detail;
  EXPECT_FALSE(run.Failed()) << run.detail;
}

// Adding is not deduplicated across runs, and last_folder set by the first run presets the second
// folder box.
TEST_F(FolderCommands, SameFolderTwiceListsItsFilesTwice) {
  tree.File("a.xlsx");
  const QString folder = QString::fromStdString(tree.Root());
  std::vector<std::string> added = RunAddAll("xl*", folder);
  const std::vector<std::string> second = RunAddAll("xl*", folder);
  added.insert(added.end(), second.begin(), second.end());
  EXPECT_EQ(added, (std::vector<std::string>{tree.Path("a.xlsx"), tree.Path("a.xlsx")}));
  EXPECT_EQ(window.dialogs.OfKind("folder")[1].default_answer, folder) << "the dialog opens at the last folder";
}

TEST_F(FolderCommands, FolderEndingInTheSeparatorGivesSingleSeparators) {
  // The root folder "/" comes back from the dialog with its separator, as
  // does this one; the doubled separator must not reach the list.
  tree.File("sub/a.xlsx");
  // Expected order puts the root's file before the sub-folder's, as in the breadth-first walk.
  tree.File("b.xlsx");
  const std::vector<std::string> added = RunAddAll("xl*", QString::fromStdString(tree.Root() + "/"));
  EXPECT_EQ(added, (std::vector<std::string>{tree.Path("b.xlsx"), tree.Path("sub/a.xlsx")}));
}

// Both an empty and a null QString count as a cancelled extension box; only input replies are
// queued, because no folder box should open.
TEST_F(FolderCommands, CancelOrEmptyExtensionStoresNothing) {
  tree.File("a.xlsx");
  StoreSetting("LastFolder", "/before");
  for (const QString& answer : {QString(""), QString()}) {
    window.dialogs.inputs.push_back(answer);
    std::vector<std::string> added;
    AddAllFilesInFolder(window, last_folder, [&](const QString& p) { added.push_back(p.toStdString()); });
    EXPECT_TRUE(added.empty());
  }
  EXPECT_TRUE(window.dialogs.OfKind("folder").empty()) << "no folder is asked for";
  EXPECT_EQ(ReadSetting("Extension", std::string("missing")), "missing");
  EXPECT_EQ(ReadSetting("LastFolder", std::string()), "/before");
  EXPECT_TRUE(window.pointer_history.empty());
}

// An empty folder reply cancels after the extension is already stored; with last_folder empty the
// box opens at the stored LastFolder.
TEST_F(FolderCommands, CancelInFolderDialogKeepsLastFolderButStoresExtension) {
  tree.File("a.xlsx");
  StoreSetting("LastFolder", "/before");
  EXPECT_TRUE(RunAddAll("txt", "").empty());
  EXPECT_EQ(ReadSetting("Extension", std::string()), "txt");
  EXPECT_EQ(ReadSetting("LastFolder", std::string()), "/before");
  EXPECT_EQ(window.dialogs.OfKind("folder").at(0).default_answer.toStdString(), "/before");
  EXPECT_TRUE(window.pointer_history.empty());
}

TEST_F(FolderCommands, SettingsThatCannotBeWrittenAreReportedAndTheCommandGoesOn) {
  // A store below a plain file can never be written.
  SetSettingsFileForTesting(settings_dir.File("plain") + "/settings.ini");
  tree.File("a.xlsx");
  EXPECT_EQ(RunAddAll("xl*", QString::fromStdString(tree.Root())),
            std::vector<std::string>{tree.Path("a.xlsx")});
  // Two failed stores give two reports, told apart by the location text each carries, while the
  // file is still added and the pointer still ends at default.
  ASSERT_EQ(window.reporter.reports.size(), 2u);
  EXPECT_NE(window.reporter.reports[0].find("\r\nin Tessorin2021/08/31.Form1.PushButton4_Click at line 106\r\r"),
            std::string::npos)
      << window.reporter.reports[0];
  EXPECT_NE(window.reporter.reports[1].find("PushButton4_Click at line 116\r\r"), std::string::npos);
  EXPECT_EQ(window.pointer, kPointerDefault);
}

// The chosen folder gains one trailing separator unless it already ends in one, "/" stays "/", and
// an empty reply sets nothing.
TEST_F(FolderCommands, DestinationButton) {
  struct Case {
    QString chosen;
    std::string destination;  // "" when nothing is set
  };
  const Case cases[] = {
      {"/data/results", "/data/results/"},
      {"/data/results/", "/data/results/"},
      {"/", "/"},
      {"", ""},
  };
  // The box always opens at LastFolder, not LastFolderDot, and last_folder is refreshed from it,
  // replacing "stale"; LastFolderDot gets the reply as typed, without the added separator.
  for (const Case& c : cases) {
    StoreSetting("LastFolder", "/added/from");
    StoreSetting("LastFolderDot", "/previous");
    last_folder = "stale";
    window.dialogs.folders.push_back(c.chosen);
    std::vector<std::string> set;
    ChooseDestinationFolder(window, last_folder, [&](const QString& text) { set.push_back(text.toStdString()); });

    EXPECT_EQ(window.dialogs.OfKind("folder").back().default_answer.toStdString(), "/added/from");
    EXPECT_EQ(window.dialogs.OfKind("folder").back().text.toStdString(), "Please select folder:");
    EXPECT_EQ(last_folder.toStdString(), "/added/from");
    EXPECT_EQ(ReadSetting("LastFolder", std::string()), "/added/from") << "never written here";
    if (c.destination.empty()) {
      EXPECT_TRUE(set.empty());
      EXPECT_EQ(ReadSetting("LastFolderDot", std::string()), "/previous");
    } else {
      EXPECT_EQ(set, std::vector<std::string>{c.destination});
      EXPECT_EQ(ReadSetting("LastFolderDot", std::string()), c.chosen.toStdString());
    }
  }
  EXPECT_TRUE(window.reporter.reports.empty());
}

// HOME and XDG_CONFIG_HOME pointed at a throw-away account for one test.
class ThrowAwayAccount {
 public:
  // Records whether each variable existed, not only its value, so the destructor can unset one
  // that was absent rather than leave it set to an empty string.
  explicit ThrowAwayAccount(const std::string& home) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  }
  ~ThrowAwayAccount() {
    for (const Saved& s : saved_) {
      if (s.was_set) ::setenv(s.name, s.value.c_str(), 1); else ::unsetenv(s.name);
    }
  }

 private:
  struct Saved {
    // Points at the string literals in the constructor's list, which live for the whole program.
    const char* name;
    bool was_set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// What the destination starts at on accounts with and without a desktop
// folder; "" for `desktop_dirs_line` means no user-dirs file at all.
struct DesktopCase {
  const char* what;
  std::vector<std::string> folders;  // made under the home folder
  std::vector<std::string> files;    // made under the home folder
  std::string desktop_dirs_line;
  std::string expected;              // under the home folder, "" for the home folder
};

// Shows that a Desktop entry that is a plain file falls back to home, and that once user-dirs
// names a folder, an existing Desktop is not used in its place.
TEST(DesktopFolder, FallsBackToHomeWhenTheDesktopIsMissing) {
  const DesktopCase cases[] = {
      {"usual desktop", {"Desktop"}, {}, "", "Desktop/"},
      {"fresh account", {}, {}, "", ""},
      {"desktop is a file", {}, {"Desktop"}, "", ""},
      {"named desktop", {"Schreibtisch"}, {}, "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"",
       "Schreibtisch/"},
      {"named desktop missing", {"Desktop"}, {}, "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", ""},
  };
  for (const DesktopCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree home;
    for (const std::string& folder : c.folders) home.Dir(folder);
    for (const std::string& file : c.files) home.File(file);
    if (!c.desktop_dirs_line.empty())
      home.File(".config/user-dirs.dirs", c.desktop_dirs_line + "\n");
    // Declared after `home`, so the environment is restored before the temporary home is removed
    // in each iteration.
    ThrowAwayAccount account(home.Root());
    EXPECT_EQ(GetDesktopFolder(), home.Root() + "/" + c.expected);
  }
}

// Runs against the real environment: the result must end in exactly one separator, with a lone "/"
// allowed.
TEST(DesktopFolder, EndsInOneSeparator) {
  const std::string desktop = GetDesktopFolder();
  ASSERT_FALSE(desktop.empty());
  EXPECT_EQ(desktop.back(), '/');
  EXPECT_TRUE(desktop.size() == 1 || desktop[desktop.size() - 2] != '/') << desktop;
  EXPECT_EQ(GetSpecialFolder(5), "");
}

}  // namespace
}  // namespace cleavora
