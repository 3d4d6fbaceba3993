// OpenDocument spreadsheets read into the model: values shown as the
// document's data styles show them, repeated rows and cells kept as what the
// user sees, merges, sizes and hidden parts, and hostile packages refused.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine/comments.h"
#include "engine/model.h"
#include "engine/open.h"
#include "engine/ods/ods.h"
#include "engine/ods/ods_formula.h"
#include "ods_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// Data styles and cell styles for the display cases below.
const char kDataStyles[] =
    "<number:number-style style:name=\"Ngroup\"><number:number number:decimal-places=\"2\" "
    "number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>"
    "<number:number-style style:name=\"Nfree\"><number:number number:min-integer-digits=\"1\"/></number:number-style>"
    "<number:number-style style:name=\"Nsci\"><number:scientific-number number:decimal-places=\"2\" "
    "number:min-integer-digits=\"1\" number:min-exponent-digits=\"2\"/></number:number-style>"
    "<number:number-style style:name=\"Nfrac\"><number:fraction number:min-integer-digits=\"1\" "
    "number:min-numerator-digits=\"1\" number:min-denominator-digits=\"1\"/></number:number-style>"
    "<number:percentage-style style:name=\"Npct\"><number:number number:decimal-places=\"2\" "
    "number:min-integer-digits=\"1\"/><number:text>%</number:text></number:percentage-style>"
    "<number:currency-style style:name=\"NcurP0\"><number:currency-symbol>$</number:currency-symbol>"
    "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
    "</number:currency-style>"
    "<number:currency-style style:name=\"Ncur\"><style:text-properties fo:color=\"#ff0000\"/>"
    "<number:text>(</number:text><number:currency-symbol>$</number:currency-symbol>"
    "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
    "<number:text>)</number:text><style:map style:condition=\"value()&gt;=0\" style:apply-style-name=\"NcurP0\"/>"
    "</number:currency-style>"
    "<number:date-style style:name=\"Nmdy\"><number:month number:style=\"long\"/><number:text>/</number:text>"
    "<number:day number:style=\"long\"/><number:text>/</number:text><number:year number:style=\"long\"/>"
    "</number:date-style>"
    "<number:date-style style:name=\"Nlong\"><number:day-of-week number:style=\"long\"/><number:text>, </number:text>"
    "<number:month number:textual=\"true\" number:style=\"long\"/><number:text> </number:text><number:day/>"
    "<number:text>, </number:text><number:year number:style=\"long\"/></number:date-style>"
    "<number:time-style style:name=\"Nhms\"><number:hours number:style=\"long\"/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/><number:text>:</number:text><number:seconds number:style=\"long\"/>"
    "</number:time-style>"
    "<number:time-style style:name=\"Nelapsed\" number:truncate-on-overflow=\"false\"><number:hours/>"
    "<number:text>:</number:text><number:minutes number:style=\"long\"/></number:time-style>"
    "<number:time-style style:name=\"Nampm\"><number:hours/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/><number:text> </number:text><number:am-pm/></number:time-style>";

// Builds a table-cell style under `parent`; an empty data_style leaves the attribute out, so the
// number format comes from the parent, as cMoney takes Nonedec through Money.
std::string CellStyle(const std::string& name, const std::string& data_style, const std::string& parent = "Default") {
  return "<style:style style:name=\"" + name + "\" style:family=\"table-cell\" style:parent-style-name=\"" + parent +
         "\"" + (data_style.empty() ? "" : " style:data-style-name=\"" + data_style + "\"") + "/>";
}

TEST(OdsRead, CellsShowTheirValuesAsTheirDataStylesSay) {
  // Each `cell` is put between '<table:table-cell ' and '></table:table-cell>'; the string cases
  // end on '</text:p' so that closing '>' finishes their paragraph.
  struct Case {
    std::string cell;  // attributes and content of a table:table-cell
    std::string shown;
  } cases[] = {
      {"office:value-type=\"float\" office:value=\"1234.5\"", "1234.5"},
      {"table:style-name=\"cGroup\" office:value-type=\"float\" office:value=\"1234.5\"", "1,234.50"},
      {"table:style-name=\"cFree\" office:value-type=\"float\" office:value=\"3.25\"", "3.25"},
      {"table:style-name=\"cSci\" office:value-type=\"float\" office:value=\"12345\"", "1.23E+04"},
      {"table:style-name=\"cFrac\" office:value-type=\"float\" office:value=\"1.5\"", "1 1/2"},
      {"table:style-name=\"cPct\" office:value-type=\"percentage\" office:value=\"0.125\"", "12.50%"},
      {"office:value-type=\"percentage\" office:value=\"0.25\"", "25%"},
      {"table:style-name=\"cCur\" office:value-type=\"currency\" office:value=\"1234\"", "$1,234.00"},
      {"table:style-name=\"cCur\" office:value-type=\"currency\" office:value=\"-5\"", "($5.00)"},
      {"table:style-name=\"cMdy\" office:value-type=\"date\" office:date-value=\"2021-01-31\"", "01/31/2021"},
      {"table:style-name=\"cLong\" office:value-type=\"date\" office:date-value=\"2021-01-31\"",
       "Sunday, January 31, 2021"},
      {"office:value-type=\"date\" office:date-value=\"2021-01-31\"", "2021-01-31"},
      {"office:value-type=\"date\" office:date-value=\"2021-01-31T10:10:10\"", "2021-01-31 10:10:10"},
      {"table:style-name=\"cHms\" office:value-type=\"time\" office:time-value=\"PT10H10M10S\"", "10:10:10"},
      {"table:style-name=\"cElapsed\" office:value-type=\"time\" office:time-value=\"PT30H15M00S\"", "30:15"},
      {"table:style-name=\"cAmpm\" office:value-type=\"time\" office:time-value=\"PT14H05M00S\"", "2:05 PM"},
      {"table:style-name=\"cMoney\" office:value-type=\"float\" office:value=\"3\"", "3.0"},
      {"office:value-type=\"boolean\" office:boolean-value=\"true\"", "TRUE"},
      {"office:value-type=\"boolean\" office:boolean-value=\"false\"", "FALSE"},
      {"office:value-type=\"string\"><text:p>a<text:span>b<text:s text:c=\"3\"/>c</text:span><text:tab/>d"
       "<text:line-break/>e</text:p><text:p>f</text:p",
       "ab   c\td\ne\nf"},
      {"office:value-type=\"string\"><office:annotation><dc:creator>x</dc:creator><text:p>note</text:p>"
       "</office:annotation><text:p>shown</text:p",
       "shown"},
      {"office:value-type=\"string\"><draw:frame><draw:text-box><text:p>shape</text:p></draw:text-box></draw:frame>"
       "<text:p>text</text:p",
       "text"},
      {"office:value-type=\"string\" office:string-value=\"from the attribute\"><text:p>from the paragraph</text:p",
       "from the attribute"},
      {"office:value-type=\"string\" calcext:value-type=\"error\"><text:p>#DIV/0!</text:p", "#DIV/0!"},
      {"><text:p>no value type</text:p", "no value type"},
      // An element of the cell's name inside its text does not end the cell.
      {"office:value-type=\"string\"><text:p>a<table:covered-table-cell/>b</text:p", "ab"},
      {"office:value-type=\"string\"><text:p>before <office:annotation><text:p>note</text:p>"
       "</office:annotation>after</text:p",
       "before after"},
      {"office:value-type=\"float\" office:value=\"junk\"", ""},
      {"office:value-type=\"date\" office:date-value=\"2021-13-01\"", ""},
  };
  // One row per case: case i lands in row i + 1, column A.
  std::string rows;
  for (const Case& c : cases) {
    rows += "<table:table-row><table:table-cell " + c.cell + "></table:table-cell></table:table-row>";
  }
  // Each cN style points at its data style; kDataStyles lies among the automatic styles with them,
  // while Money and Nonedec live in styles.xml.
  const std::string automatic = std::string(kDataStyles) + CellStyle("cGroup", "Ngroup") + CellStyle("cFree", "Nfree") +
                                CellStyle("cSci", "Nsci") + CellStyle("cFrac", "Nfrac") + CellStyle("cPct", "Npct") +
                                CellStyle("cCur", "Ncur") + CellStyle("cMdy", "Nmdy") + CellStyle("cLong", "Nlong") +
                                CellStyle("cHms", "Nhms") + CellStyle("cElapsed", "Nelapsed") +
                                CellStyle("cAmpm", "Nampm") + CellStyle("cMoney", "", "Money");
  // A common style of styles.xml whose data style lies there too.
  const std::string common =
      "<number:number-style style:name=\"Nonedec\"><number:number number:decimal-places=\"1\" "
      "number:min-integer-digits=\"1\"/></number:number-style>" +
      CellStyle("Money", "Nonedec");
  TempDir dir;
  const std::string path = dir / "values.ods";
  // content.xml carries the automatic styles and the table; styles.xml the common style and its
  // data style.
  MakeZip(path, OdsPackage(OdsContent(automatic, OdsTable("Values", rows)), OdsStyles(common)));
  // Read through the Application API, as a user would, so Text() is the displayed form.
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Open(path);
  Worksheet ws = wb.Worksheets().at(0);
  EXPECT_EQ(ws.Name(), "Values");
  // Worked through: 1234.5 under Ngroup (two decimals, grouping) shows 1,234.50; currency 1234
  // meets Ncur's map value()>=0 and is shown by NcurP0, $1,234.00, while -5 fails it and keeps
  // Ncur's parentheses, ($5.00); PT30H15M00S under Nelapsed, not truncated on overflow, keeps its
  // 30 hours; 3 under cMoney shows 3.0 from Nonedec's one decimal; a junk value or a thirteenth
  // month shows nothing.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].cell);
    // The trace names the markup of the case that fails.
    EXPECT_EQ(ws.Cells(static_cast<int32_t>(i + 1), 1).Text(), cases[i].shown);
  }
}

