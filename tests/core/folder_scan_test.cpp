/*
 * Checks the folder walk, the per-folder file listing, wildcard matching and the unsafe-name test
 * against results rebuilt independently with std::filesystem. The FolderWalk fixture builds a
 * small temporary tree for each test, and ChildFolders and ExpectedWalk rebuild the breadth-first
 * order from the same directory listing order, so the tests compare exact sequences rather than
 * sets. The walk extends the list it is given in place, so each test seeds a FolderList and then
 * checks that same list. Tests that depend on permissions run under an unprivileged user and are
 * skipped when that cannot be arranged.
 */
#include "core/folder_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/trap.h"
#include "support/as_unprivileged_user.h"
#include "support/recording_reporter.h"
#include "support/temp_tree.h"

namespace cleavora {
namespace {

using testing::NamesInDirectoryOrder;
using testing::RecordingReporter;
using testing::RunAsUnprivilegedUser;
using testing::TempTree;

// Sub-folders of `folder` (ending in '/') in directory order, as the walk should see them.
FolderList ChildFolders(const std::string& folder) {
  FolderList children;
  // Symlinked directories are filtered out here so the expectation matches the walk's rule of not
  // following links; the trailing '/' makes entries compare equal to the walk's output.
  for (const std::string& name : NamesInDirectoryOrder(folder, [](const auto& e) {
         return e.is_directory() && !e.is_symlink();
       })) {
    children.push_back(folder + name + "/");
  }
  return children;
}

// Breadth-first expansion computed with std::filesystem.
FolderList ExpectedWalk(const FolderList& start) {
  // The result begins with the start folders themselves, because the walk keeps them at the front
  // of the list.
  FolderList all = start;
  FolderList level = start;
  // Each pass lists the children of the whole previous level before going deeper, so the order is
  // breadth-first; the loop ends on the first level that yields no sub-folders.
  while (!level.empty()) {
    FolderList next;
    for (const std::string& folder : level) {
      for (const std::string& child : ChildFolders(folder)) next.push_back(child);
    }
    all.insert(all.end(), next.begin(), next.end());
    level = next;
  }
  return all;
}

class FolderWalk : public ::testing::Test {
 protected:
  FolderWalk() {
    // Levels below the root: a, b, c and .hidden (4); a1, a2, b1 and h1 (4); a21 and b11 (2); b111
    // (1). With the root this gives the 12 checked in BreadthFirstInDirectoryOrder, and the dot
    // folder shows hidden folders are walked. The file shows files are not taken for folders.
    for (const char* dir : {"a/a1", "a/a2/a21", "b/b1/b11/b111", "c", ".hidden/h1"}) tree.Dir(dir);
    tree.File("a/file.xlsx");
  }
  std::string Start() const { return tree.Root() + "/"; }

