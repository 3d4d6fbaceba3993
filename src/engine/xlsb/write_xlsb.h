// Writing a workbook as a binary workbook (.xlsb): the package of an xlsx
// with binary record parts. The stylesheet becomes styles.bin, the strings
// of the cells a shared-string part of their own, and each worksheet a sheet
// part with its cells, rows, columns, default sizes and merged areas.
// Formulas are encoded back into tokens where they can be; the others, and
// array formulas, are written as their cached values.
#pragma once

#include <cstdint>
#include <string>

namespace cleavora::engine::detail {
struct Book;
}

namespace cleavora::engine::xlsb {

// Writes `book` to `path` whole or not at all; throws engine::Error
// ("Cannot save '<path>': ...").
void WriteXlsb(const detail::Book& book, const std::string& path);

// styles.bin equivalent to a stylesheet (styles.xml); answers how many
// cell XFs it holds in `xf_count`.
std::string StylesBin(const std::string& styles_xml, uint32_t& xf_count);

}  // namespace cleavora::engine::xlsb
