// Formula tokens of legacy workbooks read back as A1 text: hand-made token
// streams, shared and array formulas, and every formula python3-xlwt wrote
// into a fixture; a token not understood leaves the cached value.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine/xls/biff.h"
#include "engine/xls/formula_encode.h"
#include "engine/xls/formula_tokens.h"
#include "engine_test_util.h"
#include "xls_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;
using namespace xlstest;

namespace {

std::string Ref(uint16_t r, uint16_t c, bool row_rel, bool col_rel) {
  return U16(r) + U16(static_cast<uint16_t>(c | (col_rel ? 0x4000 : 0) | (row_rel ? 0x8000 : 0)));
}

TEST(XlsFormula, TokenStreamsDecodeToText) {
  const std::string a1 = U8(0x24) + Ref(0, 0, true, true);
  const std::string b2_abs = U8(0x24) + Ref(1, 1, false, false);
  const std::string area = U8(0x25) + U16(0) + U16(9) + U16(0x4000 | 0xC000) + U16(0xC002);
  struct Case {
    const char* what;
    std::string rgce;
    uint32_t row, col;
    std::optional<std::string> text;
  } cases[] = {
      {"reference and anchors", a1 + b2_abs + U8(0x03), 0, 0, "A1+$B$2"},
      {"mixed anchors", U8(0x24) + Ref(4, 2, false, true) + U8(0x24) + Ref(4, 2, true, false) + U8(0x05), 0, 0,
       "C$5*$C5"},
      {"area in a value-class token", U8(0x45) + U16(0) + U16(9) + U16(0xC000) + U16(0xC002), 0, 0, "A1:C10"},
      {"area", area, 0, 0, "A1:C10"},
      {"numbers, strings, booleans, errors",
       U8(0x1E) + U16(7) + U8(0x1F) + F64(2.5) + U8(0x03) + U8(0x17) + U8(2) + U8(0) + "a\"" + U8(0x08) +
           U8(0x1D) + U8(1) + U8(0x1C) + U8(0x2A) + U8(0x10) + U8(0x10),
       0, 0, "7+2.5&\"a\"\"\",TRUE,#N/A"},
      {"unary, percent, parentheses, power", a1 + U8(0x13) + U8(0x15) + U8(0x1E) + U16(2) + U8(0x07) + U8(0x14), 0,
       0, "(-A1)^2%"},
      {"comparisons", a1 + b2_abs + U8(0x0E) + a1 + U8(0x0A), 0, 0, "A1<>$B$2<=A1"},
      {"fixed-argument function", a1 + U8(0x1E) + U16(1) + U8(0x41) + U16(27), 0, 0, "ROUND(A1,1)"},
      {"variable-argument function and a missing argument",
       a1 + U8(0x16) + U8(0x1E) + U16(3) + U8(0x42) + U8(3) + U16(1), 0, 0, "IF(A1,,3)"},
      {"function without arguments", U8(0x41) + U16(19), 0, 0, "PI()"},
      {"SUM of one argument as an attribute", area + U8(0x19) + U8(0x10) + U16(0), 0, 0, "SUM(A1:C10)"},
      {"spacing and IF jumps are skipped",
       U8(0x19) + U8(0x40) + U16(0x0100) + a1 + U8(0x19) + U8(0x02) + U16(4) + U8(0x1E) + U16(1) + U8(0x19) +
           U8(0x08) + U16(3) + U8(0x1E) + U16(2) + U8(0x42) + U8(3) + U16(1),
       0, 0, "IF(A1,1,2)"},
      {"relative reference of a shared formula", U8(0x2C) + U16(0xFFFF) + U16(0xC001), 4, 2, "D4"},
      {"relative area of a shared formula", U8(0x2D) + U16(0) + U16(2) + U16(0xC000) + U16(0x4000 | 1), 9, 3,
       "D10:E$3"},
      {"deleted reference", U8(0x2A) + U32(0), 0, 0, "#REF!"},
      {"a defined name is not decoded", U8(0x23) + U32(1) + U16(0), 0, 0, std::nullopt},
      {"another sheet is not decoded", U8(0x3A) + U16(0) + Ref(0, 0, true, true), 0, 0, std::nullopt},
      {"an unknown function number", a1 + U8(0x41) + U16(4000), 0, 0, std::nullopt},
      {"an operand cut short", U8(0x24) + U16(0), 0, 0, std::nullopt},
      {"an operator without operands", U8(0x03), 0, 0, std::nullopt},
      {"two values left", a1 + a1, 0, 0, std::nullopt},
      {"a constant array", U8(0x60) + std::string(7, '\0'), 0, 0, std::nullopt},
  };
  xls::CodePage cp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(xls::DecodeFormula(c.rgce, c.row, c.col, 8, cp), c.text);
  }
}

