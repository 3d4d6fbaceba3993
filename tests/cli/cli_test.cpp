#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cleavora-cli-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directory(Out());
    fs::copy_file(fs::path(CLEAVORA_SPLIT_FIXTURES) / "three_sheets.xlsx", root_ / "three.xlsx");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path Out() const { return root_ / "out"; }
  std::string Book() const { return (root_ / "three.xlsx").string(); }

  // Runs the program in the scratch folder with no terminal on stdin.
  Result Run(const std::string& arguments) const {
    const std::string command = "cd '" + root_.string() + "' && '" CLEAVORA_SPLIT_PROGRAM "' " + arguments +
                                " </dev/null >stdout.txt 2>stderr.txt";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(root_ / "stdout.txt"), Slurp(root_ / "stderr.txt")};
  }
  std::vector<std::string> OutFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Out())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Slurp(const fs::path& path) {
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
  }

 private:
  fs::path root_;
};

TEST_F(CliTest, BadUsageExitsWithTwoAndOneLineReason) {
  const struct {
    const char* arguments;
    const char* reason;
  } cases[] = {
      {"", "no files given"},
      {"-o out three.xlsx", "no split option given"},
      {"--rows 2 three.xlsx", "no destination folder given"},
      {"--rows 2 -o missing three.xlsx", "Folder does not exist. Please select another folder."},
      {"--rows 0 -o out three.xlsx", "--rows N needs N of 1 or more"},
      {"--columns -2 -o out three.xlsx", "--columns N needs N of 1 or more"},
      {"--rows 3000000000 -o out three.xlsx", "--rows"},
      {"--rows 2 --cells -o out three.xlsx", "give only one of"},
      {"--blocks 2 -o out three.xlsx", "--blocks needs R,C"},
      {"--blocks 2,0 -o out three.xlsx", "--blocks needs R,C"},
      {"--option 13 -o out three.xlsx", "--option K needs K from 0 to 12"},
      {"--option 5 --blocks 2,2 -o out three.xlsx", "--blocks goes with --option 12 only"},
      {"--rows 2 --count 3 -o out three.xlsx", "--count goes with --option 3 or --option 7 only"},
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
                           "--pause-ms", "--quiet", "Example", "Exit status"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;

  const Result list = Run("--list-options");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 13);
  EXPECT_EQ(list.out.substr(0, 31), "0\tSplit file by every 1 column\n");
  EXPECT_NE(list.out.find("12\tSplit file by every x rows, y columns block\n"), std::string::npos);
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
    // Only the "Excel may be open" warning may appear, when LibreOffice happens to run.
    EXPECT_EQ(result.err.find("at line"), std::string::npos) << result.err;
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
  EXPECT_NE(result.err.find("\nin Tessorin2021/08/31.Excel1.SplitFileByRow at line 110\n\n"
                            "Please email screenshot of this message to "),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("at line 220\n"), std::string::npos);
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"three-0001.xlsx", "three-0002.xlsx", "three-0003.xlsx"}));
}

// A run ended by SIGTERM leaves only whole pieces in the destination, and
// ends as the signal ends a program.
TEST_F(CliTest, ATerminatedRunLeavesOnlyWholePieces) {
  // Delimited text under an .xlsx name: read by its content, written as
  // xlsx pieces, one per row, so that the run is mostly saving.
  {
    std::ofstream text(Out() / "../big.xlsx");
    for (int r = 1; r <= 20000; ++r) text << r << ",row " << r << "," << r * 1.5 << ",some text\n";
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

}  // namespace
