// Worksheet substreams: cells, rows, columns, merges.
#include "engine/xls/sheet_cells.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/model.h"
#include "engine/comments.h"
#include "engine/sheet_extras.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"
#include "engine/xls/formula_tokens.h"
#include "engine/xls/sheet_rows.h"

namespace cleavora::engine::xls {

using detail::Cell;
using detail::CellType;
using detail::ColumnInfo;
using detail::Rect;
using detail::Row;

namespace {

// An unknown code reads as #N/A.
const char* ErrorText(uint8_t code) {
  // Looks the code up among the known error literals and falls back to #N/A when the lookup gives
  // none.
  const char* e = ErrorCodeLiteral(code);
  return e ? e : "#N/A";
}

// Builds one worksheet from its substream. slot_ has 65536 entries, enough for any 16-bit row
// number, and maps each row to its place in rows_, so rows are kept in order of first appearance.
// Shared formulas, notes and a formula's pending string result need state that spans several
// records, and Finish resolves them after the last record.
class SheetBuilder {
 public:
  SheetBuilder(const Globals& g, detail::Book& book, detail::Sheet& sheet, std::string label)
      : g_(g), book_(book), sheet_(sheet), label_(std::move(label)), slot_(65536, -1) {}

  [[noreturn]] void Bad(const std::string& what) { Damaged(what + " in the sheet '" + label_ + "'"); }
  // The column is clamped to 16383 so that even an out-of-range column still yields a valid cell
  // name for the message.
  [[noreturn]] void BadCell(uint32_t r, uint32_t c, const std::string& what) {
    Damaged("cell " + detail::CellName(static_cast<int32_t>(r) + 1, static_cast<int32_t>(std::min(c, 16383u)) + 1) +
            " of the sheet '" + label_ + "' " + what);
  }

  // r is 0-based, while the row's stored number is 1-based.
  Row& RowAt(uint32_t r) {
    int32_t& s = slot_[r];
    if (s < 0) {
      s = static_cast<int32_t>(rows_.size());
      rows_.emplace_back();
      rows_.back().r = static_cast<int32_t>(r) + 1;
    }
    return rows_[static_cast<size_t>(s)];
  }

  // A workbook with no XF records gives every cell style 0. Otherwise an index past the XF list is
  // damage.
  uint32_t Style(uint32_t r, uint32_t c, uint16_t ixfe) {
    if (g_.xfs.empty()) return 0;  // a writer that gives no formats at all
    if (ixfe >= g_.xfs.size())
      BadCell(r, c, "refers to format " + std::to_string(ixfe) + ", but there are " + std::to_string(g_.xfs.size()));
    return ixfe;
  }

  // A new cell at 0-based (r, c); a later cell at the same place replaces it.
  Cell& Add(uint32_t r, uint32_t c, uint16_t ixfe) {
    if (c >= static_cast<uint32_t>(kMaxColumns))
      Bad("a cell of row " + std::to_string(r + 1) + " lies beyond column XFD (column " + std::to_string(c + 1) +
          ")");
    // The style is checked before RowAt, so a bad ixfe never leaves behind an empty row.
    uint32_t style = Style(r, c, ixfe);
    Row& row = RowAt(r);
    row.cells.emplace_back();
    Cell& cell = row.cells.back();
    cell.col = static_cast<uint16_t>(c + 1);
    cell.style = style;
    return cell;
  }

  void Number(uint32_t r, uint32_t c, uint16_t ixfe, double v) {
    Cell& cell = Add(r, c, ixfe);
    cell.type = CellType::Number;
    // NaN and infinities are stored as 0.
    cell.number = std::isfinite(v) ? v : 0;
  }

  void Text(uint32_t r, uint32_t c, uint16_t ixfe, std::string_view text, std::string_view rich = {}) {
    uint32_t index = book_.strings.Add(text, rich);
    Cell& cell = Add(r, c, ixfe);
    cell.type = CellType::String;
    cell.index = index;
  }

  void Read(std::string_view stream, uint32_t offset);