// The rows a LibreOffice document ends its sheets with: empty rows repeated
// to the last row, empty cells repeated to the last column.
TEST(OdsRead, RepeatedRowsAndCellsAreWhatTheUserSees) {
  // cMdy styles the empty E5 cell; cHms is the default of column C.
  const std::string automatic = std::string(kDataStyles) + CellStyle("cMdy", "Nmdy") + CellStyle("cHms", "Nhms");
  // Columns: 2 + 1 + 16381 = 16384. Rows: 1 + 3 + 1 + 1048570 + 1 = 1048576, each filled with
  // empty cells to the last column. Row 1 holds A1 and the string in B1 and C1; rows 2 to 4 hold A
  // only; row 5 only E5, empty but styled cMdy.
  const std::string body =
      "<table:table-column table:number-columns-repeated=\"2\" table:default-cell-style-name=\"Default\"/>"
      "<table:table-column table:default-cell-style-name=\"cHms\"/>"
      "<table:table-column table:number-columns-repeated=\"16381\" table:default-cell-style-name=\"Default\"/>"
      "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"1\"/>"
      "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"2\"><text:p>x</text:p>"
      "</table:table-cell><table:table-cell table:number-columns-repeated=\"16381\"/></table:table-row>"
      // Three rows alike, each with the format of its third column only: not used beyond the values.
      "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell office:value-type=\"float\" "
      "office:value=\"2\"/><table:table-cell table:number-columns-repeated=\"16383\"/></table:table-row>"
      // An empty cell formatted unlike its column is in use.
      "<table:table-row><table:table-cell table:number-columns-repeated=\"4\"/>"
      "<table:table-cell table:style-name=\"cMdy\"/><table:table-cell table:number-columns-repeated=\"16379\"/>"
      "</table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell "
      "table:number-columns-repeated=\"16384\"/></table:table-row>"
      "<table:table-row><table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row>";
  TempDir dir;
  const std::string path = dir / "repeats.ods";
  MakeZip(path, OdsPackage(OdsContent(automatic, OdsTable("S", body))));
  // The model is read directly to count rows and cells, which the Application API does not show.
  std::unique_ptr<detail::Book> book = detail::ReadWorkbookFile(path);
  const detail::Sheet& sheet = *book->sheets.at(0);
  const detail::Rect used = detail::CellExtent(sheet);
  // Column E comes from the empty cMdy cell in row 5, not from any value.
  EXPECT_EQ(detail::RectName(used), "A1:E5");
  // The 1048571 empty rows after row 5 leave no rows behind.
  EXPECT_EQ(sheet.rows.size(), 5u);
  size_t cells = 0;
  for (const detail::Row& r : sheet.rows) cells += r.cells.size();
  // Row 1: A1, B1, C1; rows 2 to 4: A each; row 5: E5. The thousands of repeated empty cells add
  // none.
  EXPECT_EQ(cells, 3u + 3u + 1u);

  Application app = Application::Create();
  Worksheet ws = app.Workbooks().Open(path).Worksheets().at(0);
  // The string repeated over two columns stands in both B1 and C1.
  EXPECT_EQ(ws.Range("C1").Text(), "x");
  // Row 4 is the third copy of the repeated row.
  EXPECT_EQ(ws.Range("A4").Text(), "2");
  // A6 lies in the long empty run and shows nothing.
  EXPECT_EQ(ws.Range("A6").Text(), "");
}