  TempTree tree;
  RecordingReporter reporter;
};

TEST_F(FolderWalk, BreadthFirstInDirectoryOrder) {
  FolderList folders{Start()};
  int yields = 0;
  // The callback only counts how often the walk hands control back; any positive count passes.
  GetSubDirectories2016(folders, true, reporter, [&] { ++yields; });
  EXPECT_EQ(folders, ExpectedWalk({Start()}));
  EXPECT_EQ(folders.size(), 1u + 4 + 4 + 2 + 1);
  EXPECT_GT(yields, 0);
  EXPECT_TRUE(reporter.reports.empty());
}

TEST_F(FolderWalk, FirstLevelOnlyWithoutRecursion) {
  FolderList folders{Start()};
  // No callback is passed here, so that argument is optional.
  GetSubDirectories2016(folders, false, reporter);
  FolderList expected{Start()};
  for (const std::string& child : ChildFolders(Start())) expected.push_back(child);
  EXPECT_EQ(folders, expected);
}

TEST_F(FolderWalk, StartFolderWithoutSubFolders) {
  FolderList folders{tree.Path("c/")};
  GetSubDirectories2016(folders, true, reporter);
  EXPECT_EQ(folders, FolderList{tree.Path("c/")});
}

TEST_F(FolderWalk, SameFolderTwiceIsWalkedTwice) {
  // Duplicate start folders are not merged: each copy is expanded, so every descendant appears
  // twice.
  FolderList folders{tree.Path("a/"), tree.Path("a/")};
  GetSubDirectories2016(folders, true, reporter);
  EXPECT_EQ(folders, ExpectedWalk({tree.Path("a/"), tree.Path("a/")}));
  EXPECT_EQ(std::count(folders.begin(), folders.end(), tree.Path("a/a2/a21/")), 2);
}

TEST_F(FolderWalk, MissingStartFolderStaysButIsNotEntered) {
  // A start folder that does not exist is kept in the list but adds nothing. This differs from an
  // unreadable start folder, which is removed in UnreadableFoldersAreRemoved.
  FolderList folders{tree.Path("gone/"), tree.Path("c/")};
  GetSubDirectories2016(folders, true, reporter);
  EXPECT_EQ(folders, (FolderList{tree.Path("gone/"), tree.Path("c/")}));
}

TEST_F(FolderWalk, LinksToFoldersAreNotFollowed) {
  // A link back to the top would otherwise be walked round and round.
  std::filesystem::create_directory_symlink(tree.Root(), tree.Path("a/loop"));
  FolderList folders{Start()};
  GetSubDirectories2016(folders, true, reporter);
  EXPECT_EQ(folders, ExpectedWalk({Start()}));
  // No entry may pass through the link, at any depth.
  for (const std::string& folder : folders) EXPECT_EQ(folder.find("loop"), std::string::npos);
}

TEST_F(FolderWalk, UnsafeNamesAreLeftOutWithTheirSubtrees) {
  // These are a control byte, DEL, a C1 control, '?' and a byte that is not UTF-8. Two of them
  // have a child folder, which must be dropped along with its parent.
  for (const char* name : {"ctl\x01/below", "del\x7f", "c1\xc2\x85", "ask?", "bad\xff/below"}) {
    tree.Dir(std::string("c/") + name);
  }
  // Valid UTF-8 outside the unsafe ranges is kept, and so is its child.
  tree.Dir("c/r\xc3\xa9sum\xc3\xa9/below");
  FolderList folders{tree.Path("c/")};
  GetSubDirectories2016(folders, true, reporter);
  EXPECT_EQ(folders, (FolderList{tree.Path("c/"), tree.Path("c/r\xc3\xa9sum\xc3\xa9/"),
                                 tree.Path("c/r\xc3\xa9sum\xc3\xa9/below/")}));
}

// Folders that disappear while the walk is on its way fail with "not found"
// and are removed; the walk carries on with the entry after each.
TEST_F(FolderWalk, FoldersThatCannotBeListedAreRemoved) {
  struct Case {
    std::set<int> vanishing;  // positions in the start list, each removed just before it is listed
    // Positions in the start list expected to remain, in their original order.
    std::vector<int> kept;
  };
  // For example {1, 2} removes s1 and s2 during the walk, leaving s0 and s3.
  const Case cases[] = {
      {{0}, {1, 2, 3}}, {{1}, {0, 2, 3}}, {{1, 2}, {0, 3}}, {{3}, {0, 1, 2}}, {{0, 1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    TempTree scratch;
    FolderList start;
    // All four start folders are empty, so no children are added and yield number i lines up with
    // start folder i.
    for (int i = 0; i < 4; ++i) start.push_back(scratch.Dir("s" + std::to_string(i)) + "/");
    int call = 0;
    // The walk lets events run once before listing each (empty) start folder.
    const auto yield = [&] {
      // The folder is removed inside the yield, so it exists when the walk begins but is gone by
      // the time it is listed.
      if (c.vanishing.count(call)) std::filesystem::remove(start[call]);
      ++call;
    };
    FolderList folders = start;
    GetSubDirectories2016(folders, true, reporter, yield);
    FolderList expected;
    for (int k : c.kept) expected.push_back(start[k]);
    EXPECT_EQ(folders, expected) << "vanishing: " << c.vanishing.size();
  }
  // Folders that vanish are dropped without any report.
  EXPECT_TRUE(reporter.reports.empty());
}

TEST_F(FolderWalk, UnreadableFoldersAreRemoved) {
  // Mode 0 makes a and b unreadable. The check only works for a user without elevated rights,
  // which is why the walk runs under RunAsUnprivilegedUser.
  ASSERT_EQ(::chmod(tree.Path("a").c_str(), 0), 0);
  ASSERT_EQ(::chmod(tree.Path("b").c_str(), 0), 0);
  const auto run = RunAsUnprivilegedUser({tree.Root()}, [&] {
    FolderList folders{Start()};
    GetSubDirectories2016(folders, true, reporter);
    for (const std::string& folder : folders) {
      EXPECT_NE(folder, tree.Path("a/"));
      EXPECT_NE(folder, tree.Path("b/"));
    }
    // Sibling and later folders are still reached, so one unreadable folder does not end the walk.
    EXPECT_NE(std::find(folders.begin(), folders.end(), tree.Path("c/")), folders.end());
    EXPECT_NE(std::find(folders.begin(), folders.end(), tree.Path(".hidden/h1/")), folders.end());

    FolderList start_unreadable{tree.Path("a/")};
    GetSubDirectories2016(start_unreadable, true, reporter);
    // An unreadable start folder is removed, leaving the list empty.
    EXPECT_TRUE(start_unreadable.empty());
    EXPECT_TRUE(reporter.reports.empty());
  }, HasFailure);
  if (run.NotRun()) GTEST_SKIP() << run.detail;
  EXPECT_FALSE(run.Failed()) << run.detail;
}

// The files below a folder, as the list receives them: every folder of the
// walk in its order, each folder's files in directory order, without "~"
// names, writable dot-files or names that do not survive `as_listed`.
TEST_F(FolderWalk, FilesBelowAFolderInWalkOrder) {
  // Each name tests one rule: a file one level down, a "~" name, a dot-file, a name that as_listed
  // rejects, another extension, and a file in the start folder itself.
  for (const char* name : {"a/a1/x.xlsx", "a/~lock.xlsx", "a/.dot.xlsx", "c/skip-me.xlsx", "c/y.txt", "top.xlsx"})
    tree.File(name);
  std::vector<std::string> expected;
  for (const std::string& folder : ExpectedWalk({Start()})) {
    for (const std::string& name : NamesInDirectoryOrder(folder, [](const auto& e) {
           const std::string n = e.path().filename().string();
           // The size check keeps a bare ".xlsx" from passing. This filter mirrors the rules under
           // test, so the expectation does not depend on ForEachFileBelow.
           return e.is_regular_file() && n.size() > 5 && n.substr(n.size() - 5) == ".xlsx" && n[0] != '~' &&
                  n[0] != '.' && n != "skip-me.xlsx";
         }))
      expected.push_back(folder + name);
  }
  // In walk order these come out as top.xlsx (root), file.xlsx (a/) and then x.xlsx (a/a1/).
  ASSERT_EQ(expected.size(), 3u);  // file.xlsx, top.xlsx, x.xlsx

  Trap trap(reporter, "in X ");
  std::vector<std::string> taken;
  // A start folder given with a doubled separator: the paths come out with single ones.
  ForEachFileBelow(
      trap, tree.Root() + "//", "*.xlsx", reporter, {},
      [](const std::string& path) {
        // Mapping skip-me to a path that does not exist is how this test makes a file "not
        // survive" as_listed.
        return path.find("skip-me") == std::string::npos ? path : std::string("/no such file");
      },
      [&](const std::string& path) { taken.push_back(path); });
  EXPECT_EQ(taken, expected);
  EXPECT_TRUE(reporter.reports.empty());
}

TEST(FileListing, NamesMatchingThePattern) {
  TempTree tree;
  for (const char* name : {"a.xlsx", "B.XLS", "c.txt", "noext", "~$a.xlsx", ".hidden.xlsx", "d.TXT"}) {
    tree.File(name);
  }
  // A directory, a FIFO and a symlink to a regular file, all with matching names: only the symlink
  // is listed, so only regular files count and links to them are followed.
  tree.Dir("folder.xlsx");
  ASSERT_EQ(::mkfifo(tree.Path("pipe.xlsx").c_str(), 0600), 0);
  std::filesystem::create_symlink(tree.Path("a.xlsx"), tree.Path("link.xlsx"));

  struct Case {
    std::string pattern;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"*.xl*", {"a.xlsx", "B.XLS", "~$a.xlsx", ".hidden.xlsx", "link.xlsx"}},
      {"*.*", {"a.xlsx", "B.XLS", "c.txt", "noext", "~$a.xlsx", ".hidden.xlsx", "d.TXT", "link.xlsx"}},
      {"*.txt", {"c.txt", "d.TXT"}},
      {"*.doc", {}},
  };
  for (const Case& c : cases) {
    // The folder is given with and without a trailing '/', and the result must be the same bare
    // names.
    for (const std::string& folder : {tree.Root(), tree.Root() + "/"}) {
      const std::vector<std::string> names = GetFilesInFolder(folder, c.pattern);
      EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.names) << c.pattern;
      // In the order the system lists them, no sorting.
      EXPECT_EQ(names, NamesInDirectoryOrder(tree.Root(), [&](const auto& e) {
                  return c.names.count(e.path().filename().string()) > 0;
                })) << c.pattern;
    }
  }
  // A missing folder yields an empty list rather than a failure.
  EXPECT_TRUE(GetFilesInFolder(tree.Path("missing"), "*.*").empty());
}

TEST(FileListing, UnreadableFilesAreLeftOut) {
  TempTree tree;
  tree.File("open.xlsx");
  // Mode 0200 lets the owner write but not read, so the unprivileged user cannot open this file.
  ASSERT_EQ(::chmod(tree.File("locked.xlsx").c_str(), 0200), 0);
  const auto run = RunAsUnprivilegedUser({tree.Root()}, [&] {
    EXPECT_EQ(GetFilesInFolder(tree.Root(), "*.xlsx"), std::vector<std::string>{"open.xlsx"});
  }, HasFailure);
  if (run.NotRun()) GTEST_SKIP() << run.detail;
  EXPECT_FALSE(run.Failed()) << run.detail;
}

TEST(Wildcards, WindowsRules) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"a.XLSX", "*.xl*", true},     {"a.xl", "*.xl*", true},       {"a", "*.xl*", false},
      {"a.b.xlsx", "*.xl*", true},   {"a.xlsx.bak", "*.xl*", true}, {".xlsx", "*.xl*", true},
      {"axlsx", "*.xl*", false},     {"noext", "*.*", true},        {".", "*.*", true},
      {"x", "*", true},              {"a.txt", "*.txt", true},      {"A.TXT", "*.txt", true},
      {"a.txt1", "*.txt", false},    {"a.txt.old", "*.txt", false}, {"abc", "a?c", true},
      {"ac", "a?c", false},          {"ab", "a??", true},           {"abcd", "a??", false},
      {"a.b", "???", false},         {"a.xls", "*.x?s", true},      {"a.xs", "*.x?s", false},
      {"abc", "*.", true},           {"a.b", "*.", false},          {"BOOK.xlsx", "book.XLSX", true},
      {"book.xlsx", "book.xls", false}, {"r\xc3\xa9.xlsx", "*.xlsx", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  }
}

TEST(UnsafeNames, Table) {
  struct Case {
    std::string name;
    bool unsafe;
  };
  // An empty name counts as safe. Each unsafe row hits a single rule: a C0 or C1 control, DEL,
  // '?', or malformed UTF-8 (a bad byte, a truncated sequence, an overlong form, a surrogate).
  const Case cases[] = {
      {"", false},
      {"book", false},
      {"r\xc3\xa9sum\xc3\xa9", false},      // é
      {"\xc2\xa0", false},                  // U+00A0, just above the control range
      {"\xf0\x9f\x98\x80", false},          // outside the basic plane
      {"a\x01", true},
      {"\x1f", true},
      {"\x7f", true},
      {"\xc2\x80", true},                   // U+0080
      {"\xc2\x9f", true},                   // U+009F
      {"a?b", true},
      {"\xff", true},                       // not UTF-8
      {"a\xc3", true},                      // cut short
      {"\xc0\xaf", true},                   // overlong
      {"\xed\xa0\x80", true},               // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(HasUnsafeChars(c.name), c.unsafe) << c.name;
}

}  // namespace
}  // namespace cleavora
