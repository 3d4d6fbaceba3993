// Writing a workbook of the engine as a BIFF8 (.xls) file: its formats, an
// SST of its strings, its cells, rows, columns, merged areas and hyperlinks,
// in a compound file made by libgsf. Formulas the encoder can express are
// written as formulas with their cached values, the others as their values.
#pragma once

#include <string>

namespace cleavora::engine::detail {
struct Book;
}

namespace cleavora::engine::xls {

// Writes `book` to `path` whole or not at all. Throws engine::Error naming
// the file when it cannot be written, or when a cell lies beyond the
// 65536 rows or 256 columns an .xls sheet holds.
void WriteXls(const detail::Book& book, const std::string& path);

}  // namespace cleavora::engine::xls
