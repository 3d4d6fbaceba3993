// Pieces written as OpenDocument spreadsheets: read back by our own reader
// as they were (values, display, formulas, merges, sizes, styles), the
// package laid out as the format asks, and loaded by an independent reader
// (python3-odf).
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "engine/a1.h"
#include "engine/comments.h"
#include "engine/automation.h"
#include "engine/model.h"
#include "engine/ods/ods.h"
#include "engine/open.h"
#include "engine/save_file.h"
#include "ods_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// Data styles and cell styles of a hand-made source.
const char kSourceStyles[] =
    "<number:number-style style:name=\"N2\"><number:number number:decimal-places=\"2\" "
    "number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>"
    "<number:number-style style:name=\"N0\"><number:number number:decimal-places=\"0\" "
    "number:min-integer-digits=\"1\"/></number:number-style>"
    "<number:percentage-style style:name=\"Npct\"><number:number number:decimal-places=\"2\" "
    "number:min-integer-digits=\"1\"/><number:text>%</number:text></number:percentage-style>"
    "<number:date-style style:name=\"Nymd\"><number:year number:style=\"long\"/><number:text>-</number:text>"
    "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/>"
    "</number:date-style>"
    "<number:time-style style:name=\"Nhms\"><number:hours number:style=\"long\"/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/><number:text>:</number:text><number:seconds number:style=\"long\"/>"
    "</number:time-style>"
    "<number:currency-style style:name=\"Ncur\"><number:currency-symbol>$</number:currency-symbol>"
    "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
    "</number:currency-style>"
    "<number:text-style style:name=\"Ntext\"><number:text-content/></number:text-style>"
    "<style:style style:name=\"cN2\" style:family=\"table-cell\" style:data-style-name=\"N2\"/>"
    "<style:style style:name=\"cN0\" style:family=\"table-cell\" style:data-style-name=\"N0\"/>"
    "<style:style style:name=\"cPct\" style:family=\"table-cell\" style:data-style-name=\"Npct\"/>"
    "<style:style style:name=\"cDate\" style:family=\"table-cell\" style:data-style-name=\"Nymd\"/>"
    "<style:style style:name=\"cTime\" style:family=\"table-cell\" style:data-style-name=\"Nhms\"/>"
    "<style:style style:name=\"cCur\" style:family=\"table-cell\" style:data-style-name=\"Ncur\"/>"
    "<style:style style:name=\"cText\" style:family=\"table-cell\" style:data-style-name=\"Ntext\"/>"
    "<style:style style:name=\"cLook\" style:family=\"table-cell\"><style:table-cell-properties "
    "fo:background-color=\"#ffff00\" fo:border-bottom=\"2.5pt solid #ff0000\" fo:wrap-option=\"wrap\" "
    "style:vertical-align=\"top\"/><style:paragraph-properties fo:text-align=\"end\"/><style:text-properties "
    "fo:font-family=\"Liberation Serif\" fo:font-size=\"15pt\" fo:font-weight=\"bold\" fo:font-style=\"italic\" "
    "style:text-underline-style=\"solid\" fo:color=\"#0000ff\"/></style:style>"
    "<style:style style:name=\"co1\" style:family=\"table-column\"><style:table-column-properties "
    "style:column-width=\"1.5in\"/></style:style>"
    "<style:style style:name=\"ro1\" style:family=\"table-row\"><style:table-row-properties "
    "style:row-height=\"30pt\"/></style:style>";

std::string C(const std::string& attrs, const std::string& text = "") {
  return "<table:table-cell " + attrs + ">" + (text.empty() ? "" : "<text:p>" + text + "</text:p>") +
         "</table:table-cell>";
}

// Formulas of every shape a piece converts back: arrays, text holding
// separators, anchors, whole columns, other sheets, errors.
const std::string kFormulaRow =
    "<table:table-row>" +
    C("table:formula=\"of:=SUM({1;2|3;4})\" office:value-type=\"float\" office:value=\"10\"") +
    C("table:formula=\"of:=IF([.A1]&gt;0;&quot;a,b;c&quot;;[.$B$2])\" office:value-type=\"string\"", "a,b;c") +
    C("table:formula=\"of:=SUM(['First'.$A$1:.B$2])+COUNT([.A:.B])\" office:value-type=\"float\" office:value=\"3\"") +
    C("table:formula=\"of:=1/0\" office:value-type=\"float\" office:value=\"0\" calcext:value-type=\"error\"",
      "#DIV/0!") +
    C("table:formula=\"of:=['First'.A2]&amp;&quot;'x'&quot;\" office:value-type=\"string\"", "9876.5'x'") +
    "</table:table-row>";

