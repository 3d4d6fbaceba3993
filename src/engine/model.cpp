/*
 * Turns cells into displayed text, measures the used rectangle of a sheet, checks whether a file
 * has changed, and keeps each sheet's rows and cells sorted for lookup and insertion. Rows are
 * sorted by row number and each row's cells by column: FindRow and FindCell use binary search, and
 * GetRow and GetCell append when the new key lies past the last one and otherwise insert in place.
 * FormulaText rebuilds a shared child's text by moving its master's text by the child's offset
 * from the master. StringPool keeps every entry's text and rich XML back to back in one byte
 * string, so Truncate and Append only resize that string or shift offsets.
 */
#include "engine/model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "engine/comments.h"
#include "engine/formula.h"
#include "engine/numfmt.h"
#include "engine/row_stream.h"

namespace cleavora::engine::detail {

// ---- displayed text -------------------------------------------------

std::string CellText(const Book& book, const Cell& cell) {
  // A Boolean keeps 0 or 1 in `number`; Error and Field cells show their pool text as stored, with
  // no number format applied.
  switch (cell.type) {
    case CellType::Blank: return "";
    case CellType::Number:
      return FormatNumber(cell.number, book.styles->CodeOf(cell.style), book.styles->date1904);
    case CellType::Boolean: return FormatBoolean(cell.number != 0, book.styles->language);
    case CellType::String:
      return FormatText(book.strings.Text(cell.index), book.styles->CodeOf(cell.style));
    case CellType::Error:
    case CellType::Field: return std::string(book.strings.Text(cell.index));
  }
  return "";
}

// ---- sheet extent and file name ------------------------------------

namespace {
// An empty vector lets the row loop below choose between `sheet.rows` and nothing; both operands
// are const lvalues of one type, so the conditional yields a reference and copies no rows.
const std::vector<Row> kNoRows;
}

Rect CellExtent(const Sheet& sheet) {
  Rect e;
  // A sheet read in a window knows its extent from measuring it; a piece's
  // deferred rows know theirs.
  for (const Rect& part : {Streaming(sheet) ? StreamedExtent(sheet) : Rect{},
                           sheet.deferred ? sheet.deferred->Extent() : Rect{}}) {
    // A part whose r1 is 0 is the all-zero Rect of "nothing there"; an r1 of 0 in `e` means
    // nothing has been found yet, which is why 0 is never taken as a minimum.
    if (!part.r1) continue;
    if (!e.r1 || part.r1 < e.r1) e.r1 = part.r1;
    e.r2 = std::max(e.r2, part.r2);
    if (!e.c1 || part.c1 < e.c1) e.c1 = part.c1;
    e.c2 = std::max(e.c2, part.c2);
  }
  // (A window holds only some rows; deferred rows are none of the sheet's.)
  for (const Row& r : Streaming(sheet) ? kNoRows : sheet.rows) {
    if (r.cells.empty()) continue;
    // Rows are sorted by r, so the first non-empty row gives the top and each later one moves the
    // bottom down; cells are sorted by column, so front and back give the row's narrowest and
    // widest column.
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

bool StillStands(const FileStamp& stamp) {
  struct stat st;
  if (stat(stamp.path.c_str(), &st) != 0) return false;
  // POSIX `st_mtim` gives seconds and nanoseconds; combining them as nanoseconds lets one integer
  // compare exactly with the stamp.
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // A file that cannot be stat'ed, for instance one that is gone, does not stand; otherwise size
  // and time must both match exactly.
  return static_cast<uint64_t>(st.st_size) == stamp.size && mtime == stamp.mtime_ns;
}

std::string FileNameOf(const std::string& path) {
  // Either slash counts as a separator; with none the whole path is the name, so "a/b\\c.xlsx"
  // gives "c.xlsx" and "c.xlsx" stays "c.xlsx".
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// ---- sheet --------------------------------------------------------------

Row* Sheet::FindRow(int32_t r) {
  auto it = std::lower_bound(rows.begin(), rows.end(), r,
                             [](const Row& row, int32_t v) { return row.r < v; });
  return (it != rows.end() && it->r == r) ? &*it : nullptr;
}

// The lookup changes nothing, so the const overload reuses the mutable one rather than repeat the
// search.
const Row* Sheet::FindRow(int32_t r) const { return const_cast<Sheet*>(this)->FindRow(r); }

Row& Sheet::GetRow(int32_t r) {
  // Rows read top to bottom arrive in increasing order, so this append keeps the order without a
  // search.
  if (rows.empty() || rows.back().r < r) {
    rows.emplace_back();
    rows.back().r = r;
    return rows.back();
  }
  auto it = std::lower_bound(rows.begin(), rows.end(), r,
                             [](const Row& row, int32_t v) { return row.r < v; });
  if (it != rows.end() && it->r == r) return *it;
  // Inserting shifts later rows, which invalidates any Row pointer or reference taken earlier.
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
    // A column fits in 16 bits because columns run only to 16384.
    cells.back().col = static_cast<uint16_t>(c);
    return cells.back();
  }
  auto it = std::lower_bound(cells.begin(), cells.end(), c,
                             [](const Cell& cell, int32_t v) { return cell.col < v; });
  if (it != cells.end() && it->col == c) return *it;
  // As with rows, inserting shifts later cells and invalidates references into this row.
  it = cells.insert(it, Cell{});
  it->col = static_cast<uint16_t>(c);
  return *it;
}

std::optional<std::string> Sheet::FormulaText(int32_t r, int32_t c) const {
  auto it = formulas.find(CellKey(r, c));
  if (it == formulas.end()) return std::nullopt;
  const Formula& f = it->second;
  // Normal, master and array formulas carry their own text; an empty text counts as no formula.
  if (f.kind != FormulaKind::SharedChild) {
    if (f.text.empty()) return std::nullopt;
    return f.text;
  }
  // A shared child carries no text: the master's position comes from `shared_masters` and its text
  // is moved by the child's offset, so a master "A1+B1" at row 2, column 3 read for the child at
  // row 5, column 3 moves 3 rows and 0 columns and gives "A4+B4"; nothing is answered when the
  // master or its text is missing or the text cannot be translated.
  auto m = shared_masters.find(f.shared_index);
  if (m == shared_masters.end()) return std::nullopt;
  auto mf = formulas.find(CellKey(m->second.first, m->second.second));
  if (mf == formulas.end() || mf->second.text.empty()) return std::nullopt;
  return TranslateFormula(mf->second.text, r - m->second.first, c - m->second.second);
}

// ---- strings ------------------------------------------------------------

uint32_t StringPool::Add(std::string_view text, std::string_view rich_xml) {
  // The limit keeps every index and length within the 32-bit fields of Entry; the check comes
  // before anything is appended, so a refused string leaves the pool unchanged.
  if (entries_.size() >= 0xFFFFFFF0u || text.size() > 0xFFFFFFF0u || rich_xml.size() > 0xFFFFFFF0u)
    throw Error("Too many strings in one workbook");
  // The text is appended and then its rich XML; offsets are 64-bit because the whole byte string
  // may pass 4 GiB.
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

void StringPool::Truncate(size_t n) {
  if (n >= entries_.size()) return;
  // Entries are appended in order, so entry n's offset is where its bytes begin; cutting `bytes_`
  // there drops the text and rich XML of every later entry too.
  bytes_.resize(entries_[n].off);
  entries_.resize(n);
}

uint32_t StringPool::Append(const StringPool& other) {
  if (entries_.size() + other.entries_.size() >= 0xFFFFFFF0u) throw Error("Too many strings in one workbook");
  // Each entry of `other` is shifted by the bytes already here: with 100 bytes and 10 entries,
  // other's entry 0 at offset 0 becomes offset 100 and index 10, the value returned as `first`.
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
