/*
 * Tests the split procedures, which cut a workbook or a text file into pieces: by rows, columns,
 * blocks, single cells, bands under a heading, key values and sheets. Each test builds a source
 * under Src() and runs a procedure through a ScriptedHost. The host records reports with their
 * numbers, progress texts, pauses, prompts and yields and feeds scripted answers. The test then
 * reads the pieces back from Out() in file-name order. Pieces take the source name plus a
 * four-digit number counted per call across all sheets. A SplitRun shared by several calls adds "
 * (2)" to a repeated source name and refuses saves onto any file listed as a source.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "../support/as_unprivileged_user.h"
#include "split/run.h"
#include "split/split.h"
#include "split_test_support.h"

namespace cleavora {
namespace {

using testing::Cells;
using testing::Fixture;
using testing::MakeBook;
using testing::ReadPiece;
using testing::RunAsUnprivilegedUser;
using testing::ScriptedHost;
namespace fs = std::filesystem;

// Reads the file as raw bytes, so a test can check that a failed save left an older file byte for
// byte as it was.
std::string Slurp(const fs::path& path) {
  std::stringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return bytes.str();
}

using Procedure = std::function<void(SplitHost&, const std::string&)>;

// Pairs a label for SCOPED_TRACE with a procedure, so one loop can run each procedure on the same
// input and report which one failed.
struct Named {
  const char* name;
  Procedure run;
};

class SplitTest : public testing::ScratchTest {
 protected:
  // Pieces read back, in file-name order.
  std::vector<Cells> Pieces() const {
    std::vector<Cells> pieces;
    // OutFiles() gives sorted names, so the pieces come back in number order, with a " (2)" name
    // sorting before the plain one.
    for (const std::string& name : OutFiles()) pieces.push_back(ReadPiece(Out() / name));
    return pieces;
  }
};

// Five rows in bands of 2 give rows 1-2, 3-4 and 5. Each band is moved up so that its first row
// lands on row 1, which is why B4 becomes B2 in the second piece and A5 becomes A1 in the third.
TEST_F(SplitTest, RowBandsStartAtRowOneAndEndPastTheLastRow) {
  const fs::path source = Src() / "five.xlsx";
  MakeBook(source, {{"A1", "r1"}, {"A2", "r2"}, {"A3", "r3"}, {"B4", "r4"}, {"A5", "r5"}});
  // A destination ending in the separator gives the same paths as one without.
  for (const std::string& destination : {Out().string(), Out().string() + "/"}) {
    ScriptedHost host(destination);
    SplitFileByRow(host, source.string(), 2);
    EXPECT_TRUE(host.reports.empty()) << host.reports.front();
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"five-0001.xlsx", "five-0002.xlsx", "five-0003.xlsx"}));
    EXPECT_EQ(Pieces(), (std::vector<Cells>{{{"A1", "r1"}, {"A2", "r2"}},
                                            {{"A1", "r3"}, {"B2", "r4"}},
                                            {{"A1", "r5"}}}));
    // After each save, progress shows the number the next piece would take: three pieces give "2",
    // "3", "4", and each save is followed by a pause of 50.
    EXPECT_EQ(host.progress, (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_EQ(host.pauses, (std::vector<int>{50, 50, 50}));
  }
}

// The band runs over rows 1-10 rather than starting at the used range's first row, so the cells
// keep their places B3..D3 in the piece.
TEST_F(SplitTest, UsedRangeAwayFromA1StillBandsFromRowOne) {
  const fs::path source = Src() / "b3.xlsx";
  MakeBook(source, {{"B3", "x"}, {"C3", "y"}, {"D3", "z"}});
  ScriptedHost host(Out().string());
  SplitFileByRow(host, source.string(), 10);
  EXPECT_TRUE(host.reports.empty());
  EXPECT_EQ(Pieces(), (std::vector<Cells>{{{"B3", "x"}, {"C3", "y"}, {"D3", "z"}}}));
}

TEST_F(SplitTest, PiecesAreNumberedAcrossWorksheets) {
  // Worksheets of 8, 0 and 4 rows: 4, 0 and 2 bands of 2 rows.
  const fs::path source = Src() / "three.xlsx";
  fs::copy_file(Fixture("three_sheets.xlsx"), source);
  ScriptedHost host(Out().string());
  SplitFileByRow(host, source.string(), 2);
  EXPECT_TRUE(host.reports.empty());
  const std::vector<Cells> pieces = Pieces();
  ASSERT_EQ(pieces.size(), 6u);
  // A band takes every column of its rows, so C1 and C2 ride along with A1 and A2. Piece index 3
  // is rows 7-8 of the first sheet. The empty second sheet uses no number, so the third sheet
  // starts at index 4, and progress ends at "7" after six pieces.
  EXPECT_EQ(pieces[0], (Cells{{"A1", "s1r1"}, {"A2", "s1r2"}, {"C1", "1"}, {"C2", "2"}}));
  EXPECT_EQ(pieces[3].at("A2"), "s1r8");
  EXPECT_EQ(pieces[4], (Cells{{"A1", "s3r1"}, {"A2", "s3r2"}}));
  EXPECT_EQ(pieces[5], (Cells{{"A1", "s3r3"}, {"A2", "s3r4"}}));
  EXPECT_EQ(host.progress.back(), "7");
}

TEST_F(SplitTest, ColumnBandsAndBlocksFollowTheGrid) {
  const fs::path source = Src() / "grid.xlsx";
  std::vector<std::pair<std::string, std::string>> cells;
  for (const char* ref : {"A1", "B1", "C1", "D1", "E1", "A2", "B2", "C2", "D2", "A3", "B3", "C3", "D3", "A4",
                          "B4", "C4", "D4"})
    cells.emplace_back(ref, ref);
  // Row 1 runs A..E while rows 2-4 run A..D, so only the last column band holds a single cell.
  MakeBook(source, cells);

  {  // Every 2 columns over A..E: A:B, C:D, E:F.
    ScriptedHost host(Out().string());
    SplitFileByColumn(host, source.string(), 2);
    EXPECT_TRUE(host.reports.empty());
    const std::vector<Cells> pieces = Pieces();
    ASSERT_EQ(pieces.size(), 3u);
    // The band C:D is moved left so that C lands in A and D in B.
    EXPECT_EQ(pieces[1], (Cells{{"A1", "C1"}, {"B1", "D1"}, {"A2", "C2"}, {"B2", "D2"}, {"A3", "C3"},
                                {"B3", "D3"}, {"A4", "C4"}, {"B4", "D4"}}));
    // The band E:F holds only E1, which lands in A1.
    EXPECT_EQ(pieces[2], (Cells{{"A1", "E1"}}));
  }
  for (const auto& name : OutFiles()) fs::remove(Out() / name);
  {  // Blocks of 2 x 2, column band by column band.
    ScriptedHost host(Out().string());
    // Blocks of 2 rows by 2 columns go down each column band before moving right. Indices 0-1 are
    // therefore A:B, indices 2-3 are C:D and indices 4-5 are E:F.
    SplitFileByEveryXRowYCol(host, source.string(), 2, 2);
    EXPECT_TRUE(host.reports.empty());
    const std::vector<Cells> pieces = Pieces();
    ASSERT_EQ(pieces.size(), 6u);  // columns E:F make a third band
    EXPECT_EQ(pieces[0], (Cells{{"A1", "A1"}, {"B1", "B1"}, {"A2", "A2"}, {"B2", "B2"}}));
    EXPECT_EQ(pieces[1], (Cells{{"A1", "A3"}, {"B1", "B3"}, {"A2", "A4"}, {"B2", "B4"}}));
    EXPECT_EQ(pieces[2], (Cells{{"A1", "C1"}, {"B1", "D1"}, {"A2", "C2"}, {"B2", "D2"}}));
    EXPECT_EQ(pieces[3], (Cells{{"A1", "C3"}, {"B1", "D3"}, {"A2", "C4"}, {"B2", "D4"}}));
    EXPECT_EQ(pieces[4], (Cells{{"A1", "E1"}}));
    // The block E:F over rows 3-4 holds nothing yet still makes a piece, with no cells in it.
    EXPECT_EQ(pieces[5], Cells{});
  }
}

TEST_F(SplitTest, ColumnsPastZzAreNamed) {
  const fs::path source = Src() / "wide.xlsx";
  // With 702 columns per band, the first band is A..ZZ (26 + 676). The second band starts at
  // column 703, so column 704 lands at position 2, which is column B.
  MakeBook(source, {{"A1", "first"}, {"AAB1", "far"}});  // AAB is column 704
  ScriptedHost host(Out().string());
  SplitFileByColumn(host, source.string(), 702);
  EXPECT_TRUE(host.reports.empty()) << host.reports.front();
  EXPECT_EQ(Pieces(), (std::vector<Cells>{{{"A1", "first"}}, {{"B1", "far"}}}));
}

// A size of 2147483647 must not overflow while the next band start is worked out, and one piece
// takes both cells. Rows 0 and columns -1 each raise one report and write nothing. Blocks with 0
// rows write nothing and raise no report.
TEST_F(SplitTest, HugeBandSizesMakeOneBandAndSizesBelowOneMakeNone) {
  const fs::path source = Src() / "small.xlsx";
  MakeBook(source, {{"A1", "a"}, {"C4", "c"}});
  const int32_t huge = 2147483647;
  const struct {
    const char* name;
    Procedure run;
    size_t pieces;
    std::vector<int> lines;
  } cases[] = {
      {"rows", [=](SplitHost& h, const std::string& p) { SplitFileByRowCount(h, p, huge); }, 1, {}},
      {"columns", [=](SplitHost& h, const std::string& p) { SplitFileByColumnCount(h, p, huge); }, 1, {}},
      {"blocks", [=](SplitHost& h, const std::string& p) { SplitFileByEveryXRowYCol(h, p, huge, huge); }, 1, {}},
      {"rows 0", [](SplitHost& h, const std::string& p) { SplitFileByRowCount(h, p, 0); }, 0, {108}},
      {"columns -1", [](SplitHost& h, const std::string& p) { SplitFileByColumn(h, p, -1); }, 0, {108}},
      {"blocks 0", [](SplitHost& h, const std::string& p) { SplitFileByEveryXRowYCol(h, p, 0, 2); }, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Output is cleared before each case, because each case checks its own piece count.
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    ScriptedHost host(Out().string());
    c.run(host, source.string());
    EXPECT_EQ(host.ReportedLines(), c.lines);
    ASSERT_EQ(OutFiles().size(), c.pieces);
    // The single piece keeps C4 at C4, so the huge band did not shift or drop cells.
    if (c.pieces == 1) EXPECT_EQ(Pieces().front(), (Cells{{"A1", "a"}, {"C4", "c"}}));
  }
}

// Every procedure on the same sources.
const Named kProcedures[] = {
    {"rows", [](SplitHost& h, const std::string& p) { SplitFileByRow(h, p, 1); }},
    {"columns", [](SplitHost& h, const std::string& p) { SplitFileByColumn(h, p, 1); }},
    {"blocks", [](SplitHost& h, const std::string& p) { SplitFileByEveryXRowYCol(h, p, 2, 3); }},
    {"cells", [](SplitHost& h, const std::string& p) { SplitFileByEachCell(h, p); }},
};

TEST_F(SplitTest, OnlyAnA1ThatShowsTextMakesAPiece) {
  // Sheets: A1 "only"; A1 formatted but empty; A1 = 5 hidden by ";;;". Then
  // a blank workbook, which makes nothing and uses no number.
  const fs::path source = Src() / "a1.xlsx";
  fs::copy_file(Fixture("a1_only.xlsx"), source);
  const fs::path blank = Src() / "blank.xlsx";
  MakeBook(blank, {});
  for (const Named& procedure : kProcedures) {
    SCOPED_TRACE(procedure.name);
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    ScriptedHost host(Out().string());
    // The blank workbook runs first on the same host and takes no number. The real source still
    // starts at 0001, and progress shows only "2".
    procedure.run(host, blank.string());
    procedure.run(host, source.string());
    EXPECT_TRUE(host.reports.empty());
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"a1-0001.xlsx"}));
    EXPECT_EQ(Pieces(), (std::vector<Cells>{{{"A1", "only"}}}));
    EXPECT_EQ(host.progress, (std::vector<std::string>{"2"}));
  }
}

TEST_F(SplitTest, EachCellTakesDisplayedTextsRowByRow) {
  // Grid: A1 a, B1 b, A2 c; then a sheet whose only value is 0.5 as 0% in C3.
  const fs::path source = Src() / "cells.xlsx";
  fs::copy_file(Fixture("each_cell.xlsx"), source);
  ScriptedHost host(Out().string());
  SplitFileByEachCell(host, source.string());
  EXPECT_TRUE(host.reports.empty());
  // Pieces carry what the cell displays, so 0.5 in a percent format becomes "50%". Cells come in
  // row order (A1, B1, then A2), with one pause per piece.
  EXPECT_EQ(Pieces(), (std::vector<Cells>{{{"A1", "a"}}, {{"A1", "b"}}, {{"A1", "c"}}, {{"A1", "50%"}}}));
  EXPECT_EQ(host.pauses.size(), 4u);
}

TEST_F(SplitTest, AskedBandSizeIsRoundedHalfToEven) {
  const fs::path source = Src() / "five.xlsx";
  MakeBook(source, {{"A5", "x"}, {"E1", "y"}});
  // Answers are used in order. For rows, "0", "" and "nothing" are each refused and asked again,
  // and "2.5" rounds to 2. For columns, "3.5" rounds to 4.
  ScriptedHost host(Out().string(), {"0", "", "nothing", "2.5", "3.5"});
  SplitFileByRow(host, source.string(), 4);  // 4 means: ask
  EXPECT_EQ(OutFiles().size(), 3u);          // 5 rows in bands of 2
  SplitFileByColumn(host, source.string(), 4);
  EXPECT_EQ(OutFiles().size(), 3u);  // 5 columns in bands of 4: 2 pieces, the same names
  ASSERT_EQ(host.prompts.size(), 5u);
  EXPECT_EQ(host.prompts[0].prompt, "Split at every x number of rows:");
  // The default offered is "3", and the dialog title is the program title.
  EXPECT_EQ(host.prompts[0].default_answer, "3");
  EXPECT_EQ(host.prompts[0].title, "Cleavora");
  EXPECT_EQ(host.prompts[4].prompt, "Split at every x number of columns:");
  // Progress restarts at "2" for the column split, because numbering starts over with each call.
  EXPECT_EQ(host.progress, (std::vector<std::string>{"2", "3", "4", "2", "3"}));
  // Row 5 sits in the third row piece; column E in the second column piece.
  EXPECT_EQ(ReadPiece(Out() / "five-0002.xlsx"), (Cells{{"A1", "y"}}));
}

TEST_F(SplitTest, UnopenableSourceReportsTheCascadeAndWritesNothing) {
  const struct {
    const char* name;
    Procedure run;
    const char* location;
    std::vector<int> lines;
  } cases[] = {
      {"rows", kProcedures[0].run, "in Tessorin2021/08/31.Excel1.SplitFileByRow ",
       {110, 112, 114, 118, 122, 124, 218, 220}},
      {"columns", kProcedures[1].run, "in Tessorin2021/08/31.Excel1.SplitFileByColumn ",
       {110, 112, 114, 118, 122, 124, 218, 220}},
      {"blocks", kProcedures[2].run, "in Tessorin2021/08/31.Excel1.SplitFileByEveryXRowYCol ",
       {100, 102, 104, 108, 112, 114, 220, 222}},
      {"cells", kProcedures[3].run, "in Tessorin2021/08/31.Excel1.SplitFileByEachCell ",
       {100, 102, 104, 110, 114, 116, 168, 170}},
  };
  // A missing file, and a damaged one (a zip header and nothing usable after it).
  const fs::path garbage = Src() / "damaged.xlsx";
  std::ofstream(garbage) << "PK\x03\x04 not a workbook";
  // For both a missing and a damaged source, each procedure reports its own fixed sequence of
  // numbers. Every report text holds the procedure's location string, and no piece or progress
  // appears.
  for (const auto& c : cases) {
    for (const fs::path& source : {Src() / "missing.xlsx", garbage}) {
      SCOPED_TRACE(std::string(c.name) + " " + source.filename().string());
      ScriptedHost host(Out().string());
      c.run(host, source.string());
      EXPECT_EQ(host.ReportedLines(), c.lines);
      for (const std::string& report : host.reports) EXPECT_NE(report.find(c.location), std::string::npos);
      EXPECT_TRUE(OutFiles().empty());
      EXPECT_TRUE(host.progress.empty());
    }
  }
}

TEST_F(SplitTest, FailedSaveUsesUpItsNumber) {
  const fs::path source = Src() / "four.xlsx";
  MakeBook(source, {{"A1", "1"}, {"A2", "2"}, {"A3", "3"}, {"A4", "4"}});
  // A folder with the first piece's name blocks that save, so one report is raised and the folder
  // is left in place.
  fs::create_directory(Out() / "four-0001.xlsx");  // nothing can be saved there
  ScriptedHost host(Out().string());
  SplitFileByRow(host, source.string(), 2);
  EXPECT_EQ(host.ReportedLines(), (std::vector<int>{160}));
  EXPECT_TRUE(fs::is_directory(Out() / "four-0001.xlsx"));
  // The second band is still saved as 0002, so the failed piece keeps its number, and progress
  // shows both "2" and "3".
  EXPECT_EQ(ReadPiece(Out() / "four-0002.xlsx"), (Cells{{"A1", "3"}, {"A2", "4"}}));
  EXPECT_EQ(host.progress, (std::vector<std::string>{"2", "3"}));
}

TEST_F(SplitTest, NamesFollowTheSourceName) {
  // The reader goes by content, so a workbook may carry any name.
  for (const char* name : {"data", ".xls", "a.b.xlsx"}) MakeBook(Src() / name, {{"A1", name}});
  ScriptedHost host(Out().string());
  for (const char* name : {"data", ".xls", "a.b.xlsx"}) SplitFileByRow(host, (Src() / name).string(), 1);
  EXPECT_TRUE(host.reports.empty());
  // The number goes before the last extension, as "a.b-0001.xlsx" shows. A name with no extension,
  // including a name that starts with a dot, gets its whole name repeated as the extension.
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{".xls-0001.xls", "a.b-0001.xlsx", "data-0001.data"}));
  EXPECT_EQ(ReadPiece(Out() / "data-0001.data"), (Cells{{"A1", "data"}}));
}

// The pieces read by an independent reader (openpyxl).
TEST_F(SplitTest, PiecesOpenInOpenpyxl) {
  // The test is skipped when python3 cannot import openpyxl, since an exit status other than 0
  // means the import failed.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed";
  const fs::path source = Src() / "mixed.xlsx";
  MakeBook(source, {{"A1", "Name"}, {"B1", "Amount"}, {"A2", "Ann"}, {"B2", "12.5"}, {"A3", "Bob"},
                    {"B3", "7"}, {"C3", "50%"}});
  ScriptedHost host(Out().string());
  SplitFileByRow(host, source.string(), 2);
  // Blocks of 1 row by 2 columns over the each-cell fixture give two pieces for the first sheet.
  // The second sheet spans A1:C3 and gives six more, so piece 8 is column band C:D of row 3, which
  // holds only the 0.5.
  SplitFileByEveryXRowYCol(host, (Fixture("each_cell.xlsx")).string(), 1, 2);
  ASSERT_TRUE(host.reports.empty());
  const fs::path script = Out() / "read.py";
  // The script prints each file's first sheet as lists of cell values, so the stored types show:
  // text in quotes, numbers bare.
  std::ofstream(script) << "import sys, openpyxl\n"
                           "for path in sys.argv[1:]:\n"
                           "    ws = openpyxl.load_workbook(path).worksheets[0]\n"
                           "    print(path.rsplit('/', 1)[-1], [[c.value for c in row] for row in ws.iter_rows()])\n";
  const fs::path listing = Out() / "listing.txt";
  const std::string command = "cd '" + Out().string() + "' && /usr/bin/python3 read.py mixed-0001.xlsx "
                              "mixed-0002.xlsx each_cell-0001.xlsx each_cell-0008.xlsx > listing.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::stringstream text;
  text << std::ifstream(listing).rdbuf();
  // Stored values keep their types: "12.5" and "7" are read as numbers and "50%" as the number
  // 0.5. Each row band holds only its own rows.
  EXPECT_EQ(text.str(),
            "mixed-0001.xlsx [['Name', 'Amount'], ['Ann', 12.5]]\n"
            "mixed-0002.xlsx [['Bob', 7, 0.5]]\n"
            "each_cell-0001.xlsx [['a', 'b']]\n"
            "each_cell-0008.xlsx [[0.5]]\n");
}


// A save never replaces a file the run splits, whatever name reaches it: the
// save fails at its SaveAs step and the run goes on with the next piece.
TEST_F(SplitTest, APieceNeverReplacesASourceOfTheRun) {
  const fs::path source = Src() / "x.xlsx";
  MakeBook(source, {{"A1", "1"}, {"A2", "2"}, {"A3", "3"}, {"A4", "4"}});
  // The first piece's name. Each case re-creates it with the content "listed", so a refused save
  // can be told apart from one that went through.
  const fs::path target = Out() / "x-0001.xlsx";
  const fs::path hard = Src() / "hard.xlsx";
  const fs::path soft = Src() / "soft.xlsx";
  const struct {
    const char* name;
    std::string listed;  // "" lists only the source
    bool refused;
  } cases[] = {
      {"listed as it is saved", target.string(), true},
      {"listed in another spelling", (Out() / "." / "x-0001.xlsx").string(), true},
      {"listed through a hard link", hard.string(), true},
      {"listed through a symbolic link", soft.string(), true},
      {"not listed", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    fs::remove(hard);
    fs::remove(soft);
    MakeBook(target, {{"A1", "listed"}});
    // The hard link and the symbolic link reach the same file by other names, and the refusal must
    // still find it through them.
    fs::create_hard_link(target, hard);
    fs::create_symlink(target, soft);

    std::vector<std::string> sources{source.string()};
    if (!c.listed.empty()) sources.push_back(c.listed);
    // The run is given every source up front. BeginSource names the one being split, and the host
    // reaches the run through host.run.
    SplitRun run(sources);
    ScriptedHost host(Out().string());
    host.run = &run;
    run.BeginSource(source.string());
    SplitFileByRow(host, source.string(), 2);

    EXPECT_EQ(ReadPiece(Out() / "x-0002.xlsx"), (Cells{{"A1", "3"}, {"A2", "4"}}));
    EXPECT_EQ(host.progress, (std::vector<std::string>{"2", "3"}));
    // When refused, exactly one report is raised, its text starts with the target path, and the
    // target keeps "listed". The second band is still saved as 0002.
    if (c.refused) {
      EXPECT_EQ(host.ReportedLines(), (std::vector<int>{160}));
      ASSERT_EQ(host.reports.size(), 1u);
      EXPECT_EQ(host.reports[0].find("Cannot save '" + target.string() + "': it is one of the files being split"),
                0u)
          << host.reports[0];
      EXPECT_EQ(ReadPiece(target), (Cells{{"A1", "listed"}}));
    } else {
      EXPECT_TRUE(host.reports.empty());
      // When the target is not listed, the first band replaces the old file like any other save.
      EXPECT_EQ(ReadPiece(target), (Cells{{"A1", "1"}, {"A2", "2"}}));
    }
  }
}

// Two sources of one name in one run: the later one's pieces carry " (2)"
// and replace nothing of the earlier one's, whichever procedure makes them.
TEST_F(SplitTest, EveryProcedureKeepsThePiecesOfTwoSourcesOfOneNameApart) {
  fs::create_directories(Src() / "a");
  fs::create_directories(Src() / "b");
  const fs::path a = Src() / "a" / "Sales.xlsx";
  const fs::path b = Src() / "b" / "Sales.xlsx";
  MakeBook(a, {{"A1", "from a"}});
  MakeBook(b, {{"A1", "from b"}});
  for (const Named& procedure : kProcedures) {
    SCOPED_TRACE(procedure.name);
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    // The two sources share the name Sales.xlsx but sit in different folders, and both are split
    // within one run.
    SplitRun run({a.string(), b.string()});
    ScriptedHost host(Out().string());
    host.run = &run;
    for (const fs::path& source : {a, b}) {
      run.BeginSource(source.string());
      procedure.run(host, source.string());
    }
    EXPECT_TRUE(host.reports.empty());
    // The later source's pieces put " (2)" before the number, so neither source's pieces overwrite
    // the other's.
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"Sales (2)-0001.xlsx", "Sales-0001.xlsx"}));
    EXPECT_EQ(ReadPiece(Out() / "Sales-0001.xlsx"), (Cells{{"A1", "from a"}}));
    EXPECT_EQ(ReadPiece(Out() / "Sales (2)-0001.xlsx"), (Cells{{"A1", "from b"}}));
  }
}

// While it lives, files may not grow past `bytes`: a write beyond fails
// (EFBIG), as writes fail on a full disk.
class FileSizeLimit {
 public:
  // The current limits are saved first so that the destructor can restore them. Only the soft
  // limit changes, so the restore needs no privilege.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  // Holds the SIGXFSZ handler that was in place before, to be put back on destruction.
  void (*old_handler_)(int) = SIG_DFL;
};

TEST_F(SplitTest, AFailedSaveLeavesTheOldPieceAsItWas) {
  const fs::path source = Src() / "x.xlsx";
  MakeBook(source, {{"A1", "new"}, {"A2", "new"}});
  const fs::path old_piece = Out() / "x-0001.xlsx";
  MakeBook(old_piece, {{"A1", "old"}});
  const std::string old_bytes = Slurp(old_piece);
  ScriptedHost host(Out().string());
  {
    // A 64-byte limit is too small for any workbook, so writing the first piece fails, and the
    // limit is lifted when the block ends.
    const FileSizeLimit limit(64);
    SplitFileByRow(host, source.string(), 2);
  }
  EXPECT_EQ(host.ReportedLines(), (std::vector<int>{160}));
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].find("Cannot save '" + old_piece.string() + "': File too large"), 0u)
      << host.reports[0];
  // The old piece is unchanged, and no partly written file is left beside it in Out().
  EXPECT_TRUE(Slurp(old_piece) == old_bytes) << "the old piece changed";
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"x-0001.xlsx"}));  // nothing half-written left
  EXPECT_EQ(host.progress, (std::vector<std::string>{"2"}));         // the number is used up
}

// A read-only old piece gives way to a save that goes through, and keeps
// its content and its permissions when the save is refused.
TEST_F(SplitTest, AReadOnlyOldPieceChangesOnlyWhenTheSaveGoesThrough) {
  const fs::path source = Src() / "x.xlsx";
  MakeBook(source, {{"A1", "new"}, {"A2", "new"}});
  const fs::path old_piece = Out() / "x-0001.xlsx";
  const struct {
    const char* name;
    fs::perms folder;
    bool replaced;
    std::vector<int> lines;
  } cases[] = {
      {"writable folder", fs::perms(0755), true, {}},
      {"read-only folder", fs::perms(0555), false, {160}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is made writable first, so that the previous case's files can be removed and the
    // old piece re-created.
    fs::permissions(Out(), fs::perms(0755));
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    MakeBook(old_piece, {{"A1", "old"}});
    const std::string old_bytes = Slurp(old_piece);
    // The old piece is read-only. The writable folder lets the save still replace it, while the
    // read-only folder blocks that.
    fs::permissions(old_piece, fs::perms(0444));
    fs::permissions(Out(), c.folder);
    // Runs as an unprivileged user because root ignores permission bits, and the test is skipped
    // when no such user can be arranged.
    const auto run = RunAsUnprivilegedUser(
        {Root().string()},
        [&] {
          ScriptedHost host(Out().string());
          SplitFileByRow(host, source.string(), 2);
          EXPECT_EQ(host.ReportedLines(), c.lines);
          if (c.replaced) {
            EXPECT_EQ(ReadPiece(old_piece), (Cells{{"A1", "new"}, {"A2", "new"}}));
          } else {
            EXPECT_TRUE(Slurp(old_piece) == old_bytes) << "the old piece changed";
            EXPECT_EQ(fs::status(old_piece).permissions(), fs::perms(0444));
            EXPECT_EQ(OutFiles(), (std::vector<std::string>{"x-0001.xlsx"}));
          }
        },
        [] { return ::testing::Test::HasFailure(); });
    if (run.NotRun()) GTEST_SKIP() << run.detail;
    EXPECT_FALSE(run.Failed()) << run.detail;
  }
}

// NextStoredCell moves (row, column) in place to the next stored cell after that position in
// row-major order. From (2,2) it moves to D2 at (2,4), and from (2,4) to C5 at (5,3). After the
// last stored cell, or from the sheet's last position, it returns false and leaves both unchanged.
TEST_F(SplitTest, NextStoredCellGoesRowByRowFromAnyPosition) {
  const fs::path source = Src() / "sparse.xlsx";
  MakeBook(source, {{"D2", "d"}, {"B2", "b"}, {"C5", "c"}, {"A7", "a"}});
  engine::Application app = engine::Application::Create();
  const engine::Worksheet sheet = app.Workbooks().Open(source.string()).Sheets(1);
  const struct {
    int32_t row, column;
    bool found;
    int32_t next_row, next_column;
  } cases[] = {
      {0, 0, true, 2, 2},     {1, 16384, true, 2, 2}, {2, 2, true, 2, 4},        {2, 3, true, 2, 4},
      {2, 4, true, 5, 3},     {2, 16384, true, 5, 3}, {3, 1, true, 5, 3},        {5, 3, true, 7, 1},
      {7, 1, false, 7, 1},    {1048576, 16384, false, 1048576, 16384},
  };
  for (const auto& c : cases) {
    int32_t row = c.row;
    int32_t column = c.column;
    EXPECT_EQ(sheet.NextStoredCell(row, column), c.found) << c.row << "," << c.column;
    EXPECT_EQ(row, c.next_row) << c.row << "," << c.column;
    EXPECT_EQ(column, c.next_column) << c.row << "," << c.column;
  }
  app.Quit();
}

// The each-cell split visits the cells a sheet holds and no empty position
// between them, in the order of the rectangle from A1: row by row, left to
// right. Yields count the visits: one per sheet, one per row entered, one
// per visited cell and three per piece.
TEST_F(SplitTest, EachCellVisitsOnlyTheCellsTheSheetHolds) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> cells;
    std::vector<Cells> pieces;
    int rows_entered;
  } cases[] = {
      {"rows before columns", {{"D2", "d"}, {"C5", "c"}, {"B2", "b"}},
       {{{"A1", "b"}}, {{"A1", "d"}}, {{"A1", "c"}}}, 2},
      {"a wide sparse rectangle", {{"A1", "first"}, {"KZ3000", "last"}}, {{{"A1", "first"}}, {{"A1", "last"}}}, 2},
      {"the far corners of the sheet", {{"A1", "first"}, {"XFD1048576", "last"}},
       {{{"A1", "first"}}, {{"A1", "last"}}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    const fs::path source = Src() / "sparse.xlsx";
    MakeBook(source, c.cells);
    ScriptedHost host(Out().string());
    SplitFileByEachCell(host, source.string());
    EXPECT_TRUE(host.reports.empty());
    EXPECT_EQ(Pieces(), c.pieces);
    // For the first case there are 3 cells, 2 rows entered (2 and 5) and 3 pieces, so yields = 1 +
    // 2 + 3 + 3×3 = 15, and the visits that remain equal the 3 cells.
    const int visits = host.yields - 1 - c.rows_entered - 3 * static_cast<int>(c.pieces.size());
    EXPECT_EQ(visits, static_cast<int>(c.cells.size()));
  }
}

}  // namespace
}  // namespace cleavora

namespace cleavora {
namespace {

// Formulas stored without values (as python3-openpyxl writes them) that
// leave their band get computed values; one that cannot be computed leaves
// its cell empty and is reported once per sheet at the copy's step, and the
// piece is saved all the same.
TEST_F(SplitTest, NeverCalculatedFormulasAreComputedOrReportedPerSheet) {
  const fs::path source = Src() / "never_calculated.xlsx";
  fs::copy_file(Fixture("never_calculated.xlsx"), source);
  ScriptedHost host(Out().string());
  SplitFileByRow(host, source.string(), 3);
  // There are two reports, one for each sheet with a formula that cannot be computed, and the
  // pieces are still saved.
  EXPECT_EQ(host.ReportedLines(), (std::vector<int>{140, 140}));
  ASSERT_EQ(host.reports.size(), 2u);
  EXPECT_NE(host.reports[0].find("cell C1 of the sheet 'Sheet1' cannot be computed: the function WEEKDAY"),
            std::string::npos)
      << host.reports[0];
  EXPECT_NE(host.reports[1].find("cell C4 of the sheet 'Two' cannot be computed"), std::string::npos)
      << host.reports[1];
  // Values computed from formulas appear in the pieces as plain numbers, such as 21 in B3 of the
  // second piece.
  EXPECT_EQ(Pieces(), (std::vector<Cells>{{{"A1", "1"}, {"A2", "2"}, {"A3", "3"}},
                                          {{"A1", "4"}, {"A2", "5"}, {"A3", "6"}, {"B3", "21"}},
                                          {{"A1", "5"}},
                                          {{"A1", "10"}}}));
}

using testing::Cells;
using testing::MakeBook;
using testing::ReadPiece;
using testing::ScriptedHost;

// Adds nothing to ScratchTest; it groups the tests for the heading, value and sheet procedures.
class BesideTest : public testing::ScratchTest {};

// A source that cannot be opened: each new procedure reports its own
// location and the steps that fail, and writes nothing.
TEST_F(BesideTest, UnopenableSourceReportsTheCascadeAndWritesNothing) {
  const struct {
    const char* name;
    std::function<void(SplitHost&, const std::string&)> run;
    const char* location;
    std::vector<int> lines;
  } cases[] = {
      {"rows under a heading", [](SplitHost& h, const std::string& p) { SplitFileByRowWithHeaderCount(h, p, 2, 1); },
       "in Tessorin2021/08/31.Excel1.SplitFileByRowWithHeader ", {110, 112, 114, 118, 122, 124, 198, 200}},
      {"columns beside a heading",
       [](SplitHost& h, const std::string& p) { SplitFileByColumnWithHeaderCount(h, p, 2, 1); },
       "in Tessorin2021/08/31.Excel1.SplitFileByColumnWithHeader ", {110, 112, 114, 118, 122, 124, 198, 200}},
      {"blocks with headings",
       [](SplitHost& h, const std::string& p) { SplitFileByEveryXRowYColWithHeader(h, p, 2, 2, 1, 1); },
       "in Tessorin2021/08/31.Excel1.SplitFileByEveryXRowYColWithHeader ", {110, 112, 114, 118, 122, 124, 198, 200}},
      {"values", [](SplitHost& h, const std::string& p) { SplitFileByValueOf(h, p, "Region", 1); },
       "in Tessorin2021/08/31.Excel1.SplitFileByValue ", {108, 110, 112, 116, 120, 122, 124, 178, 180}},
      {"sheets", [](SplitHost& h, const std::string& p) { SplitFileBySheet(h, p); },
       "in Tessorin2021/08/31.Excel1.SplitFileBySheet ", {100, 102, 104, 108, 144, 146}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host(Out().string());
    // Only a missing file is used here, and each case checks its own location string and number
    // sequence.
    c.run(host, (Src() / "missing.xlsx").string());
    EXPECT_EQ(host.ReportedLines(), c.lines);
    for (const std::string& report : host.reports) EXPECT_NE(report.find(c.location), std::string::npos);
    EXPECT_TRUE(OutFiles().empty());
    EXPECT_TRUE(host.progress.empty());
  }
}

// Heading rows travel with every band and the bands are counted below them;
// a worksheet whose rows all lie in the heading gives the heading once, one
// that shows nothing gives nothing; the band loop never stalls on huge counts.
TEST_F(BesideTest, HeadingRowsTopEveryBand) {
  const fs::path source = Src() / "h.xlsx";
  MakeBook(source, {{"A1", "head"}, {"B1", "h2"}, {"A2", "r2"}, {"A3", "r3"}, {"A4", "r4"}, {"C5", "r5"}});
  const struct {
    int32_t rows, header;
    std::vector<Cells> pieces;
  } cases[] = {
      {2, 1,
       {{{"A1", "head"}, {"B1", "h2"}, {"A2", "r2"}, {"A3", "r3"}},
        {{"A1", "head"}, {"B1", "h2"}, {"A2", "r4"}, {"C3", "r5"}}}},
      {3, 2,
       {{{"A1", "head"}, {"B1", "h2"}, {"A2", "r2"}, {"A3", "r3"}, {"A4", "r4"}, {"C5", "r5"}}}},
      {2147483647, 1, {{{"A1", "head"}, {"B1", "h2"}, {"A2", "r2"}, {"A3", "r3"}, {"A4", "r4"}, {"C5", "r5"}}}},
      // Every row in the heading: the heading alone, once.
      {1, 5, {{{"A1", "head"}, {"B1", "h2"}, {"A2", "r2"}, {"A3", "r3"}, {"A4", "r4"}, {"C5", "r5"}}}},
      // No heading: the plain split.
      {4, 0, {{{"A1", "head"}, {"B1", "h2"}, {"A2", "r2"}, {"A3", "r3"}, {"A4", "r4"}}, {{"C1", "r5"}}}},
  };
  // With bands of 2 under 1 heading row, rows 2-3 and 4-5 each go below the heading, so C5 lands
  // at C3. With a heading of 5 rows, no row is left for a band, and the heading comes out once.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " under " + std::to_string(c.header));
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    ScriptedHost host(Out().string());
    SplitFileByRowWithHeaderCount(host, source.string(), c.rows, c.header);
    EXPECT_TRUE(host.reports.empty()) << host.reports.front();
    std::vector<Cells> pieces;
    for (const std::string& name : OutFiles()) pieces.push_back(ReadPiece(Out() / name));
    EXPECT_EQ(pieces, c.pieces);
  }
  // A blank worksheet gives no piece.
  const fs::path blank = Src() / "blank.xlsx";
  MakeBook(blank, {});
  for (const auto& name : OutFiles()) fs::remove(Out() / name);
  ScriptedHost host(Out().string());
  SplitFileByRowWithHeaderCount(host, blank.string(), 2, 1);
  EXPECT_TRUE(host.reports.empty());
  EXPECT_TRUE(OutFiles().empty());
}

// The window's entry asks the band size, then the heading rows, each again
// after an answer that gives no usable count or Cancel.
TEST_F(BesideTest, RowsUnderAHeadingAskBandThenHeading) {
  const fs::path source = Src() / "h.xlsx";
  MakeBook(source, {{"A1", "head"}, {"A2", "r2"}, {"A3", "r3"}, {"A4", "r4"}});
  // "" and "x" are refused for the band size, and "2" is taken. Then "0" and "-1" are refused for
  // the heading, and "1" is taken, so this entry refuses a heading of 0 rows.
  ScriptedHost host(Out().string(), {"", "x", "2", "0", "-1", "1"});
  SplitFileByRowWithHeader(host, source.string());
  ASSERT_EQ(host.prompts.size(), 6u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(host.prompts[i].prompt, "Split at every x number of rows:");
  for (size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(host.prompts[i].prompt, "Number of header rows to repeat:");
    EXPECT_EQ(host.prompts[i].default_answer, "1");
    EXPECT_EQ(host.prompts[i].title, "Cleavora");
  }
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"h-0001.xlsx", "h-0002.xlsx"}));
  // The 1-row heading tops each band of 2 over rows 2-4, so the second piece holds the heading and
  // row 4.
  EXPECT_EQ(ReadPiece(Out() / "h-0002.xlsx"), (Cells{{"A1", "head"}, {"A2", "r4"}}));
  EXPECT_EQ(host.progress, (std::vector<std::string>{"2", "3"}));
}

// Values become file names that any file system takes, made unique in the run.
TEST(SafeNamePart, ValuesBecomeNamesAFileSystemTakes) {
  // Names are cut to at most 100 bytes without splitting a UTF-8 character. 99 + 2 bytes and 98 +
  // 3 bytes would give 101, so the character is dropped, while 97 + 3 bytes fits exactly.
  const std::string long_ascii(101, 'a');
  const std::string accent = std::string(99, 'b') + "\xC3\xA9";     // 99 + a 2-byte character
  const std::string kanji = std::string(98, 'c') + "\xE6\x97\xA5";  // 98 + a 3-byte character
  const struct {
    std::string value, name;
  } cases[] = {
      {"", "(blank)"},
      {"East", "East"},
      {"North/South", "North_South"},
      {"a/b/c", "a_b_c"},
      {std::string("nul\0here", 8), "nul_here"},
      {".hidden", "_hidden"},
      {"..", "_."},
      {"a.b", "a.b"},
      {" spaced ", " spaced "},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {long_ascii, std::string(100, 'a')},
      {accent, std::string(99, 'b')},
      {kanji, std::string(98, 'c')},
      {std::string(97, 'd') + "\xE6\x97\xA5", std::string(97, 'd') + "\xE6\x97\xA5"},
  };
  // "/" and nul become "_", a leading dot becomes "_", and an empty value becomes "(blank)".
  // Spaces and other dots are kept.
  for (const auto& c : cases) EXPECT_EQ(SafeNamePart(c.value), c.name) << c.value;
}

// The column a --by-value text names: letters first, else a heading cell.
TEST_F(BesideTest, ColumnLettersWinOverHeadingTexts) {
  engine::Application app = engine::Application::Create();
  engine::Worksheet sheet = app.Workbooks().Add().Sheets(1);
  for (const auto& [ref, text] : std::vector<std::pair<std::string, std::string>>{
           {"A1", "Name"}, {"B1", "C"}, {"C1", "Region"}, {"D2", "Late"}, {"E1", "XFE"}})
    sheet.Range(ref).Value(text);
  const struct {
    std::string column;
    int32_t header_rows;
    int32_t expected;  // 0: refused
  } cases[] = {
      {"C", 1, 3},      {"c", 1, 3},       {"Region", 1, 3}, {"Name", 1, 1},  {"XFD", 1, 16384},
      {"XFE", 1, 5},    {"Late", 1, 0},    {"Late", 2, 4},   {"region", 1, 0}, {"Nowhere", 1, 0},
      {"Region", 0, 0}, {"A1", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column + " in " + std::to_string(c.header_rows));
    if (c.expected == 0) {
      EXPECT_THROW(KeyColumn(sheet, c.column, c.header_rows, 5), engine::Error);
    } else {
      EXPECT_EQ(KeyColumn(sheet, c.column, c.header_rows, 5), c.expected);
    }
  }
  app.Quit();
}

// By value: one pass groups the rows; each piece holds the heading and its
// rows in source order, formats and formulas moving with them.
TEST_F(BesideTest, ValuesGroupRowsInSourceOrderUnderTheHeading) {
  const fs::path source = Src() / "v.xlsx";
  // "kind" is no column (four letters); "key" would be column KEY.
  MakeBook(source, {{"A1", "kind"}, {"B1", "n"},   {"A2", "x"}, {"B2", "1"}, {"A3", "y"}, {"B3", "2"},
                    {"A4", "x"},    {"B4", "3"},   {"A5", "x"}, {"B5", "4"}, {"B6", "5"}, {"C5", "c5"},
                    {"A7", "y/z"},  {"B7", "6"}});
  // "" and " " are refused and asked again, and "kind" names column A through its heading text.
  ScriptedHost host(Out().string(), {"", " ", "kind"});
  SplitFileByValue(host, source.string());
  EXPECT_EQ(host.prompts.size(), 3u);
  EXPECT_TRUE(host.reports.empty()) << host.reports.front();
  // A row with an empty key goes to "(blank)", and "y/z" becomes "y_z". Names are the source name,
  // a dash and the value.
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"v-(blank).xlsx", "v-x.xlsx", "v-y.xlsx", "v-y_z.xlsx"}));
  EXPECT_EQ(ReadPiece(Out() / "v-x.xlsx"), (Cells{{"A1", "kind"},
                                                  {"B1", "n"},
                                                  {"A2", "x"},
                                                  {"B2", "1"},
                                                  {"A3", "x"},
                                                  {"B3", "3"},
                                                  {"A4", "x"},
                                                  {"B4", "4"},
                                                  {"C4", "c5"}}));
  // Rows 2, 4 and 5 become rows 2-4 of "v-x", and C5 moves with its row to C4. The row with an
  // empty key carries its B value into "(blank)".
  EXPECT_EQ(ReadPiece(Out() / "v-(blank).xlsx"), (Cells{{"A1", "kind"}, {"B1", "n"}, {"B2", "5"}}));
  // There is one progress step per piece: four values give "2" to "5".
  EXPECT_EQ(host.progress, (std::vector<std::string>{"2", "3", "4", "5"}));
}

}  // namespace
}  // namespace cleavora

namespace cleavora {
namespace {

// A text longer than a worksheet: the procedures that cut whole rows split
// it down to its last line; every other one refuses to open it and says
// what to do instead.
TEST_F(BesideTest, ALongTextSplitsByRowsOnly) {
  const fs::path source = Src() / "long.csv";
  std::ofstream(source, std::ios::binary) << "h,1\n" << std::string(engine::kMaxRows + 20, '\n') << "a,2\nb,3\n";
  const struct {
    const char* name;
    std::function<void(SplitHost&, const std::string&)> run;
    std::string second;  // the second piece after its first line
  } splits[] = {
      {"rows", [](SplitHost& h, const std::string& p) { SplitFileByRowCount(h, p, 1000000); },
       std::string(48596, '\n') + "a,2\nb,3\n"},  // lines 1048598 and 1048599
      {"rows under a heading",
       [](SplitHost& h, const std::string& p) { SplitFileByRowWithHeaderCount(h, p, 1000000, 1); },
       std::string(48596, '\n') + "a,2\nb,3\n"},
  };
  for (const auto& c : splits) {
    SCOPED_TRACE(c.name);
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    ScriptedHost host(Out().string());
    c.run(host, source.string());
    EXPECT_TRUE(host.reports.empty()) << host.reports.front();
    ASSERT_EQ(OutFiles(), (std::vector<std::string>{"long-0001.csv", "long-0002.csv"}));
    EXPECT_EQ(Slurp(Out() / "long-0001.csv").substr(0, 4), "h,1\n");
    const std::string piece2 = Slurp(Out() / "long-0002.csv");
    // Compared whole, told apart by where they part (a diff of so many lines is too big).
    const std::string tail = piece2.substr(piece2.find('\n') + 1);
    const size_t blank = tail.find_first_not_of('\n');
    // On a mismatch the message gives sizes and where the content begins, in place of a diff of so
    // many lines.
    EXPECT_TRUE(tail == c.second) << tail.size() << " bytes, " << blank << " blank lines, then "
                                    << tail.substr(std::min(tail.size(), blank), 40);
  }
  const std::string refusal = "'" + source.string() +
                              "' has more than 1048576 rows, which is more than a worksheet holds. Split it by rows.";
  const struct {
    const char* name;
    std::function<void(SplitHost&, const std::string&)> run;
  } refusers[] = {
      {"columns", [](SplitHost& h, const std::string& p) { SplitFileByColumnCount(h, p, 1); }},
      {"blocks", [](SplitHost& h, const std::string& p) { SplitFileByEveryXRowYCol(h, p, 2, 3); }},
      {"cells", [](SplitHost& h, const std::string& p) { SplitFileByEachCell(h, p); }},
      {"columns beside a heading",
       [](SplitHost& h, const std::string& p) { SplitFileByColumnWithHeaderCount(h, p, 2, 1); }},
      {"blocks with headings",
       [](SplitHost& h, const std::string& p) { SplitFileByEveryXRowYColWithHeader(h, p, 2, 2, 1, 1); }},
      {"values", [](SplitHost& h, const std::string& p) { SplitFileByValueOf(h, p, "A", 1); }},
      {"sheets", [](SplitHost& h, const std::string& p) { SplitFileBySheet(h, p); }},
  };
  for (const auto& c : refusers) {
    SCOPED_TRACE(c.name);
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    ScriptedHost host(Out().string());
    c.run(host, source.string());
    ASSERT_FALSE(host.reports.empty());
    // Each procedure that cannot cut whole rows gives this refusal in its first report and writes
    // no piece.
    EXPECT_NE(host.reports.front().find(refusal), std::string::npos) << host.reports.front();
    EXPECT_TRUE(OutFiles().empty());
  }
}

}  // namespace
}  // namespace cleavora
