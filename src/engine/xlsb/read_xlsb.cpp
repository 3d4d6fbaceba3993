// The binary workbook reader: the workbook part, shared strings, styles, then
// each sheet, found through the package's relationships.
#include "engine/xlsb/read_xlsb.h"

#include <algorithm>

#include "engine/comments.h"
#include "engine/xlsx/comments.h"
#include "engine/model.h"
#include "engine/sheet_extras.h"
#include "engine/xlsx/extras.h"
#include "engine/xlsb/records.h"
#include "engine/xls/biff.h"
#include "engine/xls/sheet_rows.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/relationships.h"

namespace cleavora::engine::xlsb {

namespace {
// Parts of a binary workbook are read whole; none may be larger.
constexpr uint64_t kMaxPartBytes = 1ull << 30;
}  // namespace

// Only the properties, sheet and window records are read, and the rest are skipped; a later
// properties record overrides an earlier one.
WorkbookInfo ReadWorkbookPart(std::string_view bytes, const std::string& part) {
  WorkbookInfo info;
  RecordReader rr(bytes, part);
  Record r;
  bool have_view = false;
  while (rr.Next(r)) {
    switch (r.type) {
      case rec::kWbProp: {
        Fields f(r.data, "the workbook properties record");
        // Bit 0 of the first field selects the 1904 date system.
        info.date1904 = f.U32() & 1;
        break;
      }
      case rec::kBundleSh: {
        Fields f(r.data, "a sheet record of the workbook");
        SheetRef s;
        uint32_t state = f.U32();
        f.U32();  // tab id
        // A null id leaves rel_id empty.
        f.NullableWideString(s.rel_id);
        s.name = f.WideString();
        // Any nonzero state marks the sheet hidden.
        s.hidden = state != 0;
        if (info.sheets.size() >= 65535) Damaged("the workbook lists more sheets than a workbook can hold");
        info.sheets.push_back(std::move(s));
        break;
      }
      case rec::kBookView:
        // The first window's active tab.
        if (!have_view && r.data.size() >= 28) {
          Fields f(r.data, "the workbook window record");
          f.Skip(24);
          info.active_tab = f.U32();
          have_view = true;
        }
        break;
      default: break;
    }
  }
  return info;
}

namespace {

// The <si> content of text with formatting runs (character index, font
// index); text before the first run has the cell's own font, and so no run
// properties.
std::string RichXml(const std::vector<uint16_t>& units, std::vector<std::pair<uint16_t, uint16_t>> runs,
                    const std::vector<std::string>& run_fonts) {
  // Runs are stably sorted by start index. Each applies from its start to the next run's start,
  // text before the first run has no rPr, and starts past the text are clipped to its length.
  // Units "Hello" with one run (2, f) give a plain "He" run, then "llo" with f's properties.
  std::string out;
  std::stable_sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.first < b.first; });
  const size_t n = units.size();
  auto piece = [&](size_t from, size_t to, const std::string* props) {
    if (to <= from) return;
    out.append("<r>");
    if (props) out.append("<rPr>").append(*props).append("</rPr>");
    out.append("<t xml:space=\"preserve\">");
    std::string text;
    xls::AppendUtf16(text, units.data() + from, to - from);
    detail::AppendEscaped(out, text);
    out.append("</t></r>");
  };
  size_t at = 0;
  const std::string* props = nullptr;
  for (const auto& [ich, ifnt] : runs) {
    size_t to = std::min<size_t>(ich, n);
    // A repeated start gives an empty piece, which is skipped, so only the last font for that
    // start applies.
    piece(at, to, props);
    at = std::max(at, to);
    if (ifnt >= run_fonts.size())
      Damaged("a text run names font " + std::to_string(ifnt) + ", but there are " + std::to_string(run_fonts.size()));
    props = &run_fonts[ifnt];
  }
  piece(at, n, props);
  return out;
}

}  // namespace

