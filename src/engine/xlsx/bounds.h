// What the sheets of one workbook may put in memory in all (WorkbookBounds,
// set for tests through SetWorkbookBounds), counted as they are read.
#pragma once

#include <cstdint>
#include <string>

#include "engine/model.h"

namespace cleavora::engine::detail {

// 1234567 -> "1,234,567".
std::string Grouped(uint64_t n);

// What the sheets read so far hold, against the bounds.
struct BookUse {
  WorkbookBounds bounds;
  uint64_t cells = 0, rows = 0, bytes = 0;
  std::string path;

  // The bounds in force now, for the package at `path`.
  static BookUse Current(const std::string& path);
  // The message for the first bound passed, "" while within them; `part_bytes`
  // of the sheet part being read are not yet in `bytes`.
  std::string Passed(uint64_t part_bytes = 0) const;
};

}  // namespace cleavora::engine::detail
