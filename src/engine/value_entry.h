// What a typed text becomes when it is entered into a cell.
//
// The cell must show exactly the text that was entered, so a text becomes a
// number only where the number shows the very same text again:
//   "3.14", "-5", "0"      -> number: a plain decimal (optional "-", no
//                             leading zeros, no exponent, no grouping) whose
//                             General text is the entered text
//   "50%", "-12.5%"        -> number / 100 with the percent code that shows
//                             the same text ("0%", "0.0%", "0.00%" ...)
//   "1.50", "-0", "0.1234567891", "007", "1.23E+04", "1,234.50", "+5", " 5",
//   "" and every other text -> text
#pragma once

#include <string>
#include <string_view>

namespace cleavora::engine {

struct EnteredValue {
  enum class Kind { Text, Number, Percent } kind = Kind::Text;
  double number = 0;        // Number and Percent (already divided by 100)
  std::string percent_code;  // Percent: "0%" or "0.00%" etc., so it shows the same text
};

EnteredValue InterpretEnteredText(std::string_view text);

}  // namespace cleavora::engine
