// Workbooks saved under an .xlsb name are binary workbooks: read back by the
// engine they show the same cells, sheets, formats and layout as their
// source, whether that source was a binary workbook, a package or text.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine_test_util.h"
#include "xlsb_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// Collects the shown text of rows 1..rows by columns 1..cols in row order, so for 3 by 5 the cell
// at row r and column c sits at (r - 1) * 5 + (c - 1): A3 is entry 10 and B3 entry 11.
std::vector<std::string> Texts(const Worksheet& ws, int rows, int cols) {
  std::vector<std::string> out;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) out.push_back(ws.Cells(r, c).Text());
  return out;
}

TEST(XlsbWrite, FormatsAndLayoutSurviveABinaryRoundTrip) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is missing";
  TempDir dir;
  MakeZip(dir / "in.xlsb", xlsbtest::FormatsPackage());
  Application app = Application::Create();
  app.Workbooks().Open(dir / "in.xlsb").SaveAs(dir / "out.xlsb");
  // A binary workbook, not a package of XML parts under that name.
  EXPECT_FALSE(ZipPart(dir / "out.xlsb", "xl/styles.bin").empty());
  EXPECT_TRUE(ZipPart(dir / "out.xlsb", "xl/workbook.xml").empty());
  // Reading the written file back and converting it to xlsx checks the formats through the same
  // openpyxl report as the read test, so anything the writer lost shows as a difference.
  Workbook again = app.Workbooks().Open(dir / "out.xlsb");
  EXPECT_EQ(again.Sheets(1).Cells(1, 2).Text(), "2.50");
  again.SaveAs(dir / "copy.xlsx");
  EXPECT_EQ(xlsbtest::FormatsReport(dir / "copy.xlsx", dir), xlsbtest::kFormatsReport);
}

TEST(XlsbWrite, AnXlsxSourceComesOutAsABinaryWorkbookWithItsCells) {
  // Three cell XFs: 0 General, 1 the built-in date format 14, and 2 the custom format 164
  // "#,##0.000"; A3 uses 1 and B3 uses 2.
  const std::string styles =
      std::string("<styleSheet xmlns=\"") + kNs +
      "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.000\"/></numFmts>"
      "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
      "<cellXfs count=\"3\"><xf/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/><xf numFmtId=\"164\" applyNumberFormat=\"1\"/></cellXfs>"
      "</styleSheet>";
  // Row 1 has an inline string with an escaped ampersand, a negative real, an integer beyond the
  // 30 bits an RK value holds, a boolean and an error; row 3 has a date, a custom-formatted number
  // and two formulas with cached values; row 2 stays empty.
  auto parts = Package(Sheet(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>text \u263A &amp; more</t></is></c><c r=\"B1\"><v>-2.75</v></c>"
      "<c r=\"C1\"><v>123456789012</v></c><c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\" t=\"e\"><v>#REF!</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" s=\"1\"><v>44197</v></c><c r=\"B3\" s=\"2\"><v>5000</v></c>"
      "<c r=\"C3\"><f>B3*2</f><v>10000</v></c><c r=\"D3\" t=\"str\"><f>A1</f><v>cached</v></c></row>"));
  parts[4].second.insert(0, "");  // the sheet stays as made
  parts.push_back({"xl/styles.xml", styles});
  // parts[3] is a relationships part; the styles part is linked from it by inserting a
  // relationship before its closing tag.
  parts[3].second.insert(parts[3].second.find("</Relationships>"),
                         "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                         "relationships/styles\" Target=\"styles.xml\"/>");
  TempDir dir;
  MakeZip(dir / "in.xlsx", parts);
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(dir / "in.xlsx");
  // The source's own texts are the reference: all 15 cells of A1:E3, empty ones included, must
  // read the same from the binary file.
  std::vector<std::string> expected = Texts(src.Sheets(1), 3, 5);
  EXPECT_EQ(expected[0], "text \u263A & more");
  EXPECT_EQ(expected[10], "1/1/2021");
  EXPECT_EQ(expected[11], "5,000.000");
  src.SaveAs(dir / "out.xlsb");
  EXPECT_FALSE(ZipPart(dir / "out.xlsb", "xl/worksheets/sheet1.bin").empty());
  Workbook back = app.Workbooks().Open(dir / "out.xlsb");
  EXPECT_EQ(Texts(back.Sheets(1), 3, 5), expected);
}

