// What makes a piece look like its source beyond its cells: the formats of
// whole rows and columns, conditional formats, data validations, hyperlinks
// and page setup, each clipped to the copied cells and moved with them.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// The element that starts with `head` ("<row r=\"2\"", "<col min=\"4\""), up
// to its first '>'; "" when there is none.
std::string Element(const std::string& xml, const std::string& head) {
  size_t at = xml.find(head);
  if (at == std::string::npos) return "";
  return xml.substr(at, xml.find('>', at) + 1 - at);
}

// Everything from "<tag" to "</tag>" (or the "/>" of an empty element); "" when absent.
std::string Block(const std::string& xml, const std::string& tag) {
  size_t at = xml.find("<" + tag);
  while (at != std::string::npos && xml[at + 1 + tag.size()] != ' ' && xml[at + 1 + tag.size()] != '>' &&
         xml[at + 1 + tag.size()] != '/')
    at = xml.find("<" + tag, at + 1);
  if (at == std::string::npos) return "";
  size_t open_end = xml.find('>', at);
  if (xml[open_end - 1] == '/') return xml.substr(at, open_end + 1 - at);
  size_t end = xml.find("</" + tag + ">", at);
  return xml.substr(at, end + tag.size() + 3 - at);
}

// Copies `range` of the fixture's first sheet to A1 of a new workbook and saves it.
std::string Piece(Application& app, Workbook& src, const std::string& range, const std::string& file) {
  Workbook piece = app.Workbooks().Add();
  src.Sheets(1).Range(range).Copy(piece.Sheets(1).Cells(1, 1));
  piece.SaveAs(file);
  piece.Close();
  return ZipPart(file, "xl/worksheets/sheet1.xml");
}

std::string Address(const CellRange& r) {
  return std::to_string(r.Row()) + "," + std::to_string(r.Column()) + ":" + std::to_string(r.LastRow()) + "," +
         std::to_string(r.LastColumn());
}

// extras.xlsx (tools/make_extras_fixture.py): column F is filled yellow
// (style 1) and holds no cells; row 3 is filled green (style 2) and D3 is empty.
TEST(EngineExtras, RowsAndColumnsKeepTheirFormatInEveryShapeOfCopy) {
  TempDir dir;
  struct Case {
    const char* range;
    const char* row;  // the piece's row that was row 3
    const char* col;  // the piece's column entry that was F, "" when F is not copied
  } cases[] = {
      {"2:4", "<row r=\"2\" s=\"2\" customFormat=\"1\">",
       "<col min=\"6\" max=\"6\" width=\"14\" style=\"1\" customWidth=\"1\"/>"},
      {"E:F", "<row r=\"3\" s=\"2\" customFormat=\"1\">",
       "<col min=\"2\" max=\"2\" width=\"14\" style=\"1\" customWidth=\"1\"/>"},
      {"C2:F4", "<row r=\"2\" s=\"2\" customFormat=\"1\">",
       "<col min=\"4\" max=\"4\" width=\"14\" style=\"1\" customWidth=\"1\"/>"},
      {"A3:B3", "<row r=\"1\" s=\"2\" customFormat=\"1\">", ""},
      {"F5:F6", "", "<col min=\"1\" max=\"1\" width=\"14\" style=\"1\" customWidth=\"1\"/>"},
  };
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(Fixture("extras.xlsx"));
  const std::string used = Address(src.Sheets(1).UsedRange());
  EXPECT_EQ(used, "1,1:9,7");
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    std::string xml = Piece(app, src, c.range, dir / ("p" + std::to_string(++i) + ".xlsx"));
    if (*c.row) {
      std::string head = std::string(c.row).substr(0, std::string(c.row).find(' ', 5));
      EXPECT_EQ(Element(xml, head + " "), c.row);
    } else {
      EXPECT_EQ(xml.find("customFormat"), std::string::npos);
    }
    EXPECT_EQ(Element(xml, "<col "), c.col);
  }
  // Formats of rows and columns are no cells: the used range stays where the values are.
  EXPECT_EQ(Address(src.Sheets(1).UsedRange()), used);
  Workbook piece = app.Workbooks().Add();
  src.Sheets(1).Range("E:F").Copy(piece.Sheets(1).Cells(1, 1));
  EXPECT_EQ(Address(piece.Sheets(1).UsedRange()), "1,1:5,1");

  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  // The rows piece shows column F yellow, the columns piece shows row 3 green.
  EXPECT_EQ(RunPython("import openpyxl\n"
                      "r = openpyxl.load_workbook('" + dir / "p1.xlsx" + "').active\n"
                      "c = openpyxl.load_workbook('" + dir / "p2.xlsx" + "').active\n"
                      "b = openpyxl.load_workbook('" + dir / "p3.xlsx" + "').active\n"
                      "print(r.column_dimensions['F'].fill.fgColor.rgb, r.row_dimensions[2].fill.fgColor.rgb)\n"
                      "print(c.column_dimensions['B'].fill.fgColor.rgb, c.row_dimensions[3].fill.fgColor.rgb)\n"
                      "print(b.column_dimensions['D'].fill.fgColor.rgb, b.row_dimensions[2].fill.fgColor.rgb)\n",
                      dir),
            "FFFFFF00 FF00FF00\nFFFFFF00 FF00FF00\nFFFFFF00 FF00FF00\n");
}