TEST(OdsRead, MergesSizesAndHiddenPartsAreKept) {
  // co1: a 1in column; ro1: a 0.5in row of fixed height; ro2: a height left to optimal; taHidden:
  // a table not displayed.
  const std::string automatic =
      "<style:style style:name=\"co1\" style:family=\"table-column\"><style:table-column-properties "
      "style:column-width=\"1in\"/></style:style>"
      "<style:style style:name=\"ro1\" style:family=\"table-row\"><style:table-row-properties "
      "style:row-height=\"0.5in\" style:use-optimal-row-height=\"false\"/></style:style>"
      "<style:style style:name=\"ro2\" style:family=\"table-row\"><style:table-row-properties "
      "style:row-height=\"0.178in\" style:use-optimal-row-height=\"true\"/></style:style>"
      "<style:style style:name=\"taHidden\" style:family=\"table\"><style:table-properties table:display=\"false\"/>"
      "</style:style>";
  // Row 1: a 2 x 2 merge at A1 whose covered B1 still carries a string, then C1 = 3. Row 2:
  // hidden, ro2, A and B covered, C2 = 4. Then 1048573 empty rows and row 1048576 (2 + 1048573 +
  // 1), whose cell in column 16384 spans 5 x 9.
  const std::string first =
      "<table:table-column table:style-name=\"co1\"/>"
      "<table:table-column table:visibility=\"collapse\"/>"
      "<table:table-row table:style-name=\"ro1\"><table:table-cell table:number-columns-spanned=\"2\" "
      "table:number-rows-spanned=\"2\" office:value-type=\"string\"><text:p>merged</text:p></table:table-cell>"
      "<table:covered-table-cell office:value-type=\"string\"><text:p>covered</text:p></table:covered-table-cell>"
      "<table:table-cell office:value-type=\"float\" office:value=\"3\"/></table:table-row>"
      "<table:table-row table:style-name=\"ro2\" table:visibility=\"collapse\">"
      "<table:covered-table-cell table:number-columns-repeated=\"2\"/>"
      "<table:table-cell office:value-type=\"float\" office:value=\"4\"/></table:table-row>"
      // A merge reaching past the sheet's last cell is cut at it.
      "<table:table-row table:number-rows-repeated=\"1048573\"/>"
      "<table:table-row><table:table-cell table:number-columns-repeated=\"16383\"/>"
      "<table:table-cell table:number-columns-spanned=\"5\" table:number-rows-spanned=\"9\"/></table:table-row>";
  // Second uses the taHidden table style, so it must be read as a hidden sheet.
  const std::string tables = OdsTable("First", first) +
                             "<table:table table:name=\"Second\" table:style-name=\"taHidden\"><table:table-row>"
                             "<table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row>"
                             "</table:table>";
  TempDir dir;
  const std::string path = dir / "shape.ods";
  MakeZip(path, OdsPackage(OdsContent(automatic, tables)));
  std::unique_ptr<detail::Book> book = detail::ReadWorkbookFile(path);
  ASSERT_EQ(book->sheets.size(), 2u);
  const detail::Sheet& s = *book->sheets[0];
  EXPECT_EQ(s.name, "First");
  EXPECT_FALSE(s.hidden);
  EXPECT_EQ(book->sheets[1]->name, "Second");
  EXPECT_TRUE(book->sheets[1]->hidden);
  // Both merges are kept: A1:B2 and the one at the corner.
  ASSERT_EQ(s.merges.size(), 2u);
  EXPECT_EQ(detail::RectName(s.merges[0]), "A1:B2");
  // 5 columns and 9 rows from XFD1048576 are cut to that one cell, which RectName writes without a
  // colon.
  EXPECT_EQ(detail::RectName(s.merges[1]), "XFD1048576");
  ASSERT_GE(s.cols.size(), 2u);
  EXPECT_EQ(s.cols[0].min, 1);
  EXPECT_TRUE(s.cols[0].has_width);
  EXPECT_DOUBLE_EQ(s.cols[0].width, 13);  // 96 pixels: (96 - 5) / 7 characters
  EXPECT_FALSE(s.cols[0].hidden);
  EXPECT_EQ(s.cols[1].min, 2);
  // The collapsed column sets no width yet is kept, as hidden.
  EXPECT_TRUE(s.cols[1].hidden);
  // Only rows 1 and 2: the empty rows below and row 1048576, whose only content is a merge, bring
  // no row.
  ASSERT_EQ(s.rows.size(), 2u);
  // 0.5in is 36 points.
  EXPECT_DOUBLE_EQ(s.rows[0].height, 36);
  EXPECT_TRUE(s.rows[0].flags & detail::kRowCustomHeight);
  EXPECT_FALSE(s.rows[0].flags & detail::kRowHidden);
  // ro2 gives 0.178in but asks for optimal height, so the height is not flagged as set; the
  // collapse flags the row hidden.
  EXPECT_FALSE(s.rows[1].flags & detail::kRowCustomHeight);
  EXPECT_TRUE(s.rows[1].flags & detail::kRowHidden);
  // A covered cell keeps its value, as a cell under an xlsx merge does
  // (LibreOffice keeps and exports it too).
  ASSERT_EQ(s.rows[0].cells.size(), 3u);
  // The covered B1 sits between A1 and C1 with its own string.
  EXPECT_EQ(s.rows[0].cells[1].col, 2);
  EXPECT_EQ(book->strings.Text(s.rows[0].cells[1].index), "covered");
  EXPECT_EQ(s.rows[0].cells[2].col, 3);
}