// A source of every value type, data style, a merge, sizes, hidden parts,
// a formula, and cells far apart.
std::string HandMadeOds(const TempDir& dir) {
  const std::string rows =
      "<table:table-column table:style-name=\"co1\"/><table:table-column table:visibility=\"collapse\"/>"
      "<table:table-column table:number-columns-repeated=\"3\"/>"
      "<table:table-row table:style-name=\"ro1\">" +
      C("table:style-name=\"cN2\" office:value-type=\"float\" office:value=\"1234.567\"") +
      C("table:style-name=\"cN0\" office:value-type=\"float\" office:value=\"-2.5\"") +
      C("table:style-name=\"cPct\" office:value-type=\"percentage\" office:value=\"0.125\"") +
      C("table:style-name=\"cDate\" office:value-type=\"date\" office:date-value=\"2024-02-29\"") +
      C("table:style-name=\"cTime\" office:value-type=\"time\" office:time-value=\"PT13H05M09S\"") +
      "</table:table-row><table:table-row table:visibility=\"collapse\">" +
      C("table:style-name=\"cCur\" office:value-type=\"float\" office:value=\"9876.5\"") +
      C("table:style-name=\"cText\" office:value-type=\"string\"", "  two  spaces &amp; &lt;tags&gt;") +
      C("office:value-type=\"boolean\" office:boolean-value=\"true\"") +
      C("table:style-name=\"cLook\" office:value-type=\"string\"", "looks") +
      C("table:formula=\"of:=SUM([.A1:.B1])*2+IF([.A1]&gt;0;1;0)\" office:value-type=\"float\" office:value=\"2465.134\"") +
      "</table:table-row><table:table-row>" +
      C("table:number-columns-spanned=\"2\" table:number-rows-spanned=\"2\" office:value-type=\"string\"", "merged") +
      "<table:covered-table-cell/>" + C("office:value-type=\"string\"", "x") +
      "</table:table-row><table:table-row><table:covered-table-cell table:number-columns-repeated=\"2\"/>"
      "</table:table-row><table:table-row table:number-rows-repeated=\"5000\"><table:table-cell/></table:table-row>"
      "<table:table-row><table:table-cell table:number-columns-repeated=\"300\"/>" +
      C("office:value-type=\"string\"", "far") + "</table:table-row>";
  const std::string path = dir / "hand.ods";
  MakeZip(path, OdsPackage(OdsContent(kSourceStyles, OdsTable("First", rows) + OdsTable("Second one", "<table:table-row>" +
                                                                  C("table:formula=\"of:=['First'.A1]+1\" office:value-type=\"float\" office:value=\"1235.567\"") +
                                                                  "</table:table-row>" + kFormulaRow))));
  return path;
}

const detail::ColumnInfo* ColumnOf(const detail::Sheet& s, int32_t c) {
  for (const detail::ColumnInfo& ci : s.cols)
    if (ci.min <= c && c <= ci.max) return &ci;
  return nullptr;
}

// Everything a piece must keep of its source, compared sheet by sheet.
void ExpectSameBook(const detail::Book& a, const detail::Book& b) {
  // Chartsheets hold no cells and have no place in an OpenDocument piece.
  std::vector<const detail::Sheet*> worksheets;
  for (const auto& s : a.sheets)
    if (!s->is_chart) worksheets.push_back(s.get());
  ASSERT_EQ(worksheets.size(), b.sheets.size());
  EXPECT_EQ(a.styles->date1904, b.styles->date1904);
  for (size_t i = 0; i < worksheets.size(); ++i) {
    const detail::Sheet& sa = *worksheets[i];
    const detail::Sheet& sb = *b.sheets[i];
    SCOPED_TRACE(sa.name);
    EXPECT_EQ(sa.name, sb.name);
    EXPECT_EQ(sa.hidden, sb.hidden);
    for (const detail::Row& row : sa.rows) {
      const detail::Row* rb = sb.FindRow(row.r);
      if (row.flags & (detail::kRowHidden | detail::kRowCustomHeight)) {
        ASSERT_NE(rb, nullptr) << "row " << row.r;
        EXPECT_EQ(row.flags & detail::kRowHidden, rb->flags & detail::kRowHidden) << "row " << row.r;
        if (row.flags & detail::kRowCustomHeight) {
          EXPECT_NEAR(row.height, rb->height, 0.01) << "row " << row.r;
        }
      }
      for (const detail::Cell& ca : row.cells) {
        if (ca.type == detail::CellType::Blank) continue;
        SCOPED_TRACE(ColumnLetters(ca.col) + std::to_string(row.r));
        const detail::Cell* cb = sb.FindCell(row.r, ca.col);
        ASSERT_NE(cb, nullptr);
        EXPECT_EQ(ca.type, cb->type);
        if (ca.type == detail::CellType::Number) {
          EXPECT_NEAR(ca.number, cb->number, 1e-9 * (1 + std::fabs(ca.number)));
        }
        EXPECT_EQ(detail::CellText(a, ca), detail::CellText(b, *cb));
        EXPECT_EQ(sa.FormulaText(row.r, ca.col), sb.FormulaText(row.r, ca.col));
      }
    }
    EXPECT_EQ(detail::CellExtent(sa).r2, detail::CellExtent(sb).r2);
    std::vector<detail::Rect> ma = sa.merges, mb = sb.merges;
    auto key = [](const detail::Rect& r) { return std::tuple(r.r1, r.c1, r.r2, r.c2); };
    auto less = [&](const detail::Rect& x, const detail::Rect& y) { return key(x) < key(y); };
    std::sort(ma.begin(), ma.end(), less);
    std::sort(mb.begin(), mb.end(), less);
    ASSERT_EQ(ma.size(), mb.size());
    for (size_t k = 0; k < ma.size(); ++k) EXPECT_EQ(key(ma[k]), key(mb[k]));
    for (const detail::ColumnInfo& ci : sa.cols) {
      if (!ci.has_width && !ci.hidden) continue;
      for (int32_t c = ci.min; c <= std::min(ci.max, 30); ++c) {
        const detail::ColumnInfo* cb = ColumnOf(sb, c);
        ASSERT_NE(cb, nullptr) << "column " << c;
        EXPECT_EQ(ci.hidden, cb->hidden) << "column " << c;
        if (ci.has_width && !ci.hidden) {
          EXPECT_NEAR(ci.width, cb->width, 0.02) << "column " << c;
        }
      }
    }
  }
}

