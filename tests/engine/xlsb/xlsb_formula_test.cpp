// Formula tokens of binary workbooks read back as A1 text: hand-made token
// streams, shared and array formulas; a token not understood leaves the
// cached value.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine/xlsb/formula_bin.h"
#include "engine_test_util.h"
#include "xlsb_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;
using namespace xlsbtest;

namespace {

// A reference's row and column word: 14 bits of column, column-relative, row-relative.
std::string Loc(uint32_t r, uint16_t c, bool row_rel, bool col_rel) {
  // The column word holds the column in its low 14 bits, with 0x4000 for a relative column and
  // 0x8000 for a relative row. Loc(4, 2, false, true) gives row 4 and word 0x4002, which decodes
  // as C$5.
  return U32(r) + U16(static_cast<uint16_t>(c | (col_rel ? 0x4000 : 0) | (row_rel ? 0x8000 : 0)));
}
// The area token 0x25 holds the first and last row as 32-bit words, then the two column words. rel
// sets both flags on both corners, so AreaOf(0, 9, 0, 2, true) decodes as A1:C10.
std::string AreaOf(uint32_t r1, uint32_t r2, uint16_t c1, uint16_t c2, bool rel) {
  uint16_t f = rel ? 0xC000 : 0;
  return U8(0x25) + U32(r1) + U32(r2) + U16(c1 | f) + U16(c2 | f);
}

TEST(XlsbFormula, TokenStreamsDecodeToText) {
  const std::string a1 = U8(0x24) + Loc(0, 0, true, true);
  const std::string b2_abs = U8(0x24) + Loc(1, 1, false, false);
  const std::string area = AreaOf(0, 9, 0, 2, true);
  // row and col are the cell that holds the formula; only the shared-formula tokens use them, as
  // the base for their offsets. An empty text means DecodeFormula must refuse the stream.
  struct Case {
    const char* what;
    std::string rgce;
    uint32_t row, col;
    std::optional<std::string> text;
  } cases[] = {
      {"reference and anchors", a1 + b2_abs + U8(0x03), 0, 0, "A1+$B$2"},
      {"rows and columns past the legacy limits", U8(0x24) + Loc(999999, 16383, true, true), 0, 0, "XFD1000000"},
      {"mixed anchors", U8(0x24) + Loc(4, 2, false, true) + U8(0x24) + Loc(4, 2, true, false) + U8(0x05), 0, 0,
       "C$5*$C5"},
      {"area in a value-class token", U8(0x45) + U32(0) + U32(9) + U16(0xC000) + U16(0xC002), 0, 0, "A1:C10"},
      {"area", area, 0, 0, "A1:C10"},
      {"whole columns", AreaOf(0, 1048575, 0, 1, false), 0, 0, "$A:$B"},
      {"whole rows", AreaOf(2, 4, 0, 16383, false), 0, 0, "$3:$5"},
      {"numbers, strings, booleans, errors",
       U8(0x1E) + U16(7) + U8(0x1F) + F64(2.5) + U8(0x03) + U8(0x17) + U16(3) + U16('a') + U16('"') + U16(0x263A) +
           U8(0x08) + U8(0x1D) + U8(1) + U8(0x1C) + U8(0x2A) + U8(0x10) + U8(0x10),
       0, 0, "7+2.5&\"a\"\"\u263A\",TRUE,#N/A"},
      {"unary, percent, parentheses, power", a1 + U8(0x13) + U8(0x15) + U8(0x1E) + U16(2) + U8(0x07) + U8(0x14), 0,
       0, "(-A1)^2%"},
      {"fixed-argument function", a1 + U8(0x1E) + U16(1) + U8(0x41) + U16(27), 0, 0, "ROUND(A1,1)"},
      {"variable-argument function and a missing argument",
       a1 + U8(0x16) + U8(0x1E) + U16(3) + U8(0x42) + U8(3) + U16(1), 0, 0, "IF(A1,,3)"},
      {"SUM of one argument as an attribute", area + U8(0x19) + U8(0x10) + U16(0), 0, 0, "SUM(A1:C10)"},
      {"relative reference of a shared formula", U8(0x2C) + U32(0xFFFFFFFF) + U16(0xC001), 4, 2, "D4"},
      {"relative area of a shared formula", U8(0x2D) + U32(0) + U32(2) + U16(0xC000) + U16(0x4000 | 1), 9, 3,
       "D10:E$3"},
      {"deleted reference", U8(0x2A) + U32(0) + U16(0), 0, 0, "#REF!"},
      {"deleted area", U8(0x2B) + std::string(12, '\0'), 0, 0, "#REF!"},
      {"a defined name is not decoded", U8(0x23) + U32(1), 0, 0, std::nullopt},
      {"another sheet is not decoded", U8(0x3A) + U16(0) + Loc(0, 0, true, true), 0, 0, std::nullopt},
      {"an unknown function number", a1 + U8(0x41) + U16(4000), 0, 0, std::nullopt},
      {"a row past the sheet", U8(0x24) + U32(2000000) + U16(0), 0, 0, std::nullopt},
      {"an operand cut short", U8(0x24) + U32(0), 0, 0, std::nullopt},
      {"a string cut short", U8(0x17) + U16(50) + "ab", 0, 0, std::nullopt},
      {"an operator without operands", U8(0x03), 0, 0, std::nullopt},
      {"two values left", a1 + a1, 0, 0, std::nullopt},
  };
  // Tokens are postfix: a1, then b2_abs, then 0x03 decodes as A1+$B$2. Shared cases traced: token
  // 0x2C with row offset 0xFFFFFFFF (-1) and column word 0xC001 (+1), at row 4, column 2, lands on
  // row 3, column 3, which is D4. Token 0x2D at row 9, column 3 adds 0 to both for D10. Its second
  // corner has a relative column (+1, E) and the absolute row 2, hence E$3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A refused stream compares equal only to nullopt, so a partial text returned for a bad stream
    // fails these cases.
    EXPECT_EQ(xlsb::DecodeFormula(c.rgce, c.row, c.col), c.text);
  }
}

