// The tables of content.xml: cells, text, merges, column and row attributes,
// with repeated rows and cells never spread out beyond what the user sees.
#pragma once

#include <cstdint>
#include <string>

#include "engine/model.h"
#include "engine/ods/ods_styles.h"

namespace cleavora::engine::detail {
class ZipIn;
}

namespace cleavora::engine::detail::ods {

// What one package may put in memory, counted over its sheets.
struct Budget {
  WorkbookBounds bounds;
  uint64_t cells = 0, rows = 0;
  uint64_t merges = 0;
  uint64_t spaces = 0;  // spaces written for text:s runs, which the file only counts
  std::string path;
};

// Reads content.xml (its automatic styles go to `styles`) into `book`.
// Answers true when the document's null date is 1904-01-01.
bool ReadContent(ZipIn& zip, uint64_t index, Styles& styles, Book& book, Budget& budget);

// content.xml parts stated to inflate to at least this many bytes are read
// through orcus's parser, in pieces of about `piece` bytes (the outcome is
// always expat's); tests lower both.
void SetOrcusFloor(uint64_t bytes, size_t piece = 1 << 20);
// Parts read through orcus's parser to their end so far.
uint64_t OrcusReads();

// Reads a flat OpenDocument spreadsheet (one XML file: styles and content).
bool ReadFlat(const std::string& path, Styles& styles, Book& book, Budget& budget);

// Reads the common styles of styles.xml into `styles`.
void ReadCommonStyles(ZipIn& zip, uint64_t index, Styles& styles);

}  // namespace cleavora::engine::detail::ods
