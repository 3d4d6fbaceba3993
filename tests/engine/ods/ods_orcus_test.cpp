// Big content parts are read through orcus's parser in pieces; whatever the
// document, the outcome must be expat's: the same model, or the same refusal
// with the same message.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/comments.h"
#include "engine/model.h"
#include "engine/ods/ods.h"
#include "engine/ods/ods_content.h"
#include "engine/open.h"
#include "ods_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// Everything the reader puts in the model, as text.
std::string Outcome(const std::string& path) {
  // Declared outside the try so the model outlives it; a refusal is turned into text, so two
  // readers that both refuse compare equal only when their messages match word for word.
  std::unique_ptr<detail::Book> book;
  try {
    book = detail::ReadWorkbookFile(path);
  } catch (const Error& e) {
    // The prefix is what ExpectSameOutcome looks for at position 0 to tell a refusal from a model.
    return std::string("refused: ") + e.what();
  }
  std::string out;
  // Sheets, columns, rows, cells, merges and notes are written in the model's own order, so a
  // reader that stores the same things in another order also shows as a difference.
  for (const auto& sh : book->sheets) {
    out += "sheet " + sh->name + (sh->hidden ? " hidden" : "") + "\n";
    for (const detail::ColumnInfo& c : sh->cols)
      out += "col " + std::to_string(c.min) + "-" + std::to_string(c.max) + " w" + std::to_string(c.width) + " h" +
             std::to_string(c.hidden) + " s" + std::to_string(c.style) + "\n";
    for (const detail::Row& r : sh->rows) {
      out += "row " + std::to_string(r.r) + " h" + std::to_string(r.height) + " f" + std::to_string(r.flags) + " s" +
             std::to_string(r.style) + ":";
      // Each cell as column/type/style[shown text]; the type enum is cast to int so its value can
      // be printed.
      for (const detail::Cell& c : r.cells) {
        out += " " + std::to_string(c.col) + "/" + std::to_string(static_cast<int>(c.type)) + "/" +
               std::to_string(c.style) + "[" + detail::CellText(*book, c) + "]";
        // String cells also give their rich form, so the run from the T1 span is compared, not
        // only the plain text.
        if (c.type == detail::CellType::String) out += "{" + std::string(book->strings.Rich(c.index)) + "}";
        // Only cells holding a formula add '=text'; the formula cell in each row of Rows lands
        // here.
        if (auto f = sh->FormulaText(r.r, c.col)) out += "=" + *f;
      }
      out += "\n";
    }
    for (const detail::Rect& m : sh->merges) out += "merge " + detail::RectName(m) + "\n";
    // A sheet without notes has no comments object, so it is checked before the notes are walked.
    if (sh->comments)
      for (const auto& n : sh->comments->notes)
        out += "note " + std::to_string(n.row) + "," + std::to_string(n.col) + " " + n.text_xml + "\n";
  }
  return out;
}

// Both readers over the same file, orcus's in pieces of a megabyte and of a
// few kilobytes (many cuts), the floor put back afterwards.
void ExpectSameOutcome(const std::string& path, bool expect_refused, bool expect_orcus) {
  // With the floor at its top no part is big enough for orcus, so this first outcome is expat's,
  // the reference the others must match.
  detail::ods::SetOrcusFloor(UINT64_MAX);
  const std::string by_expat = Outcome(path);
  // A megabyte gives few cuts; 4099 gives many over a big part, falling at ever different places
  // in the markup, references and multi-byte characters.
  for (size_t piece : {size_t{1} << 20, size_t{4099}}) {
    SCOPED_TRACE(piece);
    // Floor 0 offers every content part to orcus, fed `piece` bytes at a time.
    detail::ods::SetOrcusFloor(0, piece);
    // The read counter tells whether orcus took the part or left it to expat: with expect_orcus
    // false the count must not move, as for comments, CDATA or carriage returns.
    const uint64_t before = detail::ods::OrcusReads();
    const std::string by_orcus = Outcome(path);
    EXPECT_EQ(detail::ods::OrcusReads() > before, expect_orcus);
    // Whoever read it, the text must equal expat's, refusal message included.
    EXPECT_EQ(by_orcus, by_expat);
  }
  // Puts an 8 MiB floor (8 << 20 = 8388608 bytes) back, so the tests after this one see it.
  detail::ods::SetOrcusFloor(8u << 20);
  // The refusal is judged on expat's outcome alone, the orcus outcomes having had to equal it; the
  // first 300 characters show what was read when it fails.
  EXPECT_EQ(by_expat.rfind("refused: ", 0) == 0, expect_refused) << by_expat.substr(0, 300);
}