// Notes are built from a begin record (author and top-left cell), a text record and an end record.
// Only notes whose top-left cell lies in the sheet are kept, with a 1-based row and column, up to
// 1<<20 of them.
std::shared_ptr<detail::SheetComments> ReadCommentsPart(std::string_view bytes, const std::string& part,
                                                        const std::vector<std::string>& run_fonts) {
  auto out = std::make_shared<detail::SheetComments>();
  RecordReader rr(bytes, part);
  Record r;
  detail::SheetComments::Note note;
  bool open = false;
  std::vector<uint16_t> units;
  std::vector<std::pair<uint16_t, uint16_t>> runs;
  while (rr.Next(r)) {
    switch (r.type) {
      case rec::kCommentAuthor: {
        Fields f(r.data, "a note author record");
        // Authors past 65536 are dropped, so notes naming them fall back to author 0 below.
        if (out->authors.size() < 65536) out->authors.push_back(f.WideString());
        break;
      }
      case rec::kBeginComment: {
        Fields f(r.data, "a note record");
        uint32_t author = f.U32();
        uint32_t r1 = f.U32(), r2 = f.U32(), c1 = f.U32(), c2 = f.U32();
        (void)r2;
        (void)c2;
        open = r1 < static_cast<uint32_t>(kMaxRows) && c1 < static_cast<uint32_t>(kMaxColumns);
        note = detail::SheetComments::Note();
        note.row = static_cast<int32_t>(r1) + 1;
        note.col = static_cast<int32_t>(c1) + 1;
        note.author = author;
        break;
      }
      case rec::kCommentText: {
        Fields f(r.data, "a note text record");
        uint8_t flags = f.U8();
        f.WideUnits(units);
        runs.clear();
        // Runs are read only when the text has them (flag bit 0) and fonts are known; each run
        // takes 4 bytes, so the count is checked against what is left.
        if ((flags & 1) && !run_fonts.empty()) {
          uint32_t count = f.U32();
          if (count > f.Left() / 4) Damaged("the formatting runs of a note run past the end of its record");
          for (uint32_t i = 0; i < count; ++i) {
            uint16_t ich = f.U16();
            runs.emplace_back(ich, f.U16());
          }
        }
        if (runs.empty()) {
          std::string text;
          xls::AppendUtf16(text, units.data(), units.size());
          note.text_xml = "<t xml:space=\"preserve\">";
          detail::AppendEscaped(note.text_xml, text);
          note.text_xml += "</t>";
        } else {
          note.text_xml = RichXml(units, std::move(runs), run_fonts);
        }
        break;
      }
      case rec::kEndComment:
        if (open && out->notes.size() < (1u << 20)) out->notes.push_back(std::move(note));
        open = false;
        break;
      default: break;
    }
  }
  if (out->notes.empty()) return nullptr;
  // Out-of-range author indices fall back to 0, and an empty author list gets one empty name so
  // that index 0 exists.
  for (auto& n : out->notes)
    if (n.author >= out->authors.size()) n.author = 0;
  if (out->authors.empty()) out->authors.emplace_back();
  // The sort is stable, so notes on the same cell keep their order in the part.
  std::stable_sort(out->notes.begin(), out->notes.end(), [](const auto& a, const auto& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  });
  return out;
}

// Each shared-string record is passed to pool.Add in the part's order; other records are skipped,
// and runs are read as they are for notes.
void ReadSharedStringsPart(std::string_view bytes, const std::string& part, detail::StringPool& pool,
                           const std::vector<std::string>& run_fonts) {
  RecordReader rr(bytes, part);
  Record r;
  std::vector<uint16_t> units;
  std::vector<std::pair<uint16_t, uint16_t>> runs;
  while (rr.Next(r)) {
    if (r.type != rec::kSstItem) continue;
    Fields f(r.data, "a shared string record");
    uint8_t flags = f.U8();
    f.WideUnits(units);
    std::string text;
    xls::AppendUtf16(text, units.data(), units.size());
    runs.clear();
    if ((flags & 1) && !run_fonts.empty()) {
      uint32_t count = f.U32();
      if (count > f.Left() / 4) Damaged("the formatting runs of a shared string run past the end of its record");
      for (uint32_t i = 0; i < count; ++i) {
        uint16_t ich = f.U16();
        runs.emplace_back(ich, f.U16());
      }
    }
    // Phonetic text after the runs is not kept.
    if (runs.empty()) pool.Add(text);
    else pool.Add(text, RichXml(units, std::move(runs), run_fonts));
  }
}

