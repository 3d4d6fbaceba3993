// OpenDocument spreadsheets (.ods): a zip package whose content.xml holds the
// tables and whose styles.xml holds the common styles. Read into the same
// model as xlsx: cells, merges, column and row attributes, and a stylesheet
// made from the document's cell styles and data styles.
#pragma once

#include <string>
#include <string_view>

#include "engine/model.h"

namespace cleavora::engine::detail {

// True when the zip package at `path` is an OpenDocument spreadsheet: its
// mimetype part says so, or it has no mimetype and no OOXML content types but
// a content.xml. Other OpenDocument packages (text, drawings) answer false.
bool IsOdsPackage(const std::string& path);

// Reads the package at `path` into `book`; throws Error naming the file when
// it is encrypted, damaged, hostile or too big.
void ReadOds(const std::string& path, Book& book);

// True when `head`, the first bytes of a file that is not a zip package, is
// the start of a flat OpenDocument spreadsheet (.fods: one XML document).
bool IsFlatOds(std::string_view head);
void ReadFlatOds(const std::string& path, Book& book);

// Writes `book` as an OpenDocument spreadsheet at `path`, whole or not at
// all: a package for "ods", one with the template mimetype for "ots", one
// XML document for "fods".
void WriteOds(const Book& book, const std::string& path, std::string_view extension);
// Tables of at least this many cells are written in two halves, the later on
// a second thread, to the same text; tests move the floor, and with
// `later_first` have the later half written whole before the first begins.
void SetOdsHalvesFloor(size_t cells, bool later_first = false);
// Tables written in two halves so far.
uint64_t OdsHalvesWritten();

}  // namespace cleavora::engine::detail