TEST(OdsWrite, PiecesReadBackAsTheirSourceWas) {
  TempDir dir;
  const std::string sources[] = {Fixture("styled.xlsx"), Fixture("formulas.xlsx"), Fixture("date1904.xlsx"),
                                 Fixture("sheets.xlsx"), HandMadeOds(dir)};
  Application app = Application::Create();
  int n = 0;
  for (const std::string& src : sources) {
    for (const char* ext : {".ods", ".fods"}) {
      SCOPED_TRACE(src + " as " + ext);
      const std::string piece = dir / ("piece" + std::to_string(++n) + ext);
      Workbook wb = app.Workbooks().Open(src);
      wb.SaveAs(piece);
      wb.Close();
      std::unique_ptr<detail::Book> a = detail::ReadWorkbookFile(src);
      std::unique_ptr<detail::Book> b = detail::ReadWorkbookFile(piece);
      ExpectSameBook(*a, *b);
      EXPECT_EQ(detail::TemporaryFilesInFlight(), 0);
    }
  }
}

// The package as the format asks: mimetype first and stored, then the
// manifest; empty runs written once with a repeat count.
TEST(OdsWrite, PackageLayoutAndRepeatedRuns) {
  TempDir dir;
  Application app = Application::Create();
  struct Case {
    std::string name, mime;
  } cases[] = {{"piece.ods", "application/vnd.oasis.opendocument.spreadsheet"},
               {"piece.ots", "application/vnd.oasis.opendocument.spreadsheet-template"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workbook wb = app.Workbooks().Open(HandMadeOds(dir));
    wb.SaveAs(dir / c.name);
    int err = 0;
    zip_t* za = zip_open((dir / c.name).c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, 0, 0, &st), 0);
    EXPECT_STREQ(st.name, "mimetype");
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    zip_close(za);
    EXPECT_EQ(ZipPart(dir / c.name, "mimetype"), c.mime);
    EXPECT_NE(ZipPart(dir / c.name, "META-INF/manifest.xml").find(c.mime), std::string::npos);
    const std::string content = ZipPart(dir / c.name, "content.xml");
    // 5000 empty rows and 300 empty cells: one element each.
    EXPECT_NE(content.find("table:number-rows-repeated=\"5000\""), std::string::npos);
    EXPECT_NE(content.find("table:number-columns-repeated=\"300\""), std::string::npos);
    EXPECT_LT(content.size(), 20000u);
    wb.Close();
  }
}

// A cell's text as paragraphs: marks escaped, control characters XML cannot
// carry left out, tabs and runs of spaces as their elements.
TEST(OdsWrite, CellTextBecomesParagraphs) {
  TempDir dir;
  Application app = Application::Create();
  const struct {
    std::string value, paragraphs;
  } cases[] = {
      {"a\x01" "b & c\x1f<d>\"", "<text:p>ab &amp; c&lt;d&gt;&quot;</text:p>"},
      {"\x02\x03", "<text:p></text:p>"},
      {"x\ty  z\x07 ", "<text:p>x<text:tab/>y<text:s text:c=\"2\"/>z<text:s/></text:p>"},
      {"one\r\ntw\x0bo", "<text:p>one</text:p><text:p>two</text:p>"},
      // Plain text goes as it is; each thing that is not plain is written as above.
      {"plain text 1-2 it's caf\xC3\xA9", "<text:p>plain text 1-2 it's caf\xC3\xA9</text:p>"},
      {"x & y", "<text:p>x &amp; y</text:p>"},
      {"a<b>c", "<text:p>a&lt;b&gt;c</text:p>"},
      {"say \"hi\"", "<text:p>say &quot;hi&quot;</text:p>"},
      {" lead", "<text:p><text:s/>lead</text:p>"},
      {"trail ", "<text:p>trail<text:s/></text:p>"},
      {"two  spaces", "<text:p>two<text:s text:c=\"2\"/>spaces</text:p>"},
  };
  Workbook wb = app.Workbooks().Add();
  for (size_t i = 0; i < std::size(cases); ++i) wb.Sheets(1).Cells(static_cast<int>(i) + 1, 1).Value(cases[i].value);
  wb.SaveAs(dir / "piece.ods");
  const std::string content = ZipPart(dir / "piece.ods", "content.xml");
  for (const auto& c : cases)
    EXPECT_NE(content.find("office:value-type=\"string\">" + c.paragraphs + "</table:table-cell>"), std::string::npos)
        << c.paragraphs << "\n" << content;
  wb.Close();
}

