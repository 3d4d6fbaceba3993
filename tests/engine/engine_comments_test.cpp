// Notes (comments) go with the cells a copy takes: the same text, runs and
// author on the moved cell, none from outside the copied cells.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// What openpyxl reads of every note of a package: "cell|text|author" lines
// per sheet, row-major.
const char kNotesOracle[] =
    "import sys, openpyxl\n"
    "wb = openpyxl.load_workbook(sys.argv[1])\n"
    "for ws in wb:\n"
    "    print('[' + ws.title + ']')\n"
    "    for row in ws.iter_rows():\n"
    "        for c in row:\n"
    "            if c.comment is not None:\n"
    "                print('%s|%r|%s' % (c.coordinate, c.comment.text, c.comment.author))\n";

// The oracle reads its package path from sys.argv[1], so an assignment to sys.argv is put ahead of
// it and both run as one script through RunPython in dir; the result is openpyxl's listing, a
// "[sheet]" line per sheet followed by that sheet's notes in row-major order.
std::string NotesOf(const std::string& file, const TempDir& dir) {
  return RunPython(std::string("import sys\nsys.argv = ['', '") + file + "']\n" + kNotesOracle, dir);
}

// comments.xlsx (tools/make_comments_fixture.py): A1:E8 hold text; notes on
// B2 (Ann), D2 (Bob), A4 (Ann), E5 (Cid), C7 (Bob), G9 (Ann, no value); F1 a link.
TEST(EngineComments, NotesGoWithRowsColumnsAndBlocks) {
  // Each case saves its piece here under its own name, p1.xlsx to p6.xlsx, so no case reads a file
  // another case wrote.
  TempDir dir;
  // The expected listing doubles as a count: its lines after the sheet header are the notes the
  // piece must hold, and a listing of the header alone means the piece holds none.
  struct Case {
    const char* range;
    int row, col;  // destination's top-left
    const char* notes;  // what openpyxl reads in the piece
  } cases[] = {
      {"2:5", 1, 1,
       "[Sheet1]\nB1|'first note'|Ann\nD1|'two\\nlines & <marks>'|Bob\nA3|'left edge'|Ann\nE4|'by Cid'|Cid\n"},
      {"1:2", 1, 1, "[Sheet1]\nB2|'first note'|Ann\nD2|'two\\nlines & <marks>'|Bob\n"},
      {"B:D", 1, 1, "[Sheet1]\nA2|'first note'|Ann\nC2|'two\\nlines & <marks>'|Bob\nB7|'  spaced  '|Bob\n"},
      {"B2:E5", 1, 1, "[Sheet1]\nA1|'first note'|Ann\nC1|'two\\nlines & <marks>'|Bob\nD4|'by Cid'|Cid\n"},
      {"C7:G9", 2, 2, "[Sheet1]\nB2|'  spaced  '|Bob\nF4|'on an empty cell'|Ann\n"},
      {"A9:B9", 1, 1, "[Sheet1]\n"},
  };
  // One source is opened once and copied from by every case; each case adds its own empty workbook
  // as the destination and closes it after saving.
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(Fixture("comments.xlsx"));
  // Without openpyxl only the package structure is checked; note texts and authors are compared
  // only when the oracle can run.
  const bool oracle = HaveOpenpyxl();
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // i is raised before use, so the second case, rows 1:2, runs with i == 2; the drawing-id and
    // link checks below key on that value.
    std::string file = dir / ("p" + std::to_string(++i) + ".xlsx");
    Workbook piece = app.Workbooks().Add();
    // The range comes from the source's first sheet and is pasted with its top-left at the
    // destination cell, so rows 2:5 pasted at A1 move every note up one row, B2 to B1.
    src.Sheets(1).Range(c.range).Copy(piece.Sheets(1).Cells(c.row, c.col));
    piece.SaveAs(file);
    piece.Close();
    // A part the package lacks reads back as the empty string, which the else branch relies on for
    // comments1.xml.
    std::string sheet = ZipPart(file, "xl/worksheets/sheet1.xml");
    std::string types = ZipPart(file, "[Content_Types].xml");
    std::string rels = ZipPart(file, "xl/worksheets/_rels/sheet1.xml.rels");
    // A listing with no note lines means the copy took no note, and then no comment part, drawing
    // or vml content type may be written at all.
    const bool any = std::string(c.notes) != "[Sheet1]\n";
    if (any) {
      // The drawing follows the page setup and ends the sheet; its id is not a link's.
      const std::string legacy = i == 2 ? "<legacyDrawing r:id=\"rId3\"/>" : "<legacyDrawing r:id=\"rId2\"/>";
      // Searching for the element with the closing tag right after it requires legacyDrawing to be
      // the sheet's last child.
      ASSERT_NE(sheet.find(legacy + "</worksheet>"), std::string::npos) << sheet;
      // If pageMargins were missing, find would return npos, the largest size_t, and this
      // comparison would fail, so it also requires the margins to be written.
      EXPECT_LT(sheet.find("<pageMargins"), sheet.find(legacy));
      // The drawing's type is declared for the whole vml extension, the comment part's for its own
      // part name.
      EXPECT_NE(types.find("<Default Extension=\"vml\" "
                           "ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>"),
                std::string::npos);
      EXPECT_NE(types.find("<Override PartName=\"/xl/comments1.xml\" "
                           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/>"),
                std::string::npos);
      EXPECT_NE(rels.find("relationships/comments\" Target=\"../comments1.xml\""), std::string::npos) << rels;
      EXPECT_NE(rels.find("relationships/vmlDrawing\" Target=\"../drawings/vmlDrawing1.vml\""), std::string::npos);
      std::string vml = ZipPart(file, "xl/drawings/vmlDrawing1.vml");
      // No note of this fixture is shown, so the written shapes carry the hidden style.
      EXPECT_NE(vml.find("visibility:hidden"), std::string::npos);
      // One hidden shape per note.
      size_t shapes = 0, lines = 0;
      // Each match moves at one past its start so the next search begins after it; the loop ends
      // when find returns npos.
      for (size_t at = 0; (at = vml.find("<x:ClientData ObjectType=\"Note\">", at)) != std::string::npos; ++at) ++shapes;
      // The listing has one newline per note plus one for the "[Sheet1]" header: the "1:2" case
      // has three, so two note shapes are expected.
      for (const char* p = c.notes; *p; ++p) lines += *p == '\n';
      EXPECT_EQ(shapes, lines - 1);
    } else {
      EXPECT_EQ(sheet.find("legacyDrawing"), std::string::npos);
      EXPECT_EQ(types.find("vml"), std::string::npos);
      EXPECT_EQ(ZipPart(file, "xl/comments1.xml"), "");
    }
    // The link's relationship id must stay put when the comment and drawing relationships are
    // added beside it.
    if (i == 2) {  // the link keeps rId1
      EXPECT_NE(rels.find("Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                          "relationships/hyperlink\" Target=\"https://example.com/\""),
                std::string::npos)
          << rels;
      EXPECT_NE(sheet.find("<hyperlink ref=\"F1\" r:id=\"rId1\"/>"), std::string::npos) << sheet;
    }
    if (oracle) {
      // The whole listing must match, header included, so a note from outside the copied range or
      // on the wrong cell fails it.
      EXPECT_EQ(NotesOf(file, dir), c.notes);
    }
  }
}

