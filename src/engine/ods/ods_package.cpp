// The OpenDocument package: its mimetype, manifest and the parts read.
#include <cstring>

#include "engine/ods/ods.h"
#include "engine/ods/ods_content.h"
#include "engine/ods/ods_styles.h"
#include "engine/xlsx/package.h"

namespace cleavora::engine::detail {

namespace {

// Matched in three places: a package's mimetype entry (as is, or with "-template" appended) and,
// as a substring, in the root start tag of a flat document.
constexpr std::string_view kMime = "application/vnd.oasis.opendocument.spreadsheet";

// The manifest says whether any part is encrypted; the parts it names are
// never opened by name (the reader only takes content.xml and styles.xml).
struct ManifestReader : XmlBase {
  // Set by the first manifest:encryption-data element seen anywhere in the manifest; ReadOds
  // refuses the file after the parse.
  bool encrypted = false;
  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char**) {
    auto* self = static_cast<ManifestReader*>(u);
    if (ods::Split(name).Is(ods::Ns::Manifest, "encryption-data")) self->encrypted = true;
  }
};

// settings.xml: the name of the sheet the document was last shown at (the
// first ActiveTable item: the first view's).
struct SettingsReader : XmlBase {
  // in_item is true only inside a config-item named ActiveTable; done is set when that item ends,
  // so later views' ActiveTable items are ignored.
  bool in_item = false, done = false;
  std::string active;
  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<SettingsReader*>(u);
    if (self->done || !ods::Split(name).Is(ods::Ns::Config, "config-item")) return;
    const char* item = ods::AttrOf(atts, ods::Ns::Config, "name");
    self->in_item = item && std::strcmp(item, "ActiveTable") == 0;
  }
  static void XMLCALL End(void* u, const XML_Char*) {
    auto* self = static_cast<SettingsReader*>(u);
    if (self->in_item) self->done = true;
    self->in_item = false;
  }
  static void XMLCALL Chars(void* u, const XML_Char* s, int len) {
    auto* self = static_cast<SettingsReader*>(u);
    // The check comes before the append, so the name can pass 1024 bytes by one text chunk.
    if (self->in_item && self->active.size() < 1024) self->active.append(s, static_cast<size_t>(len));
  }
};

// The sheet settings.xml names as shown last, else the first sheet.
uint32_t ActiveSheet(ZipIn& zip, const Book& book) {
  auto settings = zip.Find("settings.xml");
  if (!settings) return 0;
  SettingsReader sr;
  ParserHolder ph(&sr, ods::kNsSep);
  XML_SetElementHandler(ph.p, SettingsReader::Start, SettingsReader::End);
  XML_SetCharacterDataHandler(ph.p, SettingsReader::Chars);
  try {
    zip.Parse(*settings, ph.p);
  } catch (const Error&) {
    // A damaged settings.xml falls back to the first sheet.
    return 0;  // the view's settings are no reason to refuse the cells
  }
  // Exact name match only; an empty or unknown name falls through to sheet 0.
  for (uint32_t i = 0; i < book.sheets.size(); ++i)
    if (book.sheets[i]->name == sr.active) return i;
  return 0;
}

}  // namespace

bool IsOdsPackage(const std::string& path) {
  ZipIn zip(path);
  if (auto mt = zip.Find("mimetype")) {
    std::string m = zip.Read(*mt, 4096);
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
    return m == kMime || m == std::string(kMime) + "-template";
  }
  // With no mimetype entry, a content.xml without [Content_Types].xml still counts as
  // OpenDocument.
  return !zip.Find("[Content_Types].xml") && zip.Find("content.xml");
}

void ReadOds(const std::string& path, Book& book) {
  ZipIn zip(path);
  // The manifest is checked before any other part, so no part of an encrypted package is parsed.
  if (auto m = zip.Find("META-INF/manifest.xml")) {
    ManifestReader mr;
    ParserHolder ph(&mr, ods::kNsSep);
    XML_SetElementHandler(ph.p, ManifestReader::Start, nullptr);
    zip.Parse(*m, ph.p);
    if (mr.encrypted) throw Error("'" + path + "' is password-protected (encrypted), which this version cannot read");
  }
  auto content = zip.Find("content.xml");
  if (!content) zip.Damaged("the part 'content.xml' is missing");
  ods::Styles styles;
  // Common styles go into `styles` before ReadContent adds content.xml's automatic styles to the
  // same object.
  if (auto s = zip.Find("styles.xml")) ods::ReadCommonStyles(zip, *s, styles);
  ods::Budget budget;
  budget.bounds = CurrentWorkbookBounds();
  budget.path = path;
  // The 1904 flag must be kept until MakeSheet, which builds the book's styles from it.
  const bool date1904 = ods::ReadContent(zip, *content, styles, book, budget);
  if (book.sheets.empty()) throw Error("'" + path + "' is damaged: it holds no sheet");
  book.styles = styles.MakeSheet(date1904);
  // Runs last because it matches the saved name against the sheets ReadContent created.
  book.active_sheet = ActiveSheet(zip, book);
}

bool IsFlatOds(std::string_view head) {
  // Only `head` is searched: the root start tag must lie wholly in it, up to its first '>'.
  const size_t root = head.find("<office:document");
  if (root == std::string_view::npos) return false;
  const size_t end = head.find('>', root);
  return end != std::string_view::npos && head.substr(root, end - root).find(kMime) != std::string_view::npos;
}

void ReadFlatOds(const std::string& path, Book& book) {
  ods::Styles styles;
  ods::Budget budget;
  budget.bounds = CurrentWorkbookBounds();
  budget.path = path;
  const bool date1904 = ods::ReadFlat(path, styles, book, budget);
  if (book.sheets.empty()) throw Error("'" + path + "' is damaged: it holds no sheet");
  book.styles = styles.MakeSheet(date1904);
  // Settings are not read for flat documents, so the first sheet is always active.
  book.active_sheet = 0;
}

}  // namespace cleavora::engine::detail