// A bold cell style ce1 and an italic text style T1, used by every row of Rows.
const char kAuto[] =
    "<style:style style:name=\"ce1\" style:family=\"table-cell\"><style:text-properties fo:font-weight=\"bold\"/>"
    "</style:style><style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
    "fo:font-style=\"italic\"/></style:style>";

// Rows of every kind of cell the reader takes, `n` times over: big enough
// at n in the thousands for the part to be parsed in several pieces.
std::string Rows(int n, const std::string& extra_cell = "") {
  std::string rows;
  // Each row holds a styled float, a two-paragraph string with escaped, numeric and multi-byte
  // characters, a run of spaces and a tab, a string with a styled span, a formula on column A of
  // its own row with an annotation, two repeated empty cells and a date; extra_cell comes last.
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    rows += "<table:table-row>"
            "<table:table-cell table:style-name=\"ce1\" office:value-type=\"float\" office:value=\"" + k + ".5\"/>"
            "<table:table-cell office:value-type=\"string\"><text:p>a &amp; b &lt;" + k +
            "&gt; &#x4E2D;&#20013; caf\xC3\xA9</text:p><text:p>line<text:s text:c=\"3\"/>two<text:tab/></text:p>"
            "</table:table-cell>"
            "<table:table-cell office:value-type=\"string\"><text:p>x<text:span text:style-name=\"T1\">it"
            "</text:span>y</text:p></table:table-cell>"
            "<table:table-cell table:formula=\"of:=[.A" + std::to_string(i + 1) + "]*2\" office:value-type=\"float\" "
            "office:value=\"1\"><office:annotation><dc:creator>me</dc:creator><text:p>note " + k +
            "</text:p></office:annotation></table:table-cell>"
            "<table:table-cell table:number-columns-repeated=\"2\"/>"
            "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-02-29T10:30:00\"/>" +
            extra_cell + "</table:table-row>\n";
  }
  return rows;
}

// Sheet One holds `rows`, sheet Two a single float; head replaces the declaration OdsContent
// writes.
std::string Doc(const std::string& rows, const std::string& head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") {
  std::string c = OdsContent(kAuto, OdsTable("One", rows) + OdsTable("Two", "<table:table-row><table:table-cell "
                                                                              "office:value-type=\"float\" "
                                                                              "office:value=\"2\"/></table:table-row>"));
  // Everything up to the first '?>' is dropped, so an empty head gives a part with no declaration
  // and another head a different one.
  return head + c.substr(c.find("?>") + 2);
}