TEST(EngineComments, NotesOfEverySheetAndOnlyTheAuthorsUsed) {
  TempDir dir;
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(Fixture("comments.xlsx"));
  Workbook piece = app.Workbooks().Add();
  // E5 lands on C3 with its note and is then replaced below by a copy of A1, which holds text but
  // no note, so C3 ends with none.
  src.Sheets(1).Range("E5").Copy(piece.Sheets(1).Cells(3, 3));
  // The second source sheet's note goes to A1 of the same destination sheet, so notes from two
  // source sheets share one comment part.
  src.Sheets(2).Range("A1").Copy(piece.Sheets(1).Cells(1, 1));
  // Pasting over a note replaces it.
  src.Sheets(1).Range("A1").Copy(piece.Sheets(1).Cells(3, 3));
  src.Sheets(1).Range("B2").Copy(piece.Sheets(1).Cells(2, 2));
  piece.SaveAs(dir / "p.xlsx");
  std::string xml = ZipPart(dir / "p.xlsx", "xl/comments1.xml");
  // Two authors remain, A1's note's author as id 0 and B2's as id 1, in the notes' row-major
  // order; the author of the replaced C3 note is not listed.
  EXPECT_NE(xml.find("<authors><author>Dee</author><author>Ann</author></authors>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<comment ref=\"A1\" authorId=\"0\"><text><t>on the second sheet</t></text></comment>"
                     "<comment ref=\"B2\" authorId=\"1\">"),
            std::string::npos)
      << xml;
  // No trace of C3 may stay in the comment part, neither as a note nor as a reference.
  EXPECT_EQ(xml.find("C3"), std::string::npos);
  // Saving the source writes the notes of both its sheets.
  src.SaveAs(dir / "whole.xlsx");
  EXPECT_NE(ZipPart(dir / "whole.xlsx", "xl/comments2.xml").find("on the second sheet"), std::string::npos);
  EXPECT_NE(ZipPart(dir / "whole.xlsx", "xl/worksheets/sheet2.xml").find("<legacyDrawing r:id=\"rId2\"/>"),
            std::string::npos);
  // The structural checks above have already run; only the openpyxl comparisons are skipped.
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  EXPECT_EQ(NotesOf(dir / "p.xlsx", dir), "[Sheet1]\nA1|'on the second sheet'|Dee\nB2|'first note'|Ann\n");
  // Headers are the source's sheet names; every note of the first sheet comes back, the one on G9,
  // a cell without a value, included.
  EXPECT_EQ(NotesOf(dir / "whole.xlsx", dir),
            "[Notes]\nB2|'first note'|Ann\nD2|'two\\nlines & <marks>'|Bob\nA4|'left edge'|Ann\n"
            "E5|'by Cid'|Cid\nC7|'  spaced  '|Bob\nG9|'on an empty cell'|Ann\n[More]\nA1|'on the second sheet'|Dee\n");
}

