#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/automation.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(Out());
    fs::copy_file(fs::path(CLEAVORA_SPLIT_FIXTURES) / "three_sheets.xlsx", root_ / "three.xlsx");
  }
  fs::path Root() const { return root_; }
  fs::path Out() const { return root_ / "out"; }
  std::string Book() const { return (root_ / "three.xlsx").string(); }

  // Runs the program in the scratch folder with no terminal on stdin.
  Result Run(const std::string& arguments) const {
    const std::string command = "cd '" + root_.string() + "' && '" CLEAVORA_SPLIT_PROGRAM "' " + arguments +
                                " </dev/null >stdout.txt 2>stderr.txt";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(root_ / "stdout.txt"), Slurp(root_ / "stderr.txt")};
  }
  std::vector<std::string> OutFiles() const { return Files(Out()); }
  // The facts describe_piece.py prints about a piece ("cell A1 Title",
  // "merge A1:D1", ...), read by a reader other than ours.
  static std::set<std::string> Describe(const fs::path& piece) {
    const fs::path said = piece.string() + ".facts";
    const std::string command = "/usr/bin/python3 '" CLEAVORA_DESCRIBE_PIECE "' '" + piece.string() + "' > '" +
                                said.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string text = Slurp(said);
    fs::remove(said);
    EXPECT_EQ(status, 0) << piece << ": " << text;
    std::set<std::string> facts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) facts.insert(line);
    return facts;
  }
  // Whether every one of `expected` is among the facts of `piece`; names the missing ones.
  static void ExpectFacts(const fs::path& piece, const std::vector<std::string>& expected,
                          const std::vector<std::string>& absent = {}) {
    SCOPED_TRACE(piece.filename().string());
    const std::set<std::string> facts = Describe(piece);
    std::string all;
    for (const std::string& f : facts) all += f + "\n";
    for (const std::string& fact : expected) EXPECT_EQ(facts.count(fact), 1u) << fact << "\n" << all;
    for (const std::string& fact : absent) EXPECT_EQ(facts.count(fact), 0u) << fact << "\n" << all;
  }
  static std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Slurp(const fs::path& path) {
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
  }

 private:
  cleavora::testing::TempTree tree_;
  const fs::path root_ = tree_.Root();
};

TEST_F(CliTest, BadUsageExitsWithTwoAndOneLineReason) {
  const struct {
    const char* arguments;
    const char* reason;
  } cases[] = {
      {"", "no files given"},
      {"-o out three.xlsx", "no split option given"},
      {"--rows 2 three.xlsx", "no destination folder given"},
      {"--rows 2 -o three.xlsx/sub three.xlsx", "Cannot create the destination folder (three.xlsx/sub)"},
      {"--rows 2 --format pdf -o out three.xlsx", "--format FMT needs one of xlsx, xlsm, csv, tsv, xls, ods, xlsb"},
      {"--rows 2 --format XLSX -o out three.xlsx", "--format FMT needs one of"},
      {"--rows 2 --format xlt -o out three.xlsx", "--format FMT needs one of"},
      {"--rows 2 -o three.xlsx three.xlsx", "is a file, not a folder. Please select another folder."},
      {"--rows 0 -o out three.xlsx", "--rows N needs N of 1 or more"},
      {"--columns -2 -o out three.xlsx", "--columns N needs N of 1 or more"},
      {"--rows 3000000000 -o out three.xlsx", "--rows"},
      {"--rows 2 --cells -o out three.xlsx", "give only one of"},
      {"--blocks 2 -o out three.xlsx", "--blocks needs R,C"},
      {"--blocks 2,0 -o out three.xlsx", "--blocks needs R,C"},
      {"--option 16 -o out three.xlsx", "--option K needs K from 0 to 15"},
      {"--sheets --rows 2 -o out three.xlsx", "give only one of"},
      {"--by-value C --cells -o out three.xlsx", "give only one of"},
      {"--by-value ' ' -o out three.xlsx", "--by-value COLUMN needs a column letter or the text of a header cell"},
      {"--option 5 --by-value C -o out three.xlsx", "--by-value goes with --option 14 only"},
      {"--option 14 -o out three.xlsx", "--option 14 needs --by-value COLUMN when standard input is not a terminal"},
      {"--option 13 -o out three.xlsx", "--option 13 needs --count N when standard input is not a terminal"},
      {"--columns 2 --header-rows 1 -o out three.xlsx", "--header-rows goes with --rows, --blocks, --by-value"},
      {"--cells --header-rows 1 -o out three.xlsx", "--header-rows goes with"},
      {"--option 2 --header-rows 1 -o out three.xlsx", "--header-rows goes with"},
      {"--sheets --header-rows 1 -o out three.xlsx", "--header-rows goes with"},
      {"--rows 2 --header-columns 1 -o out three.xlsx", "--header-columns goes with --columns, --blocks"},
      {"--option 13 --count 2 --header-columns 1 -o out three.xlsx", "--header-columns goes with"},
      {"--rows 2 --header-rows -1 -o out three.xlsx", "--header-rows N needs N from 0 to 1048575"},
      {"--blocks 2,2 --header-columns 16384 -o out three.xlsx", "--header-columns N needs N from 0 to 16383"},
      {"--option 5 --blocks 2,2 -o out three.xlsx", "--blocks goes with --option 12 only"},
      {"--rows 2 --count 3 -o out three.xlsx", "--count goes with --option 3, 7 or 13 only"},
      {"--option 7 --count 0 -o out three.xlsx", "--count N needs N of 1 or more"},
      {"--option 7 -o out three.xlsx", "--option 7 needs --count N when standard input is not a terminal"},
      {"--option 3 -o out three.xlsx", "--option 3 needs --count N"},
      {"--option 12 -o out three.xlsx", "--option 12 needs --blocks R,C"},
      {"--rows 2 --bogus -o out three.xlsx", "bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(OutFiles().empty());
  }
}

TEST_F(CliTest, HelpAndOptionList) {
  const Result help = Run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"--rows", "--columns", "--cells", "--blocks", "--option", "--count", "--list-options",
                           "--pause-ms", "--quiet", "Example", "Exit status", "--header-rows", "--header-columns",
                           "--by-value", "--sheets", "--format", "--by-value Region", "--sheets -o"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;

  const Result list = Run("--list-options");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 16);
  EXPECT_EQ(list.out.substr(0, 31), "0\tSplit file by every 1 column\n");
  EXPECT_NE(list.out.find("12\tSplit file by every x rows, y columns block\n"), std::string::npos);
  EXPECT_NE(list.out.find("\n13\tSplit file by every x rows, repeating the header row\n"
                          "14\tSplit file by the values of a column\n"
                          "15\tSplit file into one file per worksheet\n"),
            std::string::npos);
}