TEST(OdsOrcus, ReadsAsExpatDoesOrLeavesThePartToIt) {
  // 6000 rows: several pieces even at a megabyte.
  const std::string big = Rows(6000);  // several pieces
  // 3000 spans opened around 2 MiB (1 << 21 bytes) of one letter: longer than the biggest piece,
  // so at least one cut lands while all 3000 are still open.
  const std::string deep = [] {
    std::string d = "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>";
    for (int i = 0; i < 3000; ++i) d += "<text:span text:style-name=\"T1\">";
    d += std::string(1 << 21, 'w');  // a cut falls inside the deep spans
    for (int i = 0; i < 3000; ++i) d += "</text:span>";
    return d + "</text:p></table:table-cell></table:table-row>";
  }();
  // Cases without by_orcus require the orcus read count not to rise: the part is left to expat,
  // refused ones included.
  struct Case {
    const char* name;
    std::string content;
    bool refused;
    bool by_orcus = false;
  } cases[] = {
      {"plain", Doc(Rows(20)), false, true},
      {"big", Doc(big), false, true},
      {"deep", Doc(big + deep + Rows(5)), false, true},
      {"no declaration", Doc(Rows(3), ""), false, true},
      {"spaces after the root", Doc(Rows(3)) + "\n  \n", false, true},
      {"tab and line feed in a value", Doc(Rows(3, "<table:table-cell office:value-type=\"string\" "
                                                    "office:string-value=\"a\tb\nc\"/>")), false, true},
      // What expat reads otherwise than orcus: left to expat, whose model is kept.
      {"comment", Doc(big + "<!-- a <comment> -->" + Rows(2)), false},
      {"processing instruction", Doc(Rows(3) + "<?pi x?>"), false},
      {"CDATA", Doc(Rows(3, "<table:table-cell office:value-type=\"string\"><text:p><![CDATA[<&>]]></text:p>"
                            "</table:table-cell>")), false},
      {"carriage return", Doc(Rows(3) + "\r\n"), false},
      {"line feed by reference in a value", Doc(Rows(3, "<table:table-cell office:value-type=\"string\" "
                                                           "office:string-value=\"a&#10;b\"/>")), false},
      {"latin-1", Doc(Rows(3, "<table:table-cell office:value-type=\"string\"><text:p>caf\xE9</text:p>"
                              "</table:table-cell>"),
                      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"), false},
      {"byte-order mark", "\xEF\xBB\xBF" + Doc(Rows(3)), false},
      {"comment after the root", Doc(Rows(3)) + "<!-- end -->", false},
      // What expat refuses, here or far into the part.
      {"DTD", Doc(Rows(3), "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">]>"), true},
      {"unknown entity", Doc(big + "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>&nbsp;"
                                   "</text:p></table:table-cell></table:table-row>"), true},
      {"reference to no character", Doc(Rows(3) + "<table:table-row><table:table-cell><text:p>&#0;</text:p>"
                                                  "</table:table-cell></table:table-row>"), true},
      {"mismatched tag late", Doc(big + "<table:table-row></table:table-cell>"), true},
      {"unclosed", Doc(big).substr(0, Doc(big).size() - 30), true},
      {"text after the root", Doc(Rows(3)) + "tail", true},
      {"second root", Doc(Rows(3)) + "<x/>", true},
      {"attributes not apart", Doc(Rows(3, "<table:table-cell office:value-type=\"float\"office:value=\"1\"/>")),
       true},
      {"duplicate attribute", Doc(Rows(3, "<table:table-cell office:value-type=\"float\" office:value-type=\"float\"/>")),
       true},
      {"lt in a value", Doc(big + "<table:table-row table:style-name=\"a<b\"/>"), true},
      // A '<' in a value with nothing like it after it for a piece and more:
      // the piece is cut there, inside the tag.
      {"lt in a long value", Doc(big + "<table:table-row table:style-name=\"a&gt;<" + std::string(5000, 'b') + "\"/>"),
       true},
      {"invalid UTF-8", Doc(big + "<table:table-row><table:table-cell><text:p>\xC3\x28</text:p></table:table-cell>"
                                  "</table:table-row>"), true},
      {"surrogate in UTF-8", Doc(Rows(3, "<table:table-cell><text:p>\xED\xA0\x80</text:p></table:table-cell>")), true},
      {"control character", Doc(Rows(3, "<table:table-cell><text:p>\x01</text:p></table:table-cell>")), true},
      {"space before the declaration", " " + Doc(Rows(3)), true},
      {"text before the root", Doc(Rows(3), "<?xml version=\"1.0\"?>junk"), true},
  };
  // Each case becomes its own package in one temporary directory, named after the case.
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".ods");
    MakeZip(path, OdsPackage(c.content));
    // A case's name, set by SCOPED_TRACE, is printed with any failure inside.
    ExpectSameOutcome(path, c.refused, c.by_orcus);
  }
}

}  // namespace
