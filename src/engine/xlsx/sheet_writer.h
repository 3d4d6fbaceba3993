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
class FileDeflater;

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

// Cells the sheet holds (deferred rows not counted).
size_t StoredCells(const Sheet& sheet);

// Sheets with at least this many stored cells, and sheets with deferred
// rows, have their parts written a block at a time into a file rather than
// held (WriteSheetPartTo); the package is then built on disk. Tests lower
// it; answers the value it replaces.
size_t SetStreamedPartCells(size_t cells);
size_t StreamedPartCells();

// Writes the sheet part of `sheet` into `out`, reserving room for its cells
// first; `stream`, when given, takes the part's blocks as they fill.
//
// A sheet with deferred rows has them produced here, batch by batch, each
// written and dropped. Their strings join the book's pool while they are
// produced (the DeferredRows adds them to the pool of the book it was made
// for, which is `book`): `book` is const to the writer, which only reads the
// pool as it grows, and `shared` grows its map with it.
void WriteSheetPart(const Book& book, const Sheet& sheet, bool selected, SheetPartsShared& shared,
                    StreamDeflater* stream, std::string& out);
// The same part, handed to `to` a block at a time: memory does not grow with
// the part.
void WriteSheetPartTo(const Book& book, const Sheet& sheet, bool selected, SheetPartsShared& shared,
                      FileDeflater& to);

}  // namespace cleavora::engine::detail
