// Pieces of workbooks whose formulas carry no value to trust: the values a
// copy writes, the text a cell shows, and the report of what cannot be
// computed. Pieces are read back with python3-openpyxl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/automation.h"
#include "engine/calc/calc.h"
#include "engine/model.h"
#include "engine/open.h"
#include "engine_test_util.h"

namespace cleavora::engine {
namespace {

using enginetest::HaveOpenpyxl;
using enginetest::MakeZip;
using enginetest::Package;
using enginetest::RunPython;
using enginetest::Sheet;
using enginetest::TempDir;
using enginetest::WithPart;
using enginetest::WorkbookXml;

// Copies `range` of the first sheet of `source` into a new workbook saved as
// `piece`; answers the message of the Copy's error, "" when there is none.
std::string CopyToPiece(Application& app, Workbook& book, const std::string& range, const std::string& piece) {
  Workbook out = app.Workbooks().Add();
  std::string error;
  try {
    book.Sheets(1).Range(range).Copy(out.Sheets(1).Range("A1"));
  } catch (const Error& e) {
    error = e.what();
  }
  out.SaveAs(piece);
  out.Close();
  return error;
}

// "cell=value/format" for every cell with a value of each piece's sheet, as
// openpyxl reads the cached values; one line per piece.
std::string PieceValues(const TempDir& dir, const std::vector<std::string>& pieces) {
  std::string list;
  for (const std::string& p : pieces) list += "'" + p + "',";
  return RunPython("import openpyxl\n"
                   "for p in [" + list + "]:\n"
                   "    ws = openpyxl.load_workbook(p, data_only=True).active\n"
                   "    print(' '.join(f'{c.coordinate}={c.value!r}/{c.number_format}' for r in ws.iter_rows()"
                   " for c in r if c.value is not None))\n",
                   dir);
}

std::string PieceValues(const TempDir& dir, const std::string& piece) {
  return PieceValues(dir, std::vector<std::string>{piece});
}

// The two workbooks of programs that store no values: openpyxl (none at
// all) and XlsxWriter (0 for each, with its recalculation mark).
TEST(CalcCopy, PiecesOfProgramWrittenWorkbooksGetComputedValues) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  TempDir dir;
  ASSERT_EQ(RunPython("import openpyxl, xlsxwriter\n"
                      "wb = openpyxl.Workbook(); ws = wb.active\n"
                      "for i in range(1, 11):\n"
                      "    ws.cell(i, 1, i); ws.cell(i, 3, '=SUM($A$1:$A$10)')\n"
                      "ws['E7'] = '=A1+A2'; ws['E7'].number_format = '0.00'\n"
                      "wb.save('" + dir / "op.xlsx" + "')\n"
                      "w = xlsxwriter.Workbook('" + dir / "xw.xlsx" + "'); s = w.add_worksheet()\n"
                      "for i in range(9): s.write(i, 0, i + 1)\n"
                      "s.write(9, 0, 10)\n"
                      "s.write_formula('B10', '=SUM(A1:A10)')\n"
                      "w.close()\n",
                      dir),
            "");
  Application app = Application::Create();
  Workbook op = app.Workbooks().Open(dir / "op.xlsx");
  EXPECT_EQ(CopyToPiece(app, op, "1:5", dir / "op-1.xlsx"), "");
  EXPECT_EQ(CopyToPiece(app, op, "6:10", dir / "op-2.xlsx"), "");
  EXPECT_EQ(PieceValues(dir, dir / "op-1.xlsx"),
            "A1=1/General C1=55/General A2=2/General C2=55/General A3=3/General C3=55/General "
            "A4=4/General C4=55/General A5=5/General C5=55/General\n");
  EXPECT_EQ(PieceValues(dir, dir / "op-2.xlsx"),
            "A1=6/General C1=55/General A2=7/General C2=55/General E2=3/0.00 A3=8/General C3=55/General "
            "A4=9/General C4=55/General A5=10/General C5=55/General\n");