// Cell styles become the formats of an xlsx piece, as an independent reader
// (openpyxl) sees them: fonts, fills, borders, alignment, inherited from
// common styles and the cell defaults.
TEST(OdsRead, CellStylesBecomeXlsxFormats) {
  // The formats are judged through openpyxl; without it the test is skipped, not failed.
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  // Worked through the border case: fo:border gives 0.74pt on every side, read as thin; the
  // bottom's 2.49pt becomes thick; left is none; so left/right/top/bottom read
  // None/thin/thin/thick. A rotation of 270 shows as 180, the xlsx value for 90 degrees below
  // horizontal; end alignment becomes right and middle becomes center.
  struct Case {
    std::string properties;  // children of the automatic style (parent "Base")
    std::string seen;        // what the oracle prints for the cell
  } cases[] = {
      {"", "Liberation Sans 10.0 bold=False italic=False u=None strike=None color=None fill=None "
           "border=None/None/None/None align=None/None wrap=None rot=0"},
      {"<style:text-properties fo:font-weight=\"bold\" fo:font-style=\"italic\" "
       "style:text-underline-style=\"solid\" style:text-line-through-style=\"solid\" fo:font-size=\"14pt\" "
       "fo:color=\"#ff0000\" style:font-name=\"DejaVu Serif\"/>",
       "DejaVu Serif 14.0 bold=True italic=True u=single strike=True color=FFFF0000 fill=None "
       "border=None/None/None/None align=None/None wrap=None rot=0"},
      {"<style:table-cell-properties fo:background-color=\"#FFFF00\" fo:border=\"0.74pt solid #000000\" "
       "fo:border-bottom=\"2.49pt solid #0000ff\" fo:border-left=\"none\"/>",
       "Liberation Sans 10.0 bold=False italic=False u=None strike=None color=None fill=FFFFFF00 "
       "border=None/thin/thin/thick align=None/None wrap=None rot=0"},
      {"<style:table-cell-properties fo:border=\"1.76pt double #000000\" fo:wrap-option=\"wrap\" "
       "style:vertical-align=\"middle\" style:rotation-angle=\"90\"/>"
       "<style:paragraph-properties fo:text-align=\"center\"/>",
       "Liberation Sans 10.0 bold=False italic=False u=None strike=None color=None fill=None "
       "border=double/double/double/double align=center/center wrap=True rot=90"},
      {"<style:paragraph-properties fo:text-align=\"end\"/><style:table-cell-properties "
       "style:rotation-angle=\"270\"/>",
       "Liberation Sans 10.0 bold=False italic=False u=None strike=None color=None fill=None "
       "border=None/None/None/None align=right/None wrap=None rot=180"},
      // The common style's bold is taken unless the style sets its own.
      {"<style:text-properties fo:font-weight=\"normal\"/>",
       "Liberation Sans 10.0 bold=False italic=False u=None strike=None color=None fill=None "
       "border=None/None/None/None align=None/None wrap=None rot=0"},
      // A font face named otherwise than its family, as LibreOffice writes
      // them ("Liberation Sans1"), and a double underline.
      {"<style:text-properties style:font-name=\"Serif1\" style:text-underline-style=\"solid\" "
       "style:text-underline-type=\"double\"/>",
       "DejaVu Serif 10.0 bold=False italic=False u=double strike=None color=None fill=None "
       "border=None/None/None/None align=None/None wrap=None rot=0"},
  };
  std::string automatic, rows;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Style cN belongs to case N; case 0 gets no style at all.
    const std::string name = "c" + std::to_string(i);
    // The first case has no style: the cell defaults and "Default" apply.
    if (i) {
      // Only case 5 has Base as parent, whose bold its own normal weight must override; the rest
      // inherit Default.
      automatic += "<style:style style:name=\"" + name + "\" style:family=\"table-cell\" style:parent-style-name=\"" +
                   (i == 5 ? "Base" : "Default") + "\">" + cases[i].properties + "</style:style>";
    }
    // Each case's cell is a float 1 in column A of row i + 1, the row the script reads back.
    rows += "<table:table-row><table:table-cell" + (i ? " table:style-name=\"" + name + "\"" : std::string()) +
            " office:value-type=\"float\" office:value=\"1\"/></table:table-row>";
  }
  // The default style gives every cell Liberation Sans 10pt; Default adds nothing; Base adds bold.
  const std::string common =
      "<style:default-style style:family=\"table-cell\"><style:text-properties style:font-name=\"Liberation Sans\" "
      "fo:font-size=\"10pt\"/></style:default-style>"
      "<style:style style:name=\"Default\" style:family=\"table-cell\"/>"
      "<style:style style:name=\"Base\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
      "<style:text-properties fo:font-weight=\"bold\"/></style:style>";
  TempDir dir;
  const std::string path = dir / "styled.ods";
  std::string content = OdsContent(automatic, OdsTable("S", rows));
  // Inserts the font-face declarations before the automatic styles by replacing zero characters;
  // the face Serif1 names the family DejaVu Serif, quoted with &apos;, which case 6 must show.
  content.replace(content.find("<office:automatic-styles>"), 0,
                  "<office:font-face-decls><style:font-face style:name=\"Serif1\" "
                  "svg:font-family=\"&apos;DejaVu Serif&apos;\" "
                  "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\"/></office:font-face-decls>");
  MakeZip(path, OdsPackage(content, OdsStyles(common)));
  Application app = Application::Create();
  // The xlsx written from the opened document is what openpyxl reads.
  app.Workbooks().Open(path).SaveAs(dir / "styled.xlsx");
  // One line per row: font name and size, bold, italic, underline, strike, colour only when it is
  // an rgb colour, fill only when solid, the four border styles, horizontal and vertical
  // alignment, wrap and rotation, in the layout of each `seen`.
  const std::string out = RunPython(
      "import openpyxl\nws = openpyxl.load_workbook('" + dir / "styled.xlsx" +
          "').active\n"
          "def rgb(c):\n  return c.rgb if c is not None and c.type == 'rgb' else None\n"
          "for r in range(1, " + std::to_string(std::size(cases) + 1) + "):\n"
          "  c = ws.cell(r, 1); f = c.font; b = c.border; a = c.alignment\n"
          "  fill = c.fill.fgColor.rgb if c.fill.fill_type == 'solid' else None\n"
          "  print(f.name, f.sz, 'bold=%s' % f.b, 'italic=%s' % f.i, 'u=%s' % f.u, 'strike=%s' % f.strike,\n"
          "        'color=%s' % rgb(f.color), 'fill=%s' % fill,\n"
          "        'border=%s/%s/%s/%s' % (b.left.style, b.right.style, b.top.style, b.bottom.style),\n"
          "        'align=%s/%s' % (a.horizontal, a.vertical), 'wrap=%s' % a.wrap_text, 'rot=%s' % a.textRotation)\n",
      dir);
  std::string expected;
  for (const Case& c : cases) expected += c.seen + "\n";
  // The printed lines must match every case in order, so one wrong format fails the whole
  // comparison.
  EXPECT_EQ(out, expected);
}

// Formats of whole columns and whole rows stay theirs; only cells formatted
// unlike their column are in use.
TEST(OdsRead, RowAndColumnFormatsDoNotMakeCellsUsed) {
  // fill: a yellow background; bold: bold text; both under Default.
  const std::string automatic =
      "<style:style style:name=\"fill\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
      "<style:table-cell-properties fo:background-color=\"#ffff00\"/></style:style>"
      "<style:style style:name=\"bold\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
      "<style:text-properties fo:font-weight=\"bold\"/></style:style>";
  // Column A carries fill, the other 16383 Default. Rows: 1 + 1 + 1 + 1048573 = 1048576. A1 is
  // empty in its filled column, B1 = 1; row 2 is bold from end to end; row 3 has bold A3 and C3
  // around a plain B3.
  const std::string body =
      "<table:table-column table:default-cell-style-name=\"fill\"/>"
      "<table:table-column table:number-columns-repeated=\"16383\" table:default-cell-style-name=\"Default\"/>"
      "<table:table-row><table:table-cell/><table:table-cell office:value-type=\"float\" office:value=\"1\"/>"
      "<table:table-cell table:number-columns-repeated=\"16382\"/></table:table-row>"
      // A whole row in bold.
      "<table:table-row><table:table-cell table:number-columns-repeated=\"16384\" table:style-name=\"bold\"/>"
      "</table:table-row>"
      // A bold empty cell in the filled column, and one in C3.
      "<table:table-row><table:table-cell table:style-name=\"bold\"/><table:table-cell/>"
      "<table:table-cell table:style-name=\"bold\"/><table:table-cell table:number-columns-repeated=\"16381\"/>"
      "</table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048573\"><table:table-cell/>"
      "<table:table-cell table:number-columns-repeated=\"16383\"/></table:table-row>";
  TempDir dir;
  const std::string path = dir / "wide.ods";
  MakeZip(path, OdsPackage(OdsContent(automatic, OdsTable("S", body))));
  std::unique_ptr<detail::Book> book = detail::ReadWorkbookFile(path);
  const detail::Sheet& s = *book->sheets.at(0);
  // A1 takes its column's format and is not in use; C3 is, being bold in a Default column; row 2's
  // bold adds no cells.
  EXPECT_EQ(detail::RectName(detail::CellExtent(s)), "A1:C3");
  ASSERT_FALSE(s.cols.empty());
  EXPECT_EQ(s.cols[0].min, 1);
  // Column A keeps fill as its style.
  EXPECT_NE(s.cols[0].style, 0u);
  const detail::Row* row2 = s.FindRow(2);
  ASSERT_NE(row2, nullptr);
  // A row bold to the last column becomes a row format with no cells, flagged as custom.
  EXPECT_TRUE(row2->cells.empty());
  EXPECT_NE(row2->style, 0u);
  EXPECT_TRUE(row2->flags & detail::kRowCustomFormat);
  // Row 3: A3 (bold in a filled column) and C3; B3 takes its column's format.
  const detail::Row* row3 = s.FindRow(3);
  ASSERT_NE(row3, nullptr);
  ASSERT_EQ(row3->cells.size(), 2u);
  EXPECT_EQ(row3->cells[0].col, 1);
  EXPECT_EQ(row3->cells[1].col, 3);
  // The run of 1048573 rows to the end adds no row.
  EXPECT_EQ(s.rows.size(), 3u);
}

