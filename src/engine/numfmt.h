// Displayed text: a value and a number-format code give the text a
// spreadsheet shows in a column wide enough. Pure functions.
//
// The reference is Excel (en-US). Numbers are first reduced to 15 significant
// decimal digits, as Excel stores and shows them, and then rounded half away
// from zero to the places the format code asks for: 1.005 at two places shows
// "1.01", 2.5 at none shows "3".
//
// Values a date or time code cannot show (negative serials in a section that
// keeps the sign, serials past 31 Dec 9999) and numbers no section's condition
// accepts show their General text instead of Excel's "#####".
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace cleavora::engine {

// The format code of a built-in number format id (0..49 and the implicit
// ones); "General" for an id without a locale-independent code. Ids with a
// date or currency code Excel fills from the locale get Excel's en-US codes:
// 14 "m/d/yyyy", 22 "m/d/yyyy h:mm", 5..8 dollar formats.
std::string BuiltinFormatCode(int id);

// A format code parsed once. Cheap to copy (shares its parsed form).
class CompiledFormat {
 public:
  CompiledFormat();  // General
  static CompiledFormat Compile(std::string_view format_code);

  // A number through the format. `date1904` selects the 1904 date system.
  std::string Number(double value, bool date1904 = false) const;
  // A text cell through the format (its text section, "@" or a 4th section).
  std::string Text(std::string_view text) const;
  // True when the section for positive numbers shows a date or a time.
  bool IsDateTime() const;

  struct Impl;

 private:
  explicit CompiledFormat(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// A number through a format code. `date1904` selects the 1904 date system.
// Parsed codes are cached.
std::string FormatNumber(double value, std::string_view format_code, bool date1904 = false);

// A text cell through a format code (its text section, "@" or a 4th section).
std::string FormatText(std::string_view text, std::string_view format_code);

// Booleans show TRUE / FALSE whatever the format, or the words of the
// document's `language` (an ISO code such as "fr") where we know them.
std::string FormatBoolean(bool value, std::string_view language = {});

// The General text of a number: at most 11 characters besides the sign,
// E notation when the number does not fit ("1.23457E+12", "1E-05").
std::string FormatGeneral(double value);

}  // namespace cleavora::engine
