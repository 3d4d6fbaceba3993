// The parts of a written package around its sheets, one writer each: content
// types, the package's and the workbook's relationships, the workbook part
// and the shared strings. Styles and theme are carried as they were read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model.h"

namespace cleavora::engine::detail {

struct SheetPartsShared;
class FileDeflater;

// What the package holds: `sheets` sheet parts, `notes` comments parts with
// their drawings, a theme or not, under the main content type of `extension`;
// `more` are further <Override> elements.
std::string ContentTypesXml(size_t sheets, int notes, bool has_theme, std::string_view extension,
                            std::string_view more = {});
std::string RootRelsXml();
// `written` are the book's sheets that have a part (chartsheets have none);
// with none, the one part is an empty "Sheet1". `active` is a part's index.
// `defined_names` is the <definedNames> element or "".
std::string WorkbookXml(const Book& book, const std::vector<uint32_t>& written, size_t sheets, uint32_t active,
                        bool has_formulas, std::string_view defined_names = {});
// The sheets take rId1..rId<sheets>; styles, shared strings and theme follow.
std::string WorkbookRelsXml(size_t sheets, bool has_theme);
std::string SharedStringsXml(const Book& book, const SheetPartsShared& shared);
// The same part, handed to `to` a block at a time.
void WriteSharedStringsTo(const Book& book, const SheetPartsShared& shared, FileDeflater& to);

}  // namespace cleavora::engine::detail
