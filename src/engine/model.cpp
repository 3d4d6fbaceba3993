#include "engine/model.h"

#include <algorithm>
#include <cstring>

#include "engine/comments.h"
#include "engine/formula.h"

namespace cleavora::engine::detail {

// ---- references ---------------------------------------------------------

std::string ColumnName(int32_t col) {
  char buf[4];
  int n = 0;
  while (col > 0 && n < 4) {
    int m = (col - 1) % 26;
    buf[n++] = static_cast<char>('A' + m);
    col = (col - 1) / 26;
  }
  std::string s;
  while (n > 0) s.push_back(buf[--n]);
  return s;
}

std::string CellName(int32_t row, int32_t col) { return ColumnName(col) + std::to_string(row); }

namespace {

// Parses [$]letters; answers the number of characters used, 0 when none.
size_t ParseColumn(std::string_view t, int32_t& col) {
  size_t i = 0;
  if (i < t.size() && t[i] == '$') ++i;
  size_t start = i;
  int64_t v = 0;
  while (i < t.size() && i - start < 4) {
    char ch = t[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') break;
    v = v * 26 + (ch - 'A' + 1);
    ++i;
  }
  if (i == start) return 0;
  if (i < t.size() && ((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z'))) return 0;
  if (v > kMaxColumns) return 0;
  col = static_cast<int32_t>(v);
  return i;
}

size_t ParseRowNumber(std::string_view t, int32_t& row) {
  size_t i = 0;
  if (i < t.size() && t[i] == '$') ++i;
  size_t start = i;
  int64_t v = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < 8) {
    v = v * 10 + (t[i] - '0');
    ++i;
  }
  if (i == start || (i < t.size() && t[i] >= '0' && t[i] <= '9')) return 0;
  if (v < 1 || v > kMaxRows) return 0;
  row = static_cast<int32_t>(v);
  return i;
}

enum class Part { Cell, Row, Column };

bool ParseOne(std::string_view t, Part& part, int32_t& row, int32_t& col) {
  int32_t c = 0, r = 0;
  size_t n = ParseColumn(t, c);
  if (n > 0) {
    if (n == t.size()) {
      part = Part::Column;
      col = c;
      return true;
    }
    size_t m = ParseRowNumber(t.substr(n), r);
    if (m == 0 || n + m != t.size()) return false;
    part = Part::Cell;
    row = r;
    col = c;
    return true;
  }
  size_t m = ParseRowNumber(t, r);
  if (m == 0 || m != t.size()) return false;
  part = Part::Row;
  row = r;
  return true;
}

}  // namespace

bool ParseCellRef(std::string_view text, int32_t& row, int32_t& col) {
  Part p;
  return ParseOne(text, p, row, col) && p == Part::Cell;
}

bool ParseRangeRef(std::string_view text, Rect& rect) {
  size_t colon = text.find(':');
  Part p1, p2;
  int32_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
  if (colon == std::string_view::npos) {
    if (!ParseOne(text, p1, r1, c1) || p1 != Part::Cell) return false;
    rect = {r1, c1, r1, c1};
    return true;
  }
  if (!ParseOne(text.substr(0, colon), p1, r1, c1)) return false;
  if (!ParseOne(text.substr(colon + 1), p2, r2, c2)) return false;
  if (p1 != p2) return false;
  if (p1 == Part::Row) {
    c1 = 1;
    c2 = kMaxColumns;
  } else if (p1 == Part::Column) {
    r1 = 1;
    r2 = kMaxRows;
  }
  rect = {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
  return true;
}

std::string RectName(const Rect& r) {
  if (r.r1 == r.r2 && r.c1 == r.c2) return CellName(r.r1, r.c1);
  return CellName(r.r1, r.c1) + ":" + CellName(r.r2, r.c2);
}

Rect CellExtent(const Sheet& sheet) {
  Rect e;
  for (const Row& r : sheet.rows) {
    if (r.cells.empty()) continue;
    if (!e.r1) e.r1 = r.r;
    e.r2 = r.r;
    const int32_t a = r.cells.front().col, b = r.cells.back().col;
    if (!e.c1 || a < e.c1) e.c1 = a;
    if (b > e.c2) e.c2 = b;
  }
  // A cell with a note is used even when it holds nothing else.
  if (HasComments(sheet)) {
    for (const SheetComments::Note& n : sheet.comments->notes) {
      if (!e.r1 || n.row < e.r1) e.r1 = n.row;
      if (n.row > e.r2) e.r2 = n.row;
      if (!e.c1 || n.col < e.c1) e.c1 = n.col;
      if (n.col > e.c2) e.c2 = n.col;
    }
  }
  return e;
}

std::string FileNameOf(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// ---- sheet --------------------------------------------------------------

Row* Sheet::FindRow(int32_t r) {
  auto it = std::lower_bound(rows.begin(), rows.end(), r,
                             [](const Row& row, int32_t v) { return row.r < v; });
  return (it != rows.end() && it->r == r) ? &*it : nullptr;
}

const Row* Sheet::FindRow(int32_t r) const { return const_cast<Sheet*>(this)->FindRow(r); }

Row& Sheet::GetRow(int32_t r) {
  if (rows.empty() || rows.back().r < r) {
    rows.emplace_back();
    rows.back().r = r;
    return rows.back();
  }
  auto it = std::lower_bound(rows.begin(), rows.end(), r,
                             [](const Row& row, int32_t v) { return row.r < v; });
  if (it != rows.end() && it->r == r) return *it;
  it = rows.insert(it, Row{});
  it->r = r;
  return *it;
}

const Cell* Sheet::FindCell(int32_t r, int32_t c) const {
  const Row* row = FindRow(r);
  if (!row) return nullptr;
  auto it = std::lower_bound(row->cells.begin(), row->cells.end(), c,
                             [](const Cell& cell, int32_t v) { return cell.col < v; });
  return (it != row->cells.end() && it->col == c) ? &*it : nullptr;
}

Cell& Sheet::GetCell(int32_t r, int32_t c) {
  Row& row = GetRow(r);
  auto& cells = row.cells;
  if (cells.empty() || cells.back().col < c) {
    cells.emplace_back();
    cells.back().col = static_cast<uint16_t>(c);
    return cells.back();
  }
  auto it = std::lower_bound(cells.begin(), cells.end(), c,
                             [](const Cell& cell, int32_t v) { return cell.col < v; });
  if (it != cells.end() && it->col == c) return *it;
  it = cells.insert(it, Cell{});
  it->col = static_cast<uint16_t>(c);
  return *it;
}

std::optional<std::string> Sheet::FormulaText(int32_t r, int32_t c) const {
  auto it = formulas.find(CellKey(r, c));
  if (it == formulas.end()) return std::nullopt;
  const Formula& f = it->second;
  if (f.kind != FormulaKind::SharedChild) {
    if (f.text.empty()) return std::nullopt;
    return f.text;
  }
  auto m = shared_masters.find(f.shared_index);
  if (m == shared_masters.end()) return std::nullopt;
  auto mf = formulas.find(CellKey(m->second.first, m->second.second));
  if (mf == formulas.end() || mf->second.text.empty()) return std::nullopt;
  return TranslateFormula(mf->second.text, r - m->second.first, c - m->second.second);
}

// ---- strings ------------------------------------------------------------

uint32_t StringPool::Add(std::string_view text, std::string_view rich_xml) {
  if (entries_.size() >= 0xFFFFFFF0u || text.size() > 0xFFFFFFF0u || rich_xml.size() > 0xFFFFFFF0u)
    throw Error("Too many strings in one workbook");
  Entry e{};
  e.off = bytes_.size();
  e.len = static_cast<uint32_t>(text.size());
  bytes_.append(text);
  e.rich_off = bytes_.size();
  e.rich_len = static_cast<uint32_t>(rich_xml.size());
  bytes_.append(rich_xml);
  entries_.push_back(e);
  return static_cast<uint32_t>(entries_.size() - 1);
}

uint32_t StringPool::Append(const StringPool& other) {
  if (entries_.size() + other.entries_.size() >= 0xFFFFFFF0u) throw Error("Too many strings in one workbook");
  uint64_t shift = bytes_.size();
  uint32_t first = static_cast<uint32_t>(entries_.size());
  bytes_.append(other.bytes_);
  entries_.reserve(entries_.size() + other.entries_.size());
  for (Entry e : other.entries_) {
    e.off += shift;
    e.rich_off += shift;
    entries_.push_back(e);
  }
  return first;
}

}  // namespace cleavora::engine::detail
