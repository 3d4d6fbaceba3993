// The parts of a written package around its sheets.
#include "engine/xlsx/package_parts.h"

#include "engine/xlsx/deflate.h"
#include "engine/xlsx/sheet_writer.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::detail {

namespace {

// Relationship() appends a type such as "worksheet" or "styles" to this prefix to form the full
// Type URI.
constexpr const char* kDocRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Only "xlsm", "xltx" and "xltm" get their own main content type; any other extension, including
// "xlsx" or an empty one, falls through to the plain workbook type.
const char* MainContentType(std::string_view ext) {
  if (ext == "xlsm") return "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
  if (ext == "xltx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
  if (ext == "xltm") return "application/vnd.ms-excel.template.macroEnabled.main+xml";
  return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
}

void Override(XmlWriter& x, std::string_view part, std::string_view type) {
  x.Start("Override").Attr("PartName", part).Attr("ContentType", type).End();
}

// PartName is built from prefix, n and suffix, so ("/xl/comments", 2, ".xml") names the second
// comments part.
void NumberedOverride(XmlWriter& x, std::string_view prefix, int64_t n, std::string_view suffix,
                      std::string_view type) {
  x.Start("Override").NumberedAttr("PartName", prefix, n, suffix).Attr("ContentType", type).End();
}

// <Relationship Id="rId<id>" Type="...relationships/<type>"; the target follows.
XmlWriter& Relationship(XmlWriter& x, int64_t id, std::string_view type) {
  x.Start("Relationship").NumberedAttr("Id", "rId", id);
  // The element is left open so the caller can chain its Target attribute and End(); `type` is
  // written raw, so it must need no escaping.
  return x.Raw(" Type=\"").Raw(kDocRel).Raw(type).Raw("\"");
}

}  // namespace

std::string ContentTypesXml(size_t sheets, int notes, bool has_theme, std::string_view extension,
                            std::string_view more) {
  std::string s;
  XmlWriter x(s);
  x.Raw(kXmlDecl).Start("Types").RawAttr("xmlns", "http://schemas.openxmlformats.org/package/2006/content-types");
  x.Close();
  x.Start("Default").RawAttr("Extension", "rels")
      .RawAttr("ContentType", "application/vnd.openxmlformats-package.relationships+xml").End();
  x.Start("Default").RawAttr("Extension", "xml").RawAttr("ContentType", "application/xml").End();
  // The vml default is declared only when at least one comments part exists, since each comments
  // part comes with a VML drawing.
  if (notes)
    x.Start("Default").RawAttr("Extension", "vml")
        .RawAttr("ContentType", "application/vnd.openxmlformats-officedocument.vmlDrawing").End();
  Override(x, "/xl/workbook.xml", MainContentType(extension));
  // Comments parts are numbered from 1 up to `notes`; a zero count writes none.
  for (int n = 1; n <= notes; ++n)
    NumberedOverride(x, "/xl/comments", n, ".xml",
                     "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml");
  // Sheet parts are numbered from 1: index 0 becomes /xl/worksheets/sheet1.xml, matching
  // WorkbookRelsXml's targets.
  for (size_t i = 0; i < sheets; ++i)
    NumberedOverride(x, "/xl/worksheets/sheet", static_cast<int64_t>(i + 1), ".xml",
                     "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
  // The theme override appears only with a theme, keeping it in step with the theme relationship
  // in WorkbookRelsXml.
  if (has_theme) Override(x, "/xl/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml");
  Override(x, "/xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
  Override(x, "/xl/sharedStrings.xml",
           "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
  // `more` goes in raw just before the closing tag, so it must already be well-formed Override
  // elements.
  x.Raw(more).EndTag("Types");
  return s;
}

std::string RootRelsXml() {
  std::string s;
  XmlWriter x(s);
  x.Raw(kXmlDecl).Start("Relationships").RawAttr("xmlns", kPkgRelNs).Close();
  Relationship(x, 1, "officeDocument").RawAttr("Target", "xl/workbook.xml").End();
  x.EndTag("Relationships");
  return s;
}

std::string WorkbookXml(const Book& book, const std::vector<uint32_t>& written, size_t sheets, uint32_t active,
                        bool has_formulas, std::string_view defined_names) {
  std::string s;
  XmlWriter x(s);
  x.Raw(kXmlDecl).Start("workbook").RawAttr("xmlns", kMainNs).RawAttr("xmlns:r", kRelNs).Close();
  x.Start("workbookPr").Flag("date1904", book.styles->date1904).End();
  // activeTab counts written parts, not book sheets, so chartsheets skipped from `written` don't
  // shift it.
  x.Raw("<bookViews>").Start("workbookView").Attr("activeTab", active).End().Raw("</bookViews>");
  x.Raw("<sheets>");
  for (size_t i = 0; i < sheets; ++i) {
    // Part indices past `written` have no sheet; with `written` empty and `sheets` 1, the single
    // part is named "Sheet1".
    const Sheet* sh = i < written.size() ? book.sheets[written[i]].get() : nullptr;
    x.Start("sheet").Attr("name", sh ? std::string_view(sh->name) : std::string_view("Sheet1"));
    x.Attr("sheetId", static_cast<uint64_t>(i + 1));
    // The active part is never marked hidden, even when its sheet is.
    if (sh && sh->hidden && i != active) x.RawAttr("state", "hidden");
    // The r:id follows the part index, so part i+1 points at rId<i+1>, the worksheet relationship
    // WorkbookRelsXml writes for it.
    x.NumberedAttr("r:id", "rId", static_cast<int64_t>(i + 1)).End();
  }
  x.EndTag("sheets").Raw(defined_names);
  // Only books with formulas get calcPr, whose fullCalcOnLoad asks for recalculation when the file
  // is opened.
  if (has_formulas) x.Start("calcPr").RawAttr("calcId", "191029").RawAttr("fullCalcOnLoad", "1").End();
  x.EndTag("workbook");
  return s;
}

std::string WorkbookRelsXml(size_t sheets, bool has_theme) {
  std::string s;
  XmlWriter x(s);
  x.Raw(kXmlDecl).Start("Relationships").RawAttr("xmlns", kPkgRelNs).Close();
  for (size_t i = 0; i < sheets; ++i) {
    const auto n = static_cast<int64_t>(i + 1);
    Relationship(x, n, "worksheet").NumberedAttr("Target", "worksheets/sheet", n, ".xml").End();
  }
  // Non-sheet relationships follow the sheets: with 3 sheets, styles is rId4, sharedStrings rId5
  // and theme rId6.
  const auto next = static_cast<int64_t>(sheets + 1);
  Relationship(x, next, "styles").RawAttr("Target", "styles.xml").End();
  Relationship(x, next + 1, "sharedStrings").RawAttr("Target", "sharedStrings.xml").End();
  if (has_theme) Relationship(x, next + 2, "theme").RawAttr("Target", "theme/theme1.xml").End();
  x.EndTag("Relationships");
  return s;
}

namespace {

// The shared strings part into `s`, handed to `to` (when given) a block at a time.
void WriteSharedStrings(const Book& book, const SheetPartsShared& shared, std::string& s, FileDeflater* to) {
  const std::vector<uint32_t>& order = shared.sst_order;
  XmlWriter x(s);
  x.Raw(kXmlDecl).Start("sst").RawAttr("xmlns", kMainNs);
  // count is the total number of references to shared strings, while uniqueCount is the number of
  // entries written.
  x.Attr("count", static_cast<uint64_t>(shared.sst_refs)).Attr("uniqueCount", static_cast<uint64_t>(order.size()));
  x.Close();
  for (uint32_t i : order) {
    std::string_view rich = book.strings.Rich(i);
    x.Raw("<si>");
    // Rich text is written raw as ready-made <si> content; only plain text is escaped into a <t>.
    if (!rich.empty()) {
      x.Raw(rich);
    } else {
      std::string_view t = book.strings.Text(i);
      // A leading or trailing space or tab, or any newline, needs xml:space="preserve": " a" gets
      // it, while "a b" and "" do not.
      bool keep_space = !t.empty() && (t.front() == ' ' || t.back() == ' ' || t.find('\n') != std::string_view::npos ||
                                       t.front() == '\t' || t.back() == '\t');
      x.Raw(keep_space ? "<t xml:space=\"preserve\">" : "<t>").Text(t).EndTag("t");
    }
    x.EndTag("si");
    // The buffer is handed on only after a whole <si>, so it can overrun kBlock by one string's
    // size.
    if (to && s.size() >= FileDeflater::kBlock) to->Hand(s);
  }
  x.EndTag("sst");
  // The last hand passes on whatever is left after the final full block, closing tag included.
  if (to) to->Hand(s);
}

}  // namespace

std::string SharedStringsXml(const Book& book, const SheetPartsShared& shared) {
  std::string s;
  // The reservation is only an estimate: 1000 strings reserve 24256 bytes, and the string still
  // grows beyond that if needed.
  s.reserve(256 + shared.sst_order.size() * 24);
  WriteSharedStrings(book, shared, s, nullptr);
  return s;
}

void WriteSharedStringsTo(const Book& book, const SheetPartsShared& shared, FileDeflater& to) {
  std::string s;
  // One block plus 64 KiB leaves room for the overrun past kBlock before each hand.
  s.reserve(FileDeflater::kBlock + (64u << 10));
  WriteSharedStrings(book, shared, s, &to);
}

}  // namespace cleavora::engine::detail