TEST(XlsFormula, ExcelFiveReferencesCarryTheirFlagsInTheRow) {
  xls::CodePage cp;
  // Row word: bit 15 row relative, bit 14 column relative; then a column byte.
  std::string ref = U8(0x44) + U16(0xC000 | 4) + U8(2);
  std::string abs = U8(0x44) + U16(4) + U8(2);
  std::string rel_n = U8(0x2C) + U16(0xC000 | 0x3FFF) + U8(1);  // one row up, one column right
  EXPECT_EQ(xls::DecodeFormula(ref + abs + U8(0x03), 0, 0, 5, cp), "C5+$C$5");
  EXPECT_EQ(xls::DecodeFormula(rel_n, 4, 2, 5, cp), "D4");
}

std::string FormulaRecord(uint16_t r, uint16_t c, double cached, const std::string& rgce) {
  return Rec(0x0006, Cell(r, c, 15) + F64(cached) + U16(0) + U32(0) + U16(static_cast<uint16_t>(rgce.size())) + rgce);
}

TEST(XlsFormula, SharedAndArrayFormulasBelongToTheirCells) {
  std::string cells;
  for (uint16_t r = 0; r < 3; ++r) cells += Rec(0x0203, Cell(r, 0, 15) + F64(r + 1));
  // B1:B3 share "A1*2" (relative to each cell); the SHRFMLA follows the first.
  std::string exp = U8(0x01) + U16(0) + U16(1);
  cells += FormulaRecord(0, 1, 2, exp);
  std::string a_left = U8(0x2C) + U16(0) + U16(0xC0FF) + U8(0x1E) + U16(2) + U8(0x05);  // one column left, times 2
  cells += Rec(0x04BC, U16(0) + U16(2) + U8(1) + U8(1) + U8(0) + U8(3) + U16(static_cast<uint16_t>(a_left.size())) +
                           a_left);
  cells += FormulaRecord(1, 1, 4, exp) + FormulaRecord(2, 1, 6, exp);
  // C1:C2 hold one array formula over A1:A2.
  std::string aexp = U8(0x01) + U16(0) + U16(2);
  cells += FormulaRecord(0, 2, 1, aexp);
  std::string arr = U8(0x25) + U16(0) + U16(1) + U16(0xC000) + U16(0xC000);
  cells += Rec(0x0221, U16(0) + U16(1) + U8(2) + U8(2) + U16(0) + U32(0) + U16(static_cast<uint16_t>(arr.size())) + arr);
  cells += FormulaRecord(1, 2, 2, aexp);
  // D1 names a defined name: the value stays, the formula goes.
  cells += FormulaRecord(0, 3, 99, U8(0x23) + U32(1) + U16(0));
  // E1: a shared formula whose record never came.
  cells += FormulaRecord(0, 4, 5, U8(0x01) + U16(0) + U16(4));
  TempDir dir;
  std::string path = dir / "shared.xls";
  WriteFile(path, MakeOle(Biff8Stream(DefaultFormats(), {{u"S", cells}})).bytes);
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Open(path);
  wb.SaveAs(dir / "out.xlsx");
  std::string sheet = ZipPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml");
  for (const char* f : {"<f>A1*2</f>", "<f>A2*2</f>", "<f>A3*2</f>", "<f t=\"array\" ref=\"C1:C2\">A1:A2</f>"})
    EXPECT_NE(sheet.find(f), std::string::npos) << f << "\n" << sheet;
  EXPECT_NE(sheet.find("<c r=\"C2\" s=\"15\"><v>2</v></c>"), std::string::npos) << sheet;  // only C1 holds the array
  EXPECT_EQ(wb.Sheets(1).Cells(1, 4).Text(), "99");
  EXPECT_EQ(wb.Sheets(1).Cells(1, 5).Text(), "5");
  // Written as .xls and read again, they are the same formulas.
  wb.SaveAs(dir / "again.xls");
  app.Workbooks().Open(dir / "again.xls").SaveAs(dir / "again.xlsx");
  std::string again = ZipPart(dir / "again.xlsx", "xl/worksheets/sheet1.xml");
  for (const char* f : {"<f>A1*2</f>", "<f>A2*2</f>", "<f>A3*2</f>", "<f t=\"array\" ref=\"C1:C2\">A1:A2</f>"})
    EXPECT_NE(again.find(f), std::string::npos) << f << "\n" << again;
  size_t c2 = again.find("<c r=\"C2\"");
  ASSERT_NE(c2, std::string::npos);
  EXPECT_EQ(again.substr(c2, again.find("</c>", c2) - c2).find("<f"), std::string::npos) << again;
}

