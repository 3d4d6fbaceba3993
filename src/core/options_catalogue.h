// The thirteen ways to split a workbook, as the options box lists them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cleavora {

enum class SplitProcedure { ByColumn, ByRow, ByEachCell, ByBlock };

struct SplitOption {
  int16_t position;
  std::string_view label;  // exactly as shown, one leading blank
  SplitProcedure procedure;
  // Counts after the path. ByColumn/ByRow: `count` (4 means "ask").
  // ByBlock: `rows` and `columns`; both 0 for position 12, whose counts the
  // run driver asks for. ByEachCell: none.
  int32_t count;
  int32_t rows;
  int32_t columns;
  bool driver_asks;  // position 12: the run driver asks rows, then columns
};

inline constexpr int kOptionCount = 13;
inline constexpr int16_t kDefaultOptionPosition = 2;
// The count that makes the row and column procedures ask the user.
inline constexpr int32_t kAskForCount = 4;

const std::array<SplitOption, kOptionCount>& OptionsCatalogue();

// The entry at `position`, or nothing when no entry is selected (-1) or the
// position is out of range.
std::optional<SplitOption> OptionAt(int position);

}  // namespace cleavora