// Dates and times keep their value to the microsecond, fractions without
// trailing zeros, through a source and its piece.
TEST(OdsWrite, DateAndTimeValuesKeepTheirDigits) {
  TempDir dir;
  Application app = Application::Create();
  const struct {
    std::string attr, value;
  } cases[] = {
      {"date", "2024-02-29"},
      {"date", "2022-09-29T00:04:00"},
      {"date", "1899-12-30T23:59:59.5"},
      {"date", "1900-03-01T07:08:09.000123"},
      {"date", "2099-12-31T12:00:05.25"},
      {"time", "PT13H05M09S"},
      {"time", "PT49H00M00.75S"},
  };
  std::string row = "<table:table-row>";
  for (const auto& c : cases)
    row += C("table:style-name=\"" + std::string(c.attr == "date" ? "cDate" : "cTime") + "\" office:value-type=\"" +
             c.attr + "\" office:" + c.attr + "-value=\"" + c.value + "\"");
  row += "</table:table-row>";
  const std::string src = dir / "dates.ods";
  MakeZip(src, OdsPackage(OdsContent(kSourceStyles, OdsTable("Dates", row))));
  Workbook wb = app.Workbooks().Open(src);
  wb.SaveAs(dir / "piece.ods");
  wb.Close();
  const std::string content = ZipPart(dir / "piece.ods", "content.xml");
  for (const auto& c : cases)
    EXPECT_NE(content.find("office:value-type=\"" + c.attr + "\" office:" + c.attr + "-value=\"" + c.value + "\""),
              std::string::npos)
        << c.value << "\n" << content;
}

// Number format codes become data styles that show the same text; codes
// without a data style show as standard numbers, never failing the save.
TEST(OdsWrite, FormatCodesShowTheSameTextAfterTheRoundTrip) {
  struct Case {
    const char* code;
    double value;
    const char* shown;  // after reading the piece back
  } cases[] = {
      {"General", 1234.5, "1234.5"},
      {"0", 1234.5, "1235"},
      {"0.00", 3.14159, "3.14"},
      {"#,##0", 1234567, "1,234,567"},
      {"#,##0.00", 1234.5, "1,234.50"},
      {"0%", 0.256, "26%"},
      {"0.00%", 0.256, "25.60%"},
      {"yyyy-mm-dd", 45351, "2024-02-29"},
      {"d/m/yy", 45351, "29/2/24"},
      {"mmm d, yyyy", 45351, "Feb 29, 2024"},
      {"h:mm:ss", 0.5451388888888889, "13:05:00"},
      {"hh:mm:ss.00", 0.42372824074074076, "10:10:10.12"},
      {"yyyy-mm-dd hh:mm:ss.0", 45351.25000115741, "2024-02-29 06:00:00.1"},
      {"hh:mm AM/PM", 0.75, "06:00 PM"},
      {"[h]:mm", 1.5, "36:00"},
      {"yyyy-mm-dd hh:mm", 45351.5, "2024-02-29 12:00"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"\"$\"#,##0.00", 1234.5, "$1,234.50"},
      {"[$\xE2\x82\xAC-407] #,##0.00", 1234.5, "\xE2\x82\xAC 1,234.50"},
      {"[Red]0.0", 2.25, "2.3"},
      {"# ?/?", 0.5, " 1/2"},
      {"# ?/?", 1.5, "1 1/2"},
      {"0 ??/??", 2.75, "2  3/4 "},
      {"?/4", 0.5, "2/4"},
      {"[Red]#,##0.00;[Blue]-#,##0.00", -2.5, "-2.50"},
      {"0_ ", 6552, "6552 "},
      {"General_)", 6552.25, "6552.25 "},
      {"\"n=\"General", 3, "n=3"},
      {"#,##0;[Red]-#,##0", -1234, "-1,234"},
      {"0.00;(0.00)", -1.5, "(1.50)"},
      {"0.00;(0.00);\"zero\"", 0, "zero"},
      {"0.00;(0.00);\"zero\"", 2, "2.00"},
      {"0%;-0%;\"-\";@", -0.5, "-50%"},
  };
  TempDir dir;
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    detail::Book book;
    book.styles = detail::DefaultStylesheet();
    auto [styles, index] = detail::AddNumberFormatStyle(book.styles, c.code);
    book.styles = styles;
    auto sheet = std::make_unique<detail::Sheet>();
    sheet->name = "S";
    detail::Cell& cell = sheet->GetCell(1, 1);
    cell.type = detail::CellType::Number;
    cell.number = c.value;
    cell.style = index;
    book.sheets.push_back(std::move(sheet));
    const std::string piece = dir / "codes.ods";
    detail::WriteOds(book, piece, "ods");
    std::unique_ptr<detail::Book> back = detail::ReadWorkbookFile(piece);
    const detail::Cell* b = back->sheets.at(0)->FindCell(1, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_NEAR(b->number, c.value, 1e-9);
    EXPECT_EQ(detail::CellText(*back, *b), c.shown);
  }
}

