/*
 * Pins the sixteen entries OptionAt answers for positions 0 through 15: each label, the split
 * procedure it dispatches to, and the fixed count, rows and columns it carries. It also checks the
 * default position and that positions outside that range give no entry.
 */
#include "core/options_catalogue.h"

#include <gtest/gtest.h>

namespace cleavora {
namespace {

TEST(OptionsCatalogue, LabelsAndDispatchInOrder) {
  struct Row {
    const char* label;
    SplitProcedure procedure;
    int count, rows, columns;
  };
  using P = SplitProcedure;
  // Every label starts with a blank, so the exact comparison also pins that leading space; the "x
  // columns" and "x rows" entries carry a count of 4, not 0.
  const Row expected[kOptionCount] = {
      {" Split file by every 1 column", P::ByColumn, 1, 0, 0},
      {" Split file by every 2 columns", P::ByColumn, 2, 0, 0},
      {" Split file by every 3 columns", P::ByColumn, 3, 0, 0},
      {" Split file by every x columns", P::ByColumn, 4, 0, 0},
      {" Split file by every 1 row", P::ByRow, 1, 0, 0},
      {" Split file by every 2 rows", P::ByRow, 2, 0, 0},
      {" Split file by every 3 rows", P::ByRow, 3, 0, 0},
      {" Split file by every x rows", P::ByRow, 4, 0, 0},
      {" Split file by each cell", P::ByEachCell, 0, 0, 0},
      {" Split file by every 1 row, 2 columns block", P::ByBlock, 0, 1, 2},
      {" Split file by every 2 rows, 1 column block", P::ByBlock, 0, 2, 1},
      {" Split file by every 2 rows, 2 columns block", P::ByBlock, 0, 2, 2},
      {" Split file by every x rows, y columns block", P::ByBlock, 0, 0, 0},
      {" Split file by every x rows, repeating the header row", P::ByRowWithHeader, 0, 0, 0},
      {" Split file by the values of a column", P::ByValue, 0, 0, 0},
      {" Split file into one file per worksheet", P::BySheet, 0, 0, 0},
  };
  for (int k = 0; k < kOptionCount; ++k) {
    SCOPED_TRACE(k);
    const auto option = OptionAt(k);
    ASSERT_TRUE(option);
    EXPECT_EQ(option->position, k);
    EXPECT_EQ(option->label, expected[k].label);
    EXPECT_EQ(option->procedure, expected[k].procedure);
    EXPECT_EQ(option->count, expected[k].count);
    EXPECT_EQ(option->rows, expected[k].rows);
    EXPECT_EQ(option->columns, expected[k].columns);
    // Only position 12, the "x rows, y columns block" entry, sets driver_asks; every other entry
    // carries its numbers or none.
    EXPECT_EQ(option->driver_asks, k == 12);
  }
}

TEST(OptionsCatalogue, DefaultIsEveryThreeColumns) {
  EXPECT_EQ(OptionAt(kDefaultOptionPosition)->label, " Split file by every 3 columns");
}

TEST(OptionsCatalogue, NoEntryOutsideThePositions) {
  EXPECT_FALSE(OptionAt(-1));
  // Position 15 is the last valid one and 16 the first beyond it, so both ends of the range are
  // pinned.
  EXPECT_TRUE(OptionAt(15));
  EXPECT_FALSE(OptionAt(16));
}

}  // namespace
}  // namespace cleavora
