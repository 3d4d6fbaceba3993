/*
 * Checks A1 references: column letters from numbers and back, cell and range parsing by
 * ParseCellRef and ParseRangeRef, names built by CellName and RectName, and ReadA1Part, which
 * reads one side of a reference inside longer text. Columns run 1 to kMaxColumns, which is XFD or
 * 16384. Rows run to kMaxRows, 1048576, unless the caller gives a larger last row.
 */
#include "engine/a1.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace cleavora::engine {
namespace {

using detail::Rect;

TEST(A1, ColumnLetters) {
  struct Case {
    int32_t column;
    const char* letters;
  };
  // The letters have no zero digit: 26 is Z and 27 is AA, 702 = 26 × 27 is ZZ, and 18278 = 26 +
  // 676 + 17576 is ZZZ. Zero or a negative column gives empty text.
  for (const Case& c : std::vector<Case>{{0, ""},     {-3, ""},     {1, "A"},       {26, "Z"},     {27, "AA"},
                                         {52, "AZ"},  {53, "BA"},   {702, "ZZ"},    {703, "AAA"},  {18278, "ZZZ"},
                                         {16384, "XFD"}}) {
    EXPECT_EQ(ColumnLetters(c.column), c.letters) << c.column;
    // Four bytes hold three letters; the string is built from the count PutColumnLetters answers,
    // so no terminator is needed.
    char buf[4];
    EXPECT_EQ(std::string(buf, PutColumnLetters(buf, c.column)), c.letters) << c.column;
  }
}

TEST(A1, EveryColumnReadsBackAsWritten) {
  // A round trip over all 16384 columns, each followed by row 7.
  for (int32_t column = 1; column <= kMaxColumns; ++column) {
    int32_t row = 0, col = 0;
    ASSERT_TRUE(detail::ParseCellRef(ColumnLetters(column) + "7", row, col)) << column;
    ASSERT_EQ(col, column);
    ASSERT_EQ(row, 7);
  }
}

TEST(A1, CellReferences) {
  struct Case {
    const char* text;
    bool ok;
    int32_t row, column;
  };
  // Letters are case-insensitive, and a "$" may stand before the letters and before the digits.
  // Rows run 1 to 1048576 with at most eight digits, leading zeros included, so the same row
  // written with nine digits fails. Blanks, a missing part or trailing characters fail.
  for (const Case& c : std::vector<Case>{
           {"A1", true, 1, 1},
           {"a1", true, 1, 1},
           {"$B$2", true, 2, 2},
           {"xfd1048576", true, 1048576, 16384},
           {"A01048576", true, 1048576, 1},  // zero-padded to eight digits
           {"A001048576", false, 0, 0},      // nine digits
           {"A1048577", false, 0, 0},
           {"A0", false, 0, 0},
           {"XFE1", false, 0, 0},
           {"AAAA1", false, 0, 0},
           {"A", false, 0, 0},
           {"1", false, 0, 0},
           {"A1B", false, 0, 0},
           {"A$", false, 0, 0},
           {"$", false, 0, 0},
           {"", false, 0, 0},
           {"A 1", false, 0, 0},
       }) {
    int32_t row = 0, col = 0;
    EXPECT_EQ(detail::ParseCellRef(c.text, row, col), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(row, c.row) << c.text;
    EXPECT_EQ(col, c.column) << c.text;
  }
}

TEST(A1, RangeReferences) {
  struct Case {
    const char* text;
    bool ok;
    Rect rect;
  };
  // Corners are put in order. Rows alone span every column and columns alone span every row. Both
  // sides must be of the same kind, and a reference without a colon must be a single cell.
  for (const Case& c : std::vector<Case>{
           {"A1:B2", true, {1, 1, 2, 2}},
           {"B2:A1", true, {1, 1, 2, 2}},  // corners put in order
           {"$C$7", true, {7, 3, 7, 3}},
           {"3:5", true, {3, 1, 5, kMaxColumns}},
           {"$5:$3", true, {3, 1, 5, kMaxColumns}},
           {"A:B", true, {1, 1, kMaxRows, 2}},
           {"c:$a", true, {1, 1, kMaxRows, 3}},
           {"A1:XFD1048576", true, {1, 1, kMaxRows, kMaxColumns}},
           {"A", false, {}},  // a column alone is no range
           {"3", false, {}},
           {"A1:B", false, {}},  // the two sides must be alike
           {"3:B", false, {}},
           {"A1:", false, {}},
           {":A1", false, {}},
           {"A1:B2:C3", false, {}},
           {"A1:XFE2", false, {}},
       }) {
    Rect r{-1, -1, -1, -1};
    EXPECT_EQ(detail::ParseRangeRef(c.text, r), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(r.r1, c.rect.r1) << c.text;
    EXPECT_EQ(r.c1, c.rect.c1) << c.text;
    EXPECT_EQ(r.r2, c.rect.r2) << c.text;
    EXPECT_EQ(r.c2, c.rect.c2) << c.text;
  }
}

// A sheet of delimited text may reach past row 1048576: its references
// reach as far as it does, with as many digits as its last row has.
TEST(A1, RangeReferencesOnASheetOfMoreRows) {
  struct Case {
    const char* text;
    int32_t max_row;
    bool ok;
    Rect rect;
  };
  // The third argument is the last row: rows up to it parse, and nine-digit padding is accepted
  // when that row has nine digits but rejected at the default.
  for (const Case& c : std::vector<Case>{
           {"1048577:1148576", kMaxRows, false, {}},
           {"1048577:1148576", 1148576, true, {1048577, 1, 1148576, kMaxColumns}},
           {"1048577:1148577", 1148576, false, {}},
           {"A:B", 1148576, true, {1, 1, 1148576, 2}},
           {"B1148576", 1148576, true, {1148576, 2, 1148576, 2}},
           {"000000001:123456789", 123456789, true, {1, 1, 123456789, kMaxColumns}},
           {"000000001:1", kMaxRows, false, {}},  // nine digits only where the last row has them
           {"1:2147483647", 2147483647, true, {1, 1, 2147483647, kMaxColumns}},
       }) {
    Rect r{-1, -1, -1, -1};
    EXPECT_EQ(detail::ParseRangeRef(c.text, r, c.max_row), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(r.r1, c.rect.r1) << c.text;
    EXPECT_EQ(r.c1, c.rect.c1) << c.text;
    EXPECT_EQ(r.r2, c.rect.r2) << c.text;
    EXPECT_EQ(r.c2, c.rect.c2) << c.text;
  }
}

TEST(A1, Names) {
  // CellName takes the row first: row 12, column 28 gives "AB12". RectName writes a one-cell
  // rectangle as a cell name.
  EXPECT_EQ(detail::CellName(12, 28), "AB12");
  EXPECT_EQ(detail::RectName({1, 1, 1, 1}), "A1");
  EXPECT_EQ(detail::RectName({2, 3, 4, 28}), "C2:AB4");
}

// One side of a reference inside longer text: it ends where the reference
// does, and the longest row number is the caller's to say.
TEST(A1, ReadsOneSideWhereItStands) {
  // Reading starts at index 1, after "=", and the last argument is the longest row number in
  // digits. The part ends at 4, just after "$B2", where "+" stops it.
  std::optional<A1Part> p = ReadA1Part("=$B2+1", 1, 7);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, A1Part::Kind::kCell);
  EXPECT_EQ(p->end, 4u);
  EXPECT_TRUE(p->column.absolute);
  EXPECT_FALSE(p->row.absolute);

  // Read from index 0, "$5" stops at the colon and yields a row part with no column.
  p = ReadA1Part("$5:7", 0, 7);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, A1Part::Kind::kRow);
  EXPECT_EQ(p->row.index, 5);
  EXPECT_TRUE(p->row.absolute);  // the "$" before a row number alone
  EXPECT_EQ(p->column.index, 0);

  // ")" ends the letters, so "AB" is a column part ending at index 2.
  p = ReadA1Part("AB)", 0, 7);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, A1Part::Kind::kColumn);
  EXPECT_EQ(p->column.index, 28);
  EXPECT_EQ(p->end, 2u);

  EXPECT_FALSE(ReadA1Part("A01048576", 0, 7));
  EXPECT_TRUE(ReadA1Part("A01048576", 0, 8));
  // Four or more letters cannot be a column here, so the text is read as a name and no part is
  // answered.
  EXPECT_FALSE(ReadA1Part("SALES1", 0, 7));  // four letters or more: a name
}

}  // namespace
}  // namespace cleavora::engine