// From the first "<tag" to the end of the last "</tag>": all such elements in a row.
std::string All(const std::string& xml, const std::string& tag) {
  size_t a = xml.find("<" + tag), b = xml.rfind("</" + tag + ">");
  if (a == std::string::npos || b == std::string::npos) return "";
  return xml.substr(a, b + tag.size() + 3 - a);
}

// Conditional formats and validations apply to the copied cells only; a rule
// stays where its formula reads, for every cell it covers, cells the piece has.
TEST(EngineExtras, ConditionalFormatsAndValidationsAreClippedAndMoved) {
  TempDir dir;
  const std::string gt10 = "<cfRule priority=\"1\" type=\"cellIs\" operator=\"greaterThan\" dxfId=\"0\"><formula>10</formula></cfRule>";
  const std::string scale = "type=\"colorScale\"><colorScale><cfvo type=\"min\"></cfvo><cfvo type=\"max\"></cfvo>"
                            "<color rgb=\"FFFFFFFF\"></color><color rgb=\"FF00FF00\"></color></colorScale></cfRule>";
  const std::string list = " showErrorMessage=\"1\" showInputMessage=\"1\" allowBlank=\"1\" type=\"list\">"
                           "<formula1>&quot;a,b,c&quot;</formula1></dataValidation>";
  const std::string whole = " showErrorMessage=\"1\" showInputMessage=\"1\" allowBlank=\"0\" type=\"whole\" "
                            "operator=\"between\"><formula1>";
  struct Case {
    const char* range;
    std::string cf, dv;
  } cases[] = {
      {"1:5",
       "<conditionalFormatting sqref=\"B2:B5 D2:D4\">" + gt10 +
           "</conditionalFormatting><conditionalFormatting sqref=\"A2:C5\"><cfRule priority=\"2\" type=\"expression\" "
           "dxfId=\"1\"><formula>$A2&gt;B2</formula></cfRule></conditionalFormatting>"
           "<conditionalFormatting sqref=\"C2:C5\"><cfRule priority=\"3\" " + scale + "</conditionalFormatting>",
       "<dataValidations count=\"2\"><dataValidation sqref=\"E2:E5\"" + list + "<dataValidation sqref=\"B2:B5\"" +
           whole + "A2</formula1><formula2>100</formula2></dataValidation></dataValidations>"},
      // Rows 6 to 10: the relative parts move up with the rows.
      {"6:10",
       "<conditionalFormatting sqref=\"B1:B4\">" + gt10 +
           "</conditionalFormatting><conditionalFormatting sqref=\"A1:C4\"><cfRule priority=\"2\" type=\"expression\" "
           "dxfId=\"1\"><formula>$A1&gt;B1</formula></cfRule></conditionalFormatting>"
           "<conditionalFormatting sqref=\"C1:C4\"><cfRule priority=\"3\" " + scale + "</conditionalFormatting>",
       "<dataValidations count=\"2\"><dataValidation sqref=\"E1:E4\"" + list + "<dataValidation sqref=\"B1:B4\"" +
           whole + "A1</formula1><formula2>100</formula2></dataValidation></dataValidations>"},
      // Column B of A2:C9 would read column C, which the piece lacks.
      {"A:B", "<conditionalFormatting sqref=\"B2:B9\">" + gt10 + "</conditionalFormatting>",
       "<dataValidations count=\"1\"><dataValidation sqref=\"B2:B9\"" + whole +
           "A2</formula1><formula2>100</formula2></dataValidation></dataValidations>"},
      {"C:D",
       "<conditionalFormatting sqref=\"B2:B4\">" + gt10 +
           "</conditionalFormatting><conditionalFormatting sqref=\"A2:A9\"><cfRule priority=\"2\" " + scale +
           "</conditionalFormatting>",
       ""},
      // A block: B7:C9 lands on A1; $A lies outside it, and so do the A cells a validation reads.
      {"B7:C9",
       "<conditionalFormatting sqref=\"A1:A3\">" + gt10 +
           "</conditionalFormatting><conditionalFormatting sqref=\"B1:B3\"><cfRule priority=\"2\" " + scale +
           "</conditionalFormatting>",
       ""},
      {"F1:G20", "", ""},
  };
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(Fixture("extras.xlsx"));
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    std::string xml = Piece(app, src, c.range, dir / ("p" + std::to_string(++i) + ".xlsx"));
    EXPECT_EQ(All(xml, "conditionalFormatting"), c.cf);
    EXPECT_EQ(Block(xml, "dataValidations"), c.dv);
  }
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  EXPECT_EQ(RunPython("import openpyxl\nws = openpyxl.load_workbook('" + dir / "p2.xlsx" +
                          "').active\n"
                          "for cf in ws.conditional_formatting:\n"
                          "  print(cf.sqref, [(r.type, r.formula, r.dxfId) for r in cf.rules])\n"
                          "for dv in ws.data_validations.dataValidation:\n"
                          "  print(dv.sqref, dv.type, dv.formula1, dv.formula2)\n",
                      dir),
            "B1:B4 [('cellIs', ['10'], 0)]\nA1:C4 [('expression', ['$A1>B1'], 1)]\nC1:C4 [('colorScale', [], None)]\n"
            "E1:E4 list \"a,b,c\" None\nB1:B4 whole A1 100\n");
}