// Hidden rows and rows of a set height below the last cell are the user's:
// kept, as an xlsx sheet keeps them; the run repeated to the sheet's end is not.
TEST(OdsRead, HiddenAndSizedRowsBelowTheCellsAreKept) {
  // tall: 30pt, not optimal, so a set height.
  const std::string automatic =
      "<style:style style:name=\"tall\" style:family=\"table-row\"><style:table-row-properties "
      "style:row-height=\"30pt\" style:use-optimal-row-height=\"false\"/></style:style>";
  // Row 1 holds the value; row 2 is hidden; row 3 tall; row 4 plain and empty; rows 5 to 1048576
  // (4 + 1048572) are tall but reach the sheet's end.
  const std::string rows =
      "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row>"
      "<table:table-row table:visibility=\"collapse\"><table:table-cell/></table:table-row>"
      "<table:table-row table:style-name=\"tall\"><table:table-cell/></table:table-row>"
      "<table:table-row><table:table-cell/></table:table-row>"
      "<table:table-row table:style-name=\"tall\" table:number-rows-repeated=\"1048572\"><table:table-cell/>"
      "</table:table-row>";
  TempDir dir;
  const std::string path = dir / "below.ods";
  MakeZip(path, OdsPackage(OdsContent(automatic, OdsTable("S", rows))));
  std::unique_ptr<detail::Book> book = detail::ReadWorkbookFile(path);
  const detail::Sheet& s = *book->sheets.at(0);
  // Rows 1 to 3 only: row 4 holds nothing of the user's, and the tall run reaching the end is
  // dropped as a whole.
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(s.rows[1].r, 2);
  EXPECT_TRUE(s.rows[1].flags & detail::kRowHidden);
  EXPECT_EQ(s.rows[2].r, 3);
  // 30pt is kept as 30.
  EXPECT_EQ(s.rows[2].height, 30);
  EXPECT_TRUE(s.rows[2].flags & detail::kRowCustomHeight);
}