// A number formula cell with its cached value and tokens; `extra` follows them.
std::string FormulaCell(uint32_t c, double cached, const std::string& rgce, const std::string& extra = "") {
  // The body holds the cell's column and style, the cached double, a 16-bit word of 0, the token
  // byte count, the tokens, then a second byte count and `extra`. The shared and array cells below
  // use `extra` to carry the column of their formula's first cell.
  return Rec(0x0009, Cell(c, 0) + F64(cached) + U16(0) + U32(static_cast<uint32_t>(rgce.size())) + rgce +
                         U32(static_cast<uint32_t>(extra.size())) + extra);
}

TEST(XlsbFormula, SharedAndArrayFormulasBelongToTheirCells) {
  std::string d;
  // B1:B3 share "A1*2" (relative to each cell); the shared formula record follows the first.
  const std::string exp_b = U8(0x01) + U32(0), col_b = U32(1);
  // The column offset 0x3FFF is -1 in 14 bits, so the reference reaches A1 from B1 and A2 from B2,
  // giving A1*2, A2*2 and A3*2.
  const std::string a_left = U8(0x2C) + U32(0) + U16(0xC000 | 0x3FFF) + U8(0x1E) + U16(2) + U8(0x05);
  // C1:C2 hold one array formula over A1:A2.
  const std::string exp_c = U8(0x01) + U32(0), col_c = U32(2);
  const std::string arr = AreaOf(0, 1, 0, 0, true);
  d += RowHdr(0) + Rec(0x0005, Cell(0, 0) + F64(1)) + FormulaCell(1, 2, exp_b, col_b);
  // The shared-formula record gives rows 0-2 and column 1 to 1, then its tokens and an empty extra
  // count. It follows B1's cell record, so B1's pointer is matched to a record read after it.
  d += Rec(0x01AB, U32(0) + U32(2) + U32(1) + U32(1) + U32(static_cast<uint32_t>(a_left.size())) + a_left + U32(0));
  d += FormulaCell(2, 1, exp_c, col_c);
  // The array record gives rows 0-1 and column 2, a flag byte 0, then the tokens for A1:A2.
  d += Rec(0x01AA, U32(0) + U32(1) + U32(2) + U32(2) + U8(0) + U32(static_cast<uint32_t>(arr.size())) + arr + U32(0));
  d += FormulaCell(3, 99, U8(0x23) + U32(1));                 // D1 names a defined name: the value stays
  d += FormulaCell(4, 5, U8(0x01) + U32(0), U32(4));          // E1: a shared formula whose record never came
  // F1:G1 share "A1+1" along the row: the column of their first cell is in the data after the tokens.
  const std::string five_left = U8(0x2C) + U32(0) + U16(0xC000 | (-5 & 0x3FFF)) + U8(0x1E) + U16(1) + U8(0x03);
  d += FormulaCell(5, 2, U8(0x01) + U32(0), U32(5));
  d += Rec(0x01AB, U32(0) + U32(0) + U32(5) + U32(6) + U32(static_cast<uint32_t>(five_left.size())) + five_left + U32(0));
  // G1's extra data names column 5, the F1 anchor, not its own column.
  d += FormulaCell(6, 3, U8(0x01) + U32(0), U32(5));
  d += RowHdr(1) + Rec(0x0005, Cell(0, 0) + F64(2)) + FormulaCell(1, 4, exp_b, col_b) + FormulaCell(2, 2, exp_c, col_c);
  d += RowHdr(2) + Rec(0x0005, Cell(0, 0) + F64(3)) + FormulaCell(1, 6, exp_b, col_b);
  TempDir dir;
  std::string path = dir / "shared.xlsb";
  MakeZip(path, Package({{u"S", SheetPart(d)}}));
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Open(path);
  wb.SaveAs(dir / "out.xlsx");
  std::string sheet = ZipPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml");
  for (const char* f : {"<f>A1*2</f>", "<f>A2*2</f>", "<f>A3*2</f>", "<f t=\"array\" ref=\"C1:C2\">A1:A2</f>",
                        "<f>A1+1</f>", "<f>B1+1</f>"})
    EXPECT_NE(sheet.find(f), std::string::npos) << f << "\n" << sheet;
  EXPECT_NE(sheet.find("<c r=\"C2\"><v>2</v></c>"), std::string::npos) << sheet;  // only C1 holds the array
  // D1 and E1 keep their cached 99 and 5 because neither formula decodes.
  EXPECT_EQ(wb.Sheets(1).Cells(1, 4).Text(), "99");
  EXPECT_EQ(wb.Sheets(1).Cells(1, 5).Text(), "5");
}

