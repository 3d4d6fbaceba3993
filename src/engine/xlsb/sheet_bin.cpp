// Worksheet parts: cells with their cached values, rows, columns, default
// sizes and merged areas, into the engine's sheet model.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/model.h"
#include "engine/sheet_extras.h"
#include "engine/xlsx/extras.h"
#include "engine/xls/biff.h"
#include "engine/xls/sheet_rows.h"
#include "engine/xlsb/formula_bin.h"
#include "engine/xlsb/read_xlsb.h"
#include "engine/xlsb/records.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::xlsb {

using detail::Cell;
using detail::CellType;
using detail::ColumnInfo;
using detail::Rect;
using detail::Row;

namespace {

// Binary cells add #GETTING_DATA; an unknown code reads as #N/A.
const char* ErrorText(uint8_t code) {
  // Code 0x2B is checked before the shared table, which has no entry for it.
  if (code == 0x2B) return "#GETTING_DATA";
  // ErrorCodeLiteral answers null for a code it does not know, and the cell then reads "#N/A".
  const char* e = xls::ErrorCodeLiteral(code);
  return e ? e : "#N/A";
}

// Builds one sheet in a single pass over its records. Each cell record joins the row named by the
// last row header. Formula cells that point at a shared or array formula are held in parts_ until
// Finish, because the record that holds the tokens may come later in the part. Rows are kept in
// rows_ in the order first seen, with slot_ giving each 0-based row's place, and are handed to
// SettleRows at the end.
class SheetBuilder {
 public:
  SheetBuilder(const std::string& label, size_t sst_size, uint32_t xf_count, detail::Book& book,
               detail::Sheet& sheet)
      : label_(label), sst_size_(sst_size), xf_count_(xf_count), book_(book), sheet_(sheet) {}

  void Read(std::string_view bytes, const std::string& part);

 private:
  [[noreturn]] void Bad(const std::string& what) { Damaged(what + " in the sheet '" + label_ + "'"); }
  // The column is clamped to 16383 so the name stays within XFD. The row comes from row_, so with
  // row_ 4 and c 2 the message names C5.
  [[noreturn]] void BadCell(uint32_t c, const std::string& what) {
    Damaged("cell " + detail::CellName(static_cast<int32_t>(row_) + 1, static_cast<int32_t>(std::min(c, 16383u)) + 1) +
            " of the sheet '" + label_ + "' " + what);
  }
  // When xf_count_ is 0 every style reads as 0. Otherwise the index must be below the count: with
  // 10 formats, index 10 is damage.
  uint32_t Style(uint32_t c, uint32_t ixfe) {
    if (xf_count_ == 0) return 0;  // a writer that gives no formats at all
    if (ixfe >= xf_count_)
      BadCell(c, "refers to format " + std::to_string(ixfe) + ", but there are " + std::to_string(xf_count_));
    return ixfe;
  }
  Row& CurrentRow();
  // A new cell of the current row; the cell's column and style open `f`.
  Cell& Add(Fields& f);
  void RowHeader(std::string_view d);
  void ColInfo(std::string_view d);
  void Merge(std::string_view d);
  void Link(std::string_view d);
  void FormatInfo(std::string_view d);
  // The tokens that follow a formula cell's cached value.
  void Formula(Fields& f, uint32_t c);
  void SharedOrArray(std::string_view d, bool array);
  void SetFormula(uint32_t r, uint32_t c, std::string text, const Rect* array = nullptr);
  void ResolveParts();
  void Finish();

  // Cells whose formula is a shared or array formula's, by its top-left cell.
  struct Part {
    uint32_t r, c, master_r, master_c;
  };
  struct Group {
    Rect area;
    std::string tokens;
    bool array = false;
  };
  std::vector<Part> parts_;
  std::unordered_map<uint64_t, Group> groups_;

