/*
 * Checks SpreadsheetProcessRunning against a fake process table: a TempTree laid out like /proc,
 * with one folder per process holding comm and cmdline files. It must find a spreadsheet program
 * by its comm name, or by the program path on its command line. It counts only processes of the
 * given user id, which here owns every file, and ignores folders whose names are not numbers. It
 * answers false for a table root that is missing.
 */
#include "core/process_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_tree.h"

namespace cleavora {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// A fake process table: /proc/<pid>/{comm,cmdline}.
class ProcessTable : public ::testing::Test {
 protected:
  void AddProcess(const std::string& pid, const std::string& comm, const std::string& cmdline) {
    const fs::path dir = Src() / pid;
    fs::create_directories(dir);
    // The comm file ends in a newline, as it does under /proc.
    std::ofstream(dir / "comm") << comm << "\n";
    std::ofstream(dir / "cmdline") << cmdline;
  }
  fs::path Src() const { return fs::path(tree_.Root()); }

 private:
  testing::TempTree tree_;
};

TEST_F(ProcessTable, FindsLibreOfficeAndExcelUnderWine) {
  const unsigned me = static_cast<unsigned>(getuid());
  // The s suffix makes a std::string that keeps the embedded NULs separating the arguments; a
  // plain literal would stop at the first NUL.
  AddProcess("12", "bash", "/bin/bash\0-l\0"s);
  // "self" has a spreadsheet comm but is not a number, so it must be skipped.
  AddProcess("self", "soffice.bin", "");  // not a process number
  EXPECT_FALSE(SpreadsheetProcessRunning(Src().string(), me));
  EXPECT_FALSE(SpreadsheetProcessRunning(Src().string(), me + 1));

  AddProcess("40", "soffice.bin", "/usr/lib/libreoffice/program/soffice.bin\0"s);
  EXPECT_TRUE(SpreadsheetProcessRunning(Src().string(), me));
  EXPECT_FALSE(SpreadsheetProcessRunning(Src().string(), me + 1));  // another user's

  fs::remove_all(Src() / "40");
  // The comm here names no spreadsheet program; only the executable path in the first cmdline
  // argument identifies it.
  AddProcess("41", "wine-preloader", "C:\\Program Files\\Microsoft Office\\EXCEL.EXE\0--x\0"s);
  EXPECT_TRUE(SpreadsheetProcessRunning(Src().string(), me));
  EXPECT_FALSE(SpreadsheetProcessRunning((Src() / "missing").string(), me));
}

}  // namespace
}  // namespace cleavora