TEST(XlsbFormula, AFormulaCopiedWithItsReferencesStaysAFormulaElseItsValue) {
  // A1 is 21 and B1 holds A1*2 with 42 cached.
  std::string d = RowHdr(0) + Rec(0x0005, Cell(0, 0) + F64(21)) +
                  FormulaCell(1, 42, U8(0x24) + Loc(0, 0, true, true) + U8(0x1E) + U16(2) + U8(0x05));
  TempDir dir;
  std::string path = dir / "copy.xlsb";
  MakeZip(path, Package({{u"S", SheetPart(d)}}));
  Application app = Application::Create();
  Worksheet src = app.Workbooks().Open(path).Sheets(1);
  Workbook both = app.Workbooks().Add(), alone = app.Workbooks().Add();
  // Copying A1:B1 keeps B1 as a formula. Copying B1 alone leaves only its cached 42, as checked
  // below.
  src.Range("A1:B1").Copy(both.Sheets(1).Range("A1"));
  src.Range("B1").Copy(alone.Sheets(1).Range("A1"));
  both.SaveAs(dir / "both.xlsx");
  alone.SaveAs(dir / "alone.xlsx");
  EXPECT_NE(ZipPart(dir / "both.xlsx", "xl/worksheets/sheet1.xml").find("<f>A1*2</f>"), std::string::npos);
  std::string one = ZipPart(dir / "alone.xlsx", "xl/worksheets/sheet1.xml");
  EXPECT_EQ(one.find("<f>"), std::string::npos);
  EXPECT_NE(one.find("<v>42</v>"), std::string::npos);
}

TEST(XlsbFormula, TokensPastTheirRecordAreDamage) {
  // The token count claims 1000 bytes while one byte follows, so opening must fail with a damage
  // error naming B1 instead of reading past the record.
  std::string d = RowHdr(0) + Rec(0x0009, Cell(1, 0) + F64(1) + U16(0) + U32(1000) + U8(0x24));
  TempDir dir;
  std::string path = dir / "past.xlsb";
  MakeZip(path, Package({{u"S", SheetPart(d)}}));
  Application app = Application::Create();
  try {
    app.Workbooks().Open(path);
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "'" + path + "' is damaged: cell B1 of the sheet 'S' has a formula whose tokens run past the end of its record");
  }
}