TEST_F(CliTest, EquivalentOptionsWriteTheSamePieces) {
  // three_sheets.xlsx: 8, 0 and 4 rows over columns A to C.
  const struct {
    const char* arguments;
    size_t pieces;
  } cases[] = {
      {"--rows 2", 6},         {"--option 5", 6},           {"--option 7 --count 2", 6},
      {"--rows 4", 3},         {"--option 7 --count 4", 3},  {"--columns 2", 3},
      {"--option 3 --count 2", 3}, {"--blocks 4,2", 5},     {"--option 12 --blocks 4,2", 5},
      {"--option 11", 10},      {"--cells", 20},             {"--option 8", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    const Result result = Run(std::string(c.arguments) + " -q -o out three.xlsx");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(OutFiles().size(), c.pieces);
    EXPECT_EQ(OutFiles().front(), "three-0001.xlsx");
  }
}

TEST_F(CliTest, BinaryWorkbooksSplitIntoBinaryPiecesAsTheirPackagesDo) {
  // A package under an .xlsb name is read by its content and its pieces are
  // written as binary workbooks: the first piece is the first sheet, whole.
  // The same sheet as a package comes from the same split of the .xlsx.
  for (const char* ext : {"xlsb", "xlsx"}) {
    fs::create_directory(Out() / ext);
    fs::copy_file(Book(), Out() / ext / (std::string("three.") + ext));
    ASSERT_EQ(Run(std::string("-q --rows 1048576 -o out/") + ext + " out/" + ext + "/three." + ext).status, 0);
    fs::rename(Out() / ext / (std::string("three-0001.") + ext), Out() / (std::string("one.") + ext));
    fs::remove_all(Out() / ext);
  }
  const std::string binary = Slurp(Out() / "one.xlsb");
  EXPECT_NE(binary.find("xl/workbook.bin"), std::string::npos);
  EXPECT_EQ(binary.find("xl/workbook.xml"), std::string::npos);
  auto split = [&](const std::string& mode, const char* ext) {
    fs::create_directory(Out() / ext);
    const Result r = Run(mode + " -q -o out/" + ext + " out/one." + ext);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("at line"), std::string::npos) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Out() / ext)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    fs::remove_all(Out() / ext);
    return names;
  };
  for (const char* mode : {"--rows 5", "--columns 2", "--cells", "--blocks 2,2"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> bin = split(mode, "xlsb"), pkg = split(mode, "xlsx");
    ASSERT_FALSE(bin.empty());
    EXPECT_EQ(bin.size(), pkg.size());
    EXPECT_EQ(bin.front(), "one-0001.xlsb");
  }
}

TEST_F(CliTest, FailuresAreReportedAndTheRunCarriesOn) {
  const Result result = Run("--rows 4 -o out/ missing.xlsx three.xlsx");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.find('\r'), std::string::npos);
  EXPECT_EQ(result.err.rfind("cleavora-split: missing.xlsx: Cannot open 'missing.xlsx': file not found", 0), 0u)
      << result.err;
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"three-0001.xlsx", "three-0002.xlsx", "three-0003.xlsx"}));
}

