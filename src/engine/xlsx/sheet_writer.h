// Writes the sheet part of one worksheet (xl/worksheets/sheet<n>.xml) and
// keeps, for the whole package, the shared strings its cells use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/model.h"

namespace cleavora::engine::detail {

class StreamDeflater;

// What the sheet parts of one package share while they are written.
struct SheetPartsShared {
  explicit SheetPartsShared(const Book& book);

  // The shared strings in the order first used: pool index -> index in the
  // shared strings part (-1 for unused), and that part's order.
  std::vector<int32_t> sst_map;
  std::vector<uint32_t> sst_order;
  size_t sst_refs = 0;        // cells written with t="s"
  bool has_formulas = false;  // any cell written with a formula
  uint32_t style_limit;       // styles past the stylesheet's are written as 0
};

size_t StoredCells(const Sheet& sheet);

// Writes the sheet part of `sheet` into `out`, reserving room for its cells
// first; `stream`, when given, takes the part's blocks as they fill.
void WriteSheetPart(const Book& book, const Sheet& sheet, bool selected, SheetPartsShared& shared,
                    StreamDeflater* stream, std::string& out);

}  // namespace cleavora::engine::detail