TEST(XlsbFormula, FormulaTextEncodesToTokensThatDecodeToTheSameText) {
  const char* round_trip[] = {
      "A1+$B$2",           "C$5*$C5",          "XFD1048576-A1",      "SUM(A1:C10)",        "SUM($A:$B)",
      "SUM(A:B)",          "SUM(3:5)",         "COUNT($2:$2)",       "(-A1)^2%",           "-2^2",
      "7+2.5&\"a\"\"\u263A\"", "TRUE",   "#N/A",               "IF(A1,,3)",          "IF(A1>=2,\"big\",\"small\")",
      "ROUND(A1/3,2)",     "PI()",             "A1<>B1",             "A1<=B1",             "1e+20*A1",
      "0.001+A1",          "70000+A1",         "CONCATENATE(A1,\" \",B1)", "+A1",      "NOW()-TODAY()",
      "VLOOKUP(A1,$D$1:$E$9,2,FALSE)",
  };
  // Each text must encode and then decode at (0, 0) to itself, which covers the last cell
  // XFD1048576, whole rows and columns, and the literal kinds.
  for (const char* text : round_trip) {
    SCOPED_TRACE(text);
    std::optional<std::string> rgce = xlsb::EncodeFormula(text);
    ASSERT_TRUE(rgce.has_value());
    EXPECT_EQ(xlsb::DecodeFormula(*rgce, 0, 0), text);
  }
  // Spaces, the case of names and the spelling of numbers are not kept.
  const std::pair<const char*, const char*> normalised[] = {
      {" SUM( A1 , 2 ) ", "SUM(A1,2)"}, {"sum(a1:$b$2)", "SUM(A1:$B$2)"}, {"1E+20*A1", "1e+20*A1"}, {"1.50", "1.5"}};
  // In these pairs spaces are dropped, names are upper-cased, the exponent is written in lower
  // case and trailing zeros are removed.
  for (const auto& [text, decoded] : normalised) {
    SCOPED_TRACE(text);
    std::optional<std::string> rgce = xlsb::EncodeFormula(text);
    ASSERT_TRUE(rgce.has_value());
    EXPECT_EQ(xlsb::DecodeFormula(*rgce, 0, 0), decoded);
  }
  const char* left_as_values[] = {
      "Sheet2!A1",   "'My sheet'!A1:B2", "MyName*2",   "SUM(Prices)", "_xlfn.IFERROR(A1,0)", "IFERROR(A1,0)",
      "{1,2;3,4}",   "ROUND(A1)",        "A1+",        "(A1",         "SUM(A1,)B",           "A1048577",
      "XFE1",        "\"open",           "Table1[Col]", "",            "A1 B1",
  };
  // Each of these must encode to nullopt: other sheets, defined names, table and array syntax,
  // IFERROR in both spellings, ROUND with one argument, broken syntax, A1048577 and XFE1 one past
  // the last row and column, the empty string and an intersection by a space.
  for (const char* text : left_as_values) {
    SCOPED_TRACE(text);
    EXPECT_EQ(xlsb::EncodeFormula(text), std::nullopt);
  }
}

TEST(XlsbFormula, FormulasOfAPackageAreWrittenAsTokens) {
  auto parts = Package(Sheet(
      "<row r=\"1\"><c r=\"A1\"><v>21</v></c><c r=\"B1\"><f>A1*2</f><v>42</v></c>"
      "<c r=\"C1\" t=\"str\"><f>\"x\"&amp;A1</f><v>x21</v></c><c r=\"D1\" t=\"b\"><f>A1&gt;5</f><v>1</v></c>"
      "<c r=\"E1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c><c r=\"F1\"><f>Other!A1</f><v>7</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><f t=\"shared\" ref=\"B2:B3\" si=\"0\">A2+1</f><v>2</v></c>"
      "<c r=\"C2\"><f t=\"array\" ref=\"C2:C3\">A2:A3*2</f><v>2</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>5</v></c><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>6</v></c>"
      "<c r=\"C3\"><v>10</v></c></row>"));
  TempDir dir;
  MakeZip(dir / "in.xlsx", parts);
  Application app = Application::Create();
  app.Workbooks().Open(dir / "in.xlsx").SaveAs(dir / "out.xlsb");
  Workbook back = app.Workbooks().Open(dir / "out.xlsb");
  back.SaveAs(dir / "copy.xlsx");
  std::string sheet = ZipPart(dir / "copy.xlsx", "xl/worksheets/sheet1.xml");
  // B3 has only the shared index, so its A3+1 is B2's A2+1 moved down one row.
  for (const char* f : {"<f>A1*2</f><v>42</v>", "<f>&quot;x&quot;&amp;A1</f><v>x21</v>", "<f>A1&gt;5</f><v>1</v>",
                        "<f>1/0</f><v>#DIV/0!</v>", "<f>A2+1</f><v>2</v>", "<f>A3+1</f><v>6</v>"})
    EXPECT_NE(sheet.find(f), std::string::npos) << f << "\n" << sheet;
  // Another sheet's cell stays as its value; the array formula belongs to its first cell.
  EXPECT_NE(sheet.find("<c r=\"F1\"><v>7</v></c>"), std::string::npos) << sheet;
  // F1 refers to another sheet, so it is written as its value 7 alone.
  EXPECT_NE(sheet.find("<c r=\"C2\"><f t=\"array\" ref=\"C2:C3\">A2:A3*2</f><v>2</v></c>"), std::string::npos) << sheet;
  // C3 lies inside the array range but has no formula of its own, so only its cached 10 remains.
  EXPECT_NE(sheet.find("<c r=\"C3\"><v>10</v></c>"), std::string::npos) << sheet;
  // The string formula's cached result reads back from the .xlsb as well.
  EXPECT_EQ(back.Sheets(1).Cells(1, 3).Text(), "x21");
}

}  // namespace