// A failing file gives its first failure on one line, naming the file, the
// procedure and the step, and one more line counting the failures of that
// file left out after it; a file that splits cleanly gives nothing.
TEST_F(CliTest, AFailingFileGivesItsFirstFailureAndACountOfTheRest) {
  {
    std::ofstream(Out() / "../bad.xlsx") << "PK\x03\x04 not a zip";
    std::ofstream(Out() / "../old.xls") << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 old", 12);
  }
  // Folders named like pieces of clash.xlsx: saving those pieces fails.
  fs::copy_file(Book(), Out() / "../clash.xlsx");
  fs::create_directory(Out() / "clash-0001.xlsx");
  fs::create_directory(Out() / "clash-0003.xlsx");
  const struct {
    const char* arguments;
    const char* err;
  } cases[] = {
      {"--rows 4 missing.xlsx",
       "cleavora-split: missing.xlsx: Cannot open 'missing.xlsx': file not found (SplitFileByRow, step 110)\n"
       "cleavora-split: missing.xlsx: 7 follow-on failures not shown\n"},
      {"--blocks 2,2 bad.xlsx",
       "cleavora-split: bad.xlsx: 'bad.xlsx' is damaged: its zip structure cannot be read "
       "(SplitFileByEveryXRowYCol, step 100)\n"
       "cleavora-split: bad.xlsx: 7 follow-on failures not shown\n"},
      // Failures of the later pieces are folded as well.
      {"--rows 4 clash.xlsx",
       "cleavora-split: clash.xlsx: Cannot save 'out/clash-0001.xlsx': a folder has that name "
       "(SplitFileByRow, step 160)\n"
       "cleavora-split: clash.xlsx: 1 follow-on failure not shown\n"},
      {"--rows 8 clash.xlsx",
       "cleavora-split: clash.xlsx: Cannot save 'out/clash-0001.xlsx': a folder has that name "
       "(SplitFileByRow, step 160)\n"},
      // Each file is counted on its own; the good one between says nothing.
      {"--cells old.xls three.xlsx missing.xlsx",
       "cleavora-split: old.xls: 'old.xls' is damaged: its compound-file structure cannot be read "
       "(SplitFileByEachCell, step 100)\n"
       "cleavora-split: old.xls: 7 follow-on failures not shown\n"
       "cleavora-split: missing.xlsx: Cannot open 'missing.xlsx': file not found (SplitFileByEachCell, step 100)\n"
       "cleavora-split: missing.xlsx: 7 follow-on failures not shown\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result result = Run(std::string("-q -o out ") + c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_TRUE(fs::exists(Out() / "three-0020.xlsx"));
}

// The command line opens no spreadsheet application, so a running one is
// no reason for a warning: a process that looks like LibreOffice to the
// window's check changes nothing here.
TEST_F(CliTest, ARunningLibreOfficeGivesNoWarning) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t office = fork();
  ASSERT_GE(office, 0);
  if (office == 0) {
    prctl(PR_SET_NAME, "soffice.bin");
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  std::ifstream comm("/proc/" + std::to_string(office) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "soffice.bin");

  const Result result = Run("-q --rows 4 -o out three.xlsx");
  kill(office, SIGKILL);
  waitpid(office, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(OutFiles().size(), 3u);
}

// A count asked on the terminal that never comes: standard input ends at the
// prompt, and the run stops with status 2, saying why, without a piece.
TEST_F(CliTest, InputEndingAtAPromptEndsTheRunWithTwo) {
  const std::string err = (Out() / "../prompt.txt").string();
  const std::string out = Out().string();
  const std::string book = Book();
  for (const char* position : {"7", "12", "13", "14"}) {
    SCOPED_TRACE(position);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      freopen(err.c_str(), "w", stderr);
      execl(CLEAVORA_SPLIT_PROGRAM, "cleavora-split", "-q", "--option", position, "-o", out.c_str(),
            book.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // End of input at the start of a line, waiting for the first read.
    ASSERT_EQ(write(terminal, "\x04", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string said = Slurp(err);
    const std::string p = position;
    EXPECT_NE(said.find(p == "7" || p == "13" ? "Cleavora: Split at every x number of rows: [3] "
                        : p == "14"           ? "Cleavora: Split by the values of column (letter or header text): [A] "
                                              : "Input No Of Rows: Enter no of rows: [1] "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("\ncleavora-split: no answer on standard input\n"), std::string::npos) << said;
    EXPECT_TRUE(OutFiles().empty());
  }
}

// --help says which formats are read and written and what a piece leaves
// behind. Keep the list in step with the engine's readers and writers.
TEST_F(CliTest, HelpNamesTheFormatsAndWhatAPieceLeavesBehind) {
  const Result help = Run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"xlsx", "xlsm", "xltx", "xltm", "xls", "xlt", "csv", "tsv", "txt", ".xlsb", ".ods",
                           "OpenDocument",
                           "drawings", "charts", "tables", "sheet views", "macros", "sheet's name"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

// A run ended by SIGTERM leaves only whole pieces in the destination, and
// ends as the signal ends a program.
TEST_F(CliTest, ATerminatedRunLeavesOnlyWholePieces) {
  // A workbook of many short rows, split into xlsx pieces one per row, so
  // that the run is mostly saving.
  {
    {
      std::ofstream text(Out() / "../big.csv");
      for (int r = 1; r <= 20000; ++r) text << r << ",row " << r << "," << r * 1.5 << ",some text\n";
    }
    cleavora::engine::Application app = cleavora::engine::Application::Create();
    app.Workbooks().Open((Out() / "../big.csv").string()).SaveAs((Out() / "../big.xlsx").string());
    app.Quit();
    fs::remove(Out() / "../big.csv");
  }
  const std::string big = (Out() / "../big.xlsx").string();
  const std::string out = Out().string();
  const std::regex piece("big-[0-9]{4,}\\.xlsx");
  // Each round catches a save under way most of the time; three make a
  // partial file left behind all but certain to show.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      freopen("/dev/null", "r", stdin);
      execl(CLEAVORA_SPLIT_PROGRAM, "cleavora-split", "-q", "--rows", "1", "-o", out.c_str(), big.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Signalled once its first piece is there; whenever it lands, no
    // partial file may remain.
    int status = 0;
    pid_t ended = 0;
    while (!fs::exists(Out() / "big-0001.xlsx") && (ended = waitpid(child, &status, WNOHANG)) == 0) usleep(1000);
    if (ended == 0) {
      kill(child, SIGTERM);
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
    size_t pieces = 0;
    for (const auto& name : OutFiles()) {
      EXPECT_TRUE(std::regex_match(name, piece)) << name;
      ++pieces;
    }
    EXPECT_GE(pieces, 1u);
  }
}

// The shipped samples split cleanly and every piece opens in openpyxl.
TEST_F(CliTest, SamplesSplitIntoPiecesOpenpyxlOpens) {
  if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed";
  const std::string samples = CLEAVORA_SAMPLES;
  for (const char* arguments : {"--rows 20", "--option 11"}) {
    SCOPED_TRACE(arguments);
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    const Result result = Run(std::string(arguments) + " -q -o out '" + samples + "/Sales.xlsx' '" + samples +
                              "/Grades.xlsx' '" + samples + "/Inventory.xlsx' '" + samples + "/Contacts.csv'");
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string check =
        "cd '" + Out().string() + "' && /usr/bin/python3 -c \"import glob, csv, openpyxl\n"
        "for f in sorted(glob.glob('*.xlsx')): openpyxl.load_workbook(f)\n"
        "for f in sorted(glob.glob('*.csv')): list(csv.reader(open(f)))\n"
        "print(len(glob.glob('*')))\" > ../count.txt";
    ASSERT_EQ(std::system(check.c_str()), 0);
    EXPECT_EQ(std::stoul(Slurp(Out() / "../count.txt")), OutFiles().size());
    EXPECT_GE(OutFiles().size(), 10u);
  }
}

// A piece never replaces a file listed in the same run, however the list
// spells it: that save fails, the run goes on and ends with status 1.
TEST_F(CliTest, APieceNeverReplacesAListedFile) {
  const fs::path listed_book = fs::path(CLEAVORA_SPLIT_FIXTURES) / "each_cell.xlsx";
  for (const char* listed : {"D/x-0001.xlsx", "./D/x-0001.xlsx", "D/../D/x-0001.xlsx"}) {
    SCOPED_TRACE(listed);
    fs::remove_all(Root() / "D");
    fs::create_directory(Root() / "D");
    fs::copy_file(Book(), Root() / "D" / "x.xlsx");
    fs::copy_file(listed_book, Root() / "D" / "x-0001.xlsx");
    // three_sheets.xlsx makes two pieces of x.xlsx, each_cell.xlsx two of x-0001.xlsx.
    const Result result = Run(std::string("--rows 10000 -q -o D D/x.xlsx ") + listed);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("Cannot save 'D/x-0001.xlsx': it is one of the files being split"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("(SplitFileByRow, step 160)"), std::string::npos) << result.err;
    EXPECT_TRUE(Slurp(Root() / "D" / "x-0001.xlsx") == Slurp(listed_book)) << "the listed file changed";
    EXPECT_EQ(Files(Root() / "D"), (std::vector<std::string>{"x-0001-0001.xlsx", "x-0001-0002.xlsx", "x-0001.xlsx",
                                                             "x-0002.xlsx", "x.xlsx"}));
  }
}

// Sources of one name in one run, or one file listed twice: the later
// source's pieces carry " (2)", " (3)", a note says so, and the run ends
// with status 0.
TEST_F(CliTest, SourcesOfOneNameKeepTheirPiecesApart) {
  fs::create_directories(Root() / "a");
  fs::create_directories(Root() / "b");
  // Split every 4 rows, a/Sales.xlsx makes 3 pieces and b/Sales.xlsx 2.
  fs::copy_file(Book(), Root() / "a" / "Sales.xlsx");
  fs::copy_file(fs::path(CLEAVORA_SPLIT_FIXTURES) / "each_cell.xlsx", Root() / "b" / "Sales.xlsx");
  const struct {
    const char* files;
    std::vector<std::string> pieces;
    std::vector<std::string> notes;
  } cases[] = {
      {"a/Sales.xlsx b/Sales.xlsx",
       {"Sales (2)-0001.xlsx", "Sales (2)-0002.xlsx", "Sales-0001.xlsx", "Sales-0002.xlsx", "Sales-0003.xlsx"},
       {"b/Sales.xlsx has the same name as an earlier file; its pieces are named Sales (2)-0001.xlsx, ..."}},
      {"three.xlsx three.xlsx",
       {"three (2)-0001.xlsx", "three (2)-0002.xlsx", "three (2)-0003.xlsx", "three-0001.xlsx", "three-0002.xlsx",
        "three-0003.xlsx"},
       {"three.xlsx has the same name as an earlier file; its pieces are named three (2)-0001.xlsx, ..."}},
      {"b/Sales.xlsx a/Sales.xlsx b/Sales.xlsx",
       {"Sales (2)-0001.xlsx", "Sales (2)-0002.xlsx", "Sales (2)-0003.xlsx", "Sales (3)-0001.xlsx",
        "Sales (3)-0002.xlsx", "Sales-0001.xlsx", "Sales-0002.xlsx"},
       {"a/Sales.xlsx has the same name as an earlier file; its pieces are named Sales (2)-0001.xlsx, ...",
        "b/Sales.xlsx has the same name as an earlier file; its pieces are named Sales (3)-0001.xlsx, ..."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    for (const auto& name : OutFiles()) fs::remove(Out() / name);
    const Result result = Run(std::string("--rows 4 -q -o out ") + c.files);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(OutFiles(), c.pieces);
    size_t notes = 0;
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("cleavora-split: note: ", 0) != 0) continue;
      ASSERT_LT(notes, c.notes.size()) << result.err;
      EXPECT_NE(line.find(c.notes[notes]), std::string::npos) << line;
      ++notes;
    }
    EXPECT_EQ(notes, c.notes.size()) << result.err;
  }
  // The numbers count within one run: a second run replaces the first one's pieces.
  for (const auto& name : OutFiles()) fs::remove(Out() / name);
  for (int run = 1; run <= 2; ++run) EXPECT_EQ(Run("--rows 4 -q -o out a/Sales.xlsx b/Sales.xlsx").status, 0);
  EXPECT_EQ(OutFiles(), cases[0].pieces);
}

}  // namespace

namespace {

// --format writes every piece in the format it names, under its extension,
// whatever the source's; a destination that does not exist is made with its
// parents. Each piece is read back by a reader other than ours.
// A CSV longer than a worksheet splits by rows into pieces that hold every
// line once, in order; another split refuses it and says to split by rows.
TEST_F(CliTest, ACsvLongerThanAWorksheetSplitsByRows) {
  {
    std::ofstream out(Root() / "long.csv", std::ios::binary);
    std::string text;
    for (int line = 1; line <= 1100000; ++line) text += std::to_string(line) + (line % 7 == 0 ? ",\"x\ny\"\n" : "\n");
    out << text;
  }
  Result result = Run("-q --rows 500000 -o out long.csv");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"long-0001.csv", "long-0002.csv", "long-0003.csv"}));
  // Python's csv module reads the pieces: 500,000, 500,000 and 100,000 records,
  // the third starting at line 1,000,001, the quoted fields whole.
  std::ofstream(Root() / "check.py") << R"(import csv, sys
expected = 1
for name, count in (("long-0001.csv", 500000), ("long-0002.csv", 500000), ("long-0003.csv", 100000)):
    with open("out/" + name, newline="") as f:
        rows = list(csv.reader(f))
    assert len(rows) == count, (name, len(rows))
    for row in rows:
        want = [str(expected), "x\ny"] if expected % 7 == 0 else [str(expected)]
        assert row == want, (name, row, want)
        expected += 1
print("ok")
)";
  EXPECT_EQ(std::system(("cd '" + Root().string() + "' && /usr/bin/python3 check.py > check.txt 2>&1").c_str()), 0)
      << Slurp(Root() / "check.txt");
  result = Run("-q --columns 1 -o out long.csv");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(
                "'long.csv' has more than 1048576 rows, which is more than a worksheet holds. Split it by rows."),
            std::string::npos)
      << result.err;
}

TEST_F(CliTest, FormatGivesEveryPieceItsFormatInAFolderMadeForIt) {
  fs::copy_file(fs::path(CLEAVORA_SPLIT_FIXTURES) / "regions.xlsx", Root() / "regions.xlsx");
  // Every 6 rows: the 12 rows of Data make 2 pieces, the 3 of Other one.
  const struct {
    const char* format;
    std::vector<std::string> first_piece;  // facts of regions-0001
  } cases[] = {
      {"xlsx", {"cell A1 Sales by region", "bold A1", "merge A1:D1", "height 1 30", "formula D3 =B3*2", "cell B3 10"}},
      {"xlsm", {"cell A1 Sales by region", "merge A1:D1", "formula D3 =B3*2"}},
      {"xls", {"cell A1 Sales by region", "bold A1", "merge A1:D1", "height 1 30", "merge E5:F5", "cell B3 10"}},
      {"ods", {"cell A1 Sales by region", "merge A1:D1", "merge E5:F5", "cell B3 10", "cell C5 East"}},
      {"csv", {"cell A1 Sales by region", "cell B3 10.00", "cell C5 East", "cell E5 merged"}},
      {"tsv", {"cell A1 Sales by region", "cell B3 10.00", "cell C5 East"}},
      {"xlsb", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string folder = std::string("made/") + c.format + "/deep";
    const Result result = Run(std::string("--rows 6 -q --format ") + c.format + " -o " + folder + " regions.xlsx");
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string e = c.format;
    EXPECT_EQ(Files(Root() / folder),
              (std::vector<std::string>{"regions-0001." + e, "regions-0002." + e, "regions-0003." + e}));
    if (e == "xlsb") {
      // No reader of ours-to-be-trusted elsewhere: the package is a binary workbook that reads back.
      EXPECT_NE(Slurp(Root() / folder / "regions-0001.xlsb").find("xl/workbook.bin"), std::string::npos);
      cleavora::engine::Application app = cleavora::engine::Application::Create();
      cleavora::engine::Workbook piece = app.Workbooks().Open((Root() / folder / "regions-0003.xlsb").string());
      EXPECT_EQ(piece.Sheets(1).Cells(2, 3).Text(), "East");
      app.Quit();
      continue;
    }
    ExpectFacts(Root() / folder / ("regions-0001." + e), c.first_piece);
    ExpectFacts(Root() / folder / ("regions-0003." + e), {"cell A2 o1", "cell C3 South"});
  }
  // Two sources whose pieces would take one name under one format keep them apart.
  fs::create_directory(Root() / "b");
  fs::copy_file(Book(), Root() / "b" / "regions.xlsx");
  const Result mixed = Run("--rows 100 -q --format csv -o mixed regions.xlsx b/regions.xlsx");
  EXPECT_EQ(mixed.status, 0) << mixed.err;
  EXPECT_EQ(Files(Root() / "mixed"), (std::vector<std::string>{"regions (2)-0001.csv", "regions (2)-0002.csv",
                                                               "regions-0001.csv", "regions-0002.csv"}));
}

}  // namespace

namespace {

class CliRegionsTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    fs::copy_file(fs::path(CLEAVORA_SPLIT_FIXTURES) / "regions.xlsx", Root() / "regions.xlsx");
  }
  void ClearOut() const {
    for (const auto& name : OutFiles()) fs::remove_all(Out() / name);
  }
};

// Heading rows and columns are repeated at the top and the left of every
// piece, with their formats, heights and merges; the bands are counted over
// what lies below and right of them. regions.xlsx: Data has 2 heading rows
// (a merged, bold, 30-point title A1:D1 with =LEN(A1) in E1; column names)
// over 10 rows n1..n10 (Amount in B, a formula =B*2 in D, a merge E5:F5);
// Other has 1 heading row over o1 and o2.
TEST_F(CliRegionsTest, HeadingsRepeatOnEveryPieceAndBandsCountBelowThem) {
  const std::vector<std::string> title = {"cell A1 Sales by region", "bold A1", "merge A1:D1", "height 1 30",
                                          "formula E1 =LEN(A1)", "cell C2 Region"};
  const struct {
    const char* arguments;
    std::vector<std::string> pieces;
    const char* piece;  // the piece checked
    std::vector<std::string> facts;
    std::vector<std::string> absent;
  } cases[] = {
      // 10 data rows every 4: 3 pieces of Data; Other's 3 rows under 2
      // heading rows leave 1 row: one piece.
      {"--rows 4 --header-rows 2",
       {"regions-0001.xlsx", "regions-0002.xlsx", "regions-0003.xlsx", "regions-0004.xlsx"},
       "regions-0002.xlsx",
       {title[0], title[1], title[2], title[3], title[4], title[5], "cell A3 n5", "cell A6 n8", "formula D3 =B3*2"},
       {"cell A7 n9"}},
      {"--option 7 --count 4 --header-rows 2",
       {"regions-0001.xlsx", "regions-0002.xlsx", "regions-0003.xlsx", "regions-0004.xlsx"},
       "regions-0003.xlsx",
       {title[0], title[2], "cell A3 n9", "cell A4 n10", "formula D4 =B4*2"},
       {"cell A5 n10"}},
      {"--option 13 --count 4 --header-rows 2",
       {"regions-0001.xlsx", "regions-0002.xlsx", "regions-0003.xlsx", "regions-0004.xlsx"},
       "regions-0004.xlsx",
       {"cell A1 Name", "cell A2 o1", "cell A3 o2"},
       {}},
      // --option 13 repeats one heading row unless told otherwise.
      {"--option 13 --count 5",
       {"regions-0001.xlsx", "regions-0002.xlsx", "regions-0003.xlsx", "regions-0004.xlsx"},
       "regions-0003.xlsx",
       {title[0], title[2], "cell A2 n10"},
       {"cell A2 Name"}},
      // The one piece of a sheet: 1 + 10,000 rows every 1000 give pieces of
      // 1001; here 2 + 10 every 10 give one of 12.
      {"--rows 10 --header-rows 2", {"regions-0001.xlsx", "regions-0002.xlsx"}, "regions-0001.xlsx",
       {title[0], "cell A12 n10", "merge E5:F5"}, {}},
      // Every 2 columns right of column A: B:C and D:E of Data (its used
      // range ends at E), B:C of Other.
      {"--columns 2 --header-columns 1",
       {"regions-0001.xlsx", "regions-0002.xlsx", "regions-0003.xlsx"},
       "regions-0002.xlsx",
       {"cell A2 Name", "cell A12 n10", "cell B2 Double", "cell C5 merged", "height 1 30"},
       {"cell B3 10", "cell B2 Amount"}},
      // Blocks of 5 rows by 3 columns under 2 heading rows, right of column
      // A: the corner, the heading over the block's columns, the names
      // beside its rows.
      {"--blocks 5,3 --header-rows 2 --header-columns 1",
       {"regions-0001.xlsx", "regions-0002.xlsx", "regions-0003.xlsx", "regions-0004.xlsx", "regions-0005.xlsx"},
       "regions-0002.xlsx",
       {"cell A1 Sales by region", "cell A2 Name", "cell B2 Amount", "cell D2 Double", "cell A3 n6", "cell B3 60",
        "formula D3 =B3*2", "cell A7 n10", "height 1 30"},
       {"cell A8 n10"}},
      {"--option 11 --header-rows 2",
       {"regions-0001.xlsx"},
       "regions-0001.xlsx",
       {"cell A1 Sales by region", "cell A2 Name", "cell B2 Amount", "cell A3 n1", "cell A4 n2"},
       {"cell A5 n3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ClearOut();
    const Result result = Run(std::string(c.arguments) + " -q -o out regions.xlsx");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> files = OutFiles();
    ASSERT_GE(files.size(), c.pieces.size());
    EXPECT_TRUE(std::equal(c.pieces.begin(), c.pieces.end(), files.begin()));
    if (std::string(c.arguments).find("--blocks") == std::string::npos &&
        std::string(c.arguments).find("--option 11") == std::string::npos)
      EXPECT_EQ(files, c.pieces);
    ExpectFacts(Out() / c.piece, c.facts, c.absent);
  }
}

// One workbook per displayed value of a column, rows in source order under
// the heading rows, named after the value made safe for a file name and
// unique across the sheets and sources of the run.
TEST_F(CliRegionsTest, ByValueNamesEachPieceAfterItsValue) {
  fs::create_directory(Root() / "again");
  fs::copy_file(Root() / "regions.xlsx", Root() / "again" / "regions.xlsx");
  const Result result = Run("--by-value Region --header-rows 2 -q -o out regions.xlsx again/regions.xlsx");
  // "Region" is in Data's second heading row; Other, headed by one row, has
  // it in its first, which counts as well.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{
                            "regions-(blank)-2.xlsx", "regions-(blank).xlsx", "regions-East-2.xlsx",
                            "regions-East.xlsx", "regions-North_South-2.xlsx", "regions-North_South.xlsx",
                            "regions-South-2.xlsx", "regions-South.xlsx", "regions-West-2.xlsx",
                            "regions-West.xlsx", "regions-_hidden-2.xlsx", "regions-_hidden.xlsx"}));
  // East: n1, n3, n7, n9 under both heading rows, formulas moved with their rows.
  ExpectFacts(Out() / "regions-East.xlsx",
              {"cell A1 Sales by region", "bold A1", "merge A1:D1", "height 1 30", "cell A2 Name", "cell A3 n1",
               "cell A4 n3", "cell A5 n7", "cell A6 n9", "formula D6 =B6*2", "cell B6 90"},
              {"cell A7 n9"});
  ExpectFacts(Out() / "regions-(blank).xlsx", {"cell A3 n4", "formula D3 =B3*2"}, {"cell A4 n4"});
  // Other's row o2 (South, under Other's two heading rows only o2 is data).
  ExpectFacts(Out() / "regions-South.xlsx", {"cell A1 Name", "cell A2 o1", "cell A3 o2", "cell C3 South"});

  // A column letter wins over a heading text, and --option 14 is the same split.
  for (const char* arguments : {"--by-value c", "--option 14 --by-value C", "--by-value C --header-rows 1"}) {
    SCOPED_TRACE(arguments);
    ClearOut();
    const Result r = Run(std::string(arguments) + " -q -o out regions.xlsx");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"regions-(blank).xlsx", "regions-East-2.xlsx",
                                                    "regions-East.xlsx", "regions-North_South.xlsx",
                                                    "regions-Region.xlsx", "regions-South.xlsx",
                                                    "regions-West.xlsx", "regions-_hidden.xlsx"}));
    ExpectFacts(Out() / "regions-East-2.xlsx", {"cell A1 Name", "cell A2 o1"}, {"cell A3 o2"});
  }
  // A heading text no worksheet has: each worksheet is reported, no piece.
  ClearOut();
  const Result missing = Run("--by-value Nowhere -q -o out regions.xlsx");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("No column is named 'Nowhere' on worksheet 'Data'"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("(SplitFileByValue, step 124)"), std::string::npos) << missing.err;
  EXPECT_TRUE(OutFiles().empty());
}