 private:
  void RowRecord(std::string_view d);
  void ColInfo(std::string_view d);
  void Merged(std::string_view d);
  void Formula(std::string_view d);
  void Hyperlink(std::string_view d);
  void Note(std::string_view d);
  void Tooltip(std::string_view d);
  void CachedValue(uint32_t r, uint32_t c, uint16_t ixfe, const char* v);
  void SetFormula(uint32_t r, uint32_t c, std::string text, const Rect* array = nullptr);
  void SharedOrArray(std::string_view d, bool array);
  void ResolveParts();
  void Finish();

  // Cells whose formula is a shared or array formula's, by its top-left cell.
  struct Part {
    uint32_t r, c, master_r, master_c;
  };
  // area is 1-based; tokens hold the shared or array formula's raw token bytes.
  struct Group {
    Rect area;
    std::string tokens;
    bool array = false;
  };
  // Parts are resolved only in Finish, because the SHRFMLA or ARRAY record comes after the first
  // FORMULA record of its range.
  std::vector<Part> parts_;
  // Notes: the text boxes (TXO) of note objects (OBJ) by object id.
  std::unordered_map<uint16_t, std::string> note_text_;
  // Holds the id of the last OBJ if it was a note, and -1 otherwise. The next TXO consumes it.
  int32_t note_obj_ = -1;
  // Maps an author's name to its index in the sheet's comment authors, so each name is stored
  // once.
  std::unordered_map<std::string, uint32_t> note_authors_;
  // Keyed by (r1 << 16) | c1 of the 1-based top-left cell.
  std::unordered_map<uint64_t, Group> groups_;