// A strict package with prefixed names: the runs of a note stay runs. An
// element named with two colons ("x:y:comment") is no element of the schema
// and holds no note.
TEST(EngineComments, RichNotesKeepTheirRuns) {
  TempDir dir;
  // The worksheet uses the strict namespace under the prefix x and refers to a drawing rId2 that
  // the relationships below never define.
  auto parts = Package(
      "<x:worksheet xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" "
      "xmlns:r=\"http://purl.oclc.org/ooxml/officeDocument/relationships\"><x:sheetData>"
      "<x:row r=\"2\"><x:c r=\"B2\"><x:v>1</x:v></x:c></x:row></x:sheetData>"
      "<x:legacyDrawing r:id=\"rId2\"/></x:worksheet>");
  // The only relationship points at a comment part outside the usual folder, under xl/notes, by a
  // path relative to the sheet.
  parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/comments\" "
                   "Target=\"../notes/n1.xml\"/></Relationships>"});
  // Three entries: a note on B2 made of two runs, a note on C9 outside the copied rows, and an
  // element whose name has two colons, which must not be read as a note on C3.
  parts.push_back({"xl/notes/n1.xml",
                   "<x:comments xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><x:authors>"
                   "<x:author>Eve &amp; co</x:author></x:authors><x:commentList>"
                   "<x:comment ref=\"B2\" authorId=\"0\"><x:text><x:r><x:rPr><x:b/><x:sz val=\"9\"/>"
                   "<x:rFont val=\"Tahoma\"/></x:rPr><x:t>Bold</x:t></x:r><x:r><x:t xml:space=\"preserve\"> plain "
                   "&lt;1&gt;</x:t></x:r></x:text></x:comment>"
                   "<x:comment ref=\"C9\" authorId=\"0\"><x:text><x:t>below</x:t></x:text></x:comment>"
                   "<x:y:comment ref=\"C3\" authorId=\"0\"><x:text><x:t>foreign</x:t></x:text></x:y:comment>"
                   "</x:commentList></x:comments>"});
  MakeZip(dir / "rich.xlsx", parts);
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(dir / "rich.xlsx");
  Workbook piece = app.Workbooks().Add();
  // Rows 2:3 pasted at A1 move B2 to B1; C9 lies outside and C3's element is no note, so exactly
  // one note remains.
  src.Sheets(1).Range("2:3").Copy(piece.Sheets(1).Cells(1, 1));
  piece.SaveAs(dir / "p.xlsx");
  // The note comes out in the transitional namespace without prefixes; run properties and the
  // preserved leading space survive, empty property elements are written as start and end tags,
  // and the ampersand and angle brackets are escaped again.
  EXPECT_EQ(ZipPart(dir / "p.xlsx", "xl/comments1.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors>"
            "<author>Eve &amp; co</author></authors><commentList><comment ref=\"B1\" authorId=\"0\"><text>"
            "<r><rPr><b></b><sz val=\"9\"></sz><rFont val=\"Tahoma\"></rFont></rPr><t>Bold</t></r>"
            "<r><t xml:space=\"preserve\"> plain &lt;1&gt;</t></r></text></comment></commentList></comments>");
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  // openpyxl joins the runs into one text and unescapes the author.
  EXPECT_EQ(NotesOf(dir / "p.xlsx", dir), "[Sheet1]\nB1|'Bold plain <1>'|Eve & co\n");
}