// One workbook per worksheet, carried whole under the source's format, or
// the one --format names; a formula that reads another sheet keeps its value.
TEST_F(CliRegionsTest, SheetsGiveOneWholeWorkbookEach) {
  for (const char* arguments : {"--sheets", "--option 15"}) {
    SCOPED_TRACE(arguments);
    ClearOut();
    const Result result = Run(std::string(arguments) + " -q -o out regions.xlsx three.xlsx");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"regions-Data.xlsx", "regions-Other.xlsx", "three-Empty.xlsx",
                                                    "three-First.xlsx", "three-Third.xlsx"}));
    ExpectFacts(Out() / "regions-Data.xlsx",
                {"sheets 1", "sheet Data", "cell A1 Sales by region", "bold A1", "merge A1:D1", "merge E5:F5",
                 "height 1 30", "formula E1 =LEN(A1)", "formula D12 =B12*2", "cell C7 North/South"});
    ExpectFacts(Out() / "regions-Other.xlsx", {"sheets 1", "sheet Other", "cell A3 o2"});
  }
  ClearOut();
  const Result ods = Run("--sheets --format ods -q -o out regions.xlsx");
  EXPECT_EQ(ods.status, 0) << ods.err;
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"regions-Data.ods", "regions-Other.ods"}));
  ExpectFacts(Out() / "regions-Data.ods", {"sheets 1", "sheet Data", "cell A1 Sales by region", "merge A1:D1"});
}