TEST(XlsFormula, AFormulaCopiedWithItsReferencesStaysAFormulaElseItsValue) {
  std::string cells = Rec(0x0203, Cell(0, 0, 15) + F64(21)) +
                      FormulaRecord(0, 1, 42, U8(0x24) + Ref(0, 0, true, true) + U8(0x1E) + U16(2) + U8(0x05));
  TempDir dir;
  std::string path = dir / "copy.xls";
  WriteFile(path, MakeOle(Biff8Stream(DefaultFormats(), {{u"S", cells}})).bytes);
  Application app = Application::Create();
  Worksheet src = app.Workbooks().Open(path).Sheets(1);
  Workbook both = app.Workbooks().Add(), alone = app.Workbooks().Add();
  src.Range("A1:B1").Copy(both.Sheets(1).Range("A1"));
  src.Range("B1").Copy(alone.Sheets(1).Range("A1"));
  both.SaveAs(dir / "both.xlsx");
  alone.SaveAs(dir / "alone.xlsx");
  EXPECT_NE(ZipPart(dir / "both.xlsx", "xl/worksheets/sheet1.xml").find("<f>A1*2</f>"), std::string::npos);
  std::string one = ZipPart(dir / "alone.xlsx", "xl/worksheets/sheet1.xml");
  EXPECT_EQ(one.find("<f>"), std::string::npos);
  EXPECT_NE(one.find("<v>42</v>"), std::string::npos);
}

TEST(XlsFormula, EveryFormulaXlwtWroteReadsBackAsWritten) {
  TempDir dir;
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Open(Fixture("formulas.xls"));
  wb.SaveAs(dir / "f.xlsx");
  std::string sheet = ZipPart(dir / "f.xlsx", "xl/worksheets/sheet1.xml");
  Worksheet ws = wb.Sheets(1);
  int checked = 0;
  for (int r = 1; !ws.Cells(r, 4).Text().empty(); ++r, ++checked) {
    std::string expected = ws.Cells(r, 4).Text();
    std::string f;
    for (char ch : expected) {
      if (ch == '"') f += "&quot;";
      else if (ch == '<') f += "&lt;";
      else if (ch == '>') f += "&gt;";
      else if (ch == '&') f += "&amp;";
      else f.push_back(ch);
    }
    EXPECT_NE(sheet.find("<f>" + f + "</f>"), std::string::npos) << expected;
  }
  EXPECT_GT(checked, 0);
}

