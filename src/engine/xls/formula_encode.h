// A1 formula text (as a sheet part stores it, without "=") encoded as BIFF8
// formula tokens: references on this sheet, numbers, strings, booleans,
// errors, operators, parentheses and the built-in functions the decoder
// knows. Anything else (other sheets, names, arrays, unions, intersections,
// functions not in the table) answers nothing: the cell is then written as
// its cached value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cleavora::engine::xls {

std::optional<std::string> EncodeFormula(std::string_view text);

}  // namespace cleavora::engine::xls
