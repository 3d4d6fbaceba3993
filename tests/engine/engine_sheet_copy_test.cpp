// A worksheet copied whole into a new workbook of its own, as moving or
// copying the sheet to a new book does; the new workbook is read back by
// python3-openpyxl.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

bool HaveXlsxwriter() {
  std::string py = Python();
  return !py.empty() && std::system((py + " -c 'import xlsxwriter' >/dev/null 2>&1").c_str()) == 0;
}

// The source workbook, made by tests/engine/make_sheet_copy_book.py.
std::string MakeBook(const TempDir& dir) {
  std::string file = dir / "book.xlsx";
  std::string cmd = Python() + " " + SHEET_COPY_SCRIPT + " " + file;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return file;
}

TEST(EngineSheetCopy, TheSheetGoesWholeIntoANewWorkbook) {
  if (!HaveXlsxwriter() || !HaveOpenpyxl()) GTEST_SKIP() << "python3-xlsxwriter or python3-openpyxl is missing";
  TempDir dir;
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(MakeBook(dir));
  Workbook copy = src.Sheets(2).CopyToNewWorkbook();
  EXPECT_EQ(app.Workbooks().Count(), 2);
  EXPECT_EQ(app.Workbooks(2).Name(), copy.Name());
  ASSERT_EQ(copy.Worksheets().size(), 1u);
  EXPECT_EQ(copy.ActiveSheet().Name(), "Data");
  EXPECT_EQ(src.Worksheets().size(), 4u);  // the source keeps its sheets
  copy.SaveAs(dir / "Data.xlsx");

  // Each cell as openpyxl reads it: a formula ("=...") where it reads only the
  // sheet, the cached value where it reads another sheet.
  struct Case {
    const char* cell;
    const char* seen;
  } cases[] = {
      {"A1", "'Name'"},       {"B2", "10"},           {"C2", "'=B2*2'"},
      {"C3", "5"},            {"C4", "\"='Data'!B2+1\""}, {"C5", "95"},
      {"C6", "'=SUM(B2:B3)'"}, {"C7", "'20b'"},        {"A5", "'merged'"},
  };
  std::string script = "import openpyxl\nwb = openpyxl.load_workbook('" + dir / "Data.xlsx" +
                       "')\nws = wb.active\nprint(wb.sheetnames, ws.sheet_state)\n";
  std::string expected = "['Data'] visible\n";
  for (const Case& c : cases) {
    script += "print(repr(ws['" + std::string(c.cell) + "'].value))\n";
    expected += std::string(c.seen) + "\n";
  }
  script +=
      "print(ws['A1'].font.b, ws['B2'].number_format, ws['A5'].font.b)\n"
      "print([str(m) for m in ws.merged_cells.ranges])\n"
      "print(ws.column_dimensions['A'].width, ws.row_dimensions[1].height)\n"
      "print(ws['A2'].comment.text, ws['A2'].comment.author)\n"
      "print([(str(cf.sqref), [r.formula for r in cf.rules]) for cf in ws.conditional_formatting])\n"
      "print([(str(v.sqref), v.type) for v in ws.data_validations.dataValidation])\n";
  expected +=
      "True #,##0.00 True\n"
      "['A5:B5']\n"
      "20.7109375 30.0\n"
      "note here Ann\n"
      "[('B2:B3', [['15']])]\n"
      "[('B2:B3', 'whole')]\n";  // the list that reads Other has nothing to read
  EXPECT_EQ(RunPython(script, dir), expected);
}

TEST(EngineSheetCopy, AHiddenSheetArrivesVisibleAndTheCopyCanBeEditedAlone) {
  if (!HaveXlsxwriter() || !HaveOpenpyxl()) GTEST_SKIP() << "python3-xlsxwriter or python3-openpyxl is missing";
  TempDir dir;
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(MakeBook(dir));
  Workbook copy = src.Sheets(4).CopyToNewWorkbook();
  copy.Sheets(1).Range("B1").Value("added");
  EXPECT_EQ(src.Sheets(4).Range("B1").Text(), "");
  copy.SaveAs(dir / "Secret.xlsx");
  EXPECT_EQ(RunPython("import openpyxl\nwb = openpyxl.load_workbook('" + dir / "Secret.xlsx" +
                          "')\nws = wb.active\nprint(wb.sheetnames, ws.sheet_state, ws['A1'].value, ws['B1'].value)\n",
                      dir),
            "['Secret'] visible hidden text added\n");
  copy.Close();
  EXPECT_THROW(copy.Sheets(1), Error);
  EXPECT_EQ(src.Sheets(4).Range("A1").Text(), "hidden text");
}

}  // namespace