// A workbook made by another writer, whose sheet has views, a table, an
// autofilter, a picture, a chart, a note and a sheet-scoped name: each
// worksheet becomes a workbook openpyxl loads, with its cells, note, views,
// table, autofilter, picture, chart and name; the formula that reads the
// other sheet keeps its value.
TEST_F(CliTest, SheetsOfAWorkbookFromAnotherWriterLoadElsewhere) {
  if (std::system("/usr/bin/python3 -c 'import xlsxwriter' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-xlsxwriter is not installed";
  const std::string make = "/usr/bin/python3 '" CLEAVORA_MAKE_RICH_SHEETS "' '" + (Root() / "rich.xlsx").string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const Result result = Run("--sheets -q -o out rich.xlsx");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"rich-Data.xlsx", "rich-Second.xlsx"}));
  ExpectFacts(Out() / "rich-Data.xlsx", {"sheets 1", "sheet Data", "cell A1 Name", "bold A1", "cell B6 40",
                                         "cell D1 K", "comment A2 a note", "freeze A2", "table Table1 D1:E4",
                                         "autofilter A1:B6", "images 1", "charts 1", "name Local Data!$A$1:$B$6"});
  ExpectFacts(Out() / "rich-Second.xlsx", {"sheets 1", "sheet Second", "cell A1 x", "cell B1 10"},
              {"formula B1 =Data!B2*2+10"});
}

