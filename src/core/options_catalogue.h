// The ways to split a workbook, as the options box lists them: the thirteen
// that cut by position (0-12), then three that stand beside them: bands of
// rows under a repeated heading (13), one workbook per value of a column
// (14) and one per worksheet (15).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cleavora {

enum class SplitProcedure { ByColumn, ByRow, ByEachCell, ByBlock, ByRowWithHeader, ByValue, BySheet };

struct SplitOption {
  int16_t position;
  std::string_view label;  // exactly as shown, one leading blank
  SplitProcedure procedure;
  // Counts after the path. ByColumn/ByRow: `count` (4 means "ask").
  // ByBlock: `rows` and `columns`; both 0 for position 12, whose counts the
  // run driver asks for. ByEachCell: none. ByRowWithHeader, ByValue and
  // BySheet: none; the first two ask what they need themselves.
  int32_t count;
  int32_t rows;
  int32_t columns;
  bool driver_asks;  // position 12: the run driver asks rows, then columns
};

inline constexpr int kOptionCount = 16;
// Positions 0 to 12 cut by position alone.
inline constexpr int kPositionalOptionCount = 13;
inline constexpr int16_t kDefaultOptionPosition = 2;
// The count that makes the row and column procedures ask the user.
inline constexpr int32_t kAskForCount = 4;

const std::array<SplitOption, kOptionCount>& OptionsCatalogue();

// The entry at `position`, or nothing when no entry is selected (-1) or the
// position is out of range.
std::optional<SplitOption> OptionAt(int position);

}  // namespace cleavora