// Links outside the package keep their targets through a relationship part of
// the piece's own; links into the workbook stay only where they lead to
// copied cells of the same sheet.
TEST(EngineExtras, HyperlinksOfCopiedCellsKeepWorkingInThePiece) {
  TempDir dir;
  const std::string site = "https://example.com/a?b=1&amp;c=2", mail = "mailto:someone@example.com";
  struct Case {
    const char* range;
    std::string links;
    std::vector<std::string> targets;  // rId1, rId2, ...
    bool note = true;                  // the note of E4 is in the piece: its parts follow the links
  } cases[] = {
      {"1:5",
       "<hyperlinks><hyperlink ref=\"E1\" r:id=\"rId1\" tooltip=\"the site\"/><hyperlink ref=\"E2\" "
       "location=\"'Sheet1'!A5\" display=\"down\"/><hyperlink ref=\"E5\" r:id=\"rId2\"/></hyperlinks>",
       {site, mail}},
      {"2:5",
       "<hyperlinks><hyperlink ref=\"E1\" location=\"'Sheet1'!A4\" display=\"down\"/><hyperlink ref=\"E4\" "
       "r:id=\"rId1\"/></hyperlinks>",
       {mail}},
      {"2:4", "", {}},  // the place E2 leads to, A5, is not in the piece
      {"1:4", "<hyperlinks><hyperlink ref=\"E1\" r:id=\"rId1\" tooltip=\"the site\"/></hyperlinks>", {site}},
      {"E:E",
       "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\" tooltip=\"the site\"/><hyperlink ref=\"A5\" "
       "r:id=\"rId2\"/></hyperlinks>",
       {site, mail}},
      {"E3:E5", "<hyperlinks><hyperlink ref=\"A3\" r:id=\"rId1\"/></hyperlinks>", {mail}},
      {"3:3", "", {}, false},
  };
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(Fixture("extras.xlsx"));
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    std::string file = dir / ("l" + std::to_string(++i) + ".xlsx");
    std::string xml = Piece(app, src, c.range, file);
    EXPECT_EQ(Block(xml, "hyperlinks"), c.links);
    std::string rels = ZipPart(file, "xl/worksheets/_rels/sheet1.xml.rels");
    std::string expected;
    if (!c.targets.empty() || c.note) {
      expected = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
                 "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
      for (size_t k = 0; k < c.targets.size(); ++k)
        expected += "<Relationship Id=\"rId" + std::to_string(k + 1) +
                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
                    "Target=\"" + c.targets[k] + "\" TargetMode=\"External\"/>";
      if (c.note)
        expected += "<Relationship Id=\"rId" + std::to_string(c.targets.size() + 1) +
                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments\" "
                    "Target=\"../comments1.xml\"/><Relationship Id=\"rId" + std::to_string(c.targets.size() + 2) +
                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing\" "
                    "Target=\"../drawings/vmlDrawing1.vml\"/>";
      expected += "</Relationships>";
    }
    EXPECT_EQ(rels, expected);
  }
  // A sheet whose only extra is a link, its relationship of another type or missing.
  auto parts = Package(std::string("<worksheet xmlns=\"") + kNs +
                       "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                       "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row></sheetData>"
                       "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId7\"/><hyperlink ref=\"B1\" r:id=\"rId8\"/>"
                       "<hyperlink ref=\"C1\" r:id=\"rId9\"/></hyperlinks></worksheet>");
  parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships/hyperlink\" Target=\"http://a.example/\" TargetMode=\"External\"/>"
                   "<Relationship Id=\"rId8\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships/image\" Target=\"../media/x.png\"/></Relationships>"});
  MakeZip(dir / "links.xlsx", parts);
  Workbook only = app.Workbooks().Open(dir / "links.xlsx");
  EXPECT_EQ(Block(Piece(app, only, "1:1", dir / "links-piece.xlsx"), "hyperlinks"),
            "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\"/></hyperlinks>");

  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  EXPECT_EQ(RunPython("import openpyxl\nws = openpyxl.load_workbook('" + dir / "l1.xlsx" +
                          "').active\n"
                          "for ref in ('E1', 'E2', 'E5'):\n"
                          "  h = ws[ref].hyperlink\n"
                          "  print(ref, ws[ref].value, h.target, h.location, h.tooltip)\n",
                      dir),
            "E1 site https://example.com/a?b=1&c=2 None the site\nE2 down None 'Sheet1'!A5 None\n"
            "E5 mail mailto:someone@example.com None None\n");
}