// The sheet settings.xml names as shown last is the active one; settings
// that name no sheet, or cannot be read, leave the first.
TEST(OdsRead, TheActiveSheetComesFromTheSettings) {
  // Three empty sheets to choose from, at indices 0, 1 and 2.
  const std::string tables = OdsTable("One", "") + OdsTable("Two", "") + OdsTable("Three", "");
  // Wraps config items in the view settings' Views map, where ActiveTable is looked for.
  auto settings = [](const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-settings "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\"><office:settings>"
           "<config:config-item-set config:name=\"ooo:view-settings\"><config:config-item-map-indexed "
           "config:name=\"Views\"><config:config-item-map-entry>" + items +
           "</config:config-item-map-entry></config:config-item-map-indexed></config:config-item-set>"
           "</office:settings></office:document-settings>";
  };
  const std::string active = "<config:config-item config:name=\"ActiveTable\" config:type=\"string\">";
  struct Case {
    const char* name;
    std::string settings;
    // The zero-based index of the expected active sheet: Two is 1, Three is 2.
    uint32_t active;
  } cases[] = {
      {"second", settings(active + "Two</config:config-item>"), 1},
      {"after other items", settings("<config:config-item config:name=\"ViewId\" config:type=\"string\">view1"
                                     "</config:config-item>" + active + "Three</config:config-item>"), 2},
      {"no such sheet", settings(active + "Four</config:config-item>"), 0},
      {"not xml", "<office:document-settings", 0},
      {"none", "", 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = OdsPackage(OdsContent("", tables));
    // The 'none' case writes no settings.xml part at all.
    if (!c.settings.empty()) parts.emplace_back("settings.xml", c.settings);
    const std::string path = dir / (std::string(c.name) + ".ods");
    MakeZip(path, parts);
    // Read with ReadWorkbookFile, so a broken settings part must not refuse the workbook.
    EXPECT_EQ(detail::ReadWorkbookFile(path)->active_sheet, c.active);
  }
}

// Opens `path` expecting it to fail with `message` ('%' stands for the path).
void ExpectRefused(const std::string& path, std::string message) {
  // `message` must hold a '%': with none, find gives npos and replace throws std::out_of_range.
  // Only the first '%' is replaced.
  message.replace(message.find('%'), 1, path);
  Application app = Application::Create();
  // An exception other than Error is not caught here and goes up to gtest, which reports it as a
  // failure.
  try {
    app.Workbooks().Open(path);
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    // The whole message is compared, path included.
    EXPECT_EQ(e.what(), message);
  }
}

TEST(OdsOpen, BrokenOrHostilePackagesFailWithAMessage) {
  const std::string one_cell = OdsTable("S", "<table:table-row><table:table-cell/></table:table-row>");
  // A manifest marking content.xml as encrypted; content.xml itself holds bytes that are not XML,
  // so only the manifest can give the reason.
  const std::string encrypted_manifest =
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\">"
      "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\" manifest:checksum=\"x\"/>"
      "</manifest:file-entry></manifest:manifest>";
  struct Case {
    std::string file;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string message;
  } cases[] = {
      {"locked.ods", WithPart(OdsPackage("not xml: encrypted bytes"), "META-INF/manifest.xml", encrypted_manifest),
       "'%' is password-protected (encrypted), which this version cannot read"},
      {"nocontent.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}},
       "'%' is damaged: the part 'content.xml' is missing"},
      {"notables.ods", OdsPackage(OdsContent("", "")), "'%' is damaged: it holds no sheet"},
      {"dtd.ods",
       OdsPackage("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">]>" + OdsContent("", one_cell)),
       "'%' is damaged: the part 'content.xml' declares a DTD, which is refused"},
      {"badxml.ods", OdsPackage(OdsContent("", "<table:table>")),
       "'%' is damaged: the part 'content.xml' is not well-formed XML (mismatched tag, line 1)"},
      {"badstyles.ods", OdsPackage(OdsContent("", one_cell), "<office:document-styles>"),
       "'%' is damaged: the part 'styles.xml' is not well-formed XML (no element found, line 1)"},
      {"repeats.ods",
       OdsPackage(OdsContent("", OdsTable("S", "<table:table-row table:number-rows-repeated=\"999999999\">"
                                               "<table:table-cell table:number-columns-repeated=\"999999999\" "
                                               "office:value-type=\"float\" office:value=\"1\"/></table:table-row>"))),
       "'%' is too big to open: its sheets hold more than 64,000,000 cells in all"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each package is written to its own file and opened through the Application API.
    MakeZip(dir / c.file, c.parts);
    ExpectRefused(dir / c.file, c.message);
  }
}

TEST(OdsOpen, HostileShapesAreBoundedAndStillRead) {
  // 20000 nested spans around one word: the depth is bounded by the reader, yet the word still
  // reaches A1's text.
  std::string deep = "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>";
  for (int i = 0; i < 20000; ++i) deep += "<text:span>";
  deep += "deep";
  for (int i = 0; i < 20000; ++i) deep += "</text:span>";
  deep += "</text:p></table:table-cell></table:table-row>";
  // Four rows: the deep one, a billion claimed spaces, a row repeated a count past any 64-bit
  // integer with a negative column repeat, and one more after it.
  const std::string rows =
      deep +
      // Spaces claimed by the billion: the text is bounded.
      "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a<text:s text:c=\"999999999\"/>"
      "</text:p></table:table-cell></table:table-row>"
      // Repeats past the sheet's edge: clipped, never allocated.
      "<table:table-row table:number-rows-repeated=\"99999999999999999999\"><table:table-cell "
      "table:number-columns-repeated=\"-5\" office:value-type=\"float\" office:value=\"7\"/></table:table-row>"
      "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"8\"/></table:table-row>";
  // 4000000000 columns, far past the 16384 of a sheet.
  const std::string columns = "<table:table-column table:number-columns-repeated=\"4000000000\"/>";
  TempDir dir;
  const std::string path = dir / "hostile.ods";
  MakeZip(path, OdsPackage(OdsContent("", OdsTable("S", columns + rows))));
  std::unique_ptr<detail::Book> book = detail::ReadWorkbookFile(path);
  const detail::Sheet& s = *book->sheets.at(0);
  // The deep span's text is intact in A1.
  const detail::Cell* a1 = s.FindCell(1, 1);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(book->strings.Text(a1->index), "deep");
  const detail::Cell* a2 = s.FindCell(2, 1);
  ASSERT_NE(a2, nullptr);
  // The spaces are cut: A2's text stays within 1 MiB (1 << 20 bytes).
  EXPECT_LE(book->strings.Text(a2->index).size(), 1u << 20);
  // The row repeated past the last row fills rows 3..1048576 once each; the row after it is beyond the sheet.
  EXPECT_EQ(detail::RectName(detail::CellExtent(s)), "A1:A1048576");
  // The last row carries the repeated 7.
  EXPECT_EQ(s.FindCell(1048576, 1)->number, 7);
}

// Runs of spaces cost the file a few bytes each, whatever they claim: what
// they add up to over the document is bounded.
TEST(OdsOpen, RunsOfSpacesAreBoundedOverTheDocument) {
  // 100 rows each claiming a million spaces, 100,000,000 in all, more than the 64 MiB bound.
  std::string rows;
  for (int i = 0; i < 100; ++i)
    rows += "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>x<text:s text:c=\"1000000\"/>"
            "</text:p></table:table-cell></table:table-row>";
  TempDir dir;
  const std::string path = dir / "spaces.ods";
  MakeZip(path, OdsPackage(OdsContent("", OdsTable("S", rows))));
  std::unique_ptr<detail::Book> book = detail::ReadWorkbookFile(path);
  uint64_t bytes = 0;
  // Adds up the text of every shared string, the spaces and the 100 x's among them.
  for (size_t i = 0; i < book->strings.Size(); ++i) bytes += book->strings.Text(static_cast<uint32_t>(i)).size();
  // Over a million: runs are kept up to the bound, not dropped.
  EXPECT_GT(bytes, 1'000'000u);
  // At most 64 MiB (67,108,864 bytes) of spaces over the whole document, plus 100 bytes for the
  // 100 x's.
  EXPECT_LE(bytes, (64u << 20) + 100);
}

TEST(OdsSave, PiecesUnderAnOdsNameAreWrittenAsOpenDocumentNotXlsx) {
  TempDir dir;
  const std::string path = dir / "src.ods";
  MakeZip(path, OdsPackage(OdsContent("", OdsTable("S", "<table:table-row><table:table-cell "
                                                         "office:value-type=\"float\" office:value=\"1\"/>"
                                                         "</table:table-row>"))));
  Application app = Application::Create();
  // The source is open as wb and saved under each name in turn.
  Workbook wb = app.Workbooks().Open(path);
  // Packages, the template one included, are OpenDocument, never xlsx.
  for (std::string name : {"piece.ods", "piece.OTS"}) {
    SCOPED_TRACE(name);
    wb.SaveAs(dir / name);
    // IsOdsPackage confirms the written file is an OpenDocument package.
    EXPECT_TRUE(detail::IsOdsPackage(dir / name));
    // No [Content_Types].xml, the part every xlsx package holds; an empty result means no such
    // part.
    EXPECT_EQ(ZipPart(dir / name, "[Content_Types].xml"), "");
    // Each copy must open again with A1 = 1, and is closed before the next name.
    Workbook back = app.Workbooks().Open(dir / name);
    EXPECT_EQ(back.Worksheets().at(0).Range("A1").Text(), "1");
    back.Close();
  }
  // The flat form is one XML document.
  wb.SaveAs(dir / "piece.fods");
  // The first 4096 bytes are enough for IsFlatOds to recognise the flat form.
  EXPECT_TRUE(detail::IsFlatOds(ReadFile(dir / "piece.fods").substr(0, 4096)));
  EXPECT_EQ(app.Workbooks().Open(dir / "piece.fods").Worksheets().at(0).Range("A1").Text(), "1");
  // Under an xlsx name the cells go on as they came.
  wb.SaveAs(dir / "piece.xlsx");
  Workbook back = app.Workbooks().Open(dir / "piece.xlsx");
  // The value comes back from the xlsx as it does from the OpenDocument copies.
  EXPECT_EQ(back.Worksheets().at(0).Range("A1").Text(), "1");
}

}  // namespace

namespace {

TEST(OdsFormula, OpenFormulaBecomesA1Text) {
  using cleavora::engine::detail::ods::OpenFormulaToA1;
  // Worked through: ';' between arguments becomes ',', but not inside the string "a;[.b]"; [.A1]
  // loses its brackets and dot; [$Sheet2.A1] becomes Sheet2!A1, dropping the $; inline arrays swap
  // separators, {1;2|3;4} to {1,2;3,4}. A range over three sheets, a prefix other than of:, an
  // ORG.OPENOFFICE function, an unclosed string or reference, or 'of:' with no '=' give nothing.
  struct Case {
    std::string open_formula;
    std::optional<std::string> a1;  // nothing: the cached value stays
  } cases[] = {
      {"of:=SUM([.A1:.B2])", "SUM(A1:B2)"},
      {"of:=[.A1]+[.$B$2]*2", "A1+$B$2*2"},
      {"of:=IF([.A1]>0;\"a;[.b]\";[.C3])", "IF(A1>0,\"a;[.b]\",C3)"},
      {"of:=[$Sheet2.A1]", "Sheet2!A1"},
      {"of:=SUM(['my ''own'' sheet'.A1:.B2])", "SUM('my ''own'' sheet'!A1:B2)"},
      {"of:=SUM([Sheet2.A1:Sheet2.B2])", "SUM(Sheet2!A1:B2)"},
      {"of:=SUM({1;2|3;4})", "SUM({1,2;3,4})"},
      {"of:=SUM([.A:.B])", "SUM(A:B)"},
      {"of:=[.#REF!]", "#REF!"},
      {"=[.A1]", "A1"},
      {"of:=SUM([Sheet1.A1:Sheet3.A1])", std::nullopt},
      {"oooc:=SUM([.A1])", std::nullopt},
      {"msoxl:=SUM(A1)", std::nullopt},
      {"of:=ORG.OPENOFFICE.WEEKS([.A1];[.A2];0)", std::nullopt},
      {"of:=\"unterminated", std::nullopt},
      {"of:=[.A1", std::nullopt},
      {"of:SUM(1)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open_formula);
    // Each case's optional result must match exactly, nothing included.
    EXPECT_EQ(OpenFormulaToA1(c.open_formula), c.a1);
  }
}

// A formula is kept with its cached value in every cell it was written to.
TEST(OdsFormula, FormulaCellsKeepFormulaAndValue) {
  // Row 1 holds A1 = 1 and B1 = 2; a row repeated twice holds an of: formula adding them, cached
  // 3, and an oooc: formula, cached 1.
  const std::string rows =
      "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"1\"/>"
      "<table:table-cell office:value-type=\"float\" office:value=\"2\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:formula=\"of:=[.A1]+[.B1]\" "
      "office:value-type=\"float\" office:value=\"3\"/><table:table-cell "
      "table:formula=\"oooc:=[.A1]\" office:value-type=\"float\" office:value=\"1\"/></table:table-row>";
  TempDir dir;
  const std::string path = dir / "formulas.ods";
  MakeZip(path, OdsPackage(OdsContent("", OdsTable("S", rows))));
  std::unique_ptr<detail::Book> book = detail::ReadWorkbookFile(path);
  const detail::Sheet& s = *book->sheets.at(0);
  // Both copies of the repeated row carry the formula: rows 2 and 3.
  for (int32_t r : {2, 3}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(s.FormulaText(r, 1), "A1+B1");
    ASSERT_NE(s.FindCell(r, 1), nullptr);
    EXPECT_EQ(s.FindCell(r, 1)->number, 3);
    // oooc: is not converted: no formula, yet the cached 1 stays.
    EXPECT_EQ(s.FormulaText(r, 2), std::nullopt);
    EXPECT_EQ(s.FindCell(r, 2)->number, 1);
  }
}

}  // namespace

namespace {

// Annotations become notes of their cells, also on empty cells; their text
// is not the cell's.
TEST(OdsRead, AnnotationsBecomeNotes) {
  // A1: a visible annotation by Ann with two paragraphs, one holding a span, then the cell's own
  // text 'value'; C2: an annotation by Bob on a cell with no value, after two repeated empty
  // cells.
  const std::string rows =
      "<table:table-row><table:table-cell office:value-type=\"string\"><office:annotation "
      "office:display=\"true\"><dc:creator>Ann</dc:creator><dc:date>2024-01-01T00:00:00</dc:date>"
      "<text:p>first &amp; <text:span>line</text:span></text:p><text:p>second</text:p></office:annotation>"
      "<text:p>value</text:p></table:table-cell></table:table-row>"
      "<table:table-row><table:table-cell table:number-columns-repeated=\"2\"/><table:table-cell>"
      "<office:annotation><dc:creator>Bob</dc:creator><text:p>on an empty cell</text:p></office:annotation>"
      "</table:table-cell></table:table-row>";
  TempDir dir;
  const std::string path = dir / "notes.ods";
  MakeZip(path, OdsPackage(OdsContent("", OdsTable("S", rows))));
  std::unique_ptr<detail::Book> book = detail::ReadWorkbookFile(path);
  const detail::Sheet& s = *book->sheets.at(0);
  ASSERT_TRUE(s.comments);
  ASSERT_EQ(s.comments->notes.size(), 2u);
  const auto& a = s.comments->notes[0];
  EXPECT_EQ(a.row, 1);
  EXPECT_EQ(a.col, 1);
  EXPECT_TRUE(a.visible);
  // Paragraphs join with a line feed, the span's text flattens into its paragraph, and '&' is
  // escaped again in the stored XML.
  EXPECT_EQ(a.text_xml, "<t xml:space=\"preserve\">first &amp; line\nsecond</t>");
  // author is an index into the sheet's author list.
  EXPECT_EQ(s.comments->authors.at(a.author), "Ann");
  const auto& b = s.comments->notes[1];
  EXPECT_EQ(b.row, 2);
  // Column 3: the two repeated cells take A2 and B2.
  EXPECT_EQ(b.col, 3);
  // Bob's annotation has no office:display, so it is hidden.
  EXPECT_FALSE(b.visible);
  EXPECT_EQ(s.comments->authors.at(b.author), "Bob");
  // The note makes the empty C2 part of the extent.
  EXPECT_EQ(detail::RectName(detail::CellExtent(s)), "A1:C2");
  // A1's text is the paragraph after the annotation only.
  EXPECT_EQ(book->strings.Text(s.FindCell(1, 1)->index), "value");

  // The xlsx check needs openpyxl; without it the test ends after the model checks.
  if (!HaveOpenpyxl()) return;
  Application app = Application::Create();
  app.Workbooks().Open(path).SaveAs(dir / "notes.xlsx");
  // repr shows the line feed as \n; the author and both texts survive the xlsx round trip.
  EXPECT_EQ(RunPython("import openpyxl\nws = openpyxl.load_workbook('" + dir / "notes.xlsx" +
                          "').active\nprint(repr(ws['A1'].comment.text), ws['A1'].comment.author, "
                          "repr(ws['C2'].comment.text))\n",
                      dir),
            "'first & line\\nsecond' Ann 'on an empty cell'\n");
}

}  // namespace

namespace {

// A flat document: styles and content in one XML file.
TEST(OdsRead, FlatDocumentsAreReadLikePackages) {
  // A whole document in one office:document: the common style Default and number style N2 with two
  // decimals, the automatic style ce1 using N2, then the body, so A1's 1.5 shows as 1.50.
  const std::string flat =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document") + kOdsNamespaces +
      " office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
      "<office:styles><number:number-style style:name=\"N2\"><number:number number:decimal-places=\"2\" "
      "number:min-integer-digits=\"1\"/></number:number-style>"
      "<style:style style:name=\"Default\" style:family=\"table-cell\"/></office:styles>"
      "<office:automatic-styles><style:style style:name=\"ce1\" style:family=\"table-cell\" "
      "style:parent-style-name=\"Default\" style:data-style-name=\"N2\"/></office:automatic-styles>"
      "<office:body><office:spreadsheet>" +
      OdsTable("Flat", "<table:table-row><table:table-cell table:style-name=\"ce1\" office:value-type=\"float\" "
                       "office:value=\"1.5\"/><table:table-cell office:value-type=\"float\" office:value=\"2\"/>"
                       "</table:table-row>") +
      "</office:spreadsheet></office:body></office:document>";
  TempDir dir;
  struct Case {
    std::string file, bytes, refusal;  // refusal: "" when it opens
  } cases[] = {
      {"flat.fods", flat, ""},
      {"flat-named.xml", flat, ""},
      {"cut.fods", flat.substr(0, flat.find("<office:body>")),
       "'%' is damaged: it is not well-formed XML (no element found, line 2)"},
      {"text.fods", "a,b\n1,2\n", "'%' is not a workbook"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Written as a single file, not a zip.
    WriteFile(dir / c.file, c.bytes);
    // Refused cases stop here; the rest must open.
    if (!c.refusal.empty()) {
      ExpectRefused(dir / c.file, c.refusal);
      continue;
    }
    Application app = Application::Create();
    Worksheet ws = app.Workbooks().Open(dir / c.file).Worksheets().at(0);
    EXPECT_EQ(ws.Name(), "Flat");
    // 1.5 under ce1's N2, two decimals.
    EXPECT_EQ(ws.Range("A1").Text(), "1.50");
    EXPECT_EQ(ws.Range("B1").Text(), "2");
  }
}

}  // namespace

namespace {

// Spans with text styles become runs of rich text in an xlsx piece.
TEST(OdsRead, StyledSpansBecomeRichTextRuns) {
  // T1: bold; T2: red, italic, 12pt.
  const std::string automatic =
      "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\"/>"
      "</style:style>"
      "<style:style style:name=\"T2\" style:family=\"text\"><style:text-properties fo:color=\"#ff0000\" "
      "fo:font-style=\"italic\" fo:font-size=\"12pt\"/></style:style>";
  // A1: plain text, a T1 span holding an unstyled span, a space, then a T2 span with escaped
  // brackets. B1: a span naming a style that does not exist.
  const std::string rows =
      "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>plain <text:span "
      "text:style-name=\"T1\">bold <text:span>still</text:span></text:span> <text:span text:style-name=\"T2\">"
      "red &lt;i&gt;</text:span></text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p><text:span text:style-name=\"none\">no</text:span> "
      "runs</text:p></table:table-cell></table:table-row>";
  TempDir dir;
  const std::string path = dir / "rich.ods";
  MakeZip(path, OdsPackage(OdsContent(automatic, OdsTable("S", rows))));
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Open(path);
  // Text() gives the runs' text joined, with the brackets unescaped.
  EXPECT_EQ(wb.Worksheets().at(0).Range("A1").Text(), "plain bold still red <i>");
  EXPECT_EQ(wb.Worksheets().at(0).Range("B1").Text(), "no runs");
  wb.SaveAs(dir / "rich.xlsx");
  const std::string sst = ZipPart(dir / "rich.xlsx", "xl/sharedStrings.xml");
  // The unstyled inner span inherits T1's bold, so 'bold ' and 'still' form one bold run; the
  // space between the spans is a run of its own with no properties; T2 gives italic, colour and
  // size.
  EXPECT_NE(sst.find("<si><r><t xml:space=\"preserve\">plain </t></r>"
                     "<r><rPr><b/></rPr><t xml:space=\"preserve\">bold still</t></r>"
                     "<r><t xml:space=\"preserve\"> </t></r>"
                     "<r><rPr><i/><color rgb=\"FFFF0000\"/><sz val=\"12\"/></rPr>"
                     "<t xml:space=\"preserve\">red &lt;i&gt;</t></r></si>"),
            std::string::npos)
      << sst;
  // An unknown text style makes no run: the string is stored as plain text.
  EXPECT_NE(sst.find("<si><t>no runs</t></si>"), std::string::npos) << sst;
}

}  // namespace

namespace {

// Prefixes are the document's to choose, may be bound again further in, and
// a flood of them is bounded.
TEST(OdsRead, NamespacePrefixesAreResolvedInTheirScope) {
  // 5000 namespace declarations on one element; the reader must bound them and still go on.
  std::string flood;
  for (int i = 0; i < 5000; ++i) flood += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
  // o, t and x are bound to the office, table and text namespaces, the prefix 'table' to another
  // URI. A1 = 1; the table:table-cell is of no known namespace and takes no column, so the string
  // cell is B1; C1 binds q to office on itself, so 4; D1 binds q elsewhere, so its value
  // attributes are not office's.
  const std::string content =
      "<?xml version=\"1.0\"?><o:document-content xmlns:o=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:table=\"urn:x:not-the-table-namespace\" xmlns:x=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
      "<o:scripts" + flood + "/><o:body><o:spreadsheet><t:table t:name=\"Mine\"><t:table-row>"
      "<t:table-cell o:value-type=\"float\" o:value=\"1\"/>"
      // Not a cell of the table namespace: left out, and its attributes count for nothing.
      "<table:table-cell o:value-type=\"float\" o:value=\"2\"/>"
      "<t:table-cell o:value-type=\"string\"><x:p>text</x:p></t:table-cell>"
      // A prefix bound again on an inner element, for that element only.
      "<t:table-cell xmlns:q=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" q:value-type=\"float\" "
      "q:value=\"4\"/><t:table-cell q:value-type=\"float\" q:value=\"5\" "
      "xmlns:q=\"urn:x:other\"/></t:table-row></t:table></o:spreadsheet></o:body></o:document-content>";
  TempDir dir;
  const std::string path = dir / "prefixes.ods";
  MakeZip(path, OdsPackage(content));
  Application app = Application::Create();
  Worksheet ws = app.Workbooks().Open(path).Worksheets().at(0);
  // The sheet name comes from t:name.
  EXPECT_EQ(ws.Name(), "Mine");
  EXPECT_EQ(ws.Range("A1").Text(), "1");
  EXPECT_EQ(ws.Range("B1").Text(), "text");
  EXPECT_EQ(ws.Range("C1").Text(), "4");
  // q is office only on C1's own element; on D1 it names another URI, so D1 shows nothing.
  EXPECT_EQ(ws.Range("D1").Text(), "");
}

}  // namespace