TEST(XlsFormula, FormulaTextEncodesToTokensThatDecodeToTheSameText) {
  struct Case {
    std::string text;
    std::optional<std::string> back;  // nullopt: not encoded
  } cases[] = {
      {"A1+B1*2", "A1+B1*2"},
      {"(A1+B1)*2", "(A1+B1)*2"},
      {"$A$1-A$2/$B3", "$A$1-A$2/$B3"},
      {"-A1^2", "-A1^2"},
      {"2^-A1", "2^-A1"},
      {"A1%*3", "A1%*3"},
      {"1-2-3", "1-2-3"},
      {"2^3^2", "2^3^2"},
      {"A1&\"x\"\"y\"&B1", "A1&\"x\"\"y\"&B1"},
      {"A1<>B1", "A1<>B1"},
      {"A1<=1=TRUE", "A1<=1=TRUE"},
      {"IF(A1>1,\"big\",\"small\")", "IF(A1>1,\"big\",\"small\")"},
      {"IF(A1,,3)", "IF(A1,,3)"},
      {"ROUND(SUM(A1:B2,3.5),1)", "ROUND(SUM(A1:B2,3.5),1)"},
      {"PI()*2", "PI()*2"},
      {"VLOOKUP(A1,$A$1:$B$9,2,FALSE)", "VLOOKUP(A1,$A$1:$B$9,2,FALSE)"},
      {"IF(ISERROR(A1/0),#N/A,-1.25)", "IF(ISERROR(A1/0),#N/A,-1.25)"},
      {"SUM(A:B)", "SUM(A$1:B$65536)"},
      {"SUM(2:3)", "SUM($A2:$IV3)"},
      {"A1 + 1", "A1+1"},
      {"Sheet2!A1+1", std::nullopt},
      {"A1:B2 B1:C3", std::nullopt},
      {"SUM((A1,B1))", std::nullopt},
      {"SUM({1,2})", std::nullopt},
      {"MyName*2", std::nullopt},
      {"_xlfn.XLOOKUP(1,A1:A2,B1:B2)", std::nullopt},
      {"ROUND(A1)", std::nullopt},
      {"SUM(A1:IW2)", std::nullopt},
      {"A65537", std::nullopt},
      {"(A1", std::nullopt},
  };
  xls::CodePage cp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::string> rgce = xls::EncodeFormula(c.text);
    ASSERT_EQ(rgce.has_value(), c.back.has_value());
    if (rgce) EXPECT_EQ(xls::DecodeFormula(*rgce, 0, 0, 8, cp), c.back);
  }
}

TEST(XlsFormula, FormulasSurviveAnXlsRoundTrip) {
  TempDir dir;
  Application app = Application::Create();
  app.Workbooks().Open(Fixture("formulas.xls")).SaveAs(dir / "again.xls");
  Workbook wb = app.Workbooks().Open(dir / "again.xls");
  wb.SaveAs(dir / "again.xlsx");
  std::string sheet = ZipPart(dir / "again.xlsx", "xl/worksheets/sheet1.xml");
  Worksheet ws = wb.Sheets(1);
  int checked = 0;
  for (int r = 1; !ws.Cells(r, 4).Text().empty(); ++r, ++checked) {
    std::string expected = ws.Cells(r, 4).Text(), f;
    for (char ch : expected) {
      if (ch == '"') f += "&quot;";
      else if (ch == '<') f += "&lt;";
      else if (ch == '>') f += "&gt;";
      else if (ch == '&') f += "&amp;";
      else f.push_back(ch);
    }
    EXPECT_NE(sheet.find("<f>" + f + "</f>"), std::string::npos) << expected;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