TEST(XlsbWrite, SheetsVisibilityActiveSheetAndDateSystemCarryOver) {
  using namespace xlsbtest;
  // Each sheet holds one number at A1 with style 2, the date format, so the texts show which date
  // system the copy keeps.
  auto number = [](double v) { return SheetPart(RowHdr(0) + Rec(0x0005, Cell(0, 2) + F64(v))); };
  std::vector<SheetSpec> sheets = {
      {u"One", number(1)}, {u"Chart", Rec(0x0081, "") + Rec(0x0082, ""), 0, true}, {u"Hidden", number(366), 1},
      {u"Last \u0416", number(3)}};
  TempDir dir;
  // Flags 1 selects the 1904 date system, and active tab 3 selects the fourth tab, counting the
  // chart.
  MakeZip(dir / "in.xlsb", Package(sheets, DefaultStyles(), "", 1, 3));
  Application app = Application::Create();
  app.Workbooks().Open(dir / "in.xlsb").SaveAs(dir / "out.xlsb");
  Workbook wb = app.Workbooks().Open(dir / "out.xlsb");
  std::vector<std::string> names;
  // Under the 1904 system serial 1 is 1/2/1904, 3 is 1/4/1904 and 366 is 1/1/1905.
  for (const Worksheet& w : wb.Worksheets()) names.push_back(w.Name() + "=" + w.Cells(1, 1).Text());
  // Charts are not written; the 1904 date system still dates the cells.
  EXPECT_EQ(names, (std::vector<std::string>{"One=1/2/1904", "Hidden=1/1/1905", "Last \u0416=1/4/1904"}));
  // With the chart dropped, the active sheet is still the last tab, now the third.
  EXPECT_EQ(wb.ActiveSheet().Name(), "Last \u0416");
  wb.SaveAs(dir / "out.xlsx");
  // The test expects Hidden to carry sheetId 2, its place once the chart is gone, and to keep its
  // hidden state through the binary file.
  EXPECT_NE(ZipPart(dir / "out.xlsx", "xl/workbook.xml").find("name=\"Hidden\" sheetId=\"2\" state=\"hidden\""),
            std::string::npos)
      << ZipPart(dir / "out.xlsx", "xl/workbook.xml");
}

