/*
 * Holds the fixed table of split options and answers lookups into it; every entry's position
 * equals its index, which OptionAt relies on to index directly.
 */
#include "core/options_catalogue.h"

namespace cleavora {

namespace {
using P = SplitProcedure;
// Columns get position + 1, rows get position - 3; 4 is the request to ask.
constexpr std::array<SplitOption, kOptionCount> kCatalogue{{
    {0, " Split file by every 1 column", P::ByColumn, 1, 0, 0, false},
    {1, " Split file by every 2 columns", P::ByColumn, 2, 0, 0, false},
    {2, " Split file by every 3 columns", P::ByColumn, 3, 0, 0, false},
    {3, " Split file by every x columns", P::ByColumn, kAskForCount, 0, 0, false},
    {4, " Split file by every 1 row", P::ByRow, 1, 0, 0, false},
    {5, " Split file by every 2 rows", P::ByRow, 2, 0, 0, false},
    {6, " Split file by every 3 rows", P::ByRow, 3, 0, 0, false},
    {7, " Split file by every x rows", P::ByRow, kAskForCount, 0, 0, false},
    {8, " Split file by each cell", P::ByEachCell, 0, 0, 0, false},
    {9, " Split file by every 1 row, 2 columns block", P::ByBlock, 0, 1, 2, false},
    {10, " Split file by every 2 rows, 1 column block", P::ByBlock, 0, 2, 1, false},
    {11, " Split file by every 2 rows, 2 columns block", P::ByBlock, 0, 2, 2, false},
    {12, " Split file by every x rows, y columns block", P::ByBlock, 0, 0, 0, true},
    {13, " Split file by every x rows, repeating the header row", P::ByRowWithHeader, 0, 0, 0, false},
    {14, " Split file by the values of a column", P::ByValue, 0, 0, 0, false},
    {15, " Split file into one file per worksheet", P::BySheet, 0, 0, 0, false},
}};
}  // namespace

// A reference to the static table, which lives as long as the program.
const std::array<SplitOption, kOptionCount>& OptionsCatalogue() { return kCatalogue; }

std::optional<SplitOption> OptionAt(int position) {
  // Checking the sign before the unsigned cast keeps -1, meaning nothing selected, from becoming a
  // huge index.
  if (position < 0 || position >= kOptionCount) return std::nullopt;
  // The entry is copied out; for example, OptionAt(7) gives ByRow with count 4, which asks for the
  // count.
  return kCatalogue[static_cast<size_t>(position)];
}

}  // namespace cleavora
