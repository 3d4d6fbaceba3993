// Formulas that move like a spreadsheet's when their cell is copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cleavora::engine {

// Shifts the relative parts of every reference in `formula` (text without the
// leading "=", as stored in a sheet part) by `row_offset` rows and
// `column_offset` columns; absolute parts stay. A reference pushed off the
// sheet becomes #REF!. Strings and error literals are left alone.
//
// Answers nothing when the formula cannot work inside a piece on its own: it
// refers to another sheet, another workbook, a defined name or a table. The
// caller then writes the cell's cached value instead.
std::optional<std::string> TranslateFormula(std::string_view formula, int32_t row_offset,
                                            int32_t column_offset);

}  // namespace cleavora::engine
