// Writing a workbook as a binary workbook (.xlsb): the package of an xlsx
// with binary record parts. The stylesheet becomes styles.bin, the strings
// of the cells a shared-string part of their own, and each worksheet a sheet
// part with its cells, rows, columns, default sizes and merged areas.
// Shared strings keep their formatting runs. Formulas, array formulas
// included, are encoded back into tokens where they can be; the others are
// written as their cached values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cleavora::engine::detail {
struct Book;
}

namespace cleavora::engine::xlsb {

// Writes `book` to `path` whole or not at all; throws engine::Error
// ("Cannot save '<path>': ...").
void WriteXlsb(const detail::Book& book, const std::string& path);

// styles.bin equivalent to a stylesheet (styles.xml), with the font record
// bodies of `more_fonts` after its own fonts; answers how many cell XFs it
// holds in `xf_count`, and how many fonts of its own in `own_fonts`.
std::string StylesBin(const std::string& styles_xml, uint32_t& xf_count, const std::vector<std::string>& more_fonts = {},
                      size_t* own_fonts = nullptr);

}  // namespace cleavora::engine::xlsb
