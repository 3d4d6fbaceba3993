// Reads an OOXML spreadsheet package (transitional or strict, any namespace
// prefixes) into the cell store: the workbook part names the sheets, its
// relationships the stylesheet, theme and shared strings; each worksheet
// part is streamed through expat by SheetReader.
#include <cstring>
#include <optional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "engine/xlsx/comments.h"
#include "engine/model.h"
#include "engine/row_stream.h"
#include "engine/xlsx/extras.h"
#include "engine/xlsx/bounds.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/relationships.h"
#include "engine/xlsx/shared_strings.h"
#include "engine/xlsx/sheet_halves.h"
#include "engine/xlsx/sheet_reader.h"
#include "engine/xlsx/sheet_rows.h"
#include "engine/xlsx/xml_names.h"
#include "engine/xlsb/read_xlsb.h"

namespace cleavora::engine::detail {

namespace {

// ---- workbook.xml -------------------------------------------------------

struct WorkbookReader : XmlBase {
  struct SheetRef {
    std::string name, rid;
    bool hidden = false;
  };
  static constexpr size_t kMaxSheets = 65536;
  std::string path;  // of the package, for messages
  std::vector<SheetRef> sheets;
  bool date1904 = false;
  // XlsxWriter's mark: it stores 0 as the value of every formula and asks
  // for a full calculation on load.
  bool placeholder_values = false;
  uint32_t active_tab = 0;
  // Elements count only where the schema puts them, in the root's namespace:
  // extensions (<extLst>, <mc:AlternateContent>) reuse the same local names.
  int depth = 0;  // 1 for <workbook>
  std::string root_prefix;
  std::string_view parent;  // local name of the depth-2 element we are in
  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<WorkbookReader*>(u);
    std::string_view local = LocalName(name);
    int depth = ++self->depth;
    if (depth == 1) {
      self->root_prefix = PrefixOf(name, local);
      return;
    }
    bool main = IsMain(name, local, self->root_prefix);
    if (depth == 2) {
      self->parent = !main ? "" : local == "sheets" ? "sheets" : local == "bookViews" ? "bookViews" : "";
      if (main && local == "workbookPr") self->date1904 = AttrTrue(Attr(atts, "date1904"));
      if (main && local == "calcPr") {
        const char* id = Attr(atts, "calcId");
        self->placeholder_values = id && std::strcmp(id, "124519") == 0 && AttrTrue(Attr(atts, "fullCalcOnLoad"));
      }
      return;
    }
    if (depth != 3 || !main) return;
    if (self->parent == "sheets" && local == "sheet") {
      self->ReadSheet(atts);
    } else if (self->parent == "bookViews" && local == "workbookView") {
      self->ReadBookView(atts);
    }
  }
  // <sheet name="..." r:id="..." state="...">
  void ReadSheet(const XML_Char** atts) {
    if (sheets.size() >= kMaxSheets)
      return Stop("'" + path + "' is too big to open: it has more than " + Grouped(kMaxSheets) + " sheets");
    SheetRef s;
    if (const char* n = Attr(atts, "name")) s.name = n;
    if (const char* id = RelIdAttr(atts)) s.rid = id;
    const char* state = Attr(atts, "state");
    s.hidden = state && std::strcmp(state, "visible") != 0;
    sheets.push_back(std::move(s));
  }
  // <workbookView activeTab="...">
  void ReadBookView(const XML_Char** atts) {
    int64_t t = ParseIntOr(Attr(atts, "activeTab"), 0);
    if (t >= 0 && t < 65536) active_tab = static_cast<uint32_t>(t);
  }
  static void XMLCALL End(void* u, const XML_Char*) {
    auto* self = static_cast<WorkbookReader*>(u);
    if (self->depth-- == 2) self->parent = "";
  }
};

// A part carried into every piece as it is: it passes the checks of the
// parts that are read (bounded inflation, well-formed XML, no DTD) first.
std::string ReadCarriedPart(ZipIn& zip, uint64_t index, uint64_t limit) {
  std::string xml = zip.Read(index, limit);
  XmlBase base;
  ParserHolder ph(&base);
  zip.Feed(ph.p, zip.NameOf(index), xml.data(), xml.size(), true);
  return xml;
}

std::string StrictToTransitional(std::string xml) {
  static const std::pair<const char*, const char*> kMap[] = {
      {"http://purl.oclc.org/ooxml/spreadsheetml/main", "http://schemas.openxmlformats.org/spreadsheetml/2006/main"},
      {"http://purl.oclc.org/ooxml/officeDocument/relationships",
       "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
      {"http://purl.oclc.org/ooxml/drawingml/main", "http://schemas.openxmlformats.org/drawingml/2006/main"},
  };
  for (auto& [from, to] : kMap) {
    size_t pos = 0;
    std::string_view f(from);
    while ((pos = xml.find(f, pos)) != std::string::npos) {
      xml.replace(pos, f.size(), to);
      pos += std::strlen(to);
    }
  }
  return xml;
}

// The workbook part the package's relationships name; other formats in a
// zip package are refused with a message that names them.
std::string FindWorkbookPart(ZipIn& zip, const std::string& path) {
  // Packages that are not spreadsheets in this format.
  if (auto mt = zip.Find("mimetype")) {
    std::string m = zip.Read(*mt, 4096);
    if (m.find("opendocument") != std::string::npos)
      throw Error("'" + path + "' is an OpenDocument spreadsheet (.ods), which this version cannot read");
  }
  std::string wb_part;
  Relationships root = ReadRels(zip, "");
  for (const auto& id : root.order) {
    const Rel& r = root.rels[id];
    if (TypeIs(r.type, "officeDocument") && !r.external) {
      wb_part = ResolveTarget("", r.target);
      break;
    }
  }
  if (wb_part.empty()) {
    if (zip.Find("xl/workbook.xml")) wb_part = "xl/workbook.xml";
    else if (zip.Find("xl/workbook.bin")) wb_part = "xl/workbook.bin";
  }
  if (wb_part.empty() || !zip.Find(wb_part)) {
    if (zip.Find("content.xml"))
      throw Error("'" + path + "' is an OpenDocument spreadsheet (.ods), which this version cannot read");
    throw Error("'" + path + "' is not a workbook");
  }
  return wb_part;
}

WorkbookReader ReadWorkbookPart(ZipIn& zip, const std::string& wb_part, const std::string& path) {
  WorkbookReader wb;
  wb.path = path;
  ParserHolder ph(&wb);
  XML_SetElementHandler(ph.p, WorkbookReader::Start, WorkbookReader::End);
  zip.Parse(*zip.Find(wb_part), ph.p);
  return wb;
}

// The stylesheet and theme (carried into pieces), and the shared strings.
void ReadWorkbookParts(ZipIn& zip, const std::string& wb_part, const Relationships& wrels, bool date1904, Book& book) {
  std::string styles_xml, theme_xml, sst_part;
  for (const auto& id : wrels.order) {
    const Rel& r = wrels.rels.at(id);
    if (r.external) continue;
    std::string target = ResolveTarget(wb_part, r.target);
    if (TypeIs(r.type, "styles")) {
      if (auto i = zip.Find(target)) styles_xml = StrictToTransitional(ReadCarriedPart(zip, *i, 256u << 20));
    } else if (TypeIs(r.type, "theme") && theme_xml.empty()) {
      if (auto i = zip.Find(target)) theme_xml = StrictToTransitional(ReadCarriedPart(zip, *i, 64u << 20));
    } else if (TypeIs(r.type, "sharedStrings")) {
      sst_part = target;
    }
  }
  if (styles_xml.empty()) {
    book.styles = DefaultStylesheet();
    if (date1904) book.styles = MakeStylesheet(book.styles->styles_xml, theme_xml, true);
    else if (!theme_xml.empty()) book.styles = MakeStylesheet(book.styles->styles_xml, theme_xml, false);
  } else {
    book.styles = MakeStylesheet(std::move(styles_xml), std::move(theme_xml), date1904);
  }
  if (!sst_part.empty())
    if (auto i = zip.Find(sst_part)) ReadSharedStrings(zip, *i, book.strings);
}

// Links of the sheet's extras take their targets from its relationships.
void ResolveSheetLinks(ZipIn& zip, const std::string& part, SheetExtras& extras) {
  Relationships links = ReadRels(zip, part);
  ResolveLinks(extras, [&](const std::string& id, std::string& target) {
    auto l = links.rels.find(id);
    if (l == links.rels.end() || !l->second.external || !TypeIs(l->second.type, "hyperlink")) return false;
    target = l->second.target;
    return true;
  });
}

// Notes: read only for a sheet whose relationships name a comments part;
// then how its legacy drawings show them.
void ReadSheetNotes(ZipIn& zip, const std::string& part, Sheet& sheet) {
  Relationships rels = ReadRels(zip, part);
  std::vector<uint64_t> vml;
  for (const auto& id : rels.order) {
    const Rel& r = rels.rels[id];
    if (r.external || !(TypeIs(r.type, "comments") || TypeIs(r.type, "vmlDrawing"))) continue;
    auto i = zip.Find(ResolveTarget(part, r.target));
    if (!i) continue;
    if (TypeIs(r.type, "vmlDrawing")) vml.push_back(*i);
    else if (!sheet.comments) sheet.comments = ReadComments(zip, *i);
  }
  for (uint64_t i : sheet.comments ? vml : std::vector<uint64_t>()) ReadNoteShapes(zip, i, *sheet.comments);
}

// One worksheet part into `sheet`, counted against the workbook's bounds.
// Reads the rows of a worksheet part again, from its package as it stood
// when opened: a tall sheet's second pass (with a hook), or the whole sheet
// within the workbook's bounds.
RowReader RowsAgain(std::string path, std::string part, size_t sst_size, std::string label, bool fast_rows) {
  return [path = std::move(path), part = std::move(part), sst_size, label = std::move(label), fast_rows](
             Book& book, Sheet& scratch, RowHook* hook) {
    if (!book.read_from || !StillStands(*book.read_from)) throw Error("'" + path + "' has changed since it was opened: open it again to split it");
    ZipIn zip(path);
    auto index = zip.Find(part);
    if (!index) throw Error("'" + path + "' has changed since it was opened: open it again to split it");
    BookUse use = BookUse::Current(path);
    auto read = [&](bool fast) {
      auto sr = std::make_unique<SheetReader>();
      sr->sheet = &scratch;
      sr->book = &book;
      sr->sst_size = sst_size;
      sr->sheet_label = label;
      sr->use = hook ? nullptr : &use;
      sr->hook = hook;
      ParserHolder ph(sr.get());
      SetSheetHandlers(ph.p);
      if (fast) ReadSheetRowsFast(zip, *index, *sr, ph.p);
      else zip.Parse(*index, ph.p);
    };
    const size_t strings = book.strings.Size();
    try {
      read(fast_rows);
    } catch (const OnePassNeeded&) {
      // The rows already handed over cannot be taken back.
      if (hook) throw Error("'" + path + "' has changed since it was opened: open it again to split it");
      scratch = Sheet();
      book.strings.Truncate(strings);
      use = BookUse::Current(path);
      read(false);
    }
  };
}

// Reads a worksheet part into `sheet`. A part that inflates past the
// stream floor is only measured here: its rows are read again, a window
// at a time, when copies ask for them (row_stream.h).
void ReadWorksheet(ZipIn& zip, const std::string& part, uint64_t index, size_t sst_size, BookUse& use, Book& book,
                   Sheet& sheet) {
  const bool tall = zip.StatedSize(index) >= CurrentStreamFloors().part_bytes;
  std::optional<MeasureHook> measure;
  auto sr = std::make_unique<SheetReader>();
  auto read = [&](bool fast_rows) {
    sr->sheet = &sheet;
    sr->book = &book;
    sr->sst_size = sst_size;
    sr->sheet_label = sheet.name;
    sr->use = tall ? nullptr : &use;
    sr->hook = tall ? &*measure : nullptr;
    ParserHolder ph(sr.get());
    SetSheetHandlers(ph.p);
    if (!tall) ParseSheetPart(zip, index, *sr, ph.p, fast_rows);
    else if (fast_rows) ReadSheetRowsFast(zip, index, *sr, ph.p);
    else zip.Parse(index, ph.p);
  };
  const uint64_t counted = zip.Counted();
  const size_t strings = book.strings.Size();
  const BookUse use_before = use;
  const Sheet blank = sheet;
  bool fast = true;
  if (tall) measure.emplace(strings);
  try {
    read(true);
  } catch (const OnePassNeeded&) {
    // Orcus met what expat reads otherwise: expat reads the whole part.
    sheet = blank;
    book.strings.Truncate(strings);
    use = use_before;
    zip.Recount(counted);
    sr = std::make_unique<SheetReader>();
    if (tall) measure.emplace(strings);
    fast = false;
    read(false);
  }
  // A tall sheet's rows are not held: its bytes do not count.
  if (!tall) use.bytes += zip.Counted() - counted;
  if (std::string passed = use.Passed(); !passed.empty()) throw Error(passed);
  sr->Finish();
  sheet.package = sr->extras.TakeCarried();
  if (sr->extras.Any()) {
    sheet.extras = sr->extras.Take();
    if (NeedsRelationships(*sheet.extras)) ResolveSheetLinks(zip, part, *sheet.extras);
  }
  ReadSheetNotes(zip, part, sheet);
  if (tall) {
    if (measure->untrusted) book.needs_calc = true;  // then every sheet is held whole
    RowReader again = RowsAgain(zip.path(), zip.NameOf(index), sst_size, sheet.name, fast);
    if (measure->in_order) {
      StartRowWindow(book, sheet, std::move(*measure), strings, std::move(again));
    } else {
      // Rows out of order are put in order over the whole sheet, which the
      // workbook's bounds then hold.
      use.cells += measure->cells;
      use.rows += measure->rows;
      if (std::string passed = use.Passed(); !passed.empty()) throw Error(passed);
      Sheet whole;
      again(book, whole, nullptr);
      sr = std::make_unique<SheetReader>();
      sr->sheet = &whole;
      sr->rows_sorted = false;
      sr->Finish();
      sheet.rows = std::move(whole.rows);
      sheet.formulas = std::move(whole.formulas);
      sheet.shared_masters = std::move(whole.shared_masters);
    }
  }
}

uint32_t ActiveSheet(const Book& book, uint32_t active_tab) {
  if (active_tab < book.sheets.size() && !book.sheets[active_tab]->is_chart) return active_tab;
  for (uint32_t i = 0; i < book.sheets.size(); ++i)
    if (!book.sheets[i]->is_chart) return i;
  return 0;
}

}  // namespace

void ReadXlsx(const std::string& path, Book& book) {
  ZipIn zip(path);
  const std::string wb_part = FindWorkbookPart(zip, path);
  // A binary workbook: the same package with record parts instead of XML.
  if (wb_part.size() >= 4 && wb_part.compare(wb_part.size() - 4, 4, ".bin") == 0)
    return xlsb::ReadXlsb(zip, wb_part, book);
  WorkbookReader wb = ReadWorkbookPart(zip, wb_part, path);
  Relationships wrels = ReadRels(zip, wb_part);
  ReadWorkbookParts(zip, wb_part, wrels, wb.date1904, book);
  book.placeholder_values = wb.placeholder_values;
  const size_t sst_size = book.strings.Size();

  BookUse use = BookUse::Current(path);
  // A sheet part is read for one sheet only: one part named by many sheets
  // would multiply what a small file puts in memory.
  std::unordered_map<uint64_t, std::string> part_sheet;
  for (const auto& ref : wb.sheets) {
    auto sheet = std::make_unique<Sheet>();
    sheet->name = ref.name;
    sheet->hidden = ref.hidden;
    auto it = wrels.rels.find(ref.rid);
    if (it == wrels.rels.end()) zip.Damaged("the sheet '" + ref.name + "' has no part");
    const Rel& rel = it->second;
    if (!TypeIs(rel.type, "worksheet")) {
      sheet->is_chart = true;  // chartsheets, dialog sheets, macro sheets
      book.sheets.push_back(std::move(sheet));
      continue;
    }
    std::string part = ResolveTarget(wb_part, rel.target);
    auto idx = zip.Find(part);
    if (!idx) zip.Damaged("the part of the sheet '" + ref.name + "' is missing");
    if (auto [at, fresh] = part_sheet.emplace(*idx, ref.name); !fresh)
      zip.Damaged("the sheets '" + at->second + "' and '" + ref.name + "' name the same part '" + part + "'");
    ReadWorksheet(zip, part, *idx, sst_size, use, book, *sheet);
    book.sheets.push_back(std::move(sheet));
  }
  if (book.sheets.empty()) throw Error(DamagedMessage(path, "it holds no sheet"));
  book.active_sheet = ActiveSheet(book, wb.active_tab);
}

}  // namespace cleavora::engine::detail