  const std::string& label_;
  size_t sst_size_;
  uint32_t xf_count_;
  detail::Book& book_;
  detail::Sheet& sheet_;
  std::vector<Row> rows_;
  std::unordered_map<uint32_t, size_t> slot_;  // row (0-based) -> index in rows_
  uint32_t row_ = 0;                           // of the last row header
  bool have_row_ = false;
  // Index into rows_ of the current row; it means something only while have_row_ is set.
  size_t row_index_ = 0;
  uint32_t default_height_ = 300;  // twips, until the sheet says otherwise
};

// try_emplace keeps an entry that is already there. A later header for row 0 therefore reuses the
// Row made here rather than adding a second one.
Row& SheetBuilder::CurrentRow() {
  if (!have_row_) {
    // Cells before any row header belong to the first row.
    have_row_ = true;
    row_ = 0;
    auto [it, fresh] = slot_.try_emplace(0, rows_.size());
    if (fresh) {
      rows_.emplace_back();
      rows_.back().r = 1;
    }
    row_index_ = it->second;
  }
  return rows_[row_index_];
}

// The second field carries the style in its low 24 bits; the top byte is dropped, so 0x01000005
// gives style 5. The column is checked before the style, and cell.col is stored 1-based. This is
// why callers pass cell.col - 1u to Formula.
Cell& SheetBuilder::Add(Fields& f) {
  uint32_t c = f.U32();
  uint32_t ixfe = f.U32() & 0xFFFFFF;
  if (c >= static_cast<uint32_t>(kMaxColumns))
    Bad("a cell of row " + std::to_string(row_ + 1) + " lies beyond column XFD (column " + std::to_string(c + 1) + ")");
  uint32_t style = Style(c, ixfe);
  Row& row = CurrentRow();
  row.cells.emplace_back();
  Cell& cell = row.cells.back();
  cell.col = static_cast<uint16_t>(c + 1);
  cell.style = style;
  return cell;
}

// r is 0-based and selects or creates the row that later cells join. Heights are in twips: 360
// becomes 18 points. A height is kept only if the custom bit is set or it differs from
// default_height_. A row header read before the sheet format record is compared against 300.
void SheetBuilder::RowHeader(std::string_view d) {
  Fields f(d, "a row record");
  uint32_t r = f.U32();
  uint32_t ixfe = f.U32();
  uint16_t height = f.U16();
  uint16_t flags = f.U16();
  if (r >= static_cast<uint32_t>(kMaxRows)) Bad("a row lies beyond row 1048576 (row " + std::to_string(r + 1ull) + ")");
  row_ = r;
  have_row_ = true;
  auto [it, fresh] = slot_.try_emplace(r, rows_.size());
  if (fresh) {
    rows_.emplace_back();
    rows_.back().r = static_cast<int32_t>(r) + 1;
  }
  row_index_ = it->second;
  Row& row = rows_[row_index_];
  const bool custom = flags & 0x2000;
  if (custom || height != default_height_) {
    row.height = std::min(height / 20.0, detail::kMaxRowHeight);
    row.flags |= detail::kRowHasHeight;
    if (custom) row.flags |= detail::kRowCustomHeight;
  }
  if (flags & 0x1000) row.flags |= detail::kRowHidden;
  if (flags & 0x0800) row.flags |= detail::kRowCollapsed;
  // Bits 8 to 10 hold the outline level, 0 to 7.
  row.outline = (flags >> 8) & 7;
  // Bit 0x4000 marks a row with its own format. Style 0 is not recorded, since Style also answers
  // 0 when the workbook gives no formats.
  if (flags & 0x4000) {
    uint32_t style = Style(0, ixfe);
    if (style) {
      row.style = style;
      row.flags |= detail::kRowCustomFormat;
    }
  }
}

// first and last are 0-based and inclusive. last is clamped to XFD, so 20000 becomes column 16384.
// The width is in 1/256 of a character, so 2560 gives 10. The style is checked under the first
// column's name. Entries past kMaxColumns in number are dropped without a message.
void SheetBuilder::ColInfo(std::string_view d) {
  Fields f(d, "a column record");
  uint32_t first = f.U32(), last = f.U32(), width = f.U32(), ixfe = f.U32();
  uint16_t flags = f.U16();
  if (first > last || first >= static_cast<uint32_t>(kMaxColumns))
    Bad("a column entry lies beyond column XFD or is empty");
  last = std::min<uint32_t>(last, kMaxColumns - 1);
  ColumnInfo ci;
  ci.min = static_cast<int32_t>(first) + 1;
  ci.max = static_cast<int32_t>(last) + 1;
  ci.width = std::min(width / 256.0, detail::kMaxColumnWidth);
  ci.has_width = true;
  ci.custom_width = (flags & 2) != 0;
  ci.hidden = flags & 1;
  ci.best_fit = (flags & 4) != 0;
  ci.outline = (flags >> 8) & 7;
  ci.collapsed = (flags & 0x1000) != 0;
  ci.style = Style(first, ixfe);
  if (sheet_.cols.size() < static_cast<size_t>(kMaxColumns)) sheet_.cols.push_back(ci);
}

// An invalid area is damage, unlike a hyperlink off the sheet, which is only dropped. A
// single-cell area is not a merge and is skipped.
void SheetBuilder::Merge(std::string_view d) {
  Fields f(d, "a merged-cells record");
  uint32_t r1 = f.U32(), r2 = f.U32(), c1 = f.U32(), c2 = f.U32();
  if (r1 > r2 || c1 > c2 || r2 >= static_cast<uint32_t>(kMaxRows) || c2 >= static_cast<uint32_t>(kMaxColumns))
    Bad("a merged area is not valid");
  if (r1 == r2 && c1 == c2) return;
  sheet_.merges.push_back(Rect{static_cast<int32_t>(r1) + 1, static_cast<int32_t>(c1) + 1,
                               static_cast<int32_t>(r2) + 1, static_cast<int32_t>(c2) + 1});
}

// All four strings are read before the range check, so a short record throws even for a link that
// would be dropped. When the relationship id is null, link.rid keeps its default. Links stop at
// 65530.
void SheetBuilder::Link(std::string_view d) {
  Fields f(d, "a hyperlink record");
  uint32_t r1 = f.U32(), r2 = f.U32(), c1 = f.U32(), c2 = f.U32();
  detail::SheetExtras::Link link;
  f.NullableWideString(link.rid);
  link.location = f.WideString();
  link.tooltip = f.WideString();
  link.display = f.WideString();
  if (r1 > r2 || c1 > c2 || r2 >= static_cast<uint32_t>(kMaxRows) || c2 >= static_cast<uint32_t>(kMaxColumns))
    return;  // a link off the sheet is left out
  link.ref = Rect{static_cast<int32_t>(r1) + 1, static_cast<int32_t>(c1) + 1, static_cast<int32_t>(r2) + 1,
                  static_cast<int32_t>(c2) + 1};
  if (!sheet_.extras) sheet_.extras = std::make_shared<detail::SheetExtras>();
  if (sheet_.extras->links.size() < 65530) sheet_.extras->links.push_back(std::move(link));
}

// The flags field is optional: a record that ends after the height gives no flags. A column width
// of 0xFFFFFFFF means none is given, and a base of 8 is not written. default_height_ keeps the raw
// twips, while the written height is clamped to 8190 twips.
void SheetBuilder::FormatInfo(std::string_view d) {
  Fields f(d, "the sheet format record");
  uint32_t col_width = f.U32();
  uint16_t base = f.U16();
  uint16_t height = f.U16();
  uint16_t flags = f.Left() >= 2 ? f.U16() : 0;
  if (base != 8) sheet_.format_pr.emplace_back("baseColWidth", std::to_string(base));
  if (col_width != 0xFFFFFFFFu) {
    std::string w;
    detail::AppendDouble(w, std::min(col_width / 256.0, detail::kMaxColumnWidth));
    sheet_.format_pr.emplace_back("defaultColWidth", w);
  }
  default_height_ = height;
  sheet_.format_pr.emplace_back("defaultRowHeight", xls::TwipsAsPoints(std::min<uint32_t>(height, 8190)));
  if (flags & 1) sheet_.format_pr.emplace_back("customHeight", "1");
  if (flags & 2) sheet_.format_pr.emplace_back("zeroHeight", "1");
  if (flags & 4) sheet_.format_pr.emplace_back("thickTop", "1");
  if (flags & 8) sheet_.format_pr.emplace_back("thickBottom", "1");
}

// After the cached value come a 2-byte flags field, a 4-byte token length and the tokens. The
// length is checked against what is left of the record. Any bytes after the tokens are the extra
// data used below for the top-left column.
void SheetBuilder::Formula(Fields& f, uint32_t c) {
  f.U16();  // flags: recalculation
  uint32_t cce = f.U32();
  if (cce > f.Left()) BadCell(c, "has a formula whose tokens run past the end of its record");
  std::string_view rgce = f.Rest().substr(0, cce);
  f.Skip(cce);
  if (rgce.empty()) return;
  if (rgce[0] == 0x01) {
    // Part of a shared or array formula: the tokens name the row of its
    // top-left cell, the extra data after them its column.
    if (rgce.size() < 5) return;
    uint32_t master_c = c;
    if (f.Left() >= 8) {
      f.U32();
      master_c = f.U32();
    }
    // Bytes 1 to 4 of the tokens give the top-left row. The pair is resolved in ResolveParts once
    // every shared and array record has been read.
    parts_.push_back({row_, c, xls::U32(rgce.data() + 1), master_c});
    return;
  }
  // When DecodeFormula gives nothing, the cell keeps its value with no formula.
  if (auto text = DecodeFormula(rgce, row_, c)) SetFormula(row_, c, std::move(*text));
}

// The area is 0-based and inclusive, and array records carry one extra byte before the token
// length. Groups are keyed by the 1-based top-left cell, so a later record with the same top-left
// replaces an earlier one.
void SheetBuilder::SharedOrArray(std::string_view d, bool array) {
  Fields f(d, array ? "an array formula record" : "a shared formula record");
  uint32_t r1 = f.U32(), r2 = f.U32(), c1 = f.U32(), c2 = f.U32();
  if (array) f.U8();
  uint32_t cce = f.U32();
  // The length is checked before the area, so overlong tokens are damage even for an area that
  // would be skipped.
  if (cce > f.Left()) Bad("a formula's tokens run past the end of its record");
  if (r1 > r2 || c1 > c2 || r2 >= static_cast<uint32_t>(kMaxRows) || c2 >= static_cast<uint32_t>(kMaxColumns))
    return;  // an area off the sheet: its cells keep their values
  Group grp;
  grp.area = Rect{static_cast<int32_t>(r1) + 1, static_cast<int32_t>(c1) + 1, static_cast<int32_t>(r2) + 1,
                  static_cast<int32_t>(c2) + 1};
  grp.tokens = std::string(f.Rest().substr(0, cce));
  grp.array = array;
  groups_[detail::CellKey(grp.area.r1, grp.area.c1)] = std::move(grp);
}

// The row is found by its 0-based number. Cells are searched from the back, so when a column
// appears twice in a row, the cell added last takes the formula. A cell not found leaves the
// formula out.
void SheetBuilder::SetFormula(uint32_t r, uint32_t c, std::string text, const Rect* array) {
  auto slot = slot_.find(r);
  if (slot == slot_.end()) return;
  Row& row = rows_[slot->second];
  for (auto it = row.cells.rbegin(); it != row.cells.rend(); ++it) {
    if (it->col != c + 1) continue;
    detail::Formula f;
    f.text = std::move(text);
    if (array) {
      f.kind = detail::FormulaKind::Array;
      f.ref = *array;
    }
    sheet_.formulas[detail::CellKey(static_cast<int32_t>(r) + 1, static_cast<int32_t>(c) + 1)] = std::move(f);
    it->flags |= detail::kCellHasFormula;
    return;
  }
}

// Each part must name a group at its top-left and lie inside that group's area; otherwise its
// cached value stands. Shared tokens are decoded against the part's own row and column, so one
// token string gives each cell its own references.
void SheetBuilder::ResolveParts() {
  for (const Part& p : parts_) {
    if (p.master_r >= static_cast<uint32_t>(kMaxRows) || p.master_c >= static_cast<uint32_t>(kMaxColumns)) continue;
    auto it = groups_.find(detail::CellKey(static_cast<int32_t>(p.master_r) + 1, static_cast<int32_t>(p.master_c) + 1));
    if (it == groups_.end()) continue;  // no record for it: the values stay
    const Group& grp = it->second;
    int32_t r1 = static_cast<int32_t>(p.r) + 1, c1 = static_cast<int32_t>(p.c) + 1;
    if (r1 < grp.area.r1 || r1 > grp.area.r2 || c1 < grp.area.c1 || c1 > grp.area.c2) continue;
    // Array cells other than the top-left get no formula.
    if (grp.array) {
      // The array formula belongs to its top-left cell; the others show its values.
      if (r1 == grp.area.r1 && c1 == grp.area.c1) {
        if (auto text = DecodeFormula(grp.tokens, p.r, p.c)) SetFormula(p.r, p.c, *text, &grp.area);
      }
      continue;
    }
    if (auto text = DecodeFormula(grp.tokens, p.r, p.c)) SetFormula(p.r, p.c, std::move(*text));
  }
}

// Record types not listed in the switch are passed over. Finish runs once the last record is read.
void SheetBuilder::Read(std::string_view bytes, const std::string& part) {
  RecordReader rr(bytes, part);
  Record r;
  // Inline text goes into the book's string table, and the cell holds its index.
  auto text = [&](Fields& f, Cell& cell) {
    cell.index = book_.strings.Add(f.WideString());
    cell.type = CellType::String;
  };
  // Errors are stored as strings in the book's table, with the cell typed Error.
  auto error = [&](Cell& cell, uint8_t code) {
    cell.index = book_.strings.Add(ErrorText(code));
    cell.type = CellType::Error;
  };
  while (rr.Next(r)) {
    switch (r.type) {
      case rec::kRowHdr: RowHeader(r.data); break;
      case rec::kCellBlank: {
        Fields f(r.data, "a blank cell record");
        Add(f);
        break;
      }
      case rec::kCellRk: {
        Fields f(r.data, "a number cell record");
        Cell& cell = Add(f);
        cell.type = CellType::Number;
        double v = xls::RkValue(f.U32());
        // A value that is not finite (infinite or NaN) is stored as 0.
        cell.number = std::isfinite(v) ? v : 0;
        break;
      }
      case rec::kCellReal:
      case rec::kFmlaNum: {
        Fields f(r.data, "a number cell record");
        Cell& cell = Add(f);
        cell.type = CellType::Number;
        double v = f.F64();
        cell.number = std::isfinite(v) ? v : 0;
        // The cached value is read first; the formula tokens follow it in the same record.
        if (r.type == rec::kFmlaNum) Formula(f, cell.col - 1u);
        break;
      }
      case rec::kCellBool:
      case rec::kFmlaBool: {
        Fields f(r.data, "a boolean cell record");
        Cell& cell = Add(f);
        cell.type = CellType::Boolean;
        cell.number = f.U8() ? 1 : 0;
        if (r.type == rec::kFmlaBool) Formula(f, cell.col - 1u);
        break;
      }
      case rec::kCellError:
      case rec::kFmlaError: {
        Fields f(r.data, "an error cell record");
        Cell& cell = Add(f);
        error(cell, f.U8());
        if (r.type == rec::kFmlaError) Formula(f, cell.col - 1u);
        break;
      }
      case rec::kCellSt:
      case rec::kFmlaString: {
        Fields f(r.data, "a text cell record");
        Cell& cell = Add(f);
        text(f, cell);
        if (r.type == rec::kFmlaString) Formula(f, cell.col - 1u);
        break;
      }
      case rec::kShrFmla: SharedOrArray(r.data, false); break;
      case rec::kArrFmla: SharedOrArray(r.data, true); break;
      case rec::kCellRString: {
        Fields f(r.data, "a text cell record");
        Cell& cell = Add(f);
        f.U8();  // flags: formatting runs follow the text, and are not kept
        text(f, cell);
        break;
      }
      case rec::kCellIsst: {
        Fields f(r.data, "a shared-string cell record");
        Cell& cell = Add(f);
        // With 3 shared strings, index 3 is already damage.
        uint32_t isst = f.U32();
        if (isst >= sst_size_)
          BadCell(cell.col - 1u, "refers to shared string " + std::to_string(isst) + ", but there are " +
                                     std::to_string(sst_size_));
        cell.type = CellType::String;
        cell.index = isst;
        break;
      }
      case rec::kColInfo: ColInfo(r.data); break;
      case rec::kMergeCell: Merge(r.data); break;
      case rec::kHLink: Link(r.data); break;
      case rec::kMargins: {
        // Page margins, in inches: left, right, top, bottom, header, footer.
        Fields f(r.data, "the page margins record");
        std::string x = "<pageMargins";
        for (const char* side : {"left", "right", "top", "bottom", "header", "footer"}) {
          double v = f.F64();
          // A value that is not finite, below 0 or above 49 is written as 0.
          if (!std::isfinite(v) || v < 0 || v > 49) v = 0;
          x.append(" ").append(side).append("=\"");
          detail::AppendDouble(x, v);
          x.append("\"");
        }
        if (!sheet_.extras) sheet_.extras = std::make_shared<detail::SheetExtras>();
        // A later margins record replaces an earlier one.
        sheet_.extras->page_margins = x + "/>";
        break;
      }
      case rec::kWsFmtInfo: FormatInfo(r.data); break;
      default: break;
    }
  }
  Finish();
}

// Shared and array formulas are resolved before the rows are settled. A sheet with no format
// record is given a default row height of 15.
void SheetBuilder::Finish() {
  ResolveParts();
  bool has_height = false;
  for (const auto& [k, v] : sheet_.format_pr) has_height = has_height || k == "defaultRowHeight";
  if (!has_height) sheet_.format_pr.emplace_back("defaultRowHeight", "15");
  xls::SettleRows(rows_, sheet_);
}

}  // namespace

// sst_size and xf_count bound the shared-string and format indices that cells may use. Inline
// strings are added to book.
void ReadSheetPart(std::string_view bytes, const std::string& part, const std::string& label, size_t sst_size,
                   uint32_t xf_count, detail::Book& book, detail::Sheet& sheet) {
  SheetBuilder b(label, sst_size, xf_count, book, sheet);
  b.Read(bytes, part);
}

}  // namespace cleavora::engine::xlsb
