/*
 * Checks the path-name helpers and the file tests. The name-helper tables run twice through a
 * parameterized suite, once with '\\' and once with '/' as the separator; each case is written
 * once with backslashes and rewritten by WithSeparator. The file tests build real trees in a
 * TempTree, including a fifo and symlinks. Checks that depend on permission bits run under
 * RunAsUnprivilegedUser: they are skipped when that helper cannot run, and they fail if any
 * expectation inside failed.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/as_unprivileged_user.h"
#include "support/temp_tree.h"

namespace cleavora {
namespace {

using testing::RunAsUnprivilegedUser;
using testing::TempTree;

// Cases are written with '\\'; each table also runs with '/' by swapping the
// separator in the input and the expected text.
std::string WithSeparator(std::string text, char sep) {
  // With sep '\\' the text comes back unchanged, so the backslash instantiation tests the cases
  // exactly as written.
  std::replace(text.begin(), text.end(), '\\', sep);
  return text;
}

class NameHelpers : public ::testing::TestWithParam<char> {};

TEST_P(NameHelpers, FileNameAndFolderPart) {
  const char sep = GetParam();
  struct Case {
    std::string path, file_name, folder_part;
  };
  // The split is at the last separator: "C:\\data\\book.xlsx" gives folder part "C:\\data\\" with
  // its separator kept, and name "book.xlsx". With no separator, the whole path is the name and
  // the folder part is empty.
  const Case cases[] = {
      {"C:\\data\\book.xlsx", "book.xlsx", "C:\\data\\"},
      {"book.xlsx", "book.xlsx", ""},
      {"C:\\data\\", "", "C:\\data\\"},
      {"\\", "", "\\"},
      {"", "", ""},
      {"\\\\server\\share\\a b.xls", "a b.xls", "\\\\server\\share\\"},
  };
  for (const Case& c : cases) {
    const std::string path = WithSeparator(c.path, sep);
    EXPECT_EQ(GetFileName(path, sep), WithSeparator(c.file_name, sep)) << path;
    EXPECT_EQ(GetFolderPart(path, sep), WithSeparator(c.folder_part, sep)) << path;
  }
}

// Only the given separator splits or collapses; the other slash is plain text, so "a/b" with sep
// '\\' is one file name.
TEST_P(NameHelpers, TheOtherSlashIsAnOrdinaryCharacter) {
  const char sep = GetParam();
  const char other = sep == '/' ? '\\' : '/';
  const std::string path = std::string("a") + other + "b";
  EXPECT_EQ(GetFileName(path, sep), path);
  EXPECT_EQ(GetFolderPart(path, sep), "");
  EXPECT_EQ(FixBackslashes(std::string("a") + other + other + "b", sep),
            std::string("a") + other + other + "b");
}

TEST_P(NameHelpers, FixBackslashes) {
  const char sep = GetParam();
  struct Case {
    std::string path;
    std::string with_backslash;  // Windows rule: a leading run becomes exactly two
    std::string with_slash;      // Linux rule: a leading run becomes one
  };
  // Inside the path, each non-overlapping pair of separators becomes one: 4 become 2, 3 become 2
  // and 2 become 1. A leading run becomes exactly two with '\\' and one with '/': "\\data" gains a
  // second backslash, while four leading slashes shrink to one.
  const Case cases[] = {
      {"C:\\\\data\\\\\\\\book.xlsx", "C:\\data\\\\book.xlsx", "C:\\data\\\\book.xlsx"},
      {"a\\\\\\b", "a\\\\b", "a\\\\b"},
      {"a\\b\\", "a\\b\\", "a\\b\\"},
      {"a\\b\\\\", "a\\b\\", "a\\b\\"},
      {"\\\\\\\\server\\share", "\\\\server\\share", "\\server\\share"},
      {"\\\\server\\\\share", "\\\\server\\share", "\\server\\share"},
      {"\\data\\x", "\\\\data\\x", "\\data\\x"},
      {"\\\\\\", "\\\\", "\\"},
      {"\\", "\\\\", "\\"},
      {"", "", ""},
      {"no separator", "no separator", "no separator"},
  };
  for (const Case& c : cases) {
    const std::string path = WithSeparator(c.path, sep);
    // The leading-run rule depends on the separator, so the expected column is chosen by sep
    // before it is rewritten.
    const std::string expected = WithSeparator(sep == '\\' ? c.with_backslash : c.with_slash, sep);
    EXPECT_EQ(FixBackslashes(path, sep), expected) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(BothSeparators, NameHelpers, ::testing::Values('\\', '/'),
                         [](const auto& info) { return info.param == '/' ? "Slash" : "Backslash"; });

// GetExtension answers the text after the last dot, or the whole name when there is no dot.
// RemoveExtension keeps a name whose only dot is its first character, yet GetExtension of ".xlsx"
// still answers "xlsx".
TEST(NameHelpers, ExtensionRules) {
  struct Case {
    std::string name, without_extension, extension;
  };
  const Case cases[] = {
      {"book.old.xlsx", "book.old", "xlsx"},
      {"noextension", "noextension", "noextension"},
      {".xlsx", ".xlsx", "xlsx"},
      {"book.", "book", ""},
      {"", "", ""},
      {"a.b", "a", "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemoveExtension(c.name), c.without_extension) << c.name;
    EXPECT_EQ(GetExtension(c.name), c.extension) << c.name;
  }
}

// Zeros go in front of the whole decimal text until it reaches the width, so a minus sign counts
// and is preceded by zeros: -5 at width 4 gives "00-5". The 11 characters of INT_MIN at width 12
// get one zero, and a width of zero or less adds none.
TEST(NameHelpers, PadNumber) {
  struct Case {
    int32_t number, width;
    std::string text;
  };
  const Case cases[] = {
      {7, 4, "0007"},       {0, 4, "0000"},   {12345, 4, "12345"},
      {-5, 4, "00-5"},      {42, 0, "42"},    {42, -3, "42"},
      {2147483647, 4, "2147483647"}, {-2147483647 - 1, 12, "0-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(PadNumber(c.number, c.width), c.text) << c.number;
}

TEST(FileTests, ExistenceOfFilesAndFolders) {
  TempTree tree;
  const std::string file = tree.File("book.xlsx");
  const std::string folder = tree.Dir("folder");
  const std::string fifo = tree.Path("pipe.xlsx");
  // The fifo is named like a workbook, so only the kind of the path can rule it out.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(file, tree.Path("link.xlsx"));
  std::filesystem::create_symlink(tree.Path("gone"), tree.Path("dangling.xlsx"));

  struct Case {
    std::string path;
    bool exists, directory, file;
  };
  // A trailing slash still names the folder, and a symlink counts as its target, so a dangling
  // link does not exist at all.
  const Case cases[] = {
      {file, true, false, true},
      {folder, true, true, false},
      {folder + "/", true, true, false},
      {tree.Path("missing"), false, false, false},
      {tree.Path("missing/"), false, false, false},
      {"", false, false, false},
      // A pipe is no workbook; opening it to test it must not block.
      {fifo, true, false, false},
      {tree.Path("link.xlsx"), true, false, true},
      {tree.Path("dangling.xlsx"), false, false, false},
  };
  // The three answers differ for the fifo: it exists but is neither a folder nor a file.
  for (const Case& c : cases) {
    EXPECT_EQ(PathExists(c.path), c.exists) << c.path;
    EXPECT_EQ(IsDirectory(c.path), c.directory) << c.path;
    EXPECT_EQ(IsExistingFile(c.path), c.file) << c.path;
  }
}

TEST(FileTests, UnreadableFileIsNoExistingFile) {
  TempTree tree;
  const std::string file = tree.File("locked.xlsx");
  // Mode 0200 leaves the owner no read bit. The check runs as an unprivileged user because root
  // ignores mode bits. The file still exists, but IsExistingFile answers false because it cannot
  // be read.
  ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
  const auto run = RunAsUnprivilegedUser({tree.Root()}, [&] {
    EXPECT_TRUE(PathExists(file));
    EXPECT_FALSE(IsExistingFile(file));
  }, HasFailure);
  if (run.NotRun()) GTEST_SKIP() << run.detail;
  EXPECT_FALSE(run.Failed()) << run.detail;
}

// A leading dot gives the hidden attribute, a folder reports the directory attribute without
// archive, and a missing path gives -1.
TEST(FileTests, Attributes) {
  TempTree tree;
  struct Case {
    std::string path;
    int attributes;
  };
  const Case cases[] = {
      {tree.File("book.xlsx"), kAttrArchive},
      {tree.File(".book.xlsx"), kAttrArchive | kAttrHidden},  // 34: skipped by the folder commands
      {tree.Dir("folder"), kAttrDirectory},
      {tree.Dir(".folder") + "/", kAttrDirectory | kAttrHidden},
      {tree.Path("missing"), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(GetAttributes(c.path), c.attributes) << c.path;
  // The combined value is pinned as the number 34, besides the constants that make it up.
  EXPECT_EQ(GetAttributes(tree.Path(".book.xlsx")), 34);
}

TEST(FileTests, ReadOnlyAttribute) {
  TempTree tree;
  const std::string plain = tree.File("book.xlsx");
  const std::string dotted = tree.File(".book.xlsx");
  ASSERT_EQ(::chmod(plain.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dotted.c_str(), 0444), 0);
  const auto run = RunAsUnprivilegedUser({tree.Root()}, [&] {
    EXPECT_EQ(GetAttributes(plain), 33);
    EXPECT_EQ(GetAttributes(dotted), 35);  // read-only + hidden + archive: kept by the folder commands
  }, HasFailure);
  if (run.NotRun()) GTEST_SKIP() << run.detail;
  EXPECT_FALSE(run.Failed()) << run.detail;
}

TEST(FileTests, KillFile) {
  TempTree tree;
  const std::string plain = tree.File("a.xlsx");
  const std::string read_only = tree.File("b.xlsx");
  ::chmod(read_only.c_str(), 0444);
  const std::string folder = tree.Dir("c.xlsx");
  int yields = 0;
  const auto yield = [&] { ++yields; };

  // The first five calls cover a plain file, a read-only file, a missing path, a folder and an
  // empty path; none of them may throw.
  KillFile(plain, yield);
  KillFile(read_only, yield);
  KillFile(tree.Path("missing.xlsx"), yield);
  KillFile(folder, yield);
  KillFile("", yield);
  // A yield that throws must not escape KillFile, or the test would end here; it is also left out
  // of the count of five.
  KillFile(tree.Path("x.xlsx"), [] { throw std::runtime_error("yield failed"); });

  EXPECT_FALSE(PathExists(plain));
  EXPECT_FALSE(PathExists(read_only));
  EXPECT_TRUE(IsDirectory(folder)) << "only files are deleted";
  // The yield runs once per call, even for the missing path, the folder and the empty path.
  EXPECT_EQ(yields, 5) << "events run before every delete";
}

// A file the forced delete cannot remove either (its folder refuses
// deletes) is left with the permissions it had.
TEST(FileTests, KillFileThatCannotDeleteLeavesThePermissions) {
  TempTree tree;
  const std::string folder = tree.Dir("locked");
  const std::string read_only = tree.File("locked/b.xlsx");
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  // Mode 0555 on the folder stops an unprivileged user from removing entries in it, so even a
  // forced delete of the read-only file fails.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const auto run = RunAsUnprivilegedUser({tree.Root()}, [&] {
    KillFile(read_only);
    struct stat st {};
    ASSERT_EQ(::stat(read_only.c_str(), &st), 0);
    // Masking with 07777 compares only the permission bits, which must be back at 0444 after the
    // failed delete.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }, HasFailure);
  if (run.NotRun()) GTEST_SKIP() << run.detail;
  EXPECT_FALSE(run.Failed()) << run.detail;
}

}  // namespace
}  // namespace cleavora