// python3-odf, a reader of its own, loads the pieces and finds the value
// types and values the cells hold.
// Notes travel with their cells into .ods pieces as annotations: python3-odf
// finds them with their authors and text, and the engine reads them back.
TEST(OdsWrite, NotesBecomeAnnotations) {
  TempDir dir;
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(Fixture("comments.xlsx"));
  Workbook piece = app.Workbooks().Add();
  // B2:G9 of the first sheet: notes on valued cells, on an empty one (G9), and none in column A.
  src.Sheets(1).Range("B2:G9").Copy(piece.Sheets(1).Range("A1"));
  piece.SaveAs(dir / "notes.ods");
  piece.Close();
  std::unique_ptr<detail::Book> back = detail::ReadWorkbookFile(dir / "notes.ods");
  const detail::Sheet& s = *back->sheets.at(0);
  ASSERT_TRUE(s.comments);
  std::string seen;
  for (const auto& n : s.comments->notes)
    seen += detail::CellName(n.row, n.col) + " " + s.comments->authors.at(n.author) + ": " + n.text_xml + "\n";
  EXPECT_EQ(seen,
            "A1 Ann: <t xml:space=\"preserve\">first note</t>\n"
            "C1 Bob: <t xml:space=\"preserve\">two\nlines &amp; &lt;marks&gt;</t>\n"
            "D4 Cid: <t xml:space=\"preserve\">by Cid</t>\n"
            "B6 Bob: <t xml:space=\"preserve\">  spaced  </t>\n"
            "F8 Ann: <t xml:space=\"preserve\">on an empty cell</t>\n");
  EXPECT_EQ(back->strings.Text(s.FindCell(1, 1)->index), "r2c2");

  if (!HaveOdfpy()) return;
  const std::string out = RunPython(R"PY(
from odf.opendocument import load
from odf.office import Annotation
from odf.namespaces import TEXTNS
def text(node):
    out = ''
    for n in node.childNodes:
        if n.nodeType == n.TEXT_NODE:
            out += n.data
        elif n.qname == (TEXTNS, 's'):
            out += ' ' * int(n.getAttrNS(TEXTNS, 'c') or 1)
        else:
            out += text(n)
    return out
doc = load(')PY" + dir / "notes.ods" + R"PY(')
for a in doc.spreadsheet.getElementsByType(Annotation):
    creator = [str(c) for c in a.childNodes if c.qname[1] == 'creator']
    paragraphs = [text(p) for p in a.childNodes if p.qname == (TEXTNS, 'p')]
    print(repr(creator[0] if creator else None), repr('\n'.join(paragraphs)))
)PY", dir);
  EXPECT_EQ(out,
            "'Ann' 'first note'\n'Bob' 'two\\nlines & <marks>'\n'Cid' 'by Cid'\n'Bob' '  spaced  '\n"
            "'Ann' 'on an empty cell'\n");
}

// Colours given by the theme with a tint, or by the palette, come out as
// the colours they show.
TEST(OdsWrite, ThemeTintsAndPaletteColoursAreMapped) {
  const std::string theme =
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
      "<a:clrScheme name=\"t\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
      "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1><a:dk2><a:srgbClr val=\"44546A\"/></a:dk2>"
      "<a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2><a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1>"
      "</a:clrScheme></a:themeElements></a:theme>";
  const std::string styles =
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<fonts count=\"3\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
      "<font><sz val=\"11\"/><color theme=\"0\" tint=\"-0.5\"/><name val=\"Calibri\"/></font>"
      "<font><sz val=\"11\"/><color indexed=\"10\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"4\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
      "patternType=\"gray125\"/></fill><fill><patternFill patternType=\"solid\"><fgColor indexed=\"22\"/>"
      "</patternFill></fill><fill><patternFill patternType=\"solid\"><fgColor theme=\"4\"/></patternFill></fill>"
      "</fills><borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
      "<cellXfs count=\"5\"><xf/><xf fontId=\"1\"/><xf fontId=\"2\"/><xf fillId=\"2\"/><xf fillId=\"3\"/>"
      "</cellXfs></styleSheet>";
  detail::Book book;
  book.styles = detail::MakeStylesheet(styles, theme, false);
  auto sheet = std::make_unique<detail::Sheet>();
  sheet->name = "S";
  for (int32_t c = 1; c <= 4; ++c) {
    detail::Cell& cell = sheet->GetCell(1, c);
    cell.type = detail::CellType::Number;
    cell.number = c;
    cell.style = static_cast<uint32_t>(c);
  }
  book.sheets.push_back(std::move(sheet));
  TempDir dir;
  const std::string piece = dir / "colours.ods";
  detail::WriteOds(book, piece, "ods");
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  Application app = Application::Create();
  app.Workbooks().Open(piece).SaveAs(dir / "colours.xlsx");
  EXPECT_EQ(RunPython("import openpyxl\nws = openpyxl.load_workbook('" + dir / "colours.xlsx" +
                          "').active\nprint(ws['A1'].font.color.rgb, ws['B1'].font.color.rgb, "
                          "ws['C1'].fill.fgColor.rgb, ws['D1'].fill.fgColor.rgb)\n",
                      dir),
            // White darkened by half, palette red, palette silver, accent 1.
            "FF808080 FFFF0000 FFC0C0C0 FF4472C4\n");
}

// Cells under a merged area keep their values in the piece, as covered
// cells: the first row's and the rows below its first.
TEST(OdsWrite, CoveredCellsKeepTheirValues) {
  detail::Book book;
  book.styles = detail::DefaultStylesheet();
  auto sheet = std::make_unique<detail::Sheet>();
  sheet->name = "S";
  auto put = [&](int32_t r, int32_t c, const char* text) {
    detail::Cell& cell = sheet->GetCell(r, c);
    cell.type = detail::CellType::String;
    cell.index = book.strings.Add(text);
  };
  put(1, 1, "top");
  put(1, 3, "right of it");
  put(2, 2, "below");
  put(2, 4, "outside");
  sheet->merges.push_back(detail::Rect{1, 1, 2, 3});
  book.sheets.push_back(std::move(sheet));
  TempDir dir;
  const std::string piece = dir / "covered.ods";
  detail::WriteOds(book, piece, "ods");
  std::unique_ptr<detail::Book> back = detail::ReadWorkbookFile(piece);
  const detail::Sheet& s = *back->sheets.at(0);
  std::string seen;
  for (const detail::Row& row : s.rows)
    for (const detail::Cell& c : row.cells)
      seen += detail::CellName(row.r, c.col) + "=" + std::string(back->strings.Text(c.index)) + " ";
  EXPECT_EQ(seen, "A1=top C1=right of it B2=below D2=outside ");
  ASSERT_EQ(s.merges.size(), 1u);
  EXPECT_EQ(detail::RectName(s.merges[0]), "A1:C2");
}

