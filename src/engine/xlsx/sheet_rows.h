// The rows of a worksheet part read by orcus's SAX parser, about twice as
// fast as expat, and the rest of the part by expat as before.
//
// Expat reads the part up to the <sheetData> start tag and is suspended
// there; the rows that follow go to orcus in chunks cut after a </row> (the
// part is never held whole), through the same SheetReader handlers; from
// the </sheetData> end tag on, a second expat parser, fed the bytes before
// the rows first (with no handlers), reads the rest. Orcus checks less than
// expat, so every chunk is checked first for what it lets through (control
// characters, malformed UTF-8, entities other than the predefined five and
// character references, "]]>", a DOCTYPE or processing instruction) and
// every element for mismatched tags, duplicated attributes and "<" in
// attribute values. Whatever is found, or any failure of orcus, throws
// OnePassNeeded before the chunk's rows count: the caller reads the part
// again with expat alone, whose outcome (sheet or message) is then the one.
#pragma once

#include <cstdint>
#include <string_view>

#include <expat.h>

namespace cleavora::engine::detail {

class ZipIn;
struct SheetReader;

// The rows could not be read as expat would read them: read the part again
// with expat alone (what was read so far is to be dropped).
struct OnePassNeeded {};

// Reads the worksheet part `index` through `parser` (whose user data is
// `sr`), the rows through orcus when the part is UTF-8.
void ReadSheetRowsFast(ZipIn& zip, uint64_t index, SheetReader& sr, XML_Parser parser);

// True when the text of a chunk of rows holds nothing orcus would take in
// but expat refuse or read otherwise, nor what orcus trips on (an empty
// comment at the very end); `lines` gains its line breaks.
bool RowsTextPlain(std::string_view text, uint64_t& lines);

// Turns the fast row read on or off (tests compare it with expat alone).
void SetFastSheetRows(bool on);
// Parts whose rows went to orcus, and parts read again by expat alone.
struct FastRowCounts {
  uint64_t rows = 0, again = 0;
};
FastRowCounts FastRowStats();

}  // namespace cleavora::engine::detail