// The order matters: the workbook part and its relationships come first, then the styles (which
// give run_fonts and xf_count), then the shared strings, and last the sheets, which are checked
// against both counts. Damage thrown inside becomes an Error naming the file.
void ReadXlsb(detail::ZipIn& zip, const std::string& wb_part, detail::Book& book) {
  const std::string file = "'" + zip.path() + "'";
  // Each part read must exist and is read up to kMaxPartBytes.
  auto read = [&](const std::string& name) {
    auto i = zip.Find(name);
    if (!i) zip.Damaged("the part '" + name + "' is missing");
    return zip.Read(*i, kMaxPartBytes);
  };
  try {
    WorkbookInfo info = ReadWorkbookPart(read(wb_part), wb_part);
    std::vector<detail::PartRel> rels = detail::ReadPartRels(zip, wb_part);
    std::string styles_xml, theme_xml, sst_part;
    uint32_t xf_count = 0;
    std::vector<std::string> run_fonts;
    // External and absent targets are skipped. The first theme and shared-strings relationships
    // are used, while each styles relationship rereads styles_xml.
    for (const detail::PartRel& r : rels) {
      if (r.external) continue;
      auto i = zip.Find(r.target);
      if (!i) continue;
      if (detail::RelTypeIs(r.type, "styles")) {
        styles_xml = StylesPartToXml(zip.Read(*i, kMaxPartBytes), r.target, xf_count, &run_fonts);
      } else if (detail::RelTypeIs(r.type, "theme") && theme_xml.empty()) {
        // The theme is read up to 64 MiB.
        theme_xml = zip.Read(*i, 64u << 20);
      } else if (detail::RelTypeIs(r.type, "sharedStrings") && sst_part.empty()) {
        sst_part = r.target;
      }
    }
    // Shared strings after the styles: their formatting runs name fonts.
    if (!sst_part.empty()) ReadSharedStringsPart(read(sst_part), sst_part, book.strings, run_fonts);
    // A styles part with no cell XFs, or no styles part at all, leaves the default stylesheet.
    if (xf_count == 0) styles_xml = detail::DefaultStylesheet()->styles_xml;
    book.styles = detail::MakeStylesheet(std::move(styles_xml), std::move(theme_xml), info.date1904);
    // Taken once the shared strings are in, as the bound for the sheets' string indices.
    const size_t sst_size = book.strings.Size();

    for (const SheetRef& ref : info.sheets) {
      auto sheet = std::make_unique<detail::Sheet>();
      sheet->name = ref.name;
      sheet->hidden = ref.hidden;
      const detail::PartRel* rel = nullptr;
      // The last relationship with the sheet's id is used.
      for (const detail::PartRel& r : rels)
        if (r.id == ref.rel_id) rel = &r;
      if (!rel) Damaged("the sheet '" + ref.name + "' has no part");
      // Any part that is not a worksheet becomes a sheet marked as a chart, and no cells are read
      // for it.
      if (!detail::RelTypeIs(rel->type, "worksheet")) {
        sheet->is_chart = true;  // chartsheets, dialog sheets, macro sheets
      } else {
        ReadSheetPart(read(rel->target), rel->target, ref.name, sst_size, xf_count, book, *sheet);
        std::vector<detail::PartRel> links = detail::ReadPartRels(zip, rel->target);
        // Notes: a comments part, then the legacy drawings that show them.
        for (const detail::PartRel& l : links) {
          // Only the first comments part found is read; its notes then take shapes from every
          // vmlDrawing relationship.
          if (l.external || !detail::RelTypeIs(l.type, "comments") || sheet->comments) continue;
          if (zip.Find(l.target)) sheet->comments = ReadCommentsPart(read(l.target), l.target, run_fonts);
        }
        if (sheet->comments) {
          for (const detail::PartRel& l : links) {
            if (l.external || !detail::RelTypeIs(l.type, "vmlDrawing")) continue;
            if (auto i = zip.Find(l.target)) detail::ReadNoteShapes(zip, *i, *sheet->comments);
          }
        }
        // Hyperlink ids resolve only to external hyperlink relationships of this sheet; extras
        // that are left empty are dropped.
        if (sheet->extras) {
          // Links to outside the workbook name their target through the sheet's relationships.
          detail::ResolveLinks(*sheet->extras, [&](const std::string& id, std::string& target) {
            for (const detail::PartRel& l : links) {
              if (l.id != id || !l.external || !detail::RelTypeIs(l.type, "hyperlink")) continue;
              target = l.target;
              return true;
            }
            return false;
          });
          if (sheet->extras->Empty()) sheet->extras.reset();
        }
      }
      book.sheets.push_back(std::move(sheet));
    }
    // A book with no sheets is refused before an active sheet is chosen from the window's tab.
    if (book.sheets.empty()) Damaged("it holds no sheet");
    xls::ChooseActiveSheet(book, info.active_tab);
  } catch (const Damage& d) {
    throw Error(file + " is damaged: " + d.what);
  }
}

}  // namespace cleavora::engine::xlsb
