/*
 * Reads one worksheet part as expat streams it. Start, End and Chars keep a running depth and hand
 * each event on by state: inline-string text first, then the children of a cell, then rows and
 * cells inside sheetData, then everything outside it, which goes to extras or to the readers of
 * columns, merges, the dimension and sheetFormatPr. A row's cells are gathered in scratch and
 * pushed onto sheet->rows when the row ends, where a usage limit and a hook may stop the parse.
 * The half fields let a reader that starts partway through the part give up when it cannot know
 * what came before. Finish must run after parsing, to order rows and columns that arrived out of
 * order.
 */
#include "engine/xlsx/sheet_reader.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/xlsx/xml_names.h"

namespace cleavora::engine::detail {

namespace {

// A style index as ParseIntOr reads it, without strlen for the usual short digits.
inline int64_t ParseStyle(const char* v) {
  // Reads at most nine digits directly. Ten or more, an empty string or any other character falls
  // back to ParseIntOr: "12" gives 12 here, while "12a" goes the slow way.
  int64_t out = 0;
  int i = 0;
  for (; i < 10; ++i) {
    unsigned d = static_cast<unsigned char>(v[i]) - '0';
    if (d > 9) break;
    out = out * 10 + d;
  }
  if (i > 0 && i < 10 && v[i] == 0) return out;
  return ParseIntOr(v, 0);
}

// "AB12" as ParseCellRef reads it: a fast path for the plain upper-case form
// without "$" that nearly every cell has; anything else falls back to ParseCellRef.
inline bool ParseCellRefFast(const char* t, int32_t& row, int32_t& col) {
  // Up to three capital letters as a base-26 column: for "AB12", A gives 1 and B gives 1*26+2 =
  // 28, then up to seven digits give row 12. A "$", a lower-case letter or row 0 falls through to
  // ParseCellRef.
  int32_t c = 0;
  int i = 0;
  for (; i < 3; ++i) {
    unsigned d = static_cast<unsigned char>(t[i]) - 'A';
    if (d > 25) break;
    c = c * 26 + static_cast<int32_t>(d) + 1;
  }
  int32_t r = 0;
  int j = i;
  if (i > 0) {
    for (; j < i + 7; ++j) {
      unsigned d = static_cast<unsigned char>(t[j]) - '0';
      if (d > 9) break;
      r = r * 10 + static_cast<int32_t>(d);
    }
  }
  if (i > 0 && j > i && t[j] == 0 && c <= kMaxColumns && r >= 1 && r <= kMaxRows) {
    row = r;
    col = c;
    return true;
  }
  return ParseCellRef(t, row, col);
}

// An empty attribute list, for rows that are started without a <row> element.
const XML_Char* kNoAttributes[] = {nullptr};

}  // namespace

// The parser's user data must be the SheetReader, since each handler casts it back to one.
void SetSheetHandlers(XML_Parser p) {
  XML_SetElementHandler(p, SheetReader::Start, SheetReader::End);
  XML_SetCharacterDataHandler(p, SheetReader::Chars);
}

// The position that usage limits measure against: rows.at when it is set, otherwise the parser's
// byte index plus rows.skipped.
uint64_t SheetReader::Where() const {
  if (rows.at) return *rows.at;
  return static_cast<uint64_t>(XML_GetCurrentByteIndex(parser)) + rows.skipped;
}

// The byte just past the current event's markup, such as the end of a start tag.
uint64_t SheetReader::EventEnd() const {
  return static_cast<uint64_t>(XML_GetCurrentByteIndex(parser)) +
         static_cast<uint64_t>(XML_GetCurrentByteCount(parser));
}

void SheetReader::StopDamaged(std::string_view what) {
  std::string why(what);
  why += " in the sheet '" + sheet_label + "'";
  Stop(DamagedMessage(book->path, why));
}

// ---- the handlers -------------------------------------------------------

void XMLCALL SheetReader::Start(void* u, const XML_Char* name, const XML_Char** atts) {
  auto* self = static_cast<SheetReader*>(u);
  std::string_view local = LocalName(name);
  // Raised before dispatch, so each handler sees the depth of the element that starts.
  ++self->depth;
  if (self->in_is) return self->content.is.Start(local, atts);
  if (self->in_c) return self->StartInCell(name, local, atts);
  if (self->in_sheet_data) return self->StartInSheetData(name, local, atts);
  self->StartOutside(name, local, atts);
}

void XMLCALL SheetReader::End(void* u, const XML_Char* name) {
  auto* self = static_cast<SheetReader*>(u);
  std::string_view local = LocalName(name);
  const int depth = self->depth--;  // of the element that ends
  if (self->in_is) {
    // The inline-string reader counts its own depth; zero means the element ending is the <is>
    // itself.
    if (self->content.is.depth == 0) {
      self->in_is = false;  // </is>
    } else {
      self->content.is.End(local);
    }
    return;
  }
  if (self->in_c) return self->EndInCell(local, depth);
  if (!self->in_sheet_data) return self->extras.End(local);
  self->EndInSheetData(local, depth);
}

void XMLCALL SheetReader::Chars(void* u, const XML_Char* s, int len) {
  auto* self = static_cast<SheetReader*>(u);
  if (self->in_is) {
    self->content.is.Chars(s, len);
  } else if (self->capture == kV) {
    // Value and formula text stop growing once they reach 1 MiB. Later chunks are dropped.
    if (self->content.v.size() < (1u << 20)) self->content.v.append(s, static_cast<size_t>(len));
  } else if (self->capture == kF) {
    if (self->f.size() < (1u << 20)) self->f.append(s, static_cast<size_t>(len));
  } else if (self->extras.capturing()) {
    self->extras.Chars(s, len);
  }
}

// Elements of the main namespace (the root's prefix) count; extensions reuse
// the schema's local names deeper down, which these depths leave out.

void SheetReader::StartInCell(const XML_Char* name, std::string_view local, const XML_Char** atts) {
  // Only direct children of the cell in the main namespace count.
  if (depth != c_depth + 1 || !Main(name, local)) return;
  if (NameIs(local, "v")) {
    capture = kV;
    content.has_v = true;
    content.v.clear();
  } else if (NameIs(local, "f")) {
    StartFormula(atts);
  } else if (NameIs(local, "is")) {
    in_is = true;
    content.has_is = true;
    content.is.Reset();
  }
}

void SheetReader::EndInCell(std::string_view local, int ended) {
  if (ended == c_depth + 1 && NameIs(local, "v")) {
    capture = kNone;
  } else if (ended == c_depth) {
    try {
      EndCell();
    } catch (const std::exception& e) {
      // EndCell can throw, and nothing may pass through expat, so the error becomes a stop.
      Stop(e.what());
    }
  } else if (ended == c_depth + 1 && NameIs(local, "f")) {
    capture = kNone;
    // has_f is false when StartFormula rejected the formula, so its text is then collected but
    // never used.
    if (has_f) formula.text = f;
  }
}

void SheetReader::StartInSheetData(const XML_Char* name, std::string_view local, const XML_Char** atts) {
  const int below = depth - sheet_data_depth;
  // Here below is 1 for children of sheetData and 2 for children of a row. A cell directly under
  // sheetData is given a row of its own by StartCell.
  if (below > 2 || !Main(name, local)) return;
  if (NameIs(local, "c") && (below == 1 || in_row)) {
    c_depth = depth;
    StartCell(atts);
  } else if (NameIs(local, "row") && below == 1) {
    StartRow(atts);
  }
}

void SheetReader::EndInSheetData(std::string_view local, int ended) {
  if (ended == sheet_data_depth + 1 && in_row && NameIs(local, "row")) {
    EndRow();
    if (half.track) half.last_row_end = EventEnd();
  } else if (ended == sheet_data_depth) {
    // Closes a row still open, for example one opened for a cell outside any row.
    if (in_row) EndRow();
    in_sheet_data = false;
    // Only the first end of sheetData is recorded. The second-half check in StartOutside relies on
    // it.
    if (half.track && half.sheet_data_end_at == UINT64_MAX)
      half.sheet_data_end_at = static_cast<uint64_t>(XML_GetCurrentByteIndex(parser));
  }
}

void SheetReader::StartOutside(const XML_Char* name, std::string_view local, const XML_Char** atts) {
  if (depth == 1) {
    // The root's prefix is what Main later compares against.
    root_prefix = PrefixOf(name, local);
    if (!NameIs(local, "worksheet"))
      return Stop(DamagedMessage(book->path, "the part of the sheet '" + sheet_label + "' is not a worksheet"));
  }
  const bool top = depth == 2 && Main(name, local);
  if (top && NameIs(local, "sheetData")) {
    // Rows of a second sheetData: what they do depends on the first half.
    if (half.second_half && half.sheet_data_end_at != UINT64_MAX) return GiveUp();
    in_sheet_data = true;
    sheet_data_depth = depth;
    if (half.track) half.sheet_data_head_end = EventEnd();
    // Stops the parser in a resumable state at the start of sheetData, once only.
    if (rows.suspend_at_sheet_data) {
      rows.suspend_at_sheet_data = false;
      XML_StopParser(parser, XML_TRUE);
    }
    return;
  }
  extras.Start(name, local, atts);
  // Elements that extras is capturing are not also read as columns, merges and the rest.
  if (extras.capturing()) return;
  const bool second = depth == 3 && Main(name, local);
  if (second && NameIs(local, "col")) {
    ReadCol(atts);
  } else if (second && NameIs(local, "mergeCell")) {
    ReadMergeCell(atts);
  } else if (top && NameIs(local, "dimension")) {
    ReadDimension(atts);
  } else if (top && NameIs(local, "sheetFormatPr")) {
    ReadSheetFormatPr(atts);
  }
}

// ---- rows and cells -----------------------------------------------------

// A row number is digits alone; anything else is damage, not "the next row".
bool SheetReader::ReadRowNumber(const char* r_attr, int64_t& r) {
  size_t n = std::strlen(r_attr);
  bool digits = n > 0 && std::all_of(r_attr, r_attr + n, [](char ch) { return ch >= '0' && ch <= '9'; });
  // Rejects an empty number, non-digits and all zeros ("0", "000"). Leading zeros are then
  // dropped, so "0012" reads as 12.
  if (!digits || std::strspn(r_attr, "0") == n) {
    StopDamaged("the row number '" + std::string(r_attr, std::min<size_t>(n, 32)) + "' is not valid");
    return false;
  }
  size_t zeros = std::strspn(r_attr, "0");
  // More than nine significant digits cannot be a valid row, so they count as past the last row
  // without parsing.
  r = n - zeros > 9 ? kMaxRows + 1 : ParseIntOr(r_attr + zeros, 0);
  if (r > kMaxRows) {
    StopDamaged("row " + std::string(r_attr, std::min<size_t>(n, 32)) + " lies beyond row 1048576");
    return false;
  }
  return true;
}

void SheetReader::StartRow(const XML_Char** atts) {
  in_row = true;
  const char* r_attr = Attr(atts, "r");
  // Its number follows the rows before the split, which this reader has not seen.
  if (half.second_half && !half.rows_seen && !r_attr) return GiveUp();
  // A row without "r" follows the previous one.
  int64_t r = row_num + 1;
  if (r_attr) {
    if (!ReadRowNumber(r_attr, r)) return;
  } else if (r > kMaxRows) {
    return StopDamaged("row " + std::to_string(r) + " lies beyond row 1048576");
  }
  // A row number that is equal or lower marks rows for MergeUnsortedRows.
  if (r <= row_num) rows_sorted = false;
  row_num = static_cast<int32_t>(r);
  if (!half.rows_seen) half.first_row = row_num;
  half.rows_seen = true;
  col_num = 0;
  row = Row{};
  row.r = row_num;
  if (const char* ht = Attr(atts, "ht")) {
    // Taller than a spreadsheet allows: as tall as it allows. Negative or
    // not a number: no height, and so no custom height either.
    double h = 0;
    if (ParseDouble(ht, h) && h >= 0) {
      row.height = std::min(h, kMaxRowHeight);
      row.flags |= kRowHasHeight;
      if (AttrTrue(Attr(atts, "customHeight"))) row.flags |= kRowCustomHeight;
    }
  }
  if (AttrTrue(Attr(atts, "hidden"))) row.flags |= kRowHidden;
  if (AttrTrue(Attr(atts, "collapsed"))) row.flags |= kRowCollapsed;
  // The row's style counts only with customFormat set and a positive index.
  if (AttrTrue(Attr(atts, "customFormat"))) {
    int64_t s = ParseIntOr(Attr(atts, "s"), 0);
    if (s > 0 && s < 0x7FFFFFFF) {
      row.style = static_cast<uint32_t>(s);
      row.flags |= kRowCustomFormat;
    }
  }
  int64_t ol = ParseIntOr(Attr(atts, "outlineLevel"), 0);
  if (ol > 0 && ol <= 7) row.outline = static_cast<uint8_t>(ol);
  scratch.clear();
  cells_sorted = true;
}

void SheetReader::EndRow() {
  in_row = false;
  if (!cells_sorted) {
    // The sort is stable, so duplicates stay in file order, and the copy below keeps the last of
    // each column.
    std::stable_sort(scratch.begin(), scratch.end(), [](const Cell& a, const Cell& b) { return a.col < b.col; });
    // Keep the last of duplicated cells.
    std::vector<Cell> dedup;
    for (const Cell& c : scratch) {
      if (!dedup.empty() && dedup.back().col == c.col) dedup.back() = c;
      else dedup.push_back(c);
    }
    scratch.swap(dedup);
  }
  // A row with neither cells nor attributes is not stored.
  if (scratch.empty() && !row.HasAttributes()) return;
  row.cells.assign(scratch.begin(), scratch.end());
  sheet->rows.push_back(std::move(row));
  if (use) {
    use->cells += scratch.size();
    use->rows += 1;
    std::string passed = use->Passed(Where());
    if (!passed.empty()) Stop(std::move(passed));
  }
  if (hook) {
    // (Nothing may be thrown through expat.)
    try {
      hook->RowDone(*book, *sheet);
    } catch (const std::exception& e) {
      Stop(e.what());
    }
  }
}

void SheetReader::StartCell(const XML_Char** atts) {
  if (!in_row) StartRow(kNoAttributes);  // a cell outside a row: give it a row of its own
  in_c = true;
  cell = Cell{};
  content.kind = CellKind::kPlain;
  content.has_v = content.has_is = has_f = false;
  formula_data_table = false;
  content.v.clear();
  f.clear();
  int32_t r = row_num, c = col_num + 1;
  for (int i = 0; atts[i]; i += 2) {
    // Attribute names are one letter, nearly always without a prefix.
    const char* n = atts[i];
    char key = n[1] == 0 ? n[0] : 0;
    if (n[0] && n[1]) {
      // A prefixed one counts only when the plain attribute is missing.
      std::string_view local = LocalName(n);
      key = local.size() == 1 ? local[0] : 0;
      // A prefixed one-letter attribute is skipped when Attr for its local name finds a different
      // value, that of a plain attribute.
      if (key && Attr(atts, local) != atts[i + 1]) continue;
    }
    const char* val = atts[i + 1];
    if (key == 'r') {
      if (!ParseCellRefFast(val, r, c))
        return StopDamaged("the cell reference '" + std::string(val) + "' is not valid (beyond XFD1048576?)");
    } else if (key == 's') {
      int64_t s = ParseStyle(val);
      if (s > 0 && s < 0x7FFFFFFF) cell.style = static_cast<uint32_t>(s);
    } else if (key == 't') {
      content.kind = CellKindOf(val);
    }
  }
  if (c > kMaxColumns || c < 1) return StopDamaged("a cell lies beyond column XFD");
  // For a cell "C7" inside row 5: row 5 ends, row_num becomes 6, and StartRow numbers the new row
  // 7.
  if (r != row_num) {
    // A cell whose reference names another row than its <row>: trust the cell.
    if (r < row_num) rows_sorted = false;
    EndRow();
    row_num = r - 1;
    StartRow(kNoAttributes);
  }
  col_num = c;
  // This fits 16 bits, since c was checked against kMaxColumns above.
  cell.col = static_cast<uint16_t>(c);
}

void SheetReader::EndCell() {
  in_c = false;
  const CellDecode decoded = DecodeCellValue(content, *book, half.string_base, sst_size, cell);
  if (decoded == CellDecode::kLostString) {
    // The text of the cell is lost: the file is damaged, not empty there.
    return Stop(DamagedMessage(book->path, "cell " + CellName(row_num, col_num) + " of the sheet '" + sheet_label +
                                               "' refers to shared string " + content.v + ", but there are " +
                                               std::to_string(sst_size)));
  }
  if (has_f && !formula_data_table) {
    // A shared formula with no text reads another cell's formula, so it is a child of that cell's
    // formula, and is found by shared_index.
    if (formula.kind == FormulaKind::SharedMaster && formula.text.empty()) formula.kind = FormulaKind::SharedChild;
    if (formula.kind == FormulaKind::SharedMaster) sheet->shared_masters[formula.shared_index] = {row_num, col_num};
    if (formula.kind == FormulaKind::SharedChild || !formula.text.empty()) {
      if (sheet->formulas.size() >= kMaxSheetFormulas) return Stop("'" + book->path + "' holds too many formulas");
      sheet->formulas[CellKey(row_num, col_num)] = std::move(formula);
      cell.flags |= kCellHasFormula;
    }
  }
  // Cells without a value, style or formula are not kept.
  if (decoded != CellDecode::kValue && cell.style == 0 && !(cell.flags & kCellHasFormula)) return;
  // A column that does not increase has EndRow sort and deduplicate the row.
  if (!scratch.empty() && scratch.back().col >= cell.col) cells_sorted = false;
  scratch.push_back(cell);
}

void SheetReader::StartFormula(const XML_Char** atts) {
  has_f = true;
  formula = Formula{};
  const char* t = Attr(atts, "t");
  if (t && std::strcmp(t, "shared") == 0) {
    formula.kind = FormulaKind::SharedMaster;  // a child when it has no text
    int64_t si = ParseIntOr(Attr(atts, "si"), -1);
    // A shared index that is missing or out of range drops the formula, though its text is still
    // collected.
    if (si < 0 || si > 0x7FFFFFFF) {
      has_f = false;
      return;
    }
    formula.shared_index = static_cast<uint32_t>(si);
  } else if (t && std::strcmp(t, "array") == 0) {
    formula.kind = FormulaKind::Array;
    const char* ref = Attr(atts, "ref");
    Rect rr{};
    // A missing or unreadable ref makes the array cover just this cell.
    if (!ref || !ParseRangeRef(ref, rr)) rr = {row_num, col_num, row_num, col_num};
    formula.ref = rr;
  } else if (t && std::strcmp(t, "dataTable") == 0) {
    // Data-table formulas are read but not stored, as EndCell skips them.
    formula_data_table = true;
  }
  capture = kF;
}

// ---- elements outside sheetData ------------------------------------------

void SheetReader::ReadCol(const XML_Char** atts) {
  ColumnInfo ci;
  int64_t mn = ParseIntOr(Attr(atts, "min"), 0), mx = ParseIntOr(Attr(atts, "max"), 0);
  if (mn < 1 || mx < mn || mx > kMaxColumns) {
    // A last entry that starts within the sheet but runs past it is cut to the last column: min
    // 16380, max 16390 becomes max 16384. Anything else that is out of range stops the read.
    if (mn >= 1 && mx > kMaxColumns && mn <= kMaxColumns) {
      mx = kMaxColumns;  // some producers run the last entry past XFD
    } else {
      return StopDamaged("a column entry lies beyond column XFD");
    }
  }
  ci.min = static_cast<int32_t>(mn);
  ci.max = static_cast<int32_t>(mx);
  if (const char* w = Attr(atts, "width")) {
    // As with row heights: clamped to the widest column, or dropped.
    double d = 0;
    if (ParseDouble(w, d) && d >= 0) {
      ci.width = std::min(d, kMaxColumnWidth);
      ci.has_width = true;
      ci.custom_width = AttrTrue(Attr(atts, "customWidth"));
    }
  }
  int64_t s = ParseIntOr(Attr(atts, "style"), 0);
  if (s > 0 && s < 0x7FFFFFFF) ci.style = static_cast<uint32_t>(s);
  ci.hidden = AttrTrue(Attr(atts, "hidden"));
  ci.best_fit = AttrTrue(Attr(atts, "bestFit"));
  ci.collapsed = AttrTrue(Attr(atts, "collapsed"));
  int64_t ol = ParseIntOr(Attr(atts, "outlineLevel"), 0);
  if (ol > 0 && ol <= 7) ci.outline = static_cast<uint8_t>(ol);
  if (sheet->cols.size() < 16384) sheet->cols.push_back(ci);
}

void SheetReader::ReadMergeCell(const XML_Char** atts) {
  const char* ref = Attr(atts, "ref");
  Rect r{};
  if (ref && ParseRangeRef(ref, r)) {
    // Single-cell merges are dropped. A missing ref is ignored, while one that cannot be read
    // stops the parse.
    if (sheet->merges.size() < 10'000'000 && (r.r1 != r.r2 || r.c1 != r.c2)) sheet->merges.push_back(r);
  } else if (ref) {
    StopDamaged("the merged area '" + std::string(ref) + "' is not valid");
  }
}

void SheetReader::ReadDimension(const XML_Char** atts) {
  const char* ref = Attr(atts, "ref");
  Rect r{};
  // The dimension is only validated; nothing from it is stored.
  if (ref && !ParseRangeRef(ref, r))
    StopDamaged("its dimension '" + std::string(ref) + "' lies beyond XFD1048576 or is not a reference,");
}

void SheetReader::ReadSheetFormatPr(const XML_Char** atts) {
  for (int i = 0; atts[i]; i += 2) {
    std::string_view n(atts[i]);
    if (n.find(':') != std::string_view::npos) continue;
    // Unprefixed attributes are kept as name and value pairs, as written.
    sheet->format_pr.emplace_back(atts[i], atts[i + 1]);
  }
}

// ---- once the part is read ------------------------------------------------

void SheetReader::Finish() {
  if (!rows_sorted) MergeUnsortedRows();
  TidyColumns();
  sheet->rows.shrink_to_fit();
}

// Rows in order of their numbers; a row met again adds its cells to the
// first (a later cell of the same column wins) and, when it has any, its
// attributes.
void SheetReader::MergeUnsortedRows() {
  auto& rows = sheet->rows;
  // A stable sort keeps rows with the same number in file order, so the later one's attributes and
  // cells win below.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.r < b.r; });
  std::vector<Row> merged;
  merged.reserve(rows.size());
  for (Row& r : rows) {
    if (!merged.empty() && merged.back().r == r.r) {
      Row& m = merged.back();
      if (r.HasAttributes()) {
        m.height = r.height;
        m.flags = r.flags;
        m.style = r.style;
        m.outline = r.outline;
      }
      for (const Cell& c : r.cells) {
        // Each row's cells are already in column order from EndRow, so lower_bound finds where a
        // cell goes or which one it replaces.
        auto it = std::lower_bound(m.cells.begin(), m.cells.end(), c.col,
                                   [](const Cell& x, int32_t v) { return x.col < v; });
        if (it != m.cells.end() && it->col == c.col) *it = c;
        else m.cells.insert(it, c);
      }
    } else {
      merged.push_back(std::move(r));
    }
  }
  rows.swap(merged);
}

// Column entries in order; overlapping entries: the later start wins from
// its first column on.
void SheetReader::TidyColumns() {
  auto& cols = sheet->cols;
  // After sorting by start, each entry is cut to end before the next begins: [1..5] then [3..8]
  // gives [1..2] and [3..8]. An entry left with max below min, as [3..3] before [3..4], is
  // removed.
  std::stable_sort(cols.begin(), cols.end(), [](const ColumnInfo& a, const ColumnInfo& b) { return a.min < b.min; });
  for (size_t i = 0; i + 1 < cols.size(); ++i)
    if (cols[i].max >= cols[i + 1].min) cols[i].max = cols[i + 1].min - 1;
  cols.erase(std::remove_if(cols.begin(), cols.end(), [](const ColumnInfo& c) { return c.max < c.min; }), cols.end());
}

}  // namespace cleavora::engine::detail
