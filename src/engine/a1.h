// A1 references: column letters, the names of cells and areas, and reading
// them back. Column letters count in bijective base 26: 1 -> A, 26 -> Z,
// 27 -> AA, 702 -> ZZ, 703 -> AAA, 16384 -> XFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/limits.h"

namespace cleavora::engine {

// Writes the letters of `column` at `p` and answers the end: nothing for a
// column below 1, at most four letters (three for a column of the sheet).
inline char* PutColumnLetters(char* p, int32_t column) {
  char letters[4];
  int n = 0;
  while (column > 0 && n < 4) {
    letters[n++] = static_cast<char>('A' + (column - 1) % 26);
    column = (column - 1) / 26;
  }
  while (n > 0) *p++ = letters[--n];
  return p;
}

inline void AppendColumnLetters(std::string& out, int32_t column) {
  char letters[4];
  out.append(letters, static_cast<size_t>(PutColumnLetters(letters, column) - letters));
}

// The letters of `column`; "" below 1.
std::string ColumnLetters(int32_t column);

// One coordinate of a reference: a 1-based row or column number, and whether
// a "$" anchors it.
struct A1Coordinate {
  int32_t index = 0;
  bool absolute = false;
};

// One side of a reference as written: a cell (A1), a column (A) or a row (1),
// each part with an optional "$". A column has no row and a row no column
// (both left 0); the "$" before a row number alone anchors that row.
struct A1Part {
  enum class Kind : uint8_t { kCell, kColumn, kRow } kind = Kind::kCell;
  A1Coordinate column, row;
  size_t end = 0;  // just past the part
};

// Reads the side of a reference that starts at `text[start]`, letters in
// either case; what follows it is the caller's to judge. Nothing when it is
// no reference or lies outside the sheet: four letters or more (a name, not
// a column), a column past XFD, a row number of more than `max_row_digits`
// digits or outside 1..`max_row` (1048576 but for a sheet of delimited text
// that holds more), or a "$" with nothing after it.
std::optional<A1Part> ReadA1Part(std::string_view text, size_t start, int max_row_digits,
                                 int32_t max_row = kMaxRows);

namespace detail {

// A rectangle of cells, 1-based and inclusive.
struct Rect {
  int32_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
};

// "AB12".
std::string CellName(int32_t row, int32_t col);
// "A1:B2", or "A1" for one cell.
std::string RectName(const Rect& r);
// "AB12" (with optional $, either case) -> row, col; false when malformed or
// out of a sheet of `max_row` rows.
bool ParseCellRef(std::string_view text, int32_t& row, int32_t& col, int32_t max_row = kMaxRows);
// "A1:B2", "A1", "3:5", "A:B" (with optional $); corners put in order, a
// row range spans every column and a column range every row (of a sheet of
// `max_row` rows). False when malformed or out of that sheet. Row numbers
// may be zero-padded to eight digits, or to as many as `max_row` has.
bool ParseRangeRef(std::string_view text, Rect& rect, int32_t max_row = kMaxRows);

}  // namespace detail
}  // namespace cleavora::engine
