// Big worksheet parts read in two halves on two threads.
//
// The one-pass invariant: whatever the halves do, the outcome (the sheet,
// its strings, every error and its message) is that of one sequential pass
// over the part. The split is a guess checked afterwards: the first reader
// must stop right after a </row> of sheetData, the second must read its half
// (headed by the bytes up to the <sheetData> start tag) to the end with
// every row numbered. Else the second half's work is dropped and the first
// reader reads on from the split alone.
#pragma once

#include <cstdint>

#include <expat.h>

namespace cleavora::engine::detail {

class ZipIn;
struct SheetReader;

// Reads the worksheet part `index` through `parser` (whose user data is
// `sr`): in halves when it is big enough (SetSheetSplitFloor) and its stated
// size is within the bounds, else in one pass, with the rows read by the
// fast parser when `fast_rows` (which may throw OnePassNeeded, sheet_rows.h).
void ParseSheetPart(ZipIn& zip, uint64_t index, SheetReader& sr, XML_Parser parser, bool fast_rows);

}  // namespace cleavora::engine::detail
