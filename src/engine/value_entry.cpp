#include "engine/value_entry.h"

#include <cstdlib>
#include <string>

#include "engine/numfmt.h"

namespace cleavora::engine {

namespace {

// "-"? ("0" | [1-9][0-9]*) ("." [0-9]+)? ; returns the number of decimals, or
// -1 when `s` is not of that shape.
int PlainDecimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const size_t int_start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  const size_t int_len = i - int_start;
  if (int_len == 0 || (int_len > 1 && s[int_start] == '0')) return -1;
  if (i == s.size()) return 0;
  if (s[i] != '.') return -1;
  const size_t frac_start = ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i != s.size() || i == frac_start) return -1;
  return static_cast<int>(i - frac_start);
}

}  // namespace

EnteredValue InterpretEnteredText(std::string_view text) {
  EnteredValue result;
  if (text.size() > 64) return result;
  if (PlainDecimal(text) >= 0) {
    const double v = std::strtod(std::string(text).c_str(), nullptr);
    if (FormatGeneral(v) == text) {
      result.kind = EnteredValue::Kind::Number;
      result.number = v;
    }
    return result;
  }
  if (!text.empty() && text.back() == '%') {
    const std::string_view digits = text.substr(0, text.size() - 1);
    const int decimals = PlainDecimal(digits);
    if (decimals < 0) return result;
    // Divide by 100 in decimal, not in binary: "12.5%" is read as 12.5e-2.
    const double v = std::strtod((std::string(digits) + "e-2").c_str(), nullptr);
    std::string code = "0";
    if (decimals > 0) code += "." + std::string(decimals, '0');
    code += "%";
    if (FormatNumber(v, code) == text) {
      result.kind = EnteredValue::Kind::Percent;
      result.number = v;
      result.percent_code = code;
    }
  }
  return result;
}

}  // namespace cleavora::engine
