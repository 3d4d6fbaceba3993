// Files that are missing, of another kind, broken or hostile fail with a
// message naming the file; saves that cannot happen leave nothing behind.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

TEST(EngineOpen, FailuresNameTheFileAndWhatIsWrong) {
  TempDir dir;
  std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  ole += std::string(600, '\0');
  std::string encrypted = ole;
  for (char ch : std::string("EncryptedPackage")) encrypted += std::string(1, ch) + '\0';
  WriteFile(dir / "legacy.xls", ole);
  WriteFile(dir / "locked.xlsx", encrypted);
  WriteFile(dir / "junk.xlsx", std::string("\x01\x02\x03\x00\xff", 5));
  WriteFile(dir / "empty.xlsx", "");
  MakeZip(dir / "nowb.xlsx", {{"hello.txt", "hi"}});
  MakeZip(dir / "binary.xlsb", {{"xl/workbook.bin", "x"}});
  MakeZip(dir / "open.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", "<x/>"}});
  std::string styled = ReadFile(Fixture("styled.xlsx"));
  WriteFile(dir / "cut.xlsx", styled.substr(0, styled.size() / 2));
  {
    auto bomb = Package(Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" + std::string(20 << 20, ' ')));
    MakeZip(dir / "bomb.xlsx", bomb);
  }
  MakeZip(dir / "dtd.xlsx", Package("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">"
                                    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" +
                                    Sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&b;</t></is></c></row>")));
  MakeZip(dir / "widecell.xlsx", Package(Sheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")));
  MakeZip(dir / "deeprow.xlsx", Package(Sheet("<row r=\"1048577\"><c><v>1</v></c></row>")));
  MakeZip(dir / "badsst.xlsx", Package(Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>99</v></c></row>")));
  MakeZip(dir / "negsst.xlsx", Package(Sheet("<row r=\"2\"><c r=\"C2\" t=\"s\"><v>-1</v></c></row>")));
  MakeZip(dir / "badxml.xlsx", Package(Sheet("<row r=\"1\"><c r=\"A1\"><v>1</c></row>")));
  MakeZip(dir / "wide.xlsx", Package(std::string("<worksheet xmlns=\"") + kNs +
                                     "\"><dimension ref=\"A1:XFE3\"/><sheetData/></worksheet>"));
  fs::create_directory(dir / "folder.xlsx");

  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {"missing.xlsx", "Cannot open '%': file not found"},
      {"folder.xlsx", "Cannot open '%': it is a folder, not a file"},
      {"legacy.xls", "'%' is damaged: its compound-file structure cannot be read"},
      {"locked.xlsx", "'%' is password-protected (encrypted), which this version cannot read"},
      {"junk.xlsx", "'%' is not a workbook"},
      {"empty.xlsx", "'%' is empty, not a workbook"},
      {"nowb.xlsx", "'%' is not a workbook"},
      {"binary.xlsb", "'%' is damaged: the record header at byte 0 of the part 'xl/workbook.bin' is cut short"},
      {"open.ods", "'%' is an OpenDocument spreadsheet (.ods), which this version cannot read"},
      {"cut.xlsx", "'%' is damaged: its zip structure cannot be read"},
      {"bomb.xlsx", "'%' is damaged: the part 'xl/worksheets/sheet1.xml' inflates past a safe size (a zip bomb?)"},
      {"dtd.xlsx", "'%' is damaged: the part 'xl/worksheets/sheet1.xml' declares a DTD, which is refused"},
      {"widecell.xlsx",
       "'%' is damaged: the cell reference 'XFE1' is not valid (beyond XFD1048576?) in the sheet 'S'"},
      {"deeprow.xlsx", "'%' is damaged: row 1048577 lies beyond row 1048576 in the sheet 'S'"},
      {"badsst.xlsx", "'%' is damaged: cell A1 of the sheet 'S' refers to shared string 99, but there are 0"},
      {"negsst.xlsx", "'%' is damaged: cell C2 of the sheet 'S' refers to shared string -1, but there are 0"},
      {"badxml.xlsx",
       "'%' is damaged: the part 'xl/worksheets/sheet1.xml' is not well-formed XML (mismatched tag, line 1)"},
      {"wide.xlsx",
       "'%' is damaged: its dimension 'A1:XFE3' lies beyond XFD1048576 or is not a reference, in the sheet 'S'"},
  };
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = dir / c.file;
    std::string expected = c.message;
    expected.replace(expected.find('%'), 1, path);
    try {
      app.Workbooks().Open(path);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  EXPECT_EQ(app.Workbooks().Count(), 0);
}

TEST(EngineOpen, TheContentChoosesTheReaderNotTheName) {
  TempDir dir;
  fs::copy_file(Fixture("sheets.xlsx"), dir / "data");
  fs::copy_file(Fixture("sheets.xlsx"), dir / "wrong.xls");
  WriteFile(dir / "table.xlsx", "a,b\n1,2\n");
  Application app = Application::Create();
  EXPECT_EQ(app.Workbooks().Open(dir / "data").Worksheets().size(), 3u);
  EXPECT_EQ(app.Workbooks().Open(dir / "wrong.xls").Worksheets().size(), 3u);
  EXPECT_EQ(app.Workbooks().Open(dir / "table.xlsx").Sheets(1).Cells(2, 2).Text(), "2");
}

TEST(EngineSave, FailedSavesLeaveNothingBehindAndSayWhy) {
  TempDir dir;
  fs::create_directory(dir / "taken.xlsx");
  fs::create_directory(dir / "ro");
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Add();
  wb.Sheets(1).Cells(1, 1).Value("x");
  struct Case {
    std::string path, message;
  } cases[] = {
      {dir / "nope/p.xlsx", "Cannot save '%': the folder does not exist"},
      {dir / "nope/p.csv", "Cannot save '%': the folder does not exist"},
      {dir / "taken.xlsx", "Cannot save '%': a folder has that name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string expected = c.message;
    expected.replace(expected.find('%'), 1, c.path);
    try {
      wb.SaveAs(c.path);
      ADD_FAILURE() << "saved";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  if (geteuid() != 0) {  // root writes anywhere
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(wb.SaveAs(dir / "ro/p.xlsx"), Error);
    EXPECT_THROW(wb.SaveAs(dir / "ro/p.csv"), Error);
    fs::permissions(dir / "ro", fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
  }
  EXPECT_EQ(dir.Count(), 2u);
  // A good save replaces an older file whole.
  WriteFile(dir / "old.xlsx", "old bytes");
  wb.SaveAs(dir / "old.xlsx");
  EXPECT_EQ(app.Workbooks().Open(dir / "old.xlsx").Sheets(1).Cells(1, 1).Text(), "x");
  EXPECT_EQ(dir.Count(), 3u);
}

}  // namespace
