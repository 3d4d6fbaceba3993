// Displayed text: a value and a number-format code give the text a
// spreadsheet shows in a column wide enough. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace cleavora::engine {

// The format code of a built-in number format id (0..49 and the implicit
// ones); "General" for an id without a locale-independent code.
std::string BuiltinFormatCode(int id);

// A number through a format code. `date1904` selects the 1904 date system.
std::string FormatNumber(double value, std::string_view format_code, bool date1904 = false);

// A text cell through a format code (its text section, "@" or a 4th section).
std::string FormatText(std::string_view text, std::string_view format_code);

// Booleans show TRUE / FALSE whatever the format.
inline std::string FormatBoolean(bool value) { return value ? "TRUE" : "FALSE"; }

}  // namespace cleavora::engine
