// What a typed text becomes when it is entered into a cell.
//
// The cell must show exactly the text that was entered, so a text becomes a
// number only where the number shows the very same text:
//   "3.14", "-5", "0"      -> number (General shows it back unchanged)
//   "50%", "-12.5%"        -> number / 100 with a percent format
//   "007", "1.23E+04", "1,234.50", "+5", " 5", "" and every other text -> text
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
