// Reading a legacy workbook (Excel 5 to 2003, .xls) into the engine's model,
// so that it splits as a workbook read from a package does.
#pragma once

#include <string>
#include <string_view>

namespace cleavora::engine::detail {
struct Book;
}

namespace cleavora::engine::xls {

// Reads the compound file at `path` into `book`. Throws engine::Error naming
// the file when it cannot be read: damaged, password-protected, or of a
// version before Excel 5.
void ReadXls(const std::string& path, detail::Book& book);

// Reads a workbook stream already out of its container; `path` names the
// file in messages.
void ReadXlsStream(std::string_view stream, const std::string& path, detail::Book& book);

}  // namespace cleavora::engine::xls