// On a terminal the progress line follows the work inside a file: rows done
// of the used range, pieces, rate and time left. Without one nothing is drawn.
TEST_F(CliRegionsTest, ProgressOnATerminalShowsWorkInsideTheFile) {
  const std::string out = Out().string();
  const std::string book = (Root() / "regions.xlsx").string();
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A pause after each piece lets every piece be drawn.
    execl(CLEAVORA_SPLIT_PROGRAM, "cleavora-split", "--rows", "3", "--pause-ms", "300", "-o", out.c_str(),
          book.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(terminal);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  // Data's used range ends at row 12: 3, 6, 9 and 12 of 12 rows.
  // Each line is drawn once the piece is saved, both counts up to date.
  for (const char* part : {"file 1 of 1: regions.xlsx", "3 of 12 rows, 1 piece,", "6 of 12 rows, 2 pieces,",
                           "9 of 12 rows, 3 pieces,", "12 of 12 rows, 4 pieces,", "rows/s", " left"})
    EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
  // The bar fills within the file: half way through Data it is half full.
  EXPECT_NE(said.find("[############............] file 1 of 1: regions.xlsx, 6 of 12 rows"), std::string::npos)
      << said;
  EXPECT_EQ(OutFiles().size(), 5u);

  ClearOut();
  const Result piped = Run("--rows 3 -o out regions.xlsx");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

}  // namespace