// Notes shown always stay shown, and boxes keep their place beside their cells.
TEST(EngineComments, ShownNotesAndTheirBoxesMoveWithTheirCells) {
  TempDir dir;
  // Nothing here marks B2's note as shown; only the drawing below does, so the comment part is the
  // same for both notes.
  const std::string comments =
      "<comments xmlns=\"" + std::string(kNs) +
      "\"><authors><author>A</author></authors><commentList>"
      "<comment ref=\"B2\" authorId=\"0\"><text><t>shown</t></text></comment>"
      "<comment ref=\"D4\" authorId=\"0\"><text><t>hidden</t></text></comment></commentList></comments>";
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
      "comments\" Target=\"../comments1.xml\"/><Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
      "officeDocument/2006/relationships/vmlDrawing\" Target=\"../drawings/vmlDrawing1.vml\"/></Relationships>";
  const std::string shape_head =
      "<v:shape type=\"#_x0000_t202\" style=\"position:absolute\"><v:textbox><div style=\"text-align:left\"></div>"
      "</v:textbox>";
  // The first note is shown through x:Visible and its anchor begins with a newline and a space;
  // the second is hidden; the third shape is a Button on D4, not a note. An anchor's eight numbers
  // are left column and offset, top row and offset, right column and offset, bottom row and
  // offset, counted from 0 like x:Row and x:Column.
  const std::string vml =
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\">" +
      shape_head +
      "<x:ClientData ObjectType=\"Note\"><x:Anchor>\n 2, 15, 0, 10, 5, 15, 6, 4</x:Anchor><x:Row>1</x:Row>"
      "<x:Column>1</x:Column><x:Visible/></x:ClientData></v:shape>" +
      shape_head +
      "<x:ClientData ObjectType=\"Note\"><x:Anchor>4, 15, 2, 10, 6, 15, 6, 4</x:Anchor><x:Row>3</x:Row>"
      "<x:Column>3</x:Column></x:ClientData></v:shape>" +
      shape_head +
      "<x:ClientData ObjectType=\"Button\"><x:Anchor>0, 0, 0, 0, 1, 0, 1, 0</x:Anchor><x:Row>3</x:Row>"
      "<x:Column>3</x:Column><x:Visible/></x:ClientData></v:shape></xml>";
  auto parts = Package(Sheet("<row r=\"2\"><c r=\"B2\"><v>1</v></c></row>"));
  parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels", rels});
  parts.push_back({"xl/comments1.xml", comments});
  // broken is copied before the drawing is added, so the two packages differ only in that part.
  auto broken = parts;
  parts.push_back({"xl/drawings/vmlDrawing1.vml", vml});
  // This drawing is not well-formed XML: the v prefix is undeclared and br is never closed.
  broken.push_back({"xl/drawings/vmlDrawing1.vml", "<xml><v:shape><div>a<br></div></v:shape></xml>"});
  MakeZip(dir / "shown.xlsx", parts);
  MakeZip(dir / "broken.xlsx", broken);
  Application app = Application::Create();
  struct Case {
    const char* file;
    const char* range;
    int row, col;
    const char* first;   // the first shape's look
    const char* second;  // the second's
  } cases[] = {
      // A row band two rows down: the boxes move along.
      {"shown.xlsx", "1:4", 3, 1,
       "visibility:visible|2, 15, 2, 10, 5, 15, 8, 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>3</x:Row>"
       "<x:Column>1</x:Column><x:Visible/></x:ClientData>",
       "visibility:hidden|4, 15, 4, 10, 6, 15, 8, 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>5</x:Row>"
       "<x:Column>3</x:Column></x:ClientData>"},
      // One row up: the first box would leave the sheet and goes beside its cell.
      {"shown.xlsx", "2:4", 1, 1,
       "visibility:visible|2, 15, 0, 2, 4, 15, 4, 16</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>0</x:Row>"
       "<x:Column>1</x:Column><x:Visible/></x:ClientData>",
       "visibility:hidden|4, 15, 1, 10, 6, 15, 5, 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>2</x:Row>"
       "<x:Column>3</x:Column></x:ClientData>"},
      {"shown.xlsx", "B2:D4", 1, 1,
       "visibility:visible|1, 15, 0, 2, 3, 15, 4, 16</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>0</x:Row>"
       "<x:Column>0</x:Column><x:Visible/></x:ClientData>",
       "visibility:hidden|3, 15, 1, 10, 5, 15, 5, 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>2</x:Row>"
       "<x:Column>2</x:Column></x:ClientData>"},
      // A drawing that is not XML: the notes keep the usual look.
      {"broken.xlsx", "1:4", 1, 1,
       "visibility:hidden|2, 15, 0, 10, 4, 15, 4, 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>1</x:Row>"
       "<x:Column>1</x:Column></x:ClientData>",
       "visibility:hidden|4, 15, 2, 10, 6, 15, 6, 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>3</x:Row>"
       "<x:Column>3</x:Column></x:ClientData>"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Workbook src = app.Workbooks().Open(dir / c.file);
    Workbook piece = app.Workbooks().Add();
    // In the first case rows 1:4 pasted at row 3 move everything down two: the first anchor's rows
    // 0 and 6 become 2 and 8 and x:Row 1 becomes 3, while columns stay.
    src.Sheets(1).Range(c.range).Copy(piece.Sheets(1).Cells(c.row, c.col));
    std::string file = dir / ("p" + std::to_string(++i) + ".xlsx");
    piece.SaveAs(file);
    std::string out = ZipPart(file, "xl/drawings/vmlDrawing1.vml");
    std::vector<std::string> looks;
    // Each shape's look is its visibility style up to the quote closing the style attribute, then
    // "|", then the text from after "<x:Anchor>" (10 characters) to the end of "</x:ClientData>"
    // (15 characters), so visibility must be the style's last property to match.
    for (size_t at = 0; (at = out.find("<v:shape ", at)) != std::string::npos; ++at) {
      size_t vis = out.find("visibility:", at);
      size_t anchor = out.find("<x:Anchor>", at) + 10;
      looks.push_back(out.substr(vis, out.find('"', vis) - vis) + "|" +
                      out.substr(anchor, out.find("</x:ClientData>", anchor) + 15 - anchor));
    }
    // The source's Button shape is not carried into the piece, leaving one shape per note.
    ASSERT_EQ(looks.size(), 2u) << out;
    EXPECT_EQ(looks[0], c.first);
    EXPECT_EQ(looks[1], c.second);
  }
}

// A cell with a note counts as used even without a value: the used range and
// the written dimension reach it, and a piece of the used range keeps it.
TEST(EngineComments, CellsWithNotesAreUsed) {
  TempDir dir;
  // The piece listing is of the used range pasted at A1, so notes move by the range's top-left: in
  // the last case the range starts at B1, sending D1 to C1 and E9 to D9.
  struct Case {
    const char* values;       // sheetData
    std::vector<const char*> notes;
    int r1, c1, r2, c2;       // the used range
    const char* used;         // as the dimension names it
    const char* piece_notes;  // what openpyxl reads of a piece of the used range
  } cases[] = {
      {"", {"A1", "A2", "A3", "A4", "A5"}, 1, 1, 5, 1, "A1:A5",
       "[Sheet1]\nA1|'n'|Ann\nA2|'n'|Ann\nA3|'n'|Ann\nA4|'n'|Ann\nA5|'n'|Ann\n"},
      {"", {"B2"}, 2, 2, 2, 2, "B2", "[Sheet1]\nA1|'n'|Ann\n"},
      {"<row r=\"3\"><c r=\"C3\"><v>1</v></c></row>", {"A1"}, 1, 1, 3, 3, "A1:C3", "[Sheet1]\nA1|'n'|Ann\n"},
      {"<row r=\"2\"><c r=\"B2\"><v>1</v></c></row>", {"E9", "D1"}, 1, 2, 9, 5, "B1:E9", "[Sheet1]\nC1|'n'|Ann\nD9|'n'|Ann\n"},
  };
  const bool oracle = HaveOpenpyxl();
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    std::string list;
    for (const char* ref : c.notes)
      list += std::string("<comment ref=\"") + ref + "\" authorId=\"0\"><text><t>n</t></text></comment>";
    auto parts = Package(Sheet(c.values));
    // The relationship has the id "c" and a target absolute from the package root; the notes must
    // still be found through it.
    parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"c\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships/comments\" Target=\"/xl/c.xml\"/></Relationships>"});
    parts.push_back({"xl/c.xml", "<comments xmlns=\"" + std::string(kNs) +
                                     "\"><authors><author>Ann</author></authors><commentList>" + list +
                                     "</commentList></comments>"});
    // i is raised first, so sources are s1.xlsx to s4.xlsx and each case's saved copy and piece
    // reuse that number.
    const std::string source = dir / ("s" + std::to_string(++i) + ".xlsx");
    MakeZip(source, parts);
    Application app = Application::Create();
    Workbook src = app.Workbooks().Open(source);
    CellRange range = src.Sheets(1).UsedRange();
    EXPECT_EQ((std::vector<int>{range.Row(), range.Column(), range.LastRow(), range.LastColumn()}),
              (std::vector<int>{c.r1, c.c1, c.r2, c.c2}));
    const std::string again = dir / ("again" + std::to_string(i) + ".xlsx");
    src.SaveAs(again);
    // A single-cell used range is named alone, "B2", not "B2:B2".
    EXPECT_NE(ZipPart(again, "xl/worksheets/sheet1.xml").find(std::string("<dimension ref=\"") + c.used + "\"/>"),
              std::string::npos);
    const std::string piece_file = dir / ("p" + std::to_string(i) + ".xlsx");
    Workbook piece = app.Workbooks().Add();
    range.Copy(piece.Sheets(1).Cells(1, 1));
    piece.SaveAs(piece_file);
    if (oracle) {
      EXPECT_EQ(NotesOf(piece_file, dir), c.piece_notes);
    }
  }
}

