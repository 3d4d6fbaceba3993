// Big worksheet parts are read in two halves on two threads. Whatever the
// part holds, the book must be the one a single pass reads: these tests read
// each workbook both ways (the split forced on for small parts) and compare
// the whole model, the pieces written from it, and the errors.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/automation.h"
#include "engine/model.h"
#include "engine/open.h"
#include "engine/sheet_extras.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/sheet_rows.h"
#include "engine_test_util.h"
#include "../support/package_parts.h"

namespace {

using namespace enginetest;
namespace detail = cleavora::engine::detail;

// Checks that each faster way of reading or writing a workbook gives exactly what the plain way
// gives: worksheet parts read in two halves against one pass, rows read by the fast parser against
// expat alone, parts inflated by the engine's own code against libzip, and packages whose parts
// the engine deflated itself. Most comparisons read the same file twice, setting a process-wide
// switch (SetSheetSplitFloor, SetFastSheetRows, SetOwnInflate, SetWorkbookBounds) before one read
// and setting it back after, so later reads rely on that restore to run on the normal path.
// Counters from SheetSplitStats and FastRowStats are taken just before and after the read under
// test, and their difference shows which path that read took. Worksheet XML is built by MixedRows,
// RowsAround and Around and packed by Write; the Expect helpers then compare the models, the error
// text and the rewritten packages byte for byte.
struct Read {
  // Null when the read threw; error then holds the exception's message, and stays empty on
  // success.
  std::unique_ptr<detail::Book> book;
  std::string error;
};

// A split floor of 0 makes every worksheet part eligible for halves and UINT64_MAX makes none
// eligible. Any exception is caught into error, so a failed read and a successful one can be
// compared the same way.
Read ReadBook(const std::string& path, bool halves, bool wait_for_plan = true) {
  detail::SetSheetSplitFloor(halves ? 0 : UINT64_MAX, wait_for_plan);
  Read out;
  try {
    out.book = detail::ReadWorkbookFile(path);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  // Runs after the try whether or not it threw, so a failed read still puts the floor back to 8
  // MiB (8 << 20 = 8,388,608 bytes) before the next read.
  detail::SetSheetSplitFloor(8u << 20);
  return out;
}

// Name and bytes of each part in the order PackageParts lists them; the comparisons below pair
// parts by position, so both packages must list their parts in the same order.
std::vector<std::pair<std::string, std::string>> Parts(const std::string& path) {
  return cleavora::testing::PackageParts(path);
}

// Compares two sheets field by field. Each size is checked with ASSERT before its loop, so the
// loop cannot index past the shorter vector, and every message names the row or cell so a mismatch
// can be found in the XML.
void ExpectSameSheet(const detail::Sheet& a, const detail::Sheet& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.is_chart, b.is_chart);
  EXPECT_EQ(a.hidden, b.hidden);
  ASSERT_EQ(a.rows.size(), b.rows.size()) << a.name;
  for (size_t i = 0; i < a.rows.size(); ++i) {
    const detail::Row &x = a.rows[i], &y = b.rows[i];
    ASSERT_EQ(x.r, y.r) << "row " << i;
    EXPECT_EQ(x.csv_fields, y.csv_fields);
    // Heights are compared as bit patterns, so 0.0 and -0.0 differ while two identical NaNs match,
    // which == would not give.
    EXPECT_EQ(std::memcmp(&x.height, &y.height, sizeof(double)), 0) << "row " << x.r;
    EXPECT_EQ(x.style, y.style) << "row " << x.r;
    EXPECT_EQ(x.flags, y.flags) << "row " << x.r;
    EXPECT_EQ(x.outline, y.outline) << "row " << x.r;
    ASSERT_EQ(x.cells.size(), y.cells.size()) << "row " << x.r;
    for (size_t j = 0; j < x.cells.size(); ++j) {
      const detail::Cell &c = x.cells[j], &d = y.cells[j];
      ASSERT_EQ(c.col, d.col) << "row " << x.r;
      EXPECT_EQ(c.type, d.type) << detail::CellName(x.r, c.col);
      EXPECT_EQ(c.style, d.style) << detail::CellName(x.r, c.col);
      EXPECT_EQ(c.flags, d.flags) << detail::CellName(x.r, c.col);
      // String and error cells carry an index into the string table instead of a number, so only
      // the index is compared; ExpectSameBook checks both tables entry by entry, so equal indexes
      // mean equal text.
      if (c.type == detail::CellType::String || c.type == detail::CellType::Error)
        EXPECT_EQ(c.index, d.index) << detail::CellName(x.r, c.col);
      else
        EXPECT_EQ(std::memcmp(&c.number, &d.number, sizeof(double)), 0) << detail::CellName(x.r, c.col);
    }
  }
  ASSERT_EQ(a.cols.size(), b.cols.size());
  for (size_t i = 0; i < a.cols.size(); ++i) {
    const auto &x = a.cols[i], &y = b.cols[i];
    EXPECT_TRUE(x.min == y.min && x.max == y.max && x.width == y.width && x.style == y.style &&
                x.has_width == y.has_width && x.custom_width == y.custom_width && x.hidden == y.hidden &&
                x.best_fit == y.best_fit && x.collapsed == y.collapsed && x.outline == y.outline)
        << "cols " << i;
  }
  ASSERT_EQ(a.merges.size(), b.merges.size());
  // Merged areas are compared through their text names, in the order each read stored them.
  for (size_t i = 0; i < a.merges.size(); ++i) EXPECT_EQ(detail::RectName(a.merges[i]), detail::RectName(b.merges[i]));
  EXPECT_EQ(a.format_pr, b.format_pr);
  ASSERT_EQ(a.formulas.size(), b.formulas.size());
  // Formulas sit in a map, so each key of a is looked up in b; with the sizes already equal, this
  // catches a missing key on either side.
  for (const auto& [key, f] : a.formulas) {
    auto it = b.formulas.find(key);
    ASSERT_NE(it, b.formulas.end());
    EXPECT_EQ(f.kind, it->second.kind);
    EXPECT_EQ(f.text, it->second.text);
    EXPECT_EQ(f.shared_index, it->second.shared_index);
    EXPECT_EQ(detail::RectName(f.ref), detail::RectName(it->second.ref));
    // The key holds the row above bit 16 and the column in the low 16 bits: key 0x50003 gives r =
    // 5, c = 3. FormulaText then checks the text each book gives for that cell, not only the
    // stored record.
    int32_t r = static_cast<int32_t>(key >> 16), c = static_cast<int32_t>(key & 0xFFFF);
    EXPECT_EQ(a.FormulaText(r, c), b.FormulaText(r, c)) << detail::CellName(r, c);
  }
  EXPECT_EQ(a.shared_masters, b.shared_masters);
  // Extras and comments are compared only for presence, not for content.
  EXPECT_EQ(a.extras != nullptr, b.extras != nullptr);
  EXPECT_EQ(a.comments != nullptr, b.comments != nullptr);
}

// String tables must match index by index, not just as sets, because cells refer to strings by
// index and ExpectSameSheet compares those indexes directly.
void ExpectSameBook(const detail::Book& a, const detail::Book& b) {
  ASSERT_EQ(a.strings.Size(), b.strings.Size());
  for (uint32_t i = 0; i < a.strings.Size(); ++i) {
    ASSERT_EQ(a.strings.Text(i), b.strings.Text(i)) << "string " << i;
    ASSERT_EQ(a.strings.Rich(i), b.strings.Rich(i)) << "string " << i;
  }
  EXPECT_EQ(a.active_sheet, b.active_sheet);
  // styles is dereferenced without a check, so both books must have one.
  EXPECT_EQ(a.styles->date1904, b.styles->date1904);
  ASSERT_EQ(a.sheets.size(), b.sheets.size());
  for (size_t i = 0; i < a.sheets.size(); ++i) ExpectSameSheet(*a.sheets[i], *b.sheets[i]);
}

// Reads `path` in one pass and in halves; both must agree in every way.
// Answers how many sheets were read in halves and how many splits were given up.
detail::SheetSplitCounts ExpectSameBothWays(const std::string& path, bool wait_for_plan = true) {
  // The one-pass read runs first and outside the snapshots, so the counters below count only what
  // the halves read did.
  Read one = ReadBook(path, false);
  auto before = detail::SheetSplitStats();
  Read two = ReadBook(path, true, wait_for_plan);
  auto after = detail::SheetSplitStats();
  // The difference of the two snapshots gives this read's counts: halves 1 means the sheet was
  // read in two halves, and given_up 1 means a split was abandoned.
  detail::SheetSplitCounts used{after.halves - before.halves, after.given_up - before.given_up};
  EXPECT_EQ(one.error, two.error) << path;
  EXPECT_EQ(one.book != nullptr, two.book != nullptr) << path;
  // When either read failed, only the error text and whether a book came back are compared; the
  // rest needs both books.
  if (!one.book || !two.book) return used;
  ExpectSameBook(*one.book, *two.book);
  // The packages written from both books are the same, byte for byte.
  TempDir dir;
  // Both books are written the same way, so any model difference that ExpectSameBook does not look
  // at still shows up as differing bytes.
  detail::WriteXlsx(*one.book, dir / "one.xlsx", ".xlsx");
  detail::WriteXlsx(*two.book, dir / "two.xlsx", ".xlsx");
  auto p1 = Parts(dir / "one.xlsx"), p2 = Parts(dir / "two.xlsx");
  EXPECT_EQ(p1.size(), p2.size());
  // The loop stops at the shorter list, so a differing part count is reported once above without
  // reading past either list.
  for (size_t i = 0; i < p1.size() && i < p2.size(); ++i) {
    EXPECT_EQ(p1[i].first, p2[i].first);
    EXPECT_TRUE(p1[i].second == p2[i].second) << p1[i].first << " differs in " << path;
  }
  return used;
}

// Packs sheet_xml as the worksheet part with Package, zips it to dir/name and answers that path.
std::string Write(const TempDir& dir, const std::string& name, const std::string& sheet_xml, bool date1904 = false) {
  auto parts = Package(sheet_xml);
  // The replace removes the eight characters of "<sheets>" and writes them back after a workbookPr
  // with date1904 set. workbook.xml must contain "<sheets>"; otherwise find gives npos and replace
  // throws out_of_range.
  if (date1904)
    for (auto& [n, bytes] : parts)
      if (n == "xl/workbook.xml") bytes.replace(bytes.find("<sheets>"), 8, "<workbookPr date1904=\"1\"/><sheets>");
  std::string path = dir / name;
  MakeZip(path, parts);
  return path;
}

// Rows of every kind of cell: numbers, inline plain and rich text, escapes,
// text formulas, booleans, errors, dates, styles, row attributes, a shared
// formula whose master lies near the top and one whose master lies near the
// bottom, array formulas, and cells without references after the first.
std::string MixedRows(int n, const std::string& p = "") {
  std::string x;
  // tag puts the prefix in front of each element name, so with p = "x:" the rows are written as
  // x:row, x:c and so on; Around must declare the same prefix.
  auto tag = [&](const std::string& t) { return p + t; };
  for (int r = 1; r <= n; ++r) {
    std::string rs = std::to_string(r);
    x += "<" + tag("row") + " r=\"" + rs + "\"";
    // The row attributes repeat at different periods, so rows 77, 91 and 143 carry two kinds at
    // once and the split lands among varied rows.
    if (r % 7 == 0) x += " ht=\"21.75\" customHeight=\"1\"";
    if (r % 11 == 0) x += " hidden=\"1\" outlineLevel=\"2\"";
    if (r % 13 == 0) x += " s=\"2\" customFormat=\"1\"";
    x += ">";
    // std::to_string of a double writes six decimals: row 1 gives 3.250000 and row 2 gives
    // 6.250000.
    x += "<" + tag("c") + " r=\"A" + rs + "\" s=\"1\"><" + tag("v") + ">" + std::to_string(r * 3 + 0.25) + "</" +
         tag("v") + "></" + tag("c") + ">";
    // Every fifth row ends its inline text with the _x000D_ escape.
    x += "<" + tag("c") + " r=\"B" + rs + "\" t=\"inlineStr\"><" + tag("is") + "><" + tag("t") + ">text " + rs +
         (r % 5 == 0 ? "_x000D_" : "") + "</" + tag("t") + "></" + tag("is") + "></" + tag("c") + ">";
    // Every third row has a two-run rich string in column C: a bold run, then a plain run whose
    // leading space is kept by xml:space.
    if (r % 3 == 0)
      x += "<" + tag("c") + " r=\"C" + rs + "\" t=\"inlineStr\"><" + tag("is") + "><" + tag("r") + "><" + tag("rPr") +
           "><" + tag("b") + "/></" + tag("rPr") + "><" + tag("t") + ">bold " + rs + "</" + tag("t") + "></" + tag("r") +
           "><" + tag("r") + "><" + tag("t") + " xml:space=\"preserve\"> plain</" + tag("t") + "></" + tag("r") + "></" +
           tag("is") + "></" + tag("c") + ">";
    // Column D cycles its type with r % 4: 0 is a boolean 1, 1 an error #N/A, 2 a t="str" value, 3
    // a date. For example, row 6 gives t="str" with value "str 6".
    x += "<" + tag("c") + " r=\"D" + rs + "\" t=\"" + (r % 4 == 0 ? "b" : r % 4 == 1 ? "e" : r % 4 == 2 ? "str" : "d") +
         "\"><" + tag("v") + ">" +
         (r % 4 == 0 ? "1" : r % 4 == 1 ? "#N/A" : r % 4 == 2 ? "str " + rs : "2024-02-29T12:00:00") + "</" + tag("v") +
         "></" + tag("c") + ">";
    // Shared formula 0: master in row 2, children below. 1: children above the master in row n - 1.
    if (r >= 2) {
      // Only row 2 writes the E master, with ref E2:En and text A2*2. Rows 3 to n write bare
      // children, each with its row number as cached value.
      x += "<" + tag("c") + " r=\"E" + rs + "\"><" + tag("f") + " t=\"shared\" si=\"0\"" +
           (r == 2 ? " ref=\"E2:E" + std::to_string(n) + "\">A2*2</" + tag("f") + ">" : "/>") + "<" + tag("v") + ">" +
           rs + "</" + tag("v") + "></" + tag("c") + ">";
      // The F master sits in row n - 1, so with n = 400 the children in rows 2 to 398 come before
      // it and row 400 comes after; these children have no cached value.
      x += "<" + tag("c") + " r=\"F" + rs + "\"><" + tag("f") + " t=\"shared\" si=\"1\"" +
           (r == n - 1 ? " ref=\"F2:F" + std::to_string(n) + "\">B" + rs + "&amp;\"x\"</" + tag("f") + ">" : "/>") +
           "</" + tag("c") + ">";
    }
    // Every seventeenth row holds a one-cell array formula in G that sums A1 down to that row.
    if (r % 17 == 0)
      x += "<" + tag("c") + " r=\"G" + rs + "\"><" + tag("f") + " t=\"array\" ref=\"G" + rs + ":G" + rs + "\">SUM(A1:A" +
           rs + ")</" + tag("f") + "><" + tag("v") + ">1</" + tag("v") + "></" + tag("c") + ">";
    // Cells without a reference follow on from the one before.
    x += "<" + tag("c") + " s=\"3\"/><" + tag("c") + "><" + tag("v") + ">" + rs + "</" + tag("v") + "></" + tag("c") +
         ">";
    x += "</" + tag("row") + ">";
  }
  return x;
}

// Wraps rows in a worksheet with a fixed sheetFormatPr and one cols entry for columns 1 to 3, and
// puts tail after sheetData. An empty p declares kNs as the default namespace; p = "x:" declares
// it as xmlns:x, with the trailing colon dropped.
std::string Around(const std::string& rows, const std::string& p = "", const std::string& tail = "") {
  std::string decl = p.empty() ? std::string(" xmlns=\"") + kNs + "\"" : " xmlns:" + p.substr(0, p.size() - 1) + "=\"" + kNs + "\"";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + p + "worksheet" + decl + "><" + p +
         "sheetFormatPr defaultRowHeight=\"15\"/><" + p + "cols><" + p + "col min=\"1\" max=\"3\" width=\"12.5\" " +
         "customWidth=\"1\"/></" + p + "cols><" + p + "sheetData>" + rows + "</" + p + "sheetData>" + tail + "</" + p +
         "worksheet>";
}

// Elements after sheetData, so a part read in halves also has content past the rows: two merged
// areas and one conditional format.
const char kTail[] =
    "<mergeCells count=\"2\"><mergeCell ref=\"H1:I2\"/><mergeCell ref=\"H4:H9\"/></mergeCells>"
    "<conditionalFormatting sqref=\"A1:A50\"><cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" operator=\"greaterThan\">"
    "<formula>10</formula></cfRule></conditionalFormatting>";

// Every .xlsx and .xlsm file in the fixtures directory; SCOPED_TRACE names the file in any failure
// reported from the helpers.
TEST(SheetHalves, FixturesReadTheSameEitherWay) {
  for (const auto& e : std::filesystem::directory_iterator(ENGINE_FIXTURES)) {
    std::string ext = e.path().extension().string();
    if (ext != ".xlsx" && ext != ".xlsm") continue;
    SCOPED_TRACE(e.path().string());
    ExpectSameBothWays(e.path().string());
  }
}

TEST(SheetHalves, MixedCellsReadInHalvesAsInOnePass) {
  TempDir dir;
  // Four hundred mixed rows are enough for a split that holds: one sheet read in halves and none
  // given up.
  auto used = ExpectSameBothWays(Write(dir, "mixed.xlsx", Around(MixedRows(400), "", kTail)));
  EXPECT_EQ(used.halves, 1u);
  EXPECT_EQ(used.given_up, 0u);
  // The same rows with the workbook's date1904 flag set, written through Write's workbook.xml
  // rewrite.
  used = ExpectSameBothWays(Write(dir, "mixed1904.xlsx", Around(MixedRows(300), "", kTail), true));
  EXPECT_EQ(used.halves, 1u);
}

TEST(SheetHalves, PrefixedElementsReadInHalves) {
  TempDir dir;
  std::string tail = kTail;
  // Prefixes every tag in kTail with x: in three forms, an open tag with attributes, a bare open
  // tag and a close tag, so "</mergeCells>" becomes "</x:mergeCells>". The trailing space or >
  // keeps "<mergeCell " from matching inside "<mergeCells".
  for (std::string t : {"mergeCells", "mergeCell", "conditionalFormatting", "cfRule", "formula"}) {
    for (std::string form : {"<" + t + " ", "<" + t + ">", "</" + t + ">"}) {
      std::string to = form.substr(0, form[1] == '/' ? 2 : 1) + "x:" + form.substr(form[1] == '/' ? 2 : 1);
      // pos moves past the replacement, so the rewritten tag is not found again.
      for (size_t pos = 0; (pos = tail.find(form, pos)) != std::string::npos; pos += to.size()) tail.replace(pos, form.size(), to);
    }
  }
  // Rows, tail and the worksheet element all use the x: prefix, and the two reads must still
  // agree, with one split.
  auto used = ExpectSameBothWays(Write(dir, "prefixed.xlsx", Around(MixedRows(300, "x:"), "x:", tail)));
  EXPECT_EQ(used.halves, 1u);
  EXPECT_EQ(used.given_up, 0u);
}

TEST(SheetHalves, RowsWithoutNumbersAreReadInOnePass) {
  TempDir dir;
  std::string rows;
  // Three hundred rows with no r attribute: the second half cannot know which row it starts at, so
  // the split is given up and the sheet is read in one pass.
  for (int r = 1; r <= 300; ++r) rows += "<row><c><v>" + std::to_string(r) + "</v></c><c t=\"inlineStr\"><is><t>t</t></is></c></row>";
  auto used = ExpectSameBothWays(Write(dir, "unnumbered.xlsx", Around(rows)));
  EXPECT_EQ(used.halves, 0u);
  EXPECT_EQ(used.given_up, 1u);
  // Numbered rows first, unnumbered after: only the row after the split needs its number.
  rows = MixedRows(100);
  for (int r = 0; r < 300; ++r) rows += "<row><c><v>" + std::to_string(r) + "</v></c></row>";
  used = ExpectSameBothWays(Write(dir, "tail_unnumbered.xlsx", Around(rows)));
  // Whether the split falls among the numbered rows or the unnumbered ones decides between halves
  // and giving up; either way, exactly one of the two happens.
  EXPECT_EQ(used.halves + used.given_up, 1u);
  // Cells without rows around them.
  rows = MixedRows(50);
  // Bare cells directly in sheetData after 50 rows, again counted once, either as halves or as
  // given up.
  for (int r = 0; r < 300; ++r) rows += "<c r=\"A" + std::to_string(r + 60) + "\"><v>1</v></c>";
  used = ExpectSameBothWays(Write(dir, "bare_cells.xlsx", Around(rows)));
  EXPECT_EQ(used.halves + used.given_up, 1u);
}

TEST(SheetHalves, RowsOutOfOrderReadAsInOnePass) {
  TempDir dir;
  std::string rows;
  // Rows in descending order, each with one inline string in B.
  for (int r = 300; r >= 1; --r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>v" +
            std::to_string(r) + "</t></is></c></row>";
  // The same rows again, with other values: the later wins.
  for (int r = 1; r <= 300; r += 2)
    rows += "<row r=\"" + std::to_string(r) + "\" ht=\"30\" customHeight=\"1\"><c r=\"B" + std::to_string(r) +
            "\"><v>" + std::to_string(r) + "</v></c></row>";
  // The halves must keep the later duplicate winning even when the two copies of a row fall in
  // different halves; the split still holds.
  auto used = ExpectSameBothWays(Write(dir, "unordered.xlsx", Around(rows)));
  EXPECT_EQ(used.halves, 1u);
}

TEST(SheetHalves, TagsInsideCdataOrCommentsAreNotSplitPoints) {
  TempDir dir;
  std::string fake;
  // Each repeat looks like a closing tag followed by a whole row 7. With 400 repeats the fake text
  // makes up most of the part, so its middle falls inside it.
  for (int i = 0; i < 400; ++i) fake += "</row><row r=\"7\"><c r=\"A7\"><v>5</v></c></row>";
  // The middle of the part lies inside a CDATA section full of row tags.
  std::string rows = MixedRows(20) + "<row r=\"30\"><c r=\"A30\" t=\"inlineStr\"><is><t><![CDATA[" + fake +
                     "]]></t></is></c></row>";
  for (int r = 31; r < 60; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>1</v></c></row>";
  auto used = ExpectSameBothWays(Write(dir, "cdata.xlsx", Around(rows)));
  // A split point found inside the CDATA would be a false one, so the split is given up.
  EXPECT_EQ(used.halves, 0u);
  EXPECT_EQ(used.given_up, 1u);
  // ... and inside a comment.
  rows = MixedRows(20) + "<!-- " + fake + " -->";
  for (int r = 31; r < 60; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>1</v></c></row>";
  used = ExpectSameBothWays(Write(dir, "comment.xlsx", Around(rows)));
  EXPECT_EQ(used.halves, 0u);
  EXPECT_EQ(used.given_up, 1u);
  // ... and inside an element sheetData does not know.
  std::string nested;
  for (int i = 0; i < 400; ++i) nested += "<row r=\"7\"><c r=\"A7\"><v>5</v></c></row>";
  // extLst is not a row, so the rows nested in it must not be taken as split points.
  rows = MixedRows(20) + "<extLst><ext>" + nested + "<row/></ext></extLst>";
  for (int r = 31; r < 60; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>1</v></c></row>";
  used = ExpectSameBothWays(Write(dir, "nested.xlsx", Around(rows)));
  EXPECT_EQ(used.halves, 0u);
  EXPECT_EQ(used.given_up, 1u);
}

TEST(SheetHalves, DamagedSecondHalfFailsAsInOnePass) {
  TempDir dir;
  std::string whole = Around(MixedRows(300), "", kTail);
  // Cut off three quarters in.
  auto used = ExpectSameBothWays(Write(dir, "cut.xlsx", whole.substr(0, whole.size() * 3 / 4)));
  EXPECT_EQ(used.given_up, 1u);
  EXPECT_FALSE(ReadBook(dir / "cut.xlsx", true).error.empty());
  // Mismatched tags late in the part.
  std::string bad = whole;
  // Renames the last </row> so the mismatch lies in the second half.
  bad.replace(bad.rfind("</row>"), 6, "</rows>");
  ExpectSameBothWays(Write(dir, "mismatch.xlsx", bad));
  // A cell beyond the last column, in each half.
  for (double at : {0.25, 0.8}) {
    std::string beyond = whole;
    // Finds the first A-column cell after 25% and after 80% of the part, one in each half, and
    // changes its reference to XFE with the same row number: A100 becomes XFE100, one column past
    // XFD.
    size_t pos = beyond.find("<c r=\"A", static_cast<size_t>(beyond.size() * at));
    beyond.replace(pos, 7, "<c r=\"XFE");
    SCOPED_TRACE(at);
    ExpectSameBothWays(Write(dir, "beyond.xlsx", beyond));
    // The halves message must name XFD, the last column.
    EXPECT_NE(ReadBook(dir / "beyond.xlsx", true).error.find("XFD"), std::string::npos);
  }
  // A shared string beyond the (empty) table, late in the part.
  std::string sst = whole;
  // Two spaces pad t="s" to the seven characters of t="str", so the part keeps its length while
  // the cell's text value becomes a shared-string reference.
  size_t pos = sst.find("t=\"str\"", sst.size() * 3 / 4);
  sst.replace(pos, 7, "t=\"s\"  ");
  ExpectSameBothWays(Write(dir, "sst.xlsx", sst));
  // A merged area that is not one, after the rows.
  std::string merge = whole;
  // Breaks the second merged area in kTail, so the error arises after the rows.
  merge.replace(merge.find("H4:H9"), 5, "H4:!!");
  ExpectSameBothWays(Write(dir, "merge.xlsx", merge));
  EXPECT_NE(ReadBook(dir / "merge.xlsx", true).error.find("merged area"), std::string::npos);
  // A row beyond the last row, late.
  std::string row = whole;
  pos = row.find("<row r=\"", row.size() * 3 / 4);
  // Inserts 2000000 before the row's digits, so row 250 becomes 2000000250, far past the last row
  // a sheet can have.
  row.replace(pos, 8, "<row r=\"2000000");
  ExpectSameBothWays(Write(dir, "row.xlsx", row));
  // A DTD is refused either way.
  ExpectSameBothWays(Write(dir, "dtd.xlsx", "<!DOCTYPE worksheet [<!ENTITY a \"b\">]>" + whole.substr(whole.find('\n') + 1)));
}

TEST(SheetHalves, SplitWhereverTheFirstHalfHappensToBe) {
  // Without waiting for the plan the split lands where the threads' race
  // puts it; the book is the same wherever that is.
  TempDir dir;
  // Parts of 3000 and 2000 rows give the race many places to land the split; the prefixed part has
  // no tail.
  std::vector<std::string> paths = {Write(dir, "mixed.xlsx", Around(MixedRows(3000), "", kTail)),
                                    Write(dir, "prefixed.xlsx", Around(MixedRows(2000, "x:"), "x:"))};
  // Only .xlsx fixtures here, while the first test also reads .xlsm.
  for (const auto& e : std::filesystem::directory_iterator(ENGINE_FIXTURES))
    if (e.path().extension() == ".xlsx") paths.push_back(e.path().string());
  // Five rounds give the race more chances to put the split at a different point each time.
  for (int round = 0; round < 5; ++round)
    for (const auto& p : paths) {
      SCOPED_TRACE(p);
      ExpectSameBothWays(p, false);
    }
}

// Rewrites the inflated size a package states for `part` (local and central headers).
void StateSize(const std::string& path, const std::string& part, uint32_t size) {
  std::string z = ReadFile(path);
  auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  for (size_t pos = 0; (pos = z.find(part, pos)) != std::string::npos; pos += part.size()) {
    if (pos >= 30 && z.compare(pos - 30, 4, "PK\x03\x04") == 0) put(pos - 30 + 22);
    if (pos >= 46 && z.compare(pos - 46, 4, "PK\x01\x02") == 0) put(pos - 46 + 24);
  }
  WriteFile(path, z);
}

TEST(SheetHalves, PartLargerThanItStatesReadsAsInOnePass) {
  TempDir dir;
  std::string xml = Around(MixedRows(2000), "", kTail);
  // A third of the real length, one byte short of it, and 100 bytes over it, so the stated size is
  // wrong in both directions.
  for (uint32_t stated : {static_cast<uint32_t>(xml.size() / 3), static_cast<uint32_t>(xml.size() - 1),
                          static_cast<uint32_t>(xml.size() + 100)}) {
    std::string path = Write(dir, "stated" + std::to_string(stated) + ".xlsx", xml);
    StateSize(path, "xl/worksheets/sheet1.xml", stated);
    SCOPED_TRACE(stated);
    ExpectSameBothWays(path);
    // Each package is read again without waiting for the plan, so the split falls where the race
    // puts it.
    ExpectSameBothWays(path, false);
  }
}

// Where the deflated bytes of `part` begin in the package at `path`.
size_t DataOffset(const std::string& z, const std::string& part) {
  for (size_t pos = 0; (pos = z.find(part, pos)) != std::string::npos; pos += part.size())
    if (pos >= 30 && z.compare(pos - 30, 4, "PK\x03\x04") == 0) {
      auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(z[at])) | static_cast<size_t>(static_cast<uint8_t>(z[at + 1])) << 8; };
      return pos + u16(pos - 30 + 26) + u16(pos - 30 + 28);
    }
  return std::string::npos;
}

TEST(SheetHalves, DamagedDeflateOrWrongCrcFailsAsInOnePass) {
  // A part inflated at once into the size it states falls back to the
  // streaming inflate when its bytes or CRC are wrong, with its errors.
  TempDir dir;
  std::string xml = Around(MixedRows(2000), "", kTail);
  const std::string part = "xl/worksheets/sheet1.xml";
  // XOR 0x5A changes one byte near the start, one a little way in and one deeper into the deflated
  // data.
  for (size_t at : {size_t{3}, size_t{2000}, size_t{20000}}) {
    std::string path = Write(dir, "flip" + std::to_string(at) + ".xlsx", xml);
    std::string z = ReadFile(path);
    size_t data = DataOffset(z, part);
    ASSERT_NE(data, std::string::npos);
    z[data + at] = static_cast<char>(z[data + at] ^ 0x5A);
    WriteFile(path, z);
    SCOPED_TRACE(at);
    ExpectSameBothWays(path);
    // The halves read must fail, not only agree with the one-pass read.
    EXPECT_FALSE(ReadBook(path, true).error.empty());
  }
  std::string path = Write(dir, "crc.xlsx", xml);
  std::string z = ReadFile(path);
  // Flips the low bit of the CRC in the local header (offset 14) and in the central header (offset
  // 16), so the two headers still agree with each other but no longer with the data.
  for (size_t pos = 0; (pos = z.find(part, pos)) != std::string::npos; pos += part.size()) {
    if (pos >= 30 && z.compare(pos - 30, 4, "PK\x03\x04") == 0) z[pos - 30 + 14] = static_cast<char>(z[pos - 30 + 14] ^ 1);
    if (pos >= 46 && z.compare(pos - 46, 4, "PK\x01\x02") == 0) z[pos - 46 + 16] = static_cast<char>(z[pos - 46 + 16] ^ 1);
  }
  WriteFile(path, z);
  ExpectSameBothWays(path);
  EXPECT_NE(ReadBook(path, true).error.find("CRC"), std::string::npos) << ReadBook(path, true).error;
  // Stated far past the bound of its compressed size.
  path = Write(dir, "huge.xlsx", xml);
  // 0xFFFFFF00 is 4,294,967,040 bytes, far more than the compressed bytes can inflate to.
  StateSize(path, part, 0xFFFFFF00u);
  ExpectSameBothWays(path);
}

TEST(PartInflate, DamagedPartsFailAsLibzipReadingThemSays) {
  // Deflated parts are inflated by zlib from their stored bytes, their CRC
  // taken by libdeflate; whatever is wrong with a part must come out as
  // libzip alone says it, and a sound part must read the same.
  TempDir dir;
  const std::string xml = Around(MixedRows(3000), "", kTail);
  const std::string part = "xl/worksheets/sheet1.xml";
  std::vector<std::pair<std::string, std::string>> packages;  // name, bytes
  const std::string sound = ReadFile(Write(dir, "sound.xlsx", xml));
  packages.emplace_back("sound", sound);
  const size_t data = DataOffset(sound, part);
  ASSERT_NE(data, std::string::npos);
  // Five damaged copies, each with one byte flipped at a different offset into the deflated data,
  // are listed after the sound package.
  for (size_t at : {size_t{0}, size_t{3}, size_t{700}, size_t{9000}, size_t{30000}}) {
    std::string z = sound;
    z[data + at] = static_cast<char>(z[data + at] ^ 0x5A);
    packages.emplace_back("flip at " + std::to_string(at), z);
  }
  std::string crc = sound;
  for (size_t pos = 0; (pos = crc.find(part, pos)) != std::string::npos; pos += part.size()) {
    if (pos >= 30 && crc.compare(pos - 30, 4, "PK\x03\x04") == 0) crc[pos - 30 + 14] ^= 1;
    if (pos >= 46 && crc.compare(pos - 46, 4, "PK\x01\x02") == 0) crc[pos - 46 + 16] ^= 1;
  }
  packages.emplace_back("crc", crc);
  for (const auto& [name, bytes] : packages) {
    SCOPED_TRACE(name);
    const std::string path = dir / "case.xlsx";
    WriteFile(path, bytes);
    std::string errors[2];
    std::unique_ptr<detail::Book> books[2];
    // Index 0 reads through libzip and index 1 through the engine's own inflate; errors and books
    // use the same indexes.
    for (int own = 0; own < 2; ++own) {
      detail::SetOwnInflate(own == 1);
      try {
        books[own] = detail::ReadWorkbookFile(path);
      } catch (const std::exception& e) {
        errors[own] = e.what();
      }
    }
    // Sets the switch back to the own inflate, so later reads run on that path.
    detail::SetOwnInflate(true);
    EXPECT_EQ(errors[1], errors[0]);
    ASSERT_EQ(books[1] != nullptr, books[0] != nullptr);
    // The package has a single sheet, the one whose part was damaged.
    if (books[0]) ExpectSameSheet(*books[1]->sheets.front(), *books[0]->sheets.front());
    if (name == "crc") {
      EXPECT_NE(errors[1].find("CRC"), std::string::npos) << errors[1];
    }
    if (name == "sound") {
      EXPECT_TRUE(errors[1].empty()) << errors[1];
    }
  }
}

TEST(SheetHalves, AllBytesBeforeTheSplitBelongToTheFirstHalf) {
  // sheetData with attributes, whitespace between rows, a second sheet, and
  // a part so small that no split fits.
  TempDir dir;
  std::string rows;
  for (int r = 1; r <= 200; ++r)
    rows += "\n  <row r=\"" + std::to_string(r) + "\" spans=\"1:2\">\n    <c r=\"A" + std::to_string(r) +
            "\"><v>" + std::to_string(r) + "</v></c>\n  </row>";
  std::string xml = Around(rows + "\n");
  // "<sheetData>" is 11 characters; the two spaces before > give the start tag trailing whitespace
  // that the split must step over.
  xml.replace(xml.find("<sheetData>"), 11, "<sheetData  >");
  auto used = ExpectSameBothWays(Write(dir, "spaced.xlsx", xml));
  EXPECT_EQ(used.halves, 1u);
  // Two sheetData elements, the split in the first.
  xml = Around(MixedRows(200));
  // A second sheetData after the rows of the first, with row 5 again, so the split in the first
  // one cannot hold.
  std::string second = "<sheetData>" + MixedRows(30) + "<row r=\"5\"><c r=\"A5\"><v>7</v></c></row></sheetData>";
  xml.insert(xml.rfind("</worksheet>"), second);
  used = ExpectSameBothWays(Write(dir, "two.xlsx", xml));
  EXPECT_EQ(used.given_up, 1u);
  // An empty sheetData and a self-closed one leave nothing to split, so halves stays 0.
  used = ExpectSameBothWays(Write(dir, "empty.xlsx", Around("")));
  EXPECT_EQ(used.halves, 0u);
  used = ExpectSameBothWays(Write(dir, "self_closed.xlsx", std::string("<worksheet xmlns=\"") + kNs + "\"><sheetData/></worksheet>"));
  EXPECT_EQ(used.halves, 0u);
}

TEST(SheetHalves, PartsOfManyChunksReadAsInOnePass) {
  // Several megabytes: the first half gives back chunks as it reads them,
  // whether the split holds or not.
  TempDir dir;
  // Seven thousand rows make several megabytes of XML, so the part spans many chunks.
  std::string rows = MixedRows(7000);
  auto used = ExpectSameBothWays(Write(dir, "many.xlsx", Around(rows, "", kTail)));
  EXPECT_EQ(used.halves, 1u);
  std::string fake;
  // 20000 fake row runs in one CDATA string, put just before row 3500 near the middle of the rows,
  // make the split land inside the CDATA and be given up after many chunks were read.
  for (int i = 0; i < 20000; ++i) fake += "</row><row r=\"7\"><c r=\"A7\"><v>5</v></c></row>";
  size_t mid = rows.find("<row r=\"3500\"");
  rows.insert(mid, "<row r=\"3499\"><c r=\"Z3499\" t=\"inlineStr\"><is><t><![CDATA[" + fake + "]]></t></is></c></row>");
  used = ExpectSameBothWays(Write(dir, "many_cdata.xlsx", Around(rows, "", kTail)));
  EXPECT_EQ(used.given_up, 1u);
}

// The rows of a worksheet part are read by a faster parser that checks less
// than expat; whatever it would let through makes the part read again by
// expat alone. Either way the book (or the message) is the one expat alone
// gives.
Read ReadBookRows(const std::string& path, bool fast) {
  // The switch goes back to fast rows after the read, whether it failed or not.
  detail::SetFastSheetRows(fast);
  Read out;
  try {
    out.book = detail::ReadWorkbookFile(path);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  detail::SetFastSheetRows(true);
  return out;
}

// Reads `path` with the fast rows and by expat alone; both must agree in
// every way, the pieces written from them too. Answers how the fast read went.
detail::FastRowCounts ExpectSameFastOrNot(const std::string& path) {
  // Expat alone reads first, then the fast read runs between the snapshots, so the counts are the
  // fast read's.
  Read slow = ReadBookRows(path, false);
  auto before = detail::FastRowStats();
  Read fast = ReadBookRows(path, true);
  auto after = detail::FastRowStats();
  EXPECT_EQ(fast.error, slow.error) << path;
  EXPECT_EQ(fast.book != nullptr, slow.book != nullptr) << path;
  if (fast.book && slow.book) {
    ExpectSameBook(*fast.book, *slow.book);
    TempDir dir;
    detail::WriteXlsx(*fast.book, dir / "fast.xlsx", ".xlsx");
    detail::WriteXlsx(*slow.book, dir / "slow.xlsx", ".xlsx");
    auto p1 = Parts(dir / "fast.xlsx"), p2 = Parts(dir / "slow.xlsx");
    EXPECT_EQ(p1.size(), p2.size());
    for (size_t i = 0; i < p1.size() && i < p2.size(); ++i)
      EXPECT_TRUE(p1[i].first == p2[i].first && p1[i].second == p2[i].second) << p1[i].first << " differs in " << path;
  }
  // rows counts parts the fast parser took up, and again counts those read once more by expat.
  return {after.rows - before.rows, after.again - before.again};
}

// One row of the cell `c` (A1) among plain rows before and after it.
std::string RowsAround(const std::string& c, const std::string& attrs = "") {
  // c goes straight after r="A40", so it must close the start tag itself, as ` t="b"><v>1</v>`
  // would; attrs go on the row. Thirty mixed rows come before it, and nineteen plain rows (41 to
  // 59) after it.
  std::string x = MixedRows(30);
  x += "<row r=\"40\"" + attrs + "><c r=\"A40\"" + c + "</c></row>";
  for (int r = 41; r < 60; ++r) x += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) + "\"><v>1</v></c></row>";
  return x;
}

// kFast: the fast parser reads the rows and expat does not read them again. kAgain: the fast
// parser starts and expat reads the part again. kExpatOnly: the fast parser is not used at all.
enum class Way { kFast, kAgain, kExpatOnly };

TEST(FastRows, ReadAsExpatAloneReadsThem) {
  TempDir dir;
  std::string pretty = MixedRows(50);
  // Replaces each >< with >, a line break, a tab, a space and <; pos moves 5, the length of the
  // new text, so the search resumes after it.
  for (size_t pos = 0; (pos = pretty.find("><", pos)) != std::string::npos; pos += 5) pretty.replace(pos, 2, ">\n\t <");
  std::string late_error = MixedRows(4000);  // several chunks, a line each
  // A line break after every </row>; pos moves 7, past "</row>" and the new line break.
  for (size_t pos = 0; (pos = late_error.find("</row>", pos)) != std::string::npos; pos += 7) late_error.insert(pos + 6, "\n");
  std::string utf16 = "\xFF\xFE";
  // Builds UTF-16LE by hand: a byte-order mark, then each byte followed by a zero, which works
  // only because the generated XML is all ASCII. Offset 30 of the declaration is the start of
  // UTF-8 in encoding="UTF-8", replaced by UTF-16 so the declaration matches the bytes.
  for (char ch : Around(MixedRows(20)).replace(30, 5, "UTF-16")) utf16 += std::string(1, ch) + '\0';
  struct Case {
    std::string name;
    std::string part;
    Way way;
  } cases[] = {
      {"mixed", Around(MixedRows(5000), "", kTail), Way::kFast},
      {"prefixed", Around(MixedRows(3000, "x:"), "x:", "<x:mergeCells><x:mergeCell ref=\"H1:I2\"/></x:mergeCells>"),
       Way::kFast},
      {"references", Around(RowsAround(" t=\"inlineStr\"><is><t>&amp;&lt;&gt;&quot;&apos;&#10;&#x20AC;&#128512;&#0065;</t></is>")),
       Way::kFast},
      {"referenced attribute", Around(RowsAround(" s=\"&#50;\" t=\"&#x73;tr\"><v>x</v>")), Way::kFast},
      {"utf-8", Around(RowsAround(" t=\"inlineStr\"><is><t>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</t></is>")), Way::kFast},
      {"line breaks and tabs", Around(pretty, "", kTail), Way::kFast},
      {"written tab in an attribute", Around(RowsAround(" s=\"\t2\"><v>1</v>", " ht=\"\n20\" customHeight=\"1\"")), Way::kFast},
      // (the message quotes the reference as expat hands it over: a space for the line break)
      {"written line break in a reference", Around(MixedRows(30) + "<row r=\"40\"><c r=\"A40\n\"><v>1</v></c></row>"),
       Way::kFast},
      {"comments", Around(RowsAround("><v>1</v><!-- a note --><!----></c><!-- </c> -->" "<c r=\"B40\"><v>2</v>")), Way::kFast},
      {"no numbers", Around("<row><c><v>1</v></c><c><v>2</v></c></row><row><c t=\"b\"><v>1</v></c></row><c r=\"C9\"><v>3</v></c>"),
       Way::kFast},
      // (orcus meets the first </sheetData> as a tag that closes nothing it opened)
      {"two sheetData", Around(MixedRows(20), "", "<sheetData><row r=\"90\"><c r=\"A90\"><v>9</v></c></row></sheetData>"),
       Way::kAgain},
      {"empty sheetData", std::string("<worksheet xmlns=\"") + kNs + "\"><sheetData/><mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells></worksheet>",
       Way::kExpatOnly},
      {"cell beyond XFD", Around(MixedRows(30) + "<row r=\"40\"><c r=\"XFE40\"><v>1</v></c></row>"), Way::kFast},
      {"error after the rows, many lines down", Around(late_error, "", "<mergeCells><mergeCell ref=\"A1:B2\"></mergeCells>"),
       Way::kFast},
      {"unknown entity", Around(RowsAround(" t=\"inlineStr\"><is><t>&nbsp;</t></is>")), Way::kAgain},
      {"reference to no character", Around(RowsAround(" t=\"inlineStr\"><is><t>&#0;</t></is>")), Way::kAgain},
      {"reference to a surrogate", Around(RowsAround(" t=\"inlineStr\"><is><t>&#xD800;</t></is>")), Way::kAgain},
      {"reference past the last character", Around(RowsAround(" t=\"inlineStr\"><is><t>&#x110000;</t></is>")), Way::kAgain},
      {"control character", Around(RowsAround(" t=\"inlineStr\"><is><t>a\x01</t></is>")), Way::kAgain},
      {"malformed UTF-8", Around(RowsAround(" t=\"inlineStr\"><is><t>a\xFF\xC3</t></is>")), Way::kAgain},
      {"U+FFFE", Around(RowsAround(" t=\"inlineStr\"><is><t>\xEF\xBF\xBE</t></is>")), Way::kAgain},
      {"carriage returns", Around(RowsAround(" t=\"inlineStr\"><is><t>a\r\nb\rc</t></is>")), Way::kAgain},
      {"CDATA", Around(RowsAround(" t=\"inlineStr\"><is><t><![CDATA[<b>&amp;</b>]]></t></is>")), Way::kAgain},
      {"]]> in text", Around(RowsAround(" t=\"inlineStr\"><is><t>a]]>b</t></is>")), Way::kAgain},
      {"processing instruction", Around(RowsAround("><?pi data?><v>1</v>")), Way::kAgain},
      {"declaration among the rows", Around(RowsAround("><?xml version=\"1.0\"?><v>1</v>")), Way::kAgain},
      {"DOCTYPE among the rows", Around(RowsAround("><!DOCTYPE x SYSTEM \"y\"><v>1</v>")), Way::kAgain},
      {"mismatched tags", Around(RowsAround("><v>1</c><v>")), Way::kAgain},
      {"crossed tags", Around(MixedRows(30) + "<row r=\"40\"><c r=\"A40\"><v>1</c></v></row>" + MixedRows(3)), Way::kAgain},
      {"unclosed row", Around(RowsAround("><v>1</v></c><c>") + "<row r=\"70\">"), Way::kAgain},
      {"duplicated attribute", Around(RowsAround(" s=\"1\" s=\"2\"><v>1</v>")), Way::kAgain},
      {"names past ASCII", Around(RowsAround(" t=\"inlineStr\"><is><t>x</t><caf\xC3\xA9 \xC3\xA9=\"1\"/></is>")), Way::kAgain},
      {"attributes without a space between them", Around(RowsAround(" s=\"1\"t=\"n\"><v>1</v>")), Way::kAgain},
      {"< in an attribute", Around(RowsAround(" s=\"<1\"><v>1</v>")), Way::kAgain},
      {"referenced line break in an attribute", Around(RowsAround(" s=\"1&#10;\"><v>1</v>")), Way::kAgain},
      {"space before >", Around(RowsAround("><v>1</v ></c ><c>")), Way::kAgain},
      {"sheetData end in a comment", Around(RowsAround("><v>1</v><!-- </sheetData> -->")), Way::kFast},
      {"sheetData end in a comment after the rows", Around(MixedRows(30) + "<!-- </sheetData> -->"), Way::kAgain},
      {"empty comment at the end of the rows", Around(MixedRows(30) + "<!---->"), Way::kAgain},
      {"comment at the end of the rows", Around(MixedRows(30) + "<!-- a -->"), Way::kFast},
      {"CDATA cut by the end of the rows", Around(MixedRows(30) + "<![CDATA[ab"), Way::kAgain},
      {"sheetData end in a value", Around(RowsAround(" s=\"</sheetData>\"><v>1</v>")), Way::kAgain},
      {"cut in the rows", Around(MixedRows(3000)).substr(0, 400000), Way::kAgain},
      {"cut after the rows", Around(MixedRows(30), "", kTail).substr(0, Around(MixedRows(30), "", kTail).size() - 5),
       Way::kFast},
      {"UTF-16", utf16, Way::kExpatOnly},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                         Around(RowsAround(" t=\"inlineStr\"><is><t>caf\xE9</t></is>")).substr(55), Way::kExpatOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto used = ExpectSameFastOrNot(Write(dir, "case.xlsx", c.part));
    // Every case except kExpatOnly goes through the fast parser once, and only kAgain cases are
    // read a second time.
    EXPECT_EQ(used.rows, c.way == Way::kExpatOnly ? 0u : 1u);
    EXPECT_EQ(used.again, c.way == Way::kAgain ? 1u : 0u);
  }
}

// The workbook-wide bounds stop the fast read at the row expat stops at.
TEST(FastRows, BoundsPassAtTheSameRow) {
  TempDir dir;
  // Six thousand rows give enough cells, rows and bytes for each bound below to be passed partway
  // through the part.
  const std::string path = Write(dir, "big.xlsx", Around(MixedRows(6000), "", kTail));
  const uint64_t part = ZipPart(path, "xl/worksheets/sheet1.xml").size();
  // The fields are cells, rows and sheet bytes, in the order the trace prints them; each entry
  // lowers one or two bounds and leaves the rest at UINT64_MAX.
  for (detail::WorkbookBounds b : {detail::WorkbookBounds{20'000, UINT64_MAX, UINT64_MAX},
                                   detail::WorkbookBounds{UINT64_MAX, 4'000, UINT64_MAX},
                                   detail::WorkbookBounds{UINT64_MAX, UINT64_MAX, part / 2},
                                   // cells pass a few rows after the bytes do
                                   detail::WorkbookBounds{5'000, UINT64_MAX, part / 10}}) {
    SCOPED_TRACE(std::to_string(b.cells) + " " + std::to_string(b.rows) + " " + std::to_string(b.sheet_bytes));
    // SetWorkbookBounds answers the bounds it replaced, and they are put back right after the two
    // reads.
    detail::WorkbookBounds normal = detail::SetWorkbookBounds(b);
    auto used = ExpectSameFastOrNot(path);
    detail::SetWorkbookBounds(normal);
    // The fast read stops at the bound itself, without expat reading the part again.
    EXPECT_EQ(used.rows, 1u);
    EXPECT_EQ(used.again, 0u);
  }
}

// Parts of a saved workbook are deflated by us (a sheet of many cells on a
// second thread while it is written, others whole by libdeflate) and handed
// to libzip already deflated.
// Such a package reads back the same, passes libzip's CRC checks, and opens
// in openpyxl.
TEST(PieceDeflate, BigPartsDeflatedOnTwoThreadsReadBack) {
  TempDir dir;
  // Three big sheets (each deflated whole by libdeflate) and a small one.
  auto parts = Package(Around(MixedRows(3000)));
  std::string wb = std::string("<workbook xmlns=\"") + kNs +
                   "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (int i = 1; i <= 4; ++i) {
    std::string n = std::to_string(i);
    wb += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" + n + ".xml\"/>";
    if (i > 1) parts.emplace_back("xl/worksheets/sheet" + n + ".xml", Around(MixedRows(i == 4 ? 20 : 2500 + i)));
  }
  for (auto& [name, bytes] : parts) {
    // The workbook and its relationships are replaced so they list all four sheets.
    if (name == "xl/workbook.xml") bytes = wb + "</sheets></workbook>";
    if (name == "xl/_rels/workbook.xml.rels") bytes = rels + "</Relationships>";
  }
  MakeZip(dir / "src.xlsx", parts);
  Read src = ReadBook(dir / "src.xlsx", false);
  ASSERT_TRUE(src.book) << src.error;
  detail::WriteXlsx(*src.book, dir / "out.xlsx", ".xlsx");

  // libzip checks each part's size and CRC as it reads it to the end.
  int err = 0;
  // ZIP_CHECKCONS asks libzip for stricter consistency checks when it opens the archive.
  zip_t* za = zip_open((dir / "out.xlsx").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(za, nullptr) << err;
  size_t big = 0;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
    // Every part, the small ones included, must be stored deflated.
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    ASSERT_NE(f, nullptr) << st.name;
    std::string bytes(st.size, '\0');
    zip_int64_t got = 0, n = 0;
    while ((n = zip_fread(f, bytes.data() + got, st.size - static_cast<zip_uint64_t>(got))) > 0) got += n;
    char extra;
    // A read after the full size must answer 0; if it answers an error, zip_file_strerror gives
    // libzip's reason in the message.
    EXPECT_EQ(zip_fread(f, &extra, 1), 0) << st.name << ": " << zip_file_strerror(f);
    EXPECT_EQ(static_cast<zip_uint64_t>(got), st.size) << st.name;
    zip_fclose(f);
    // Parts of at least 256 KiB (262,144 bytes) count as big; the three large sheets and the
    // strings part make the four expected below.
    if (st.size >= (256u << 10)) ++big;
    // The strings part is big too: deflated whole by libdeflate after it is written.
    if (std::string(st.name) == "xl/sharedStrings.xml") EXPECT_GE(st.size, 256u << 10);
  }
  // zip_discard closes the archive without writing anything back.
  zip_discard(za);
  EXPECT_GE(big, 4u);

  Read back = ReadBook(dir / "out.xlsx", false);
  ASSERT_TRUE(back.book) << back.error;
  ASSERT_EQ(back.book->sheets.size(), 4u);
  // Every value comes back.
  for (size_t i = 0; i < 4; ++i) {
    const detail::Sheet &a = *src.book->sheets[i], &b = *back.book->sheets[i];
    ASSERT_EQ(a.rows.size(), b.rows.size());
    size_t values = 0;
    for (const detail::Row& row : a.rows)
      for (const detail::Cell& c : row.cells) {
        // FindCell looks cells up by row and column; a null answer fails the ASSERT below.
        const detail::Cell* d = b.FindCell(row.r, c.col);
        if (c.type == detail::CellType::Number) {
          ASSERT_TRUE(d && d->type == c.type && d->number == c.number) << detail::CellName(row.r, c.col);
          ++values;
        } else if (c.type == detail::CellType::String) {
          ASSERT_TRUE(d && d->type == c.type) << detail::CellName(row.r, c.col);
          EXPECT_EQ(src.book->strings.Text(c.index), back.book->strings.Text(d->index));
          EXPECT_EQ(src.book->strings.Rich(c.index), back.book->strings.Rich(d->index));
          ++values;
        }
      }
    // More than three values per row must have been compared, so the loop cannot pass by matching
    // almost nothing.
    EXPECT_GT(values, a.rows.size() * 3);
  }

  // Skips rather than fails when openpyxl is missing; all the checks above have already run.
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is missing";
  // The expected line is S1's max_row, the value of B2999, the value of E3000 and S3's max_row.
  EXPECT_EQ(RunPython("import openpyxl\n"
                      "wb = openpyxl.load_workbook('" + dir / "out.xlsx" + "')\n"
                      "ws = wb['S1']\n"
                      "print(ws.max_row, ws['B2999'].value, ws['E3000'].value, wb['S3'].max_row)\n",
                      dir),
            "3000 text 2999 3000 2503\n");
}

TEST(PieceDeflate, SheetOfManyCellsDeflatedWhileWrittenReadsBack) {
  // Enough cells for the sheet to be deflated by a second thread as it is
  // written; every part passes libzip's size and CRC checks.
  TempDir dir;
  // 34,000 mixed rows in a single sheet.
  std::string path = Write(dir, "src.xlsx", Around(MixedRows(34000)));
  Read src = ReadBook(path, false);
  ASSERT_TRUE(src.book) << src.error;
  detail::WriteXlsx(*src.book, dir / "out.xlsx", ".xlsx");
  int err = 0;
  zip_t* za = zip_open((dir / "out.xlsx").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(za, nullptr) << err;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    ASSERT_NE(f, nullptr) << st.name;
    // Reads in 64 KiB pieces until zip_fread answers 0 at the end or a negative value on error.
    std::vector<char> buf(1 << 16);
    zip_uint64_t got = 0;
    zip_int64_t n = 0;
    while ((n = zip_fread(f, buf.data(), buf.size())) > 0) got += static_cast<zip_uint64_t>(n);
    // n ends at 0 only when the end was reached without error; a negative n means libzip refused
    // the part.
    EXPECT_EQ(n, 0) << st.name << ": " << zip_file_strerror(f);
    EXPECT_EQ(got, st.size) << st.name;
    zip_fclose(f);
  }
  zip_discard(za);
  // The written package is read both in one pass and in halves, and the two books must match.
  Read back = ReadBook(dir / "out.xlsx", false), back2 = ReadBook(dir / "out.xlsx", true);
  ASSERT_TRUE(back.book) << back.error;
  ASSERT_TRUE(back2.book) << back2.error;
  ExpectSameBook(*back.book, *back2.book);
  const detail::Sheet &a = *src.book->sheets[0], &b = *back.book->sheets[0];
  ASSERT_EQ(a.rows.size(), b.rows.size());
  size_t values = 0;
  for (const detail::Row& row : a.rows)
    for (const detail::Cell& c : row.cells) {
      const detail::Cell* d = b.FindCell(row.r, c.col);
      if (c.type == detail::CellType::Number) {
        ASSERT_TRUE(d && d->type == c.type && d->number == c.number) << detail::CellName(row.r, c.col);
        ++values;
      } else if (c.type == detail::CellType::String) {
        ASSERT_TRUE(d && d->type == c.type) << detail::CellName(row.r, c.col);
        EXPECT_EQ(src.book->strings.Text(c.index), back.book->strings.Text(d->index));
        ++values;
      }
    }
  // More than three values per row must have been compared, as in the test above.
  EXPECT_GT(values, a.rows.size() * 3);
}

}  // namespace