  Workbook xw = app.Workbooks().Open(dir / "xw.xlsx");
  EXPECT_EQ(CopyToPiece(app, xw, "6:10", dir / "xw-2.xlsx"), "");
  EXPECT_NE(PieceValues(dir, dir / "xw-2.xlsx").find("B5=55/General"), std::string::npos)
      << PieceValues(dir, dir / "xw-2.xlsx");
}

// Every formula is computed once per source workbook, whatever the number
// of pieces that need it.
TEST(CalcCopy, ValuesAreComputedOncePerWorkbook) {
  TempDir dir;
  std::string data;
  for (int r = 1; r <= 40; ++r) {
    data += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
            "</v></c>";
    if (r > 1) data += "<c r=\"B" + std::to_string(r) + "\"><f>B" + std::to_string(r - 1) + "+A" +
                       std::to_string(r) + "</f></c>";
    else data += "<c r=\"B1\"><v>1</v></c>";
    data += "</row>";
  }
  MakeZip(dir / "run.xlsx", Package(Sheet(data)));
  Application app = Application::Create();
  Workbook book = app.Workbooks().Open(dir / "run.xlsx");
  for (int first = 1; first <= 40; first += 10) {
    const std::string range = std::to_string(first) + ":" + std::to_string(first + 9);
    EXPECT_EQ(CopyToPiece(app, book, range, dir / ("p" + range.substr(0, range.find(':')) + ".xlsx")), "");
  }
  if (HaveOpenpyxl()) {
    // Row 31 of the source is row 1 of the last piece: its running balance
    // leaves the band and becomes the value 1 + 2 + ... + 31.
    std::string values = PieceValues(dir, dir / "p31.xlsx");
    EXPECT_NE(values.find("B1=496/"), std::string::npos) << values;
    EXPECT_NE(values.find("B10=820/"), std::string::npos) << values;
  }
  std::unique_ptr<detail::Book> probe = detail::ReadWorkbookFile(dir / "run.xlsx");
  for (int r = 40; r >= 2; --r) detail::ComputedValue(*probe, 0, r, 2);
  for (int r = 2; r <= 40; ++r) detail::ComputedValue(*probe, 0, r, 2);
  EXPECT_EQ(detail::ComputedFormulaCount(*probe), 39u);
  EXPECT_EQ(detail::ComputedValue(*probe, 0, 40, 2).value.number, 820);
}

// Which cached values are trusted: a stored value stays authoritative
// unless the workbook bears XlsxWriter's placeholder mark; a missing one is
// always computed. B1 holds =A1*2 with A1 = 1 and a cached 99 (or none).
TEST(CalcCopy, CachedValuesStayUnlessMissingOrPlaceholders) {
  struct Case {
    const char* name;
    std::string calc_pr;
    bool cached;
    bool needs_calc;
    const char* piece;  // B1 of the source, as A1 of a piece of B1 alone
  } cases[] = {
      {"no value", "", false, true, "A1=2/"},
      {"a value", "", true, false, "A1=99/"},
      {"our own recalculation mark", "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>", true, false, "A1=99/"},
      {"XlsxWriter's mark", "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/>", true, true, "A1=2/"},
      {"XlsxWriter's id alone", "<calcPr calcId=\"124519\"/>", true, false, "A1=99/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto parts = Package(Sheet(std::string("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1*2</f>") +
                               (c.cached ? "<v>99</v>" : "") + "</c></row>"));
    parts = WithPart(parts, "xl/workbook.xml",
                     WorkbookXml("<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets>" + c.calc_pr));
    MakeZip(dir / "in.xlsx", parts);
    EXPECT_EQ(detail::ReadWorkbookFile(dir / "in.xlsx")->needs_calc, c.needs_calc);
    Application app = Application::Create();
    Workbook book = app.Workbooks().Open(dir / "in.xlsx");
    EXPECT_EQ(CopyToPiece(app, book, "B1", dir / "piece.xlsx"), "");
    // A formula the piece keeps carries the computed value too.
    EXPECT_EQ(CopyToPiece(app, book, "A1:B1", dir / "kept.xlsx"), "");
    if (HaveOpenpyxl()) {
      const std::string values = PieceValues(dir, {dir / "piece.xlsx", dir / "kept.xlsx"});
      EXPECT_EQ(values.substr(0, std::string(c.piece).size()), c.piece) << values;
      EXPECT_NE(values.find(std::string("\nA1=1/General B") + (c.piece + 1)), std::string::npos) << values;
    }
  }
}

// What cannot be computed leaves the cell empty and is reported once per
// source sheet, after the copy, naming the cell and the reason.
TEST(CalcCopy, UncomputableValuesAreLeftEmptyAndReportedOncePerSheet) {
  struct Case {
    const char* formula;  // in B1; B2 holds =B1+1; A1 holds 1
    const char* reason;
  } cases[] = {
      {"WEEKDAY(A1)", "the function WEEKDAY is not supported"},
      {"[1]Other!A1", "another workbook"},
      {"Rate*A1", "the defined name Rate"},
      {"B2*1", "circular chain"},
      {"Missing!A1", "a sheet the workbook does not have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    TempDir dir;
    MakeZip(dir / "in.xlsx",
            Package(Sheet(std::string("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>") + c.formula +
                          "</f></c></row><row r=\"2\"><c r=\"B2\"><f>B1+1</f></c></row>")));
    Application app = Application::Create();
    Workbook book = app.Workbooks().Open(dir / "in.xlsx");
    const std::string first = CopyToPiece(app, book, "B1", dir / "p1.xlsx");
    EXPECT_NE(first.find("cell B1 of the sheet 'S' cannot be computed"), std::string::npos) << first;
    EXPECT_NE(first.find(c.reason), std::string::npos) << first;
    // B2 cannot be computed either, but the sheet has been reported.
    EXPECT_EQ(CopyToPiece(app, book, "B2", dir / "p2.xlsx"), "");
    if (HaveOpenpyxl()) EXPECT_EQ(PieceValues(dir, {dir / "p1.xlsx", dir / "p2.xlsx"}), "\n\n");
  }
}

// A cell's displayed text shows its computed value through its format.
TEST(CalcCopy, DisplayedTextShowsComputedValues) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  TempDir dir;
  ASSERT_EQ(RunPython("import openpyxl\n"
                      "wb = openpyxl.Workbook(); ws = wb.active\n"
                      "ws['A1'] = 1.25; ws['B1'] = '=A1*2'; ws['B1'].number_format = '0.00'\n"
                      "ws['C1'] = '=\"x\"&A1'; ws['D1'] = '=A1>1'; ws['E1'] = '=1/0'; ws['F1'] = '=WEEKDAY(A1)'\n"
                      "wb.save('" + dir / "in.xlsx" + "')\n",
                      dir),
            "");
  Application app = Application::Create();
  Worksheet sheet = app.Workbooks().Open(dir / "in.xlsx").Sheets(1);
  EXPECT_EQ(sheet.Cells(1, 2).Text(), "2.50");
  EXPECT_EQ(sheet.Cells(1, 3).Text(), "x1.25");
  EXPECT_EQ(sheet.Cells(1, 4).Text(), "TRUE");
  EXPECT_EQ(sheet.Cells(1, 5).Text(), "#DIV/0!");
  EXPECT_THROW(sheet.Cells(1, 6).Text(), Error);
  EXPECT_EQ(sheet.Cells(1, 6).Text(), "");
}

}  // namespace
}  // namespace cleavora::engine
