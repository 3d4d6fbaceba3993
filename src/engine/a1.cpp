/*
 * Reads and writes A1 references. ReadA1Part scans one side of a reference and sorts it into a
 * cell, a column or a row: an optional "$", up to three column letters, an optional "$", then row
 * digits. ReadWholePart requires that side to fill its whole text, and ParseCellRef and
 * ParseRangeRef build on it; the two sides of a range must be of one kind. RowDigits caps the row
 * digits, so zero-padded rows of up to eight digits still read. CellName and RectName write names
 * back with the column letters from a1.h.
 */
#include "engine/a1.h"

#include <algorithm>

namespace cleavora::engine {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A range reference names its corners with zero-padded row numbers up to
// eight digits long, or as long as the last row of a sheet that has more.
constexpr int kRangeRowDigits = 8;

// Counts the digits of max_row, with a floor of eight: 1048576 has seven digits and gives 8, while
// a limit of 123456789 gives 9.
int RowDigits(int32_t max_row) {
  int digits = 0;
  for (int64_t r = max_row; r > 0; r /= 10) ++digits;
  return std::max(kRangeRowDigits, digits);
}

// The whole of `text` as one side of a reference.
std::optional<A1Part> ReadWholePart(std::string_view text, int32_t max_row) {
  std::optional<A1Part> part = ReadA1Part(text, 0, RowDigits(max_row), max_row);
  // A part that stops early, as in "A1x", leaves end short of the text size and is refused.
  if (!part || part->end != text.size()) return std::nullopt;
  return part;
}

}  // namespace

std::string ColumnLetters(int32_t column) {
  std::string s;
  AppendColumnLetters(s, column);
  return s;
}

// Example: "$B$3" gives a cell at column 2, row 3, with both parts anchored; "$3" gives row 3,
// anchored; "A$" and a lone "$" give nothing.
std::optional<A1Part> ReadA1Part(std::string_view s, size_t i, int max_row_digits, int32_t max_row) {
  A1Part part;
  size_t j = i;
  bool column_anchor = false;
  if (j < s.size() && s[j] == '$') {
    column_anchor = true;
    ++j;
  }
  const size_t letters_start = j;
  int32_t column = 0;
  while (j < s.size() && IsAsciiLetter(s[j])) {
    if (j - letters_start >= 3) return std::nullopt;  // four letters: a name, not a column
    // Bijective base 26: "AB" is 1*26+2 = 28. Three letters reach at most 18278 ("ZZZ"), which is
    // checked against kMaxColumns below.
    column = column * 26 + (Upper(s[j]) - 'A' + 1);
    ++j;
  }
  const bool has_column = j > letters_start;

  bool row_anchor = false;
  if (has_column && j < s.size() && s[j] == '$') {
    row_anchor = true;
    ++j;
  }
  const size_t digits_start = j;
  // Held in 64 bits, so with the digit counts RowDigits gives, the value cannot overflow before
  // the range check below.
  int64_t row = 0;
  while (j < s.size() && IsDigit(s[j])) {
    // One digit more than allowed refuses the part, such as a ninth digit under the usual limit of
    // eight; padding like "A00000012" still reads as row 12.
    if (j - digits_start >= static_cast<size_t>(max_row_digits)) return std::nullopt;
    row = row * 10 + (s[j] - '0');
    ++j;
  }
  const bool has_row = j > digits_start;

  if (has_column && column > kMaxColumns) return std::nullopt;
  // Row 0, as in "A0", is refused, as is a row past the sheet's last row.
  if (has_row && (row < 1 || row > max_row)) return std::nullopt;
  if (has_column && has_row) {
    part.kind = A1Part::Kind::kCell;
    part.column = {column, column_anchor};
    part.row = {static_cast<int32_t>(row), row_anchor};
  } else if (has_column) {
    if (row_anchor) return std::nullopt;  // "A$" with no row
    part.kind = A1Part::Kind::kColumn;
    part.column = {column, column_anchor};
  } else if (has_row) {
    part.kind = A1Part::Kind::kRow;
    part.row = {static_cast<int32_t>(row), column_anchor};  // the "$" read first anchors the row
  } else {
    return std::nullopt;
  }
  part.end = j;
  return part;
}

namespace detail {

std::string CellName(int32_t row, int32_t col) { return ColumnLetters(col) + std::to_string(row); }

std::string RectName(const Rect& r) {
  // A one-cell rectangle names only its cell: {2,3,2,3} gives "C2".
  if (r.r1 == r.r2 && r.c1 == r.c2) return CellName(r.r1, r.c1);
  return CellName(r.r1, r.c1) + ":" + CellName(r.r2, r.c2);
}

bool ParseCellRef(std::string_view text, int32_t& row, int32_t& col, int32_t max_row) {
  std::optional<A1Part> p = ReadWholePart(text, max_row);
  // Only a whole-text part of kind cell counts, so "A" or "3" alone fail here.
  if (!p || p->kind != A1Part::Kind::kCell) return false;
  row = p->row.index;
  col = p->column.index;
  return true;
}

bool ParseRangeRef(std::string_view text, Rect& rect, int32_t max_row) {
  size_t colon = text.find(':');
  // Without a colon only a single cell is accepted; row and column forms need both sides, as in
  // "3:3".
  if (colon == std::string_view::npos) {
    int32_t r = 0, c = 0;
    if (!ParseCellRef(text, r, c, max_row)) return false;
    rect = {r, c, r, c};
    return true;
  }
  std::optional<A1Part> p1 = ReadWholePart(text.substr(0, colon), max_row);
  if (!p1) return false;
  // Text after a second colon stops the right side early, so "A1:B2:C3" fails.
  std::optional<A1Part> p2 = ReadWholePart(text.substr(colon + 1), max_row);
  // Mixed kinds, such as "A1:B", are refused.
  if (!p2 || p1->kind != p2->kind) return false;
  int32_t r1 = p1->row.index, c1 = p1->column.index, r2 = p2->row.index, c2 = p2->column.index;
  // A row range "3:5" covers rows 3..5 over columns 1..kMaxColumns; a column range "A:B" covers
  // rows 1..max_row.
  if (p1->kind == A1Part::Kind::kRow) {
    c1 = 1;
    c2 = kMaxColumns;
  } else if (p1->kind == A1Part::Kind::kColumn) {
    r1 = 1;
    r2 = max_row;
  }
  // Corners are sorted on each axis on its own: "B2:A1" and "A2:B1" both give {1,1,2,2}.
  rect = {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
  return true;
}

}  // namespace detail
}  // namespace cleavora::engine
