// The run: piece names kept apart between sources, and the run's sources
// told apart from other files on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/paths.h"
#include "split/run.h"
#include "split/split.h"
#include "split_test_support.h"

namespace cleavora {
namespace {

namespace fs = std::filesystem;

// Each case feeds its paths in order to one fresh SplitRun. The suffix that BeginSource returns
// sits between the stem and the counter of the piece name. For example, the third "Sales.xlsx"
// gets " (3)", giving "Sales (3)-0001.xlsx". A listed "Sales (2).xlsx" that comes after two plain
// "Sales" sources clashes with the suffixed second one, so it becomes "Sales (2) (2)". Names that
// differ in case or extension never clash.
TEST(SplitRun, ASourceNamedLikeAnEarlierOneTakesTheNextFreeNumber) {
  const struct {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> first_pieces;
  } cases[] = {
      {"three of one name", {"a/Sales.xlsx", "b/Sales.xlsx", "c/Sales.xlsx"},
       {"Sales-0001.xlsx", "Sales (2)-0001.xlsx", "Sales (3)-0001.xlsx"}},
      {"one file listed twice", {"a/Sales.xlsx", "a/Sales.xlsx"}, {"Sales-0001.xlsx", "Sales (2)-0001.xlsx"}},
      {"bare name and path", {"Sales.xlsx", "x/Sales.xlsx"}, {"Sales-0001.xlsx", "Sales (2)-0001.xlsx"}},
      {"names differ in case", {"a/Sales.xlsx", "b/sales.xlsx", "c/Sales.XLSX"},
       {"Sales-0001.xlsx", "sales-0001.xlsx", "Sales-0001.XLSX"}},
      {"another extension", {"a/Sales.xlsx", "b/Sales.csv"}, {"Sales-0001.xlsx", "Sales-0001.csv"}},
      {"a copy's name already taken", {"a/Sales.xlsx", "b/Sales.xlsx", "c/Sales (2).xlsx"},
       {"Sales-0001.xlsx", "Sales (2)-0001.xlsx", "Sales (2) (2)-0001.xlsx"}},
      {"a copy's name listed first", {"c/Sales (2).xlsx", "a/Sales.xlsx", "b/Sales.xlsx"},
       {"Sales (2)-0001.xlsx", "Sales-0001.xlsx", "Sales (3)-0001.xlsx"}},
      // Different names whose pieces would still be named alike.
      {"no extension", {"a/data", "b/data.data"}, {"data-0001.data", "data (2)-0001.data"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SplitRun run;
    for (size_t i = 0; i < c.paths.size(); ++i) {
      const std::string& path = c.paths[i];
      // NameSuffix must report the same suffix that BeginSource just handed out, or the names the
      // pieces are written under would drift from the names that were reserved.
      const std::string suffix = run.BeginSource(path);
      EXPECT_EQ(run.NameSuffix(path), suffix);
      EXPECT_EQ(GetFileName(OutputFileName(path, 1, run.NameSuffix(path))), c.first_pieces[i]) << path;
      // Only the source under way carries the suffix.
      EXPECT_EQ(run.NameSuffix("elsewhere/" + GetFileName(path)), "");
    }
  }
}

// Named pieces of one run never share a name: a name taken before gets
// "-2", "-3", ... (the first free), per extension.
TEST(SplitRun, NamedPiecesTakeTheFirstFreeNumber) {
  SplitRun run;
  const struct {
    const char* stem;
    const char* extension;
    const char* taken;
  } claims[] = {
      {"Sales-East", "xlsx", "Sales-East"},   {"Sales-East", "xlsx", "Sales-East-2"},
      {"Sales-East", "csv", "Sales-East"},    {"Sales-East-2", "xlsx", "Sales-East-2-2"},
      {"Sales-East", "xlsx", "Sales-East-3"}, {"Sales-east", "xlsx", "Sales-east"},
  };
  // All claims go to one run, so each claim sees the names taken before it. The fourth stem,
  // "Sales-East-2", is already taken by the second claim, so it gets "-2-2". The fifth finds "-2"
  // taken and so gets "-3". A csv claim or a stem that differs in case starts afresh.
  for (const auto& c : claims) EXPECT_EQ(run.ClaimPieceName(c.stem, c.extension), c.taken) << c.stem;
}

// A run that names a format gives every piece its extension, so sources
// that differ only in extension now clash and are kept apart.
TEST(SplitRun, APieceFormatReplacesEveryExtension) {
  SplitRun run;
  run.SetPieceFormat("csv");
  EXPECT_EQ(run.PieceExtension("a/Sales.xlsx"), "csv");
  EXPECT_EQ(run.BeginSource("a/Sales.xlsx"), "");
  // With "csv" forced, "Sales.xlsx" and "Sales.ods" both yield "Sales-0001.csv", so the second
  // source is kept apart by " (2)". The plain run below keeps their own extensions and needs no
  // suffix.
  EXPECT_EQ(run.BeginSource("b/Sales.ods"), " (2)");
  SplitRun plain;
  EXPECT_EQ(plain.PieceExtension("a/Sales.xlsx"), "xlsx");
  EXPECT_EQ(plain.BeginSource("a/Sales.xlsx"), "");
  EXPECT_EQ(plain.BeginSource("b/Sales.ods"), "");
}

// ScratchTest supplies Src(), the folder these tests write their files into.
class SplitRunSources : public testing::ScratchTest {};

TEST_F(SplitRunSources, AListedFileIsKnownUnderEveryNameThatReachesIt) {
  const fs::path listed = Src() / "x-0001.xlsx";
  const fs::path copy = Src() / "copy.xlsx";
  std::ofstream(listed) << "listed";
  std::ofstream(copy) << "listed";  // same bytes, another file
  fs::create_hard_link(listed, Src() / "hard.xlsx");
  fs::create_symlink(listed, Src() / "soft.xlsx");
  const fs::path was = fs::current_path();
  // The working directory moves into Src() so that the bare and "./" relative paths below resolve
  // to the listed file; it is put back at the end.
  fs::current_path(Src());

  // The second listed path is never created, and the cases below expect it not to count as a
  // source.
  const SplitRun run({listed.string(), (Src() / "not-there.xlsx").string()});
  const struct {
    std::string path;
    bool source;
  } cases[] = {
      {listed.string(), true},
      {(Src() / "." / "x-0001.xlsx").string(), true},
      {"x-0001.xlsx", true},
      {"./x-0001.xlsx", true},
      {(Src() / "hard.xlsx").string(), true},
      {(Src() / "soft.xlsx").string(), true},
      {copy.string(), false},
      {(Src() / "not-there.xlsx").string(), false},
      {Src().string(), false},
      {"", false},
  };
  // A path counts as a source by the file it reaches, not by its spelling or content. Hard and
  // symbolic links match the listed file, while a byte-identical copy, the folder itself and an
  // empty path do not.
  for (const auto& c : cases) EXPECT_EQ(run.IsSource(c.path), c.source) << c.path;
  fs::current_path(was);
}

TEST_F(SplitRunSources, AFileTheRunReachesCountsAsASourceListedOrNot) {
  const fs::path later = Src() / "later.xlsx";
  std::ofstream(later) << "added while the run went on";
  SplitRun run;
  EXPECT_FALSE(run.IsSource(later.string()));
  // BeginSource marks the file as a source even though the run was built without listing it.
  run.BeginSource(later.string());
  EXPECT_TRUE(run.IsSource(later.string()));
}

}  // namespace
}  // namespace cleavora