// A printed piece is laid out as its source: margins, orientation, paper,
// gridlines, headers; the elements come in the order the schema gives.
TEST(EngineExtras, PiecesPrintWithTheirSourcesPageSetup) {
  TempDir dir;
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(Fixture("extras.xlsx"));
  for (const char* range : {"1:5", "C:D", "B7:C9"}) {
    SCOPED_TRACE(range);
    std::string xml = Piece(app, src, range, dir / "page.xlsx");
    EXPECT_EQ(Block(xml, "printOptions"), "<printOptions gridLines=\"1\"></printOptions>");
    EXPECT_EQ(Block(xml, "pageMargins"),
              "<pageMargins left=\"0.25\" right=\"0.3\" top=\"1.1\" bottom=\"1\" header=\"0.5\" footer=\"0.5\">"
              "</pageMargins>");
    EXPECT_EQ(Block(xml, "pageSetup"), "<pageSetup orientation=\"landscape\" paperSize=\"9\"></pageSetup>");
    EXPECT_EQ(Block(xml, "oddHeader"), "<oddHeader>&amp;CReport &amp;D</oddHeader>");
    size_t last = 0;
    for (const char* tag : {"<sheetData", "<conditionalFormatting", "<dataValidations", "<hyperlinks",
                            "<printOptions", "<pageMargins", "<pageSetup", "<headerFooter", "</worksheet>"}) {
      size_t at = xml.find(tag);
      if (at == std::string::npos) continue;
      EXPECT_GT(at, last) << tag;
      last = at;
    }
  }
  // A sheet with no page setup gets the usual margins.
  MakeZip(dir / "plain.xlsx", Package(Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")));
  Workbook plain = app.Workbooks().Open(dir / "plain.xlsx");
  std::string xml = Piece(app, plain, "1:1", dir / "plain-piece.xlsx");
  EXPECT_EQ(xml.substr(xml.find("</sheetData>")),
            "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
            "footer=\"0.3\"/></worksheet>");
}

}  // namespace

// A name with two colons ("x:y:pageMargins") is no name of a namespace: no
// element of the sheet's schema, whatever its first prefix, so it is left
// out like any other foreign element, cells and extras alike.
TEST(EngineExtras, ElementsNamedWithTwoColonsAreLeftOut) {
  TempDir dir;
  Application app = Application::Create();
  const std::string ns = std::string("<x:worksheet xmlns:x=\"") + kNs + "\"><x:sheetData>";
  struct Case {
    const char* what;
    std::string sheet_xml;
  } cases[] = {
      {"a cell", ns + "<x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c><x:y:c r=\"B1\"><x:v>2</x:v></x:y:c>"
                      "</x:row></x:sheetData></x:worksheet>"},
      {"page margins", ns + "<x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row></x:sheetData>"
                            "<x:y:pageMargins left=\"0.1\" right=\"0.1\" top=\"0.1\" bottom=\"0.1\" header=\"0.1\" "
                            "footer=\"0.1\"/></x:worksheet>"},
      {"a conditional format",
       ns + "<x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row></x:sheetData>"
            "<x:y:conditionalFormatting sqref=\"A1\"><x:cfRule type=\"cellIs\" priority=\"1\" operator=\"equal\">"
            "<x:formula>1</x:formula></x:cfRule></x:y:conditionalFormatting></x:worksheet>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeZip(dir / "src.xlsx", Package(c.sheet_xml));
    Workbook src = app.Workbooks().Open(dir / "src.xlsx");
    std::string xml = Piece(app, src, "1:1", dir / "piece.xlsx");
    src.Close();
    EXPECT_EQ(xml.substr(xml.find("<sheetData>")),
              "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData><pageMargins left=\"0.7\" "
              "right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>");
  }
}