// Rich text keeps its runs in .ods pieces: spans of text styles, which the
// engine reads back as runs and python3-odf finds with their properties.
TEST(OdsWrite, RichTextKeepsItsRuns) {
  TempDir dir;
  Application app = Application::Create();
  app.Workbooks().Open(Fixture("rich.xlsx")).SaveAs(dir / "rich.ods");
  std::unique_ptr<detail::Book> back = detail::ReadWorkbookFile(dir / "rich.ods");
  std::string runs;
  for (const detail::Row& row : back->sheets.at(0)->rows)
    for (const detail::Cell& c : row.cells)
      if (c.type == detail::CellType::String && back->strings.Text(c.index) == "Bold red")
        runs = std::string(back->strings.Rich(c.index));
  EXPECT_NE(runs.find("<b/>"), std::string::npos) << runs;
  EXPECT_NE(runs.find("FFFF0000"), std::string::npos) << runs;
  EXPECT_NE(runs.find(">Bold</t></r>"), std::string::npos) << runs;
  EXPECT_NE(runs.find("> red</t></r>"), std::string::npos) << runs;

  if (!HaveOdfpy()) return;
  const std::string out = RunPython(R"PY(
from odf.opendocument import load
from odf.text import Span
from odf.namespaces import STYLENS, TEXTNS, FONS
doc = load(')PY" + dir / "rich.ods" + R"PY(')
props = {}
for s in doc.automaticstyles.childNodes:
    if s.getAttrNS(STYLENS, 'family') == 'text':
        for p in s.childNodes:
            props[s.getAttrNS(STYLENS, 'name')] = (p.getAttrNS(FONS, 'font-weight'), p.getAttrNS(FONS, 'color'))
for span in doc.spreadsheet.getElementsByType(Span):
    print(repr(str(span)), props.get(span.getAttrNS(TEXTNS, 'style-name')))
)PY", dir);
  EXPECT_EQ(out, "'Bold' ('bold', '#ff0000')\n");
}

TEST(OdsWrite, AnIndependentReaderLoadsThePieces) {
  if (!HaveOdfpy()) GTEST_SKIP() << "python3-odf is not installed";
  TempDir dir;
  Application app = Application::Create();
  Workbook hand = app.Workbooks().Open(HandMadeOds(dir));
  hand.SaveAs(dir / "hand_piece.ods");
  Workbook styled = app.Workbooks().Open(Fixture("styled.xlsx"));
  styled.SaveAs(dir / "styled_piece.ods");
  const std::string script = R"PY(
from odf.opendocument import load
from odf.table import Table, TableRow, TableCell
from odf.namespaces import OFFICENS, TABLENS, TEXTNS
def text(node):
    # Paragraph text with runs of spaces (text:s) expanded.
    out = ''
    for n in node.childNodes:
        if n.nodeType == n.TEXT_NODE:
            out += n.data
        elif n.qname == (TEXTNS, 's'):
            out += ' ' * int(n.getAttrNS(TEXTNS, 'c') or 1)
        else:
            out += text(n)
    return out
def cells(path):
    doc = load(path)
    out = []
    for t in doc.spreadsheet.getElementsByType(Table):
        r = 0
        for row in t.getElementsByType(TableRow):
            rr = int(row.getAttrNS(TABLENS, 'number-rows-repeated') or 1)
            c = 0
            for cell in row.childNodes:
                if cell.qname[1] not in ('table-cell', 'covered-table-cell'):
                    continue
                n = int(cell.getAttrNS(TABLENS, 'number-columns-repeated') or 1)
                vt = cell.getAttrNS(OFFICENS, 'value-type')
                if vt:
                    v = (cell.getAttrNS(OFFICENS, 'value') or cell.getAttrNS(OFFICENS, 'date-value') or
                         cell.getAttrNS(OFFICENS, 'time-value') or cell.getAttrNS(OFFICENS, 'boolean-value') or
                         text(cell))
                    out.append('%s!%d,%d %s %s' % (t.getAttrNS(TABLENS, 'name'), r + 1, c + 1, vt, v))
                c += n
            r += rr
    return out
for p in ('hand_piece.ods', 'styled_piece.ods'):
    print(p)
    for line in cells(p):
        print(line)
)PY";
  const std::string out = RunPython("import os\nos.chdir('" + dir.path.string() + "')\n" + script, dir);
  const char* expected[] = {
      "hand_piece.ods",
      "First!1,1 float 1234.567",
      "First!1,2 float -2.5",
      "First!1,3 percentage 0.125",
      "First!1,4 date 2024-02-29",
      "First!1,5 time PT13H05M09S",
      "First!2,1 float 9876.5",
      "First!2,2 string   two  spaces & <tags>",
      "First!2,3 boolean true",
      "First!2,4 string looks",
      "First!2,5 float 2465.134",
      "First!3,1 string merged",
      "First!3,3 string x",
      "First!5005,301 string far",
      "Second one!1,1 float 1235.567",
      "styled_piece.ods",
      "Data!1,1 string Title",
      "Data!2,1 float 1.5",
      "Data!2,2 percentage 0.25",
      "Data!2,3 date 2021-03-04",
      "Data!2,4 boolean true",
      "Data!3,1 string text",
      "Data!3,2 float 0.30000000000000004",
      "Data!3,3 float -123456789.125",
      "Data!3,4 string #DIV/0!",
  };
  for (const char* line : expected) EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
}

}  // namespace