  const Globals& g_;
  detail::Book& book_;
  detail::Sheet& sheet_;
  std::string label_;
  std::vector<int32_t> slot_;  // row number -> index in rows_
  std::vector<Row> rows_;
  bool has_default_height_ = false;
  // A formula whose string result follows in a STRING record.
  bool pending_string_ = false;
  uint32_t pending_row_ = 0, pending_col_ = 0;
};

// The height is in twips; bit 15 set means the default height, so no height is stored. For
// example, 300 gives 15 pt. In grbit, 0x40 marks a custom height, 0x20 hidden, 0x10 collapsed, the
// low three bits the outline level, and 0x80 a row format whose XF is in the low 12 bits at offset
// 14. A row style of 0 is not marked as custom.
void SheetBuilder::RowRecord(std::string_view d) {
  if (d.size() < 16) Bad("a ROW record is too short");
  uint32_t r = U16(d.data());
  uint16_t height = U16(d.data() + 6);
  uint16_t grbit = U16(d.data() + 12);
  uint16_t ixfe = U16(d.data() + 14) & 0x0FFF;
  Row& row = RowAt(r);
  if (!(height & 0x8000)) {
    row.height = std::min((height & 0x7FFF) / 20.0, detail::kMaxRowHeight);
    row.flags |= detail::kRowHasHeight;
    if (grbit & 0x40) row.flags |= detail::kRowCustomHeight;
  }
  if (grbit & 0x20) row.flags |= detail::kRowHidden;
  if (grbit & 0x10) row.flags |= detail::kRowCollapsed;
  row.outline = grbit & 7;
  if (grbit & 0x80) {
    uint32_t style = Style(r, 0, ixfe);
    if (style) {
      row.style = style;
      row.flags |= detail::kRowCustomFormat;
    }
  }
}

// The width is in 1/256 of a character, so 2560 gives 10. grbit bit 0 is hidden, bit 1 custom
// width, bit 2 best fit, bits 8..10 outline level, and bit 12 collapsed. An empty or fully
// out-of-range entry is damage. The style is checked with row 0, used only for the message.
void SheetBuilder::ColInfo(std::string_view d) {
  if (d.size() < 10) Bad("a COLINFO record is too short");
  uint32_t first = U16(d.data()), last = U16(d.data() + 2);
  uint16_t width = U16(d.data() + 4), ixfe = U16(d.data() + 6), grbit = U16(d.data() + 8);
  if (first > last || first >= static_cast<uint32_t>(kMaxColumns))
    Bad("a column entry lies beyond column XFD or is empty");
  last = std::min<uint32_t>(last, kMaxColumns - 1);  // some writers run the last entry past the sheet
  ColumnInfo ci;
  ci.min = static_cast<int32_t>(first) + 1;
  ci.max = static_cast<int32_t>(last) + 1;
  ci.width = std::min(width / 256.0, detail::kMaxColumnWidth);
  ci.has_width = true;
  ci.custom_width = (grbit & 2) != 0;
  ci.hidden = grbit & 1;
  ci.best_fit = (grbit & 4) != 0;
  ci.outline = (grbit >> 8) & 7;
  ci.collapsed = (grbit & 0x1000) != 0;
  ci.style = Style(0, first, ixfe);
  // At most kMaxColumns entries are kept.
  if (sheet_.cols.size() < static_cast<size_t>(kMaxColumns)) sheet_.cols.push_back(ci);
}

void SheetBuilder::Merged(std::string_view d) {
  if (d.size() < 2) Bad("a MERGEDCELLS record is too short");
  // A count is followed by 8-byte ranges of first row, last row, first column and last column, all
  // 0-based. Single-cell ranges are dropped.
  uint32_t n = U16(d.data());
  if (d.size() < 2 + 8ull * n) Bad("a MERGEDCELLS record is too short");
  for (uint32_t i = 0; i < n; ++i) {
    const char* p = d.data() + 2 + 8 * i;
    uint32_t r1 = U16(p), r2 = U16(p + 2), c1 = U16(p + 4), c2 = U16(p + 6);
    if (r1 > r2 || c1 > c2 || c2 >= static_cast<uint32_t>(kMaxColumns)) Bad("a merged area is not valid");
    if (r1 == r2 && c1 == c2) continue;
    sheet_.merges.push_back(Rect{static_cast<int32_t>(r1) + 1, static_cast<int32_t>(c1) + 1,
                                 static_cast<int32_t>(r2) + 1, static_cast<int32_t>(c2) + 1});
  }
}

// HLINK: the cells it covers, then a hyperlink object: display text, frame,
// the target (a URL or a file moniker), a place in the workbook. Links
// whose target is of another kind are left out.
void SheetBuilder::Hyperlink(std::string_view d) {
  // At offset 24 a version of 2 is required, then a flags word. 0x10 means display text, 0x80 a
  // frame (read and dropped), 0x01 a target (plain text when 0x100 is set, otherwise a moniker
  // chosen by class id), and 0x08 a location. A link with an invalid cell range, an unknown
  // moniker, or neither target nor location is dropped.
  if (d.size() < 32) Bad("an HLINK record is too short");
  Cursor c(d.substr(24));  // past the cells and the class id
  auto text = [&]() {  // a count of UTF-16 characters, the last a terminating zero
    uint32_t n = c.U32v();
    // The count is in characters, so it may not exceed half the remaining bytes. Trailing zero
    // characters are removed.
    if (n > c.Left() / 2) Damaged("a hyperlink's text runs past the end of its record");
    std::vector<uint16_t> u;
    c.Chars(n, true, u);
    while (!u.empty() && u.back() == 0) u.pop_back();
    return Utf8(u);
  };
  if (c.U32v() != 2) return;
  uint32_t flags = c.U32v();
  detail::SheetExtras::Link link;
  uint32_t r1 = U16(d.data()), r2 = U16(d.data() + 2), c1 = U16(d.data() + 4), c2 = U16(d.data() + 6);
  if (r1 > r2 || c1 > c2 || c2 >= static_cast<uint32_t>(kMaxColumns)) return;
  link.ref = Rect{static_cast<int32_t>(r1) + 1, static_cast<int32_t>(c1) + 1, static_cast<int32_t>(r2) + 1,
                  static_cast<int32_t>(c2) + 1};
  if (flags & 0x10) link.display = text();
  if (flags & 0x80) text();  // the target frame
  if (flags & 0x01) {
    if (flags & 0x100) {
      link.target = text();
    } else {
      std::string clsid;
      for (int i = 0; i < 16; ++i) clsid.push_back(static_cast<char>(c.U8()));
      static const char kUrl[] = "\xE0\xC9\xEA\x79\xF9\xBA\xCE\x11\x8C\x82\x00\xAA\x00\x4B\xA9\x0B";
      static const char kFile[] = "\x03\x03\x00\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46";
      if (clsid == std::string(kUrl, 16)) {
        // This moniker gives a byte length, then UTF-16 text that is cut at its first zero
        // character.
        uint32_t bytes = c.U32v();
        if (bytes > c.Left()) Damaged("a hyperlink's address runs past the end of its record");
        std::vector<uint16_t> u;
        c.Chars(bytes / 2, true, u);
        auto end = std::find(u.begin(), u.end(), 0);
        u.erase(end, u.end());
        link.target = Utf8(u);
      } else if (clsid == std::string(kFile, 16)) {
        // This moniker gives an up-level count, then an ANSI path and fixed fields. A nonzero
        // extra size brings a UTF-16 path that is used in place of the ANSI one, which is
        // otherwise decoded through the code page. Each up-level (at most 64) prefixes "../", and
        // backslashes become slashes. For example, 1 and "docs\a.xls" give "../docs/a.xls".
        uint16_t up = c.U16v();
        uint32_t ansi_len = c.U32v();
        std::string ansi = c.Bytes(ansi_len);
        if (!ansi.empty() && ansi.back() == '\0') ansi.pop_back();
        c.Skip(2 + 2 + 16 + 4);
        uint32_t size = c.U32v();
        std::string path;
        if (size > 0) {
          uint32_t bytes = c.U32v();
          c.Skip(2);
          if (bytes > c.Left()) Damaged("a hyperlink's address runs past the end of its record");
          std::vector<uint16_t> u;
          c.Chars(bytes / 2, true, u);
          path = Utf8(u);
        } else {
          path = g_.codepage.Decode(ansi);
        }
        for (uint16_t i = 0; i < up && i < 64; ++i) path.insert(0, "../");
        std::replace(path.begin(), path.end(), '\\', '/');
        link.target = path;
      } else {
        return;
      }
    }
  }
  if (flags & 0x08) link.location = text();
  if (link.target.empty() && link.location.empty()) return;
  if (!sheet_.extras) sheet_.extras = std::make_shared<detail::SheetExtras>();
  if (sheet_.extras->links.size() < 65536) sheet_.extras->links.push_back(std::move(link));
}

// NOTE: a cell's note, whose text the text box of its object holds.
void SheetBuilder::Note(std::string_view d) {
  // The record holds row, column, flags (bit 1 visible), the object id, and then a BIFF8 author
  // string. A note is kept only when an earlier TXO stored text for its object id. At most 65536
  // notes are kept.
  if (d.size() < 8 || g_.biff < 8) return;  // Excel 5 notes keep their text elsewhere
  uint32_t r = U16(d.data()), c = U16(d.data() + 2);
  uint16_t flags = U16(d.data() + 4), id = U16(d.data() + 6);
  auto it = note_text_.find(id);
  if (it == note_text_.end() || c >= static_cast<uint32_t>(kMaxColumns)) return;
  std::string author;
  if (d.size() > 8) {
    Cursor cur(d.substr(8));
    BiffString s;
    ReadBiff8String(cur, false, s);
    author = Utf8(s.units);
  }
  if (!sheet_.comments) sheet_.comments = std::make_shared<detail::SheetComments>();
  detail::SheetComments& cm = *sheet_.comments;
  if (cm.notes.size() >= 65536) return;
  auto [a, added] = note_authors_.try_emplace(author, static_cast<uint32_t>(cm.authors.size()));
  if (added) cm.authors.push_back(author);
  detail::SheetComments::Note n;
  n.row = static_cast<int32_t>(r) + 1;
  n.col = static_cast<int32_t>(c) + 1;
  n.author = a->second;
  n.visible = (flags & 2) != 0;
  n.text_xml = "<t xml:space=\"preserve\">";
  detail::AppendEscaped(n.text_xml, it->second);
  n.text_xml += "</t>";
  cm.notes.push_back(std::move(n));
}

// HLINKTOOLTIP: the tooltip of the hyperlink just read.
void SheetBuilder::Tooltip(std::string_view d) {
  // The record's type and the cells again, then the text.
  if (d.size() < 10 || !sheet_.extras || sheet_.extras->links.empty()) return;
  std::vector<uint16_t> u;
  for (size_t i = 10; i + 1 < d.size(); i += 2) {
    uint16_t ch = U16(d.data() + i);
    if (ch == 0) break;
    u.push_back(ch);
  }
  sheet_.extras->links.back().tooltip = Utf8(u);
}

// The record holds row, column and XF, the 8-byte cached result at offset 6, and the token count
// at 20 with the tokens from 22. The cached value creates the cell first, so that SetFormula finds
// it. When DecodeFormula gives no text, the cell keeps only its value.
void SheetBuilder::Formula(std::string_view d) {
  if (d.size() < 22) Bad("a FORMULA record is too short");
  uint32_t r = U16(d.data()), c = U16(d.data() + 2);
  uint16_t ixfe = U16(d.data() + 4);
  const char* v = d.data() + 6;
  uint16_t cce = U16(d.data() + 20);
  if (cce > d.size() - 22) BadCell(r, c, "has a formula whose tokens run past the end of its record");
  std::string_view rgce = d.substr(22, cce);
  CachedValue(r, c, ixfe, v);
  if (rgce.empty()) return;
  const uint8_t first = static_cast<uint8_t>(rgce[0]);
  // A first token of 0x01 makes the cell part of a shared or array formula. Its record names the
  // top-left cell, and that pair is stored until Finish.
  if (first == 0x01) {
    // Part of a shared or array formula, whose record names its top-left cell.
    if (rgce.size() >= 5) parts_.push_back({r, c, U16(rgce.data() + 1), U16(rgce.data() + 3)});
    return;
  }
  if (first == 0x02) return;  // a data table: the values stay
  if (auto text = DecodeFormula(rgce, r, c, g_.biff, g_.codepage)) SetFormula(r, c, std::move(*text));
}

void SheetBuilder::SetFormula(uint32_t r, uint32_t c, std::string text, const Rect* array) {
  Row& row = RowAt(r);
  // Searching from the back gives the formula to the latest cell at that column. If no cell is
  // there, nothing is recorded. Formulas are keyed by 1-based position.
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

// Row bounds are 16-bit and column bounds 8-bit, all 0-based and converted to 1-based. For
// example, rows 4..9 and columns 2..3 give the key (5 << 16) | 3. A later record with the same
// top-left cell replaces the earlier one.
void SheetBuilder::SharedOrArray(std::string_view d, bool array) {
  // SHRFMLA: area (6), reserved, uses, cce; ARRAY: area (6), flags (2), reserved (4), cce.
  size_t head = array ? 14 : 10;
  if (d.size() < head) Bad("a shared or array formula record is too short");
  uint16_t cce = U16(d.data() + head - 2);
  if (cce > d.size() - head) Bad("a formula's tokens run past the end of its record");
  Group grp;
  grp.area = Rect{U16(d.data()) + 1, static_cast<uint8_t>(d[4]) + 1, U16(d.data() + 2) + 1,
                  static_cast<uint8_t>(d[5]) + 1};
  grp.tokens = std::string(d.substr(head, cce));
  grp.array = array;
  groups_[(static_cast<uint64_t>(grp.area.r1) << 16) | static_cast<uint64_t>(grp.area.c1)] = std::move(grp);
}

void SheetBuilder::ResolveParts() {
  for (const Part& p : parts_) {
    // Master coordinates are 0-based, so one is added to match the group keys. A part outside its
    // group's area is skipped.
    auto it = groups_.find((static_cast<uint64_t>(p.master_r + 1) << 16) | (p.master_c + 1));
    if (it == groups_.end()) continue;  // no record for it: the values stay
    const Group& grp = it->second;
    int32_t r1 = static_cast<int32_t>(p.r) + 1, c1 = static_cast<int32_t>(p.c) + 1;
    if (r1 < grp.area.r1 || r1 > grp.area.r2 || c1 < grp.area.c1 || c1 > grp.area.c2) continue;
    if (grp.array) {
      // The array formula belongs to its top-left cell; the others show its values.
      if (r1 == grp.area.r1 && c1 == grp.area.c1) {
        if (auto text = DecodeFormula(grp.tokens, p.r, p.c, g_.biff, g_.codepage)) SetFormula(p.r, p.c, *text, &grp.area);
      }
      continue;
    }
    // Each member of a shared formula decodes the same tokens relative to its own row and column.
    if (auto text = DecodeFormula(grp.tokens, p.r, p.c, g_.biff, g_.codepage)) SetFormula(p.r, p.c, std::move(*text));
  }
}

// The 8-byte value is a number unless its last two bytes are 0xFFFF. In that case byte 0 gives the
// kind: 0 a string in a following STRING record, 1 a boolean in byte 2, 2 an error code in byte 2,
// and anything else an empty string.
void SheetBuilder::CachedValue(uint32_t r, uint32_t c, uint16_t ixfe, const char* v) {
  if (U16(v + 6) != 0xFFFF) {
    Number(r, c, ixfe, F64(v));
    return;
  }
  switch (static_cast<uint8_t>(v[0])) {
    case 0:  // a string, in the STRING record that follows
      // A placeholder empty string is stored now; the STRING record later re-points the cell's
      // index to the real text.
      Text(r, c, ixfe, "");
      pending_string_ = true;
      pending_row_ = r;
      pending_col_ = c;
      break;
    case 1: {
      Cell& cell = Add(r, c, ixfe);
      cell.type = CellType::Boolean;
      cell.number = v[2] ? 1 : 0;
      break;
    }
    case 2: {
      uint32_t index = book_.strings.Add(ErrorText(static_cast<uint8_t>(v[2])));
      Cell& cell = Add(r, c, ixfe);
      cell.type = CellType::Error;
      cell.index = index;
      break;
    }
    default:  // an empty string
      Text(r, c, ixfe, "");
      break;
  }
}

// An offset past the stream is damage. A BOF whose type is not 0x0010 (worksheet) marks the sheet
// as a chart and reads nothing more. `s` is reused by every string record below.
void SheetBuilder::Read(std::string_view stream, uint32_t offset) {
  if (offset >= stream.size()) Bad("the sheet's records lie past the end of the stream");
  RecordStream rs(stream, offset);
  Record rec;
  if (!rs.Next(rec) || rec.id != rec::kBof) Bad("the sheet does not start with a BOF record");
  if (rec.data.size() >= 4) {
    uint16_t dt = U16(rec.data.data() + 2);
    if (dt != 0x0010) {
      sheet_.is_chart = true;  // a chart, macro or module sheet
      return;
    }
  }
  // While nested, records are only counted: each BOF adds one level and each EOF removes one.
  int nested = 0;  // embedded charts bring substreams of their own
  std::string_view d;
  bool ended = false;
  BiffString s;
  while (!ended && rs.Next(rec)) {
    d = rec.data;
    if (nested) {
      if (rec.id == rec::kBof) ++nested;
      else if (rec.id == rec::kEof) --nested;
      continue;
    }
    // SHRFMLA, ARRAY and TABLE may stand between a FORMULA and its STRING. Any other record ends
    // the wait, so a stray STRING is ignored.
    if (pending_string_ && rec.id != rec::kString && rec.id != rec::kShrFmla && rec.id != rec::kArray &&
        rec.id != rec::kTable)
      pending_string_ = false;
    auto need = [&](size_t n) {
      if (d.size() < n) Bad("a record of type " + std::to_string(rec.id) + " is too short");
    };
    switch (rec.id) {
      case rec::kBof: ++nested; break;
      case rec::kEof: ended = true; break;
      case rec::kWsBool:
        // Bit 0x10 of WSBOOL marks a dialog sheet, which is kept like a chart.
        if (d.size() >= 2 && (static_cast<uint8_t>(d[0]) & 0x10)) sheet_.is_chart = true;  // a dialog sheet
        break;
      case rec::kNumber:
        need(14);
        // The record holds row, column and XF, then an 8-byte double at offset 6.
        Number(U16(d.data()), U16(d.data() + 2), U16(d.data() + 4), F64(d.data() + 6));
        break;
      case rec::kRk:
        need(10);
        // The record holds row, column and XF, then a 4-byte RK-encoded number at offset 6.
        Number(U16(d.data()), U16(d.data() + 2), U16(d.data() + 4), RkValue(U32(d.data() + 6)));
        break;
      case rec::kMulRk: {
        need(6);
        uint32_t r = U16(d.data()), c = U16(d.data() + 2);
        // The record is 4 + 6n + 2 bytes, so 24 bytes give (24 - 4) / 6 = 3 cells starting at
        // column c.
        size_t n = (d.size() - 4) / 6;  // what the record holds, not what its last column claims
        for (size_t i = 0; i < n; ++i) {
          const char* p = d.data() + 4 + 6 * i;
          Number(r, c + static_cast<uint32_t>(i), U16(p), RkValue(U32(p + 2)));
        }
        break;
      }
      case rec::kBlank:
        need(6);
        Add(U16(d.data()), U16(d.data() + 2), U16(d.data() + 4));
        break;
      case rec::kMulBlank: {
        need(6);
        uint32_t r = U16(d.data()), c = U16(d.data() + 2);
        // The record is 4 + 2n + 2 bytes, so 12 bytes give (12 - 4) / 2 - 1 = 3 cells. need(6)
        // keeps the subtraction from going below zero.
        size_t n = (d.size() - 4) / 2 - 1;
        for (size_t i = 0; i < n; ++i) Add(r, c + static_cast<uint32_t>(i), U16(d.data() + 4 + 2 * i));
        break;
      }
      case rec::kBoolErr: {
        need(8);
        uint32_t r = U16(d.data()), c = U16(d.data() + 2);
        uint8_t value = static_cast<uint8_t>(d[6]);
        // Byte 7 selects an error (nonzero) or a boolean; byte 6 is the error code or the boolean
        // value.
        if (d[7]) {
          uint32_t index = book_.strings.Add(ErrorText(value));
          Cell& cell = Add(r, c, U16(d.data() + 4));
          cell.type = CellType::Error;
          cell.index = index;
        } else {
          Cell& cell = Add(r, c, U16(d.data() + 4));
          cell.type = CellType::Boolean;
          cell.number = value ? 1 : 0;
        }
        break;
      }
      case rec::kLabelSst: {
        need(10);
        // The index is used directly as the pool index, because the SST strings are the first
        // entries of the pool.
        uint32_t isst = U32(d.data() + 6);
        uint32_t r = U16(d.data()), c = U16(d.data() + 2);
        if (isst >= g_.sst_count)
          BadCell(r, c, "refers to shared string " + std::to_string(isst) + ", but there are " +
                            std::to_string(g_.sst_count));
        Cell& cell = Add(r, c, U16(d.data() + 4));
        cell.type = CellType::String;
        cell.index = isst;
        break;
      }
      case rec::kLabel:
      // A BIFF8 RSTRING has a run count after its text, followed by 4-byte (character, font)
      // pairs. A BIFF5 string is a 16-bit byte count followed by code-page bytes.
      case rec::kRString: {
        need(8);
        Cursor cur(d.substr(6));
        std::string text, rich;
        if (g_.biff >= 8) {
          ReadBiff8String(cur, false, s);
          if (rec.id == rec::kRString && cur.Left() >= 2) {
            uint16_t n = cur.U16v();
            if (cur.Left() < 4ull * n) Bad("a string's formatting runs past the end of its record");
            for (uint16_t i = 0; i < n; ++i) {
              uint16_t ich = cur.U16v();
              s.runs.emplace_back(ich, cur.U16v());
            }
          }
          text = Utf8(s.units);
        } else {
          uint32_t n = cur.U16v();
          std::string bytes = cur.Bytes(n);
          text = g_.codepage.Decode(bytes);
          // Formatting runs of Excel 5 strings count bytes of the code page: the text is kept plain.
          s.runs.clear();
        }
        if (!s.runs.empty()) rich = RichXml(g_, s);
        Text(U16(d.data()), U16(d.data() + 2), U16(d.data() + 4), text, rich);
        break;
      }
      case rec::kFormula: Formula(d); break;
      case rec::kShrFmla: SharedOrArray(d, false); break;
      case rec::kArray: SharedOrArray(d, true); break;
      case rec::kString:
        // The string and its CONTINUE pieces are read, and the index of the latest cell at the
        // pending column is pointed at the new text. The placeholder empty string stays in the
        // pool.
        if (pending_string_) {
          pending_string_ = false;
          std::vector<std::string_view> segs{d};
          while (rs.PeekId() == rec::kContinue) {
            Record more;
            rs.Next(more);
            segs.push_back(more.data);
          }
          Cursor all(segs);
          std::string text;
          if (g_.biff >= 8) {
            ReadBiff8String(all, false, s);
            text = Utf8(s.units);
          } else {
            text = ReadBiff5String(all, false, g_.codepage);
          }
          Row& row = RowAt(pending_row_);
          for (auto it = row.cells.rbegin(); it != row.cells.rend(); ++it) {
            if (it->col == pending_col_ + 1) {
              it->index = book_.strings.Add(text);
              break;
            }
          }
        }
        break;
      case rec::kRow: RowRecord(d); break;
      case rec::kHlink: Hyperlink(d); break;
      case rec::kObj:
        // Its first part names the kind of object and its id; 0x19 is a note.
        note_obj_ = (d.size() >= 8 && U16(d.data()) == 0x15 && U16(d.data() + 4) == 0x19) ? U16(d.data() + 6) : -1;
        break;
      case rec::kTxo:
        if (note_obj_ >= 0 && d.size() >= 14 && g_.biff >= 8) {
          // The text follows in CONTINUE records, each part with its flags byte.
          uint16_t cch = U16(d.data() + 10);
          std::vector<std::string_view> segs;
          while (rs.PeekId() == rec::kContinue) {
            Record more;
            rs.Next(more);
            segs.push_back(more.data);
          }
          std::string text;
          if (cch > 0 && !segs.empty()) {
            Cursor cur(segs);
            bool high = cur.U8() & 1;
            s.units.clear();
            cur.Chars(cch, high, s.units);
            text = Utf8(s.units);
          }
          std::replace(text.begin(), text.end(), '\r', '\n');
          note_text_[static_cast<uint16_t>(note_obj_)] = std::move(text);
          note_obj_ = -1;
        }
        break;
      case rec::kNote: Note(d); break;
      case rec::kHlinkTooltip: Tooltip(d); break;
      case rec::kColInfo: ColInfo(d); break;
      case rec::kMergedCells: Merged(d); break;
      case rec::kDefColWidth:
        need(2);
        // DEFCOLWIDTH is written as baseColWidth, in characters, unchanged.
        sheet_.format_pr.emplace_back("baseColWidth", std::to_string(U16(d.data())));
        break;
      case rec::kStandardWidth: {
        need(2);
        std::string w;
        // STANDARDWIDTH is in 1/256 of a character, so 2560 gives 10.
        detail::AppendDouble(w, U16(d.data()) / 256.0);
        sheet_.format_pr.emplace_back("defaultColWidth", w);
        break;
      }
      case rec::kDefaultRowHeight: {
        need(4);
        uint16_t grbit = U16(d.data());
        has_default_height_ = true;
        // The height is in twips with its top bit masked off. Flag bits 0..3 give customHeight,
        // zeroHeight, thickTop and thickBottom.
        sheet_.format_pr.emplace_back("defaultRowHeight", TwipsAsPoints(U16(d.data() + 2) & 0x7FFF));
        if (grbit & 1) sheet_.format_pr.emplace_back("customHeight", "1");
        if (grbit & 2) sheet_.format_pr.emplace_back("zeroHeight", "1");
        if (grbit & 4) sheet_.format_pr.emplace_back("thickTop", "1");
        if (grbit & 8) sheet_.format_pr.emplace_back("thickBottom", "1");
        break;
      }
      default: break;
    }
  }
  Finish();
}

void SheetBuilder::Finish() {
  // Shared formula parts are resolved only now, when every SHRFMLA and ARRAY record has been seen.
  // Notes are sorted by row, then column, and the stable sort keeps same-cell notes in order. A
  // sheet without DEFAULTROWHEIGHT gets 12.75. SettleRows runs last, on the complete rows.
  ResolveParts();
  if (sheet_.comments)
    std::stable_sort(sheet_.comments->notes.begin(), sheet_.comments->notes.end(),
                     [](const auto& a, const auto& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  if (!has_default_height_) sheet_.format_pr.emplace_back("defaultRowHeight", "12.75");
  SettleRows(rows_, sheet_);
}

}  // namespace

void ReadSheet(std::string_view stream, const SheetEntry& entry, const Globals& g, detail::Book& book,
               detail::Sheet& sheet) {
  // Each sheet gets its own builder, so state never carries over between sheets. The sheet's name
  // labels its damage messages.
  SheetBuilder b(g, book, sheet, entry.name);
  b.Read(stream, entry.offset);
}

}  // namespace cleavora::engine::xls