TEST(XlsbWrite, FieldsOfDelimitedTextAreWrittenAsInAPackage) {
  TempDir dir;
  // The quoted field "a, b" keeps its comma as one cell, and 007 must read back as "007" with its
  // zeros.
  WriteFile(dir / "in.csv", "name,amount\nwidget,12.5\n\"a, b\",007\n");
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(dir / "in.csv");
  // Both saves come from the same opened text, so the xlsx written directly is the reference for
  // what the binary route must give.
  src.SaveAs(dir / "out.xlsb");
  src.SaveAs(dir / "out.xlsx");
  Workbook back = app.Workbooks().Open(dir / "out.xlsb");
  Worksheet ws = back.Sheets(1);
  EXPECT_EQ(Texts(ws, 3, 2), (std::vector<std::string>{"name", "amount", "widget", "12.5", "a, b", "007"}));
  // The same cells as the package written from the same fields: 12.5 a number there too.
  back.SaveAs(dir / "again.xlsx");
  EXPECT_EQ(ZipPart(dir / "again.xlsx", "xl/worksheets/sheet1.xml"), ZipPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml"));
}

TEST(XlsbWrite, LinksAreReadAndWrittenWithTheirTargets) {
  using namespace xlsbtest;
  // Builds a hyperlink record over the single cell r, c (first and last row, then first and last
  // column), then the relationship id, or 0xFFFFFFFF when rid is empty, then the location, the
  // tooltip and a trailing empty string.
  auto link = [](uint32_t r, uint32_t c, const std::u16string& rid, const std::u16string& location,
                 const std::u16string& tip) {
    std::string id = rid.empty() ? U32(0xFFFFFFFF) : Wide(rid);
    return Rec(0x01EE, U32(r) + U32(r) + U32(c) + U32(c) + id + Wide(location) + Wide(tip) + Wide(u""));
  };
  std::string data = RowHdr(0) + Rec(0x0006, Cell(0, 0) + Wide(u"site")) + Rec(0x0006, Cell(1, 0) + Wide(u"inside"));
  // A1 links outward through rId1 with a tooltip, B1 links to a place in the workbook with no
  // relationship, and C1 names rId7.
  std::string links = link(0, 0, u"rId1", u"", u"go there") + link(0, 1, u"", u"'S'!C3", u"") +
                      link(0, 2, u"rId7", u"", u"");  // no such relationship: left out
  auto parts = Package({{u"S", SheetPart(data, "", links)}});
  // The sheet's relationships give rId1 an external target whose ampersand is escaped in the XML,
  // and the written rels must carry it unchanged.
  parts.emplace_back("xl/worksheets/_rels/sheet1.bin.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships/hyperlink\" Target=\"https://example.com/a?b=1&amp;c=2\" TargetMode=\"External\"/>"
                     "</Relationships>");
  TempDir dir;
  MakeZip(dir / "in.xlsb", parts);
  Application app = Application::Create();
  app.Workbooks().Open(dir / "in.xlsb").SaveAs(dir / "out.xlsb");
  EXPECT_NE(ZipPart(dir / "out.xlsb", "xl/worksheets/_rels/sheet1.bin.rels").find("https://example.com/a?b=1&amp;c=2"),
            std::string::npos);
  // The xlsx made from the written binary shows both links survived: A1 keeps its id and tooltip,
  // B1 keeps its location, and C1 has no hyperlink.
  app.Workbooks().Open(dir / "out.xlsb").SaveAs(dir / "copy.xlsx");
  const std::string sheet = ZipPart(dir / "copy.xlsx", "xl/worksheets/sheet1.xml");
  const std::string rels = ZipPart(dir / "copy.xlsx", "xl/worksheets/_rels/sheet1.xml.rels");
  EXPECT_NE(sheet.find("<hyperlink ref=\"A1\" r:id=\"rId1\" tooltip=\"go there\"/>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<hyperlink ref=\"B1\" location=\"'S'!C3\"/>"), std::string::npos) << sheet;
  EXPECT_EQ(sheet.find("ref=\"C1\""), std::string::npos) << sheet;
  EXPECT_NE(rels.find("Target=\"https://example.com/a?b=1&amp;c=2\" TargetMode=\"External\""), std::string::npos) << rels;
}

TEST(XlsbWrite, SharedStringsKeepTheirFormattingRuns) {
  // A1 refers to shared string 0, the three-run rich string, and B1 refers to string 1, the plain
  // "flat".
  auto parts = Package(Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"));
  const std::string rich =
      "<si><r><t xml:space=\"preserve\">plain </t></r><r><rPr><b/><sz val=\"12\"/><color rgb=\"FFFF0000\"/>"
      "<rFont val=\"Arial\"/></rPr><t>red</t></r><r><rPr><i/><sz val=\"9\"/><rFont val=\"Calibri\"/></rPr>"
      "<t xml:space=\"preserve\"> small \u263A</t></r></si>";
  parts.push_back({"xl/sharedStrings.xml", std::string("<sst xmlns=\"") + kNs + "\">" + rich + "<si><t>flat</t></si></sst>"});
  // Links the sharedStrings.xml part added just above from the relationships part parts[3].
  parts[3].second.insert(parts[3].second.find("</Relationships>"),
                         "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                         "relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>");
  TempDir dir;
  MakeZip(dir / "in.xlsx", parts);
  Application app = Application::Create();
  app.Workbooks().Open(dir / "in.xlsx").SaveAs(dir / "out.xlsb");
  Workbook back = app.Workbooks().Open(dir / "out.xlsb");
  EXPECT_EQ(back.Sheets(1).Cells(1, 1).Text(), "plain red small \u263A");
  back.SaveAs(dir / "copy.xlsx");
  const std::string shared = ZipPart(dir / "copy.xlsx", "xl/sharedStrings.xml");
  // After the binary round trip the first run still has no properties, the red run keeps its
  // colour, size and font, the italic run gains an automatic colour, and "flat" stays a plain
  // string.
  EXPECT_NE(shared.find("<si><r><t xml:space=\"preserve\">plain </t></r><r><rPr><b/><sz val=\"12\"/>"
                        "<color rgb=\"FFFF0000\"/><rFont val=\"Arial\"/></rPr><t xml:space=\"preserve\">red</t></r>"
                        "<r><rPr><i/><sz val=\"9\"/><color auto=\"1\"/><rFont val=\"Calibri\"/></rPr>"
                        "<t xml:space=\"preserve\"> small \u263A</t></r></si><si><t>flat</t></si>"),
            std::string::npos)
      << shared;
}

TEST(XlsbWrite, NotesAreReadAndWrittenWithTheirAuthorsAndRuns) {
  using namespace xlsbtest;
  // Builds one note: a record with the author index and the single-cell range (row twice, then
  // column twice) followed by 16 zero bytes, then a record holding the text, then a closing
  // record.
  auto note = [](uint32_t author, uint32_t r, uint32_t c, const std::string& text) {
    return Rec(0x027B, U32(author) + U32(r) + U32(r) + U32(c) + U32(c) + std::string(16, '\0')) + Rec(0x027D, text) +
           Rec(0x027C, "");
  };
  // The authors Ann (index 0) and Bob é (index 1) come first. The first note puts Bob on B3 with
  // plain text; the second puts Ann on A1 with a flag of 1 and two runs, from character 0 in font
  // 1 and from character 4 in font 0, so "Ann:" takes the added font.
  std::string comments = Rec(0x0274, "") + Rec(0x0276, "") + Rec(0x0278, Wide(u"Ann")) + Rec(0x0278, Wide(u"Bob \u00E9")) +
                         Rec(0x0277, "") + Rec(0x0279, "") + note(1, 2, 1, U8(0) + Wide(u"plain & simple")) +
                         note(0, 0, 0, U8(1) + Wide(u"Ann: look") + U32(2) + U16(0) + U16(1) + U16(4) + U16(0)) +
                         Rec(0x027A, "") + Rec(0x0275, "");
  std::string data = RowHdr(0) + Rec(0x0005, Cell(0, 0) + F64(1)) + RowHdr(2) + Rec(0x0005, Cell(1, 0) + F64(2));
  // Font 1 is Arial at 180 twips and bold, which the comment XML expects as sz 9 with b.
  auto parts = Package({{u"S", SheetPart(data)}}, DefaultStyles("", Font(u"Arial", 180, true)));
  parts.emplace_back("xl/comments1.bin", comments);
  // The comments part is linked from the sheet's rels, with a target relative to xl/worksheets.
  parts.emplace_back("xl/worksheets/_rels/sheet1.bin.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships/comments\" Target=\"../comments1.bin\"/></Relationships>");
  TempDir dir;
  MakeZip(dir / "in.xlsb", parts);
  Application app = Application::Create();
  app.Workbooks().Open(dir / "in.xlsb").SaveAs(dir / "out.xlsb");
  EXPECT_FALSE(ZipPart(dir / "out.xlsb", "xl/comments1.bin").empty());
  // The written file also carries a VML drawing for the notes; Row 2 there is the zero-based row
  // of B3.
  EXPECT_NE(ZipPart(dir / "out.xlsb", "xl/drawings/vmlDrawing1.vml").find("<x:Row>2</x:Row>"), std::string::npos);
  app.Workbooks().Open(dir / "out.xlsb").SaveAs(dir / "copy.xlsx");
  const std::string xml = ZipPart(dir / "copy.xlsx", "xl/comments1.xml");
  EXPECT_NE(xml.find("<authors><author>Ann</author><author>Bob \u00E9</author></authors>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<comment ref=\"A1\" authorId=\"0\"><text><r><rPr><b/><sz val=\"9\"/><color auto=\"1\"/>"
                     "<rFont val=\"Arial\"/><family val=\"2\"/></rPr><t xml:space=\"preserve\">Ann:</t></r><r><rPr>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<comment ref=\"B3\" authorId=\"1\"><text><t xml:space=\"preserve\">plain &amp; simple</t></text>"),
            std::string::npos)
      << xml;
}

TEST(XlsbWrite, PageMarginsAreReadAndWritten) {
  using namespace xlsbtest;
  // The six doubles map to left, right, top, bottom, header and footer, as the expected XML reads
  // them; all six differ, so any swapped pair fails the check.
  std::string margins = Rec(0x01DC, F64(0.25) + F64(0.5) + F64(1) + F64(1.25) + F64(0.125) + F64(0.375));
  TempDir dir;
  MakeZip(dir / "in.xlsb", Package({{u"S", SheetPart(RowHdr(0) + Rec(0x0005, Cell(0, 0) + F64(1)), "", margins)}}));
  Application app = Application::Create();
  app.Workbooks().Open(dir / "in.xlsb").SaveAs(dir / "out.xlsb");
  app.Workbooks().Open(dir / "out.xlsb").SaveAs(dir / "copy.xlsx");
  const std::string sheet = ZipPart(dir / "copy.xlsx", "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<pageMargins left=\"0.25\" right=\"0.5\" top=\"1\" bottom=\"1.25\" header=\"0.125\" "
                       "footer=\"0.375\"/>"),
            std::string::npos)
      << sheet;
}

}  // namespace