namespace {

// Cell formats survive the piece: the source and the piece read back and
// saved as xlsx show the same fonts, fills, borders, alignment and number
// formats to openpyxl.
TEST(OdsWrite, CellFormatsSurviveThePiece) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  TempDir dir;
  Application app = Application::Create();
  for (const std::string& src : {Fixture("styled.xlsx"), HandMadeOds(dir)}) {
    SCOPED_TRACE(src);
    Workbook wb = app.Workbooks().Open(src);
    wb.SaveAs(dir / "before.xlsx");
    wb.SaveAs(dir / "piece.ods");
    wb.Close();
    Workbook piece = app.Workbooks().Open(dir / "piece.ods");
    piece.SaveAs(dir / "after.xlsx");
    piece.Close();
    const std::string out = RunPython(R"PY(
import openpyxl, os
os.chdir(os.path.dirname(os.path.abspath(__file__)))
def looks(path):
    ws = openpyxl.load_workbook(path).worksheets[0]
    out = {}
    for c in ws._cells.values():
            if c.value is None and not c.has_style:
                continue
            f, b, a = c.font, c.border, c.alignment
            side = lambda s: s.style if s is not None else None
            fill = c.fill.fgColor.rgb if c.fill.fill_type == 'solid' else None
            colour = f.color.rgb if f.color is not None and isinstance(f.color.rgb, str) else None
            out[c.coordinate] = (f.name or 'Calibri', f.sz, bool(f.b), bool(f.i), bool(f.u), colour, fill,
                                 side(b.left), side(b.right), side(b.top), side(b.bottom),
                                 a.horizontal, a.vertical in ('top', 'center'), bool(a.wrap_text), c.number_format.replace('"', ''))
    return out
before, after = looks('before.xlsx'), looks('after.xlsx')
bad = 0
for k, v in before.items():
    w = after.get(k)
    if w != v:
        bad += 1
        print(k, v, '->', w)
print('checked', len(before), 'bad', bad)
)PY", dir);
    EXPECT_NE(out.find(" bad 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("checked 0 "), std::string::npos) << out;
  }
}


// A big table is written in two halves on two threads; the text is the one
// written row after row, whatever the later half first uses: cell styles,
// booleans in the document's language, row heights, hidden rows, runs of
// styled empty cells, formulas and gaps between rows.
TEST(OdsWrite, TwoHalvesWriteTheSameText) {
  TempDir dir;
  const std::string row_styles =
      "<style:style style:name=\"ro2\" style:family=\"table-row\"><style:table-row-properties "
      "style:row-height=\"40pt\" style:use-optimal-row-height=\"false\"/></style:style>";
  // Rows of as many cells each: the later half is rows 1001 to 2000, and a
  // style first used at row 1000 comes before those it first uses.
  std::string rows;
  for (int i = 1; i <= 2000; ++i) {
    const bool later = i > 1000;
    const std::string k = std::to_string(i);
    rows += "<table:table-row";
    if (i % 7 == 0) rows += later ? " table:style-name=\"ro2\"" : " table:style-name=\"ro1\"";
    if (i % 11 == 0) rows += " table:visibility=\"collapse\"";
    rows += ">";
    rows += C("table:style-name=\"cN2\" office:value-type=\"float\" office:value=\"" + k + ".25\"");
    rows += C(std::string("table:style-name=\"") + (later ? "cCur" : "cN0") + "\" office:value-type=\"float\" "
              "office:value=\"" + k + "\"");
    rows += later ? C("table:style-name=\"cTime\" office:value-type=\"time\" office:time-value=\"PT1H0" +
                      std::to_string(i % 10) + "M00S\"")
                  : C("table:style-name=\"cDate\" office:value-type=\"date\" office:date-value=\"2024-01-0" +
                      std::to_string(i % 9 + 1) + "\"");
    rows += C(i == 1000 ? "table:style-name=\"cText\" office:value-type=\"string\"" : "office:value-type=\"string\"",
              "text " + k);
    rows += std::string("<table:table-cell table:style-name=\"") + (later ? "cLook" : "cN2") +
            "\" table:number-columns-repeated=\"3\"/>";
    rows += C("table:formula=\"of:=[.A" + k + "]*2\" office:value-type=\"float\" office:value=\"1\"");
    rows += later ? C("office:value-type=\"boolean\" office:boolean-value=\"true\"")
                  : C("office:value-type=\"string\"", "x");
    rows += C("table:style-name=\"cPct\" office:value-type=\"percentage\" office:value=\"0.5\"");
    rows += "</table:table-row>";
    if (i % 50 == 0) rows += "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell/></table:table-row>";
  }
  const std::string common =
      "<style:default-style style:family=\"table-cell\"><style:text-properties fo:language=\"fr\" "
      "fo:country=\"FR\"/></style:default-style><style:style style:name=\"Default\" style:family=\"table-cell\"/>";
  const std::string src = dir / "big.ods";
  MakeZip(src, OdsPackage(OdsContent(kSourceStyles + row_styles, OdsTable("Big", rows) + OdsTable("Small", kFormulaRow)),
                          OdsStyles(common)));
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Open(src);
  detail::SetOdsHalvesFloor(SIZE_MAX);
  wb.SaveAs(dir / "one.fods");
  const std::string one = ReadFile(dir / "one.fods");
  EXPECT_NE(one.find("ro2"), std::string::npos);
  // The halves side by side, and the later one written first.
  for (bool later_first : {false, true}) {
    SCOPED_TRACE(later_first);
    detail::SetOdsHalvesFloor(100, later_first);
    const uint64_t before = detail::OdsHalvesWritten();
    wb.SaveAs(dir / "two.fods");
    EXPECT_EQ(detail::OdsHalvesWritten(), before + 1);  // the big table only
    const std::string two = ReadFile(dir / "two.fods");
    const size_t at = std::mismatch(one.begin(), one.end(), two.begin(), two.end()).first - one.begin();
    EXPECT_EQ(one.size(), two.size());
    EXPECT_EQ(at, one.size()) << one.substr(at > 200 ? at - 200 : 0, 400) << "\n--\n"
                              << two.substr(at > 200 ? at - 200 : 0, 400);
  }
  detail::SetOdsHalvesFloor(4096);
  wb.Close();
}

// A document's language travels into its .ods pieces: the default cell style
// names it and booleans get a data style in it, so that a spreadsheet shows
// FAUX where the source showed FAUX; the engine shows the same words. A
// source with no language, or of another format, gives pieces with none.
TEST(OdsWrite, PiecesKeepTheDocumentsLanguage) {
  TempDir dir;
  auto source = [&](const std::string& name, const std::string& text_props) {
    const std::string rows = "<table:table-row>" + C("office:value-type=\"boolean\" office:boolean-value=\"false\"") +
                             C("office:value-type=\"boolean\" office:boolean-value=\"true\"") +
                             C("office:value-type=\"float\" office:value=\"1.5\"") + "</table:table-row>";
    const std::string common = "<style:default-style style:family=\"table-cell\"><style:text-properties " + text_props +
                               "/></style:default-style><style:style style:name=\"Default\" style:family=\"table-cell\"/>";
    const std::string path = dir / name;
    MakeZip(path, OdsPackage(OdsContent("", OdsTable("S", rows)), OdsStyles(common)));
    return path;
  };
  struct Case {
    std::string source;
    std::string language, country;  // expected in the piece
    const char *no, *yes;           // the booleans' text
  };
  const Case cases[] = {
      {source("fr.ods", "fo:language=\"fr\" fo:country=\"FR\""), "fr", "FR", "FAUX", "VRAI"},
      {source("de.ods", "fo:language=\"de\" fo:country=\"AT\""), "de", "AT", "FALSCH", "WAHR"},
      {source("none.ods", "fo:font-size=\"10pt\""), "", "", "FALSE", "TRUE"},
      {source("odd.ods", "fo:language=\"x&quot;y\" fo:country=\"\""), "", "", "FALSE", "TRUE"},
      {Fixture("styled.xlsx"), "", "", nullptr, nullptr},
  };
  Application app = Application::Create();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Workbook src = app.Workbooks().Open(c.source);
    if (c.no) {
      EXPECT_EQ(src.Sheets(1).Range("A1").Text(), c.no);
      EXPECT_EQ(src.Sheets(1).Range("B1").Text(), c.yes);
    }
    // A piece is a new workbook the source's cells are copied into.
    Workbook piece = app.Workbooks().Add();
    src.Sheets(1).Range("A1:C1").Copy(piece.Sheets(1).Range("A1"));
    const std::string path = dir / ("piece" + std::to_string(++n) + ".ods");
    piece.SaveAs(path);
    piece.Close();
    src.Close();
    std::unique_ptr<detail::Book> back = detail::ReadWorkbookFile(path);
    EXPECT_EQ(back->styles->language, c.language);
    EXPECT_EQ(back->styles->country, c.country);

    if (!HaveOdfpy()) continue;
    // The default cell style's language, and each boolean cell's data style
    // with its language (or "-" when it has none).
    const std::string out = RunPython(R"PY(
from odf.opendocument import load
from odf.table import TableCell
from odf.namespaces import STYLENS, TABLENS, OFFICENS, FONS, NUMBERNS
doc = load(')PY" + path + R"PY(')
for d in doc.styles.getElementsByType(__import__('odf.style').style.DefaultStyle):
    for p in d.childNodes:
        print('default', p.getAttrNS(FONS, 'language'), p.getAttrNS(FONS, 'country'))
styles = {s.getAttrNS(STYLENS, 'name'): s for s in doc.automaticstyles.childNodes}
for cell in doc.spreadsheet.getElementsByType(TableCell):
    if cell.getAttrNS(OFFICENS, 'value-type') != 'boolean':
        continue
    style = styles.get(cell.getAttrNS(TABLENS, 'style-name'))
    data = styles.get(style.getAttrNS(STYLENS, 'data-style-name')) if style else None
    print('boolean', data.qname[1] if data else '-', data.getAttrNS(NUMBERNS, 'language') if data else '-',
          data.getAttrNS(NUMBERNS, 'country') if data else '-')
)PY", dir);
    if (c.language.empty()) {
      EXPECT_EQ(out.find(" fr"), std::string::npos) << out;
      EXPECT_EQ(out.find("boolean-style"), std::string::npos) << out;
    } else {
      const std::string data = "boolean boolean-style " + c.language + " " + c.country + "\n";
      EXPECT_EQ(out, "default " + c.language + " " + c.country + "\n" + data + data);
    }
  }
}
}  // namespace
