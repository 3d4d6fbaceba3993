// The binary workbook reader: the workbook part, shared strings, styles, then
// each sheet, found through the package's relationships.
#include "engine/xlsb/read_xlsb.h"

#include "engine/model.h"
#include "engine/sheet_extras.h"
#include "engine/xlsb/records.h"
#include "engine/zip_in.h"

namespace cleavora::engine::xlsb {

namespace {
// Parts of a binary workbook are read whole; none may be larger.
constexpr uint64_t kMaxPartBytes = 1ull << 30;
}  // namespace

WorkbookInfo ReadWorkbookPart(std::string_view bytes, const std::string& part) {
  WorkbookInfo info;
  RecordReader rr(bytes, part);
  Record r;
  bool have_view = false;
  while (rr.Next(r)) {
    switch (r.type) {
      case rec::kWbProp: {
        Fields f(r.data, "the workbook properties record");
        info.date1904 = f.U32() & 1;
        break;
      }
      case rec::kBundleSh: {
        Fields f(r.data, "a sheet record of the workbook");
        SheetRef s;
        uint32_t state = f.U32();
        f.U32();  // tab id
        f.NullableWideString(s.rel_id);
        s.name = f.WideString();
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

void ReadSharedStringsPart(std::string_view bytes, const std::string& part, detail::StringPool& pool) {
  RecordReader rr(bytes, part);
  Record r;
  while (rr.Next(r)) {
    if (r.type != rec::kSstItem) continue;
    Fields f(r.data, "a shared string record");
    f.U8();  // flags: formatting runs and phonetic text follow the text, and are not kept
    pool.Add(f.WideString());
  }
}

void ReadXlsb(detail::ZipIn& zip, const std::string& wb_part, detail::Book& book) {
  const std::string file = "'" + zip.path() + "'";
  auto read = [&](const std::string& name) {
    auto i = zip.Find(name);
    if (!i) zip.Damaged("the part '" + name + "' is missing");
    return zip.Read(*i, kMaxPartBytes);
  };
  try {
    WorkbookInfo info = ReadWorkbookPart(read(wb_part), wb_part);
    std::vector<detail::PartRel> rels = detail::ReadPartRels(zip, wb_part);
    std::string styles_xml, theme_xml;
    uint32_t xf_count = 0;
    for (const detail::PartRel& r : rels) {
      if (r.external) continue;
      auto i = zip.Find(r.target);
      if (!i) continue;
      if (detail::RelTypeIs(r.type, "styles")) {
        styles_xml = StylesPartToXml(zip.Read(*i, kMaxPartBytes), r.target, xf_count);
      } else if (detail::RelTypeIs(r.type, "theme") && theme_xml.empty()) {
        theme_xml = zip.Read(*i, 64u << 20);
      } else if (detail::RelTypeIs(r.type, "sharedStrings") && book.strings.Size() == 0) {
        ReadSharedStringsPart(zip.Read(*i, kMaxPartBytes), r.target, book.strings);
      }
    }
    if (xf_count == 0) styles_xml = detail::DefaultStylesheet()->styles_xml;
    book.styles = detail::MakeStylesheet(std::move(styles_xml), std::move(theme_xml), info.date1904);
    const size_t sst_size = book.strings.Size();

    for (const SheetRef& ref : info.sheets) {
      auto sheet = std::make_unique<detail::Sheet>();
      sheet->name = ref.name;
      sheet->hidden = ref.hidden;
      const detail::PartRel* rel = nullptr;
      for (const detail::PartRel& r : rels)
        if (r.id == ref.rel_id) rel = &r;
      if (!rel) Damaged("the sheet '" + ref.name + "' has no part");
      if (!detail::RelTypeIs(rel->type, "worksheet")) {
        sheet->is_chart = true;  // chartsheets, dialog sheets, macro sheets
      } else {
        ReadSheetPart(read(rel->target), rel->target, ref.name, sst_size, xf_count, book, *sheet);
        if (sheet->extras) {
          // Links to outside the workbook name their target through the sheet's relationships.
          std::vector<detail::PartRel> links = detail::ReadPartRels(zip, rel->target);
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
    if (book.sheets.empty()) Damaged("it holds no sheet");
    // The active sheet, when it is a worksheet; else the first worksheet.
    book.active_sheet = 0;
    if (info.active_tab < book.sheets.size() && !book.sheets[info.active_tab]->is_chart) {
      book.active_sheet = info.active_tab;
    } else {
      for (uint32_t i = 0; i < book.sheets.size(); ++i)
        if (!book.sheets[i]->is_chart) {
          book.active_sheet = i;
          break;
        }
    }
  } catch (const Damage& d) {
    throw Error(file + " is damaged: " + d.what);
  }
}

}  // namespace cleavora::engine::xlsb