TEST(EngineComments, HostileNotesFailCleanly) {
  TempDir dir;
  auto parts = Package(Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
  parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"c\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships/comments\" Target=\"/xl/c.xml\"/></Relationships>"});
  // Both packages share the sheet and the relationship to /xl/c.xml and differ only in that part.
  auto dtd = parts;
  // The comment part declares an internal entity in a DOCTYPE and uses it in a note's text.
  dtd.push_back({"xl/c.xml",
                 "<!DOCTYPE comments [<!ENTITY a \"aaaa\">]><comments xmlns=\"" + std::string(kNs) +
                     "\"><commentList><comment ref=\"A1\"><text><t>&a;</t></text></comment></commentList></comments>"});
  MakeZip(dir / "dtd.xlsx", dtd);
  // Bad references and authors are left out or made plain; nothing else.
  auto odd = parts;
  // The first note names a column past the last one, the second an author id although no authors
  // are listed, the third a second note for A1 without an author id.
  odd.push_back({"xl/c.xml", "<comments xmlns=\"" + std::string(kNs) +
                                 "\"><commentList><comment ref=\"ZZZZ1\" authorId=\"0\"><text><t>x</t></text>"
                                 "</comment><comment ref=\"A1\" authorId=\"7\"><text><t>y</t></text></comment>"
                                 "<comment ref=\"A1\"><text><t>again</t></text></comment></commentList></comments>"});
  MakeZip(dir / "odd.xlsx", odd);
  Application app = Application::Create();
  // Open must throw Error naming the DTD; if it returns, the test fails.
  try {
    app.Workbooks().Open(dir / "dtd.xlsx");
    ADD_FAILURE() << "a DTD was accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("DTD"), std::string::npos) << e.what();
  }
  Workbook src = app.Workbooks().Open(dir / "odd.xlsx");
  Workbook piece = app.Workbooks().Add();
  src.Sheets(1).Range("A:A").Copy(piece.Sheets(1).Cells(1, 1));
  piece.SaveAs(dir / "p.xlsx");
  // Only "y" remains: the note with the bad reference is dropped, the missing author becomes one
  // empty author at id 0, and the later note on the same A1 is not written.
  EXPECT_NE(ZipPart(dir / "p.xlsx", "xl/comments1.xml")
                .find("<authors><author></author></authors><commentList><comment ref=\"A1\" authorId=\"0\">"
                      "<text><t>y</t></text></comment></commentList>"),
            std::string::npos);
}

}  // namespace
