// Number-format codes: parsing into sections of tokens, and rendering.
//
// A code has up to four sections separated by ";" (positive; negative; zero;
// text), each a list of tokens: digit placeholders 0 # ?, the point, commas
// (grouping between integer placeholders, a division by 1000 after the last
// one), %, E+ / E-, the fraction slash, @, General, date and time codes, and
// literal text (quoted strings, \x, _x as one space, *x as nothing, the
// symbol of [$sym-lcid]). Brackets also give conditions ([<100]) and elapsed
// times ([h] [mm] [ss]); colours and other keywords show nothing.
//
// Sign: the first section writes a "-" in front of everything for a negative
// value (also when the value rounds to zero: "-0"), unless its condition is
// [<0] or [<=0]; every other section shows the magnitude and writes its own
// signs. A section without digit placeholders ("a") still gets the "-".
#include "engine/numfmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/civil_date.h"

namespace cleavora::engine {

using detail::CivilFromDays;
using detail::DaysFromCivil;

namespace {

// ---------------------------------------------------------------------------
// Decimal digits of a number, as Excel keeps them: 15 significant digits.

struct Decimal {
  std::string digits;  // significant digits, no leading or trailing zeros; empty = 0
  int point = 0;       // value = 0.<digits> x 10^point
};

// The value is 0.<digits> x 10^point, so zeros after the last significant digit add nothing; an
// all-zero result also resets point so that zero has a single form.
void StripTrailingZeros(Decimal& x) {
  while (!x.digits.empty() && x.digits.back() == '0') x.digits.pop_back();
  if (x.digits.empty()) x.point = 0;
}

// The sign is dropped; zero, infinities and NaN all give the empty digits, which mean 0.
Decimal ToDecimal15(double a) {
  Decimal x;
  a = std::fabs(a);
  if (a == 0 || !std::isfinite(a)) return x;
  // to_chars gives the bytes printf's "%.14e" gives, without its cost.
  char buf[48];
  *std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14).ptr = '\0';
  // The buffer reads "d.dddddddddddddde+XX": the first digit, then the 14 after the point; one is
  // added to the exponent because d.ddd x 10^e is 0.dddd x 10^(e+1), so 1234.5 gives digits
  // "12345" and point 4.
  x.digits.push_back(buf[0]);
  x.digits.append(buf + 2, 14);
  x.point = std::atoi(std::strchr(buf, 'e') + 1) + 1;
  StripTrailingZeros(x);
  return x;
}

// Keeps `keep` leading digits, rounding half away from zero.
Decimal RoundDigits(Decimal x, int keep) {
  // Asking for more digits than there are changes nothing; a negative count rounds to zero. With
  // keep 0 the first digit itself decides: 0.6 (digits "6", point 0) becomes digits "1", point 1,
  // that is 1.
  if (keep >= static_cast<int>(x.digits.size())) return x;
  if (keep < 0) return {};
  // Only the first dropped digit is looked at, which on decimal digits rounds half away from zero.
  const bool up = x.digits[keep] >= '5';
  x.digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && x.digits[i] == '9') x.digits[i--] = '0';
    if (i < 0) {
      x.digits.insert(x.digits.begin(), '1');
      ++x.point;
    } else {
      ++x.digits[i];
    }
  }
  StripTrailingZeros(x);
  return x;
}

Decimal RoundPlaces(const Decimal& x, int places) {
  if (x.digits.empty()) return x;
  // Keeping `places` decimals means keeping point + places leading digits: 3.14159 (point 1) to 2
  // places keeps 3 digits, "314".
  return RoundDigits(x, x.point + places);
}

// Digits of the integer part, without leading zeros ("" when it is 0).
std::string IntegerDigits(const Decimal& x) {
  // A point of 0 or less means the value is below 1.
  if (x.point <= 0 || x.digits.empty()) return {};
  std::string s = x.digits.substr(0, std::min<size_t>(x.point, x.digits.size()));
  // When the point lies past the digits, zeros fill the gap: digits "12" with point 4 give "1200".
  s.resize(x.point, '0');
  return s;
}

// The first `n` digits after the decimal point.
std::string FractionDigits(const Decimal& x, int n) {
  std::string s(n, '0');
  for (int j = 0; j < n; ++j) {
    // The j-th decimal is digit point + j; positions before the first digit or after the last are
    // zeros, so 0.05 (digits "5", point -1) to 2 places gives "05".
    const int i = x.point + j;
    if (i >= 0 && i < static_cast<int>(x.digits.size())) s[j] = x.digits[i];
  }
  return s;
}

std::string GeneralOfMagnitude(double a) {
  Decimal x = ToDecimal15(a);
  if (x.digits.empty()) return "0";
  int e10 = x.point - 1;
  // Decimal exponents -4 to 10 are written plainly with at most 10 significant digits:
  // 123.456789012345 rounds to 7 places and shows as "123.456789", and 0.0001 shows as "0.0001"
  // while 0.00001 goes to E notation.
  if (e10 >= -5 + 1 && e10 <= 10) {
    const int int_width = std::max(x.point, 1);
    Decimal r = RoundPlaces(x, std::max(0, 10 - int_width));
    // Rounding can carry into a twelfth integer digit (99999999999.7 becomes 100000000000); that
    // value is then written in E notation from its rounded digits.
    if (r.point <= 11) {
      std::string s = IntegerDigits(r);
      if (s.empty()) s = "0";
      std::string f = FractionDigits(r, std::max(0, static_cast<int>(r.digits.size()) - r.point));
      if (!f.empty()) s += "." + f;
      return s;
    }
    x = r;
    e10 = x.point - 1;
  }
  // E notation: mantissa decimals so that the whole text has 11 characters.
  for (int pass = 0; pass < 2; ++pass) {
    const int exp_digits = std::abs(e10) >= 100 ? 3 : 2;
    // Four characters go to the first digit, the point, the "E" and the sign; a two-digit exponent
    // leaves 5 decimals and a three-digit one 4, so 1.23456789E+15 is rounded to 6 digits and
    // shown as "1.23457E+15".
    const int decimals = 11 - 4 - exp_digits;
    Decimal r = RoundDigits(x, decimals + 1);
    // A carry that changes the exponent (9.9999999E+99 rounding to 1E+100) can change its width
    // and so the number of decimals; the second pass rounds again with the new exponent.
    if (r.point - 1 != e10) {  // rounding carried into a new digit
      e10 = r.point - 1;
      x = r;
      continue;
    }
    std::string s(1, r.digits[0]);
    // Rounding strips trailing zeros, so a mantissa of exactly 1 is written without a point: 1e20
    // gives "1E+20".
    if (r.digits.size() > 1) s += "." + r.digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "E%c%02d", e10 < 0 ? '-' : '+', std::abs(e10));
    return s + e;
  }
  return "0";
}

// ---------------------------------------------------------------------------
// Tokens and sections.

enum class T {
  Literal,
  Digit,     // 0 # ?   (ch holds which)
  Point,
  Comma,
  Percent,
  Exp,       // E+ E- e+ e-  (text holds "E+" etc.)
  Slash,
  At,
  General,
  Date,      // y m d h s  (ch holds the letter, n the count); resolved below
  Month, Minute, AmPm,
  Elapsed,   // [h] [mm] [ss]  (ch holds the letter, n the count)
  SubSecond  // .0 .00 .000 after seconds (n digits)
};

// `ch` and `n` are filled only for the kinds that name them in T; every token keeps its source
// text so number tokens inside a date section can be printed as written.
struct Token {
  T kind;
  std::string text;  // source text; literal text for Literal
  char ch = 0;
  int n = 0;
};

// ParseSection picks one kind per section from its tokens, and RenderSection renders by it.
enum class Kind { General, Number, Scientific, Fraction, DateTime, Text };

enum class Op { None, Lt, Le, Gt, Ge, Eq, Ne };

// `op` and `cond` come from a bracketed condition such as [<100]; `has_at` marks a text
// placeholder and decides which section takes text.
struct Section {
  std::vector<Token> toks;
  Kind kind = Kind::Number;
  Op op = Op::None;
  double cond = 0;
  bool has_at = false;
  // Date sections.
  bool twelve_hour = false;
  int subsecond_digits = 0;
};

// A section without a condition matches every value.
bool Matches(Op op, double v, double c) {
  switch (op) {
    case Op::None: return true;
    case Op::Lt: return v < c;
    case Op::Le: return v <= c;
    case Op::Gt: return v > c;
    case Op::Ge: return v >= c;
    case Op::Eq: return v == c;
    case Op::Ne: return v != c;
  }
  return true;
}

// A continuation byte or an invalid lead byte counts as one, so every scan that uses this moves
// forward by at least one byte.
size_t Utf8Length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 1;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Callers pass i < s.size(), so the unsigned subtraction cannot wrap.
bool StartsWithNoCase(std::string_view s, size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (Lower(s[i + k]) != Lower(word[k])) return false;
  return true;
}

// A ";" inside quotes or brackets, or right after \, _ or *, belongs to the section: "\"x;y\"0;-0"
// gives two sections, not three.
std::vector<std::string_view> SplitSections(std::string_view code) {
  std::vector<std::string_view> out;
  size_t start = 0;
  bool quoted = false, bracket = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
    } else if (bracket) {
      if (c == ']') bracket = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      bracket = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      // The whole escaped UTF-8 character is skipped; the loop's own increment steps over the
      // escape sign.
      if (i + 1 < code.size()) i += Utf8Length(static_cast<unsigned char>(code[i + 1]));
    } else if (c == ';') {
      out.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  // The text after the last ";" is always pushed, so "0;" gives two sections, the second empty.
  out.push_back(code.substr(start));
  return out;
}

void ParseBracket(std::string_view b, Section& sec) {
  if (b.empty()) return;
  // The symbol runs from after "$" to the first "-": [$€-407] adds the literal "€", while [$-409]
  // names only a locale and adds nothing.
  if (b[0] == '$') {  // currency / locale: [$€-407], [$-409], [$USD]
    const size_t dash = b.find('-', 1);
    std::string_view sym = b.substr(1, dash == std::string_view::npos ? b.size() - 1 : dash - 1);
    if (!sym.empty()) sec.toks.push_back({T::Literal, std::string(sym)});
    return;
  }
  // The operator is read first, with <=, <> and >= taking two characters; the rest is read by
  // strtod, which gives 0 when it finds no number, so [>=100] sets Ge with 100.
  if (b[0] == '<' || b[0] == '>' || b[0] == '=') {
    size_t k = 1;
    if (b[0] == '<' && b.size() > 1 && b[1] == '=') { sec.op = Op::Le; k = 2; }
    else if (b[0] == '<' && b.size() > 1 && b[1] == '>') { sec.op = Op::Ne; k = 2; }
    else if (b[0] == '>' && b.size() > 1 && b[1] == '=') { sec.op = Op::Ge; k = 2; }
    else sec.op = b[0] == '<' ? Op::Lt : b[0] == '>' ? Op::Gt : Op::Eq;
    sec.cond = std::strtod(std::string(b.substr(k)).c_str(), nullptr);
    return;
  }
  const char l = Lower(b[0]);
  // Only a bracket made entirely of one of h, m or s is an elapsed time: [hh] gives an h of width
  // 2, while [hm] and [Red] add nothing.
  if (l == 'h' || l == 'm' || l == 's') {
    for (char c : b)
      if (Lower(c) != l) return;  // a colour or other keyword
    sec.toks.push_back({T::Elapsed, std::string(b), l, static_cast<int>(b.size())});
  }
  // Colours ([Red], [Color10]) and other keywords show nothing.
}

// Reads a section left to right into tokens, then chooses its kind; a date section also settles
// each m as month or minute and turns a point followed by zeros into fractional seconds.
Section ParseSection(std::string_view s) {
  Section sec;
  auto literal = [&](std::string text) { sec.toks.push_back({T::Literal, std::move(text)}); };
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const char l = Lower(c);
    if (c == '"') {
      // An unterminated quote takes the rest of the section as text; i then lies past the end and
      // the loop stops.
      const size_t end = s.find('"', i + 1);
      const size_t stop = end == std::string_view::npos ? s.size() : end;
      literal(std::string(s.substr(i + 1, stop - i - 1)));
      i = stop + 1;
    } else if (c == '\\' || c == '_' || c == '*') {
      // The escaped character is clamped to what remains, so a trailing "\" consumes only itself;
      // the character after "*" is a fill and shows nothing.
      size_t len = i + 1 < s.size() ? Utf8Length(static_cast<unsigned char>(s[i + 1])) : 0;
      len = std::min(len, s.size() - i - 1);
      if (c == '\\') literal(std::string(s.substr(i + 1, len)));
      if (c == '_') literal(" ");
      i += 1 + len;
    } else if (c == '[') {
      // An unclosed "[" swallows the rest of the section.
      const size_t end = s.find(']', i);
      const size_t stop = end == std::string_view::npos ? s.size() : end;
      ParseBracket(s.substr(i + 1, stop - i - 1), sec);
      i = stop + 1;
    } else if (StartsWithNoCase(s, i, "general")) {
      sec.toks.push_back({T::General, std::string(s.substr(i, 7))});
      i += 7;
    } else if (c == '0' || c == '#' || c == '?') {
      sec.toks.push_back({T::Digit, std::string(1, c), c});
      ++i;
    } else if (c == '.') {
      sec.toks.push_back({T::Point, "."});
      ++i;
    } else if (c == ',') {
      sec.toks.push_back({T::Comma, ","});
      ++i;
    } else if (c == '%') {
      sec.toks.push_back({T::Percent, "%"});
      ++i;
    } else if (c == '@') {
      sec.toks.push_back({T::At, "@"});
      sec.has_at = true;
      ++i;
    } else if (l == 'e' && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      sec.toks.push_back({T::Exp, std::string(s.substr(i, 2))});
      i += 2;
    } else if (c == '/') {
      sec.toks.push_back({T::Slash, "/"});
      ++i;
    } else if (StartsWithNoCase(s, i, "am/pm")) {
      sec.toks.push_back({T::AmPm, std::string(s.substr(i, 5))});
      i += 5;
    } else if (StartsWithNoCase(s, i, "a/p")) {
      sec.toks.push_back({T::AmPm, std::string(s.substr(i, 3))});
      i += 3;
    } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's' || l == 'e') {
      size_t j = i;
      while (j < s.size() && Lower(s[j]) == l) ++j;
      sec.toks.push_back({T::Date, std::string(s.substr(i, j - i)), l == 'e' ? 'y' : l,
                          l == 'e' ? 4 : static_cast<int>(j - i)});
      i = j;
    } else {
      // Any other character is literal, taken as a whole UTF-8 character so multibyte symbols stay
      // intact.
      const size_t len = std::min(Utf8Length(static_cast<unsigned char>(c)), s.size() - i);
      literal(std::string(s.substr(i, len)));
      i += len;
    }
  }

  bool date = false, exp = false, general = false, digits = false;
  for (const Token& t : sec.toks) {
    date |= t.kind == T::Date || t.kind == T::AmPm || t.kind == T::Elapsed;
    exp |= t.kind == T::Exp;
    general |= t.kind == T::General;
    digits |= t.kind == T::Digit;
  }
  bool fraction = false;
  // A slash counts as a fraction when a digit placeholder stands before it and a placeholder or a
  // literal starting with 1 to 9 after it; a fixed denominator such as "/8" arrives as such a
  // literal.
  for (size_t k = 1; k + 1 < sec.toks.size(); ++k) {
    const Token& next = sec.toks[k + 1];
    if (sec.toks[k].kind == T::Slash && sec.toks[k - 1].kind == T::Digit &&
        (next.kind == T::Digit || (next.kind == T::Literal && !next.text.empty() &&
                                   next.text[0] >= '1' && next.text[0] <= '9')))
      fraction = true;
  }

  // The checks run in this order, so any date code wins, "@" wins only without digit placeholders
  // ("0 @" is a number), and an exponent needs digit placeholders too.
  if (date) {
    sec.kind = Kind::DateTime;
    auto& toks = sec.toks;
    // Resolve m / mm: minutes right after an hour or right before a second.
    auto is_code = [](const Token& t) {
      return t.kind == T::Date || t.kind == T::Elapsed || t.kind == T::AmPm;
    };
    // Three or more m's are always a month; otherwise the nearest date code before decides (minute
    // after an hour) and then the nearest one after (minute before a second), so "h:mm" and
    // "mm:ss" give minutes and "d/m/yy" a month.
    for (size_t k = 0; k < toks.size(); ++k) {
      if (toks[k].kind != T::Date || toks[k].ch != 'm') continue;
      if (toks[k].n > 2) { toks[k].kind = T::Month; continue; }
      bool minute = false;
      for (size_t p = k; p-- > 0;) {
        if (!is_code(toks[p])) continue;
        minute = (toks[p].kind == T::Date || toks[p].kind == T::Elapsed) && toks[p].ch == 'h';
        break;
      }
      for (size_t q = k + 1; !minute && q < toks.size(); ++q) {
        if (!is_code(toks[q])) continue;
        minute = (toks[q].kind == T::Date || toks[q].kind == T::Elapsed) && toks[q].ch == 's';
        break;
      }
      toks[k].kind = minute ? T::Minute : T::Month;
    }
    // Fractional seconds; every other number token is literal here.
    std::vector<Token> out;
    // A point followed by 0 placeholders becomes fractional seconds, at most 3 digits ("ss.000"
    // gives 3); the widest such token sets the rounding unit for the whole section.
    for (size_t k = 0; k < toks.size(); ++k) {
      Token t = toks[k];
      if (t.kind == T::Point && k + 1 < toks.size() && toks[k + 1].kind == T::Digit &&
          toks[k + 1].ch == '0') {
        int n = 0;
        while (k + 1 < toks.size() && toks[k + 1].kind == T::Digit && toks[k + 1].ch == '0') {
          ++n;
          ++k;
        }
        n = std::min(n, 3);
        sec.subsecond_digits = std::max(sec.subsecond_digits, n);
        out.push_back({T::SubSecond, ".", 0, n});
        continue;
      }
      if (t.kind == T::AmPm) sec.twelve_hour = true;
      // Inside a date section the number tokens print as their source text.
      if (t.kind == T::Digit || t.kind == T::Point || t.kind == T::Comma ||
          t.kind == T::Percent || t.kind == T::Slash || t.kind == T::Exp ||
          t.kind == T::General)
        t.kind = T::Literal;
      out.push_back(std::move(t));
    }
    toks = std::move(out);
  } else if (sec.has_at && !digits) {
    sec.kind = Kind::Text;
  } else if (exp && digits) {
    sec.kind = Kind::Scientific;
  } else if (fraction) {
    sec.kind = Kind::Fraction;
  } else if (general && !digits) {
    sec.kind = Kind::General;
  } else {
    sec.kind = Kind::Number;
  }
  return sec;
}

// ---------------------------------------------------------------------------
// Rendering numbers.

// Writes the digit placeholders of toks[begin, end) for the non-negative
// decimal `x` (already rounded to the number of fraction placeholders).
void EmitDigits(const std::vector<Token>& toks, size_t begin, size_t end, const Decimal& x,
                bool grouping, std::string& out) {
  // Integer digits beyond the placeholders' reach are all written at the first integer
  // placeholder, so "0" still shows 12345 whole; fraction placeholders take the already rounded
  // decimals in order.
  size_t point = end;
  for (size_t k = begin; k < end; ++k)
    if (toks[k].kind == T::Point) { point = k; break; }
  int nint = 0, nfrac = 0;
  for (size_t k = begin; k < end; ++k)
    if (toks[k].kind == T::Digit) (k < point ? nint : nfrac)++;

  const std::string I = IntegerDigits(x);
  const int len = static_cast<int>(I.size());
  const std::string F = FractionDigits(x, nfrac);
  std::vector<char> frac_ph;
  for (size_t k = point; k < end; ++k)
    if (toks[k].kind == T::Digit) frac_ph.push_back(toks[k].ch);
  // Trailing zeros under # vanish and under ? become spaces.
  std::vector<int> frac_show(nfrac, 1);  // 1 digit, 0 nothing, 2 space
  // From the right, a zero decimal under "#" is dropped and under "?" becomes a space, stopping at
  // the first nonzero digit or "0" placeholder: 1.5 with "0.0#" has decimals "50" and shows "1.5".
  for (int j = nfrac - 1; j >= 0; --j) {
    if (F[j] != '0' || frac_ph[j] == '0') break;
    frac_show[j] = frac_ph[j] == '?' ? 2 : 0;
  }

  // After the digit at a position that is a positive multiple of three a comma follows, so 1234567
  // with grouping writes "1," then "234," then "567".
  auto digit_at = [&](int p, std::string& o) {  // p = position from the units digit
    o.push_back(I[len - 1 - p]);
    if (grouping && p > 0 && p % 3 == 0) o.push_back(',');
  };
  int k_int = 0, k_frac = 0;
  bool wrote_int = false;
  for (size_t k = begin; k < end; ++k) {
    const Token& t = toks[k];
    switch (t.kind) {
      case T::Digit:
        if (k < point) {
          // p counts this placeholder's place from the units digit; past the value's digits "0"
          // writes a zero, "?" a space and "#" nothing, so 5 with "000" gives "005".
          const int p = nint - 1 - k_int;
          // The first integer placeholder first writes the digits above its own place: 123 with
          // "0" writes "1" and "2" here and "3" at the placeholder.
          if (k_int == 0) {
            for (int q = len - 1; q > p; --q) digit_at(q, out);
            wrote_int = true;
          }
          if (p < len) {
            digit_at(p, out);
          } else if (t.ch == '0') {
            out.push_back('0');
            if (grouping && p > 0 && p % 3 == 0) out.push_back(',');
          } else if (t.ch == '?') {
            out.push_back(' ');
          }
          ++k_int;
        } else {
          const int j = k_frac++;
          if (frac_show[j] == 1) out.push_back(F[j]);
          else if (frac_show[j] == 2) out.push_back(' ');
        }
        break;
      case T::Point:
        if (k == point) {
          // A format with no integer placeholder, such as ".00", writes the integer digits right
          // before the point: 12.5 shows "12.50" and 0.5 ".50".
          if (!wrote_int) {
            for (int q = len - 1; q >= 0; --q) digit_at(q, out);
            wrote_int = true;
          }
        }
        out.push_back('.');
        break;
      case T::Comma: {
        // Grouping or scaling commas show nothing; a comma before any digit shows.
        bool digit_before = false;
        for (size_t p = begin; p < k; ++p) digit_before |= toks[p].kind == T::Digit;
        if (!digit_before) out.push_back(',');
        break;
      }
      case T::Percent: out.push_back('%'); break;
      case T::Literal: out += t.text; break;
      default: out += t.text; break;
    }
  }
}

// Commas: grouping when between integer digit placeholders, scaling by 1000
// when after the last digit placeholder.
void ReadCommas(const std::vector<Token>& toks, size_t begin, size_t end, bool& grouping,
                int& scale_thousands) {
  // A comma between integer placeholders turns grouping on; one with no placeholder after it
  // divides by 1000 each, so "#,##0," groups and scales once and "0.0,," divides by a million.
  size_t point = end;
  for (size_t k = begin; k < end; ++k)
    if (toks[k].kind == T::Point) { point = k; break; }
  grouping = false;
  scale_thousands = 0;
  for (size_t k = begin; k < end; ++k) {
    if (toks[k].kind != T::Comma) continue;
    bool before = false, after = false, after_int = false;
    for (size_t p = begin; p < k; ++p) before |= toks[p].kind == T::Digit;
    for (size_t q = k + 1; q < end; ++q) {
      if (toks[q].kind != T::Digit) continue;
      after = true;
      after_int |= q < point;
    }
    if (before && after_int && k < point) grouping = true;
    else if (before && !after) ++scale_thousands;
  }
}

int CountPercent(const std::vector<Token>& toks) {
  int n = 0;
  for (const Token& t : toks) n += t.kind == T::Percent;
  return n;
}

std::string RenderNumber(const Section& sec, double a) {
  bool grouping = false;
  int thousands = 0;
  ReadCommas(sec.toks, 0, sec.toks.size(), grouping, thousands);
  Decimal x = ToDecimal15(a);
  // Each % multiplies by 100 and each scaling comma divides by 1000 by moving the decimal point,
  // with no floating-point rounding: 0.125 with "0.0%" becomes 12.5.
  if (!x.digits.empty()) x.point += 2 * CountPercent(sec.toks) - 3 * thousands;
  // Every digit placeholder after the first point is a decimal; rounding happens here so
  // EmitDigits only writes.
  int nfrac = 0;
  bool after_point = false;
  for (const Token& t : sec.toks) {
    if (t.kind == T::Point) after_point = true;
    if (t.kind == T::Digit && after_point) ++nfrac;
  }
  x = RoundPlaces(x, nfrac);
  std::string out;
  EmitDigits(sec.toks, 0, sec.toks.size(), x, grouping, out);
  return out;
}

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

std::string RenderScientific(const Section& sec, double a) {
  const auto& toks = sec.toks;
  size_t e = 0;
  while (toks[e].kind != T::Exp) ++e;
  bool grouping = false;
  int thousands = 0;
  ReadCommas(toks, 0, e, grouping, thousands);
  int nint = 0, nfrac = 0, nexp = 0;
  bool after_point = false;
  for (size_t k = 0; k < e; ++k) {
    if (toks[k].kind == T::Point) after_point = true;
    if (toks[k].kind == T::Digit) (after_point ? nfrac : nint)++;
  }
  // Only "0" placeholders after the E set the exponent's least width.
  for (size_t k = e + 1; k < toks.size(); ++k) nexp += toks[k].kind == T::Digit && toks[k].ch == '0';

  // The exponent is a multiple of the number of integer placeholders:
  // "0.00E+00" gives one integer digit, "##0.0E+0" engineering notation.
  Decimal x = ToDecimal15(a);
  if (!x.digits.empty()) x.point += 2 * CountPercent(toks);
  int exponent = 0;
  Decimal m;
  if (!x.digits.empty()) {
    const int e10 = x.point - 1;
    const int step = std::max(nint, 1);
    // With integer placeholders the exponent is floored to a multiple of their count: 12345 with
    // "##0.0E+0" takes exponent 3 and mantissa 12.3, giving "12.3E+3", while "0.00E+00" gives
    // "1.23E+04"; with none the mantissa is 0.ddd.
    exponent = nint == 0 ? e10 + 1 : FloorDiv(e10, nint) * nint;
    m = x;
    m.point -= exponent;
    m = RoundPlaces(m, nfrac);
    // A mantissa rounded up past the integer placeholders moves one step into the exponent: 9.999
    // with "0.00E+00" becomes "1.00E+01".
    if (m.point > nint) {  // rounding carried into a new digit
      exponent += step;
      m.point -= step;
    }
  }
  std::string out;
  EmitDigits(toks, 0, e, m, grouping, out);
  out.push_back(toks[e].text[0]);
  // A negative exponent always shows "-"; a positive one shows "+" only for E+ formats, and the E
  // keeps the case it was written in.
  if (exponent < 0) out.push_back('-');
  else if (toks[e].text[1] == '+') out.push_back('+');
  std::string digits = std::to_string(std::abs(exponent));
  if (static_cast<int>(digits.size()) < nexp) digits.insert(0, nexp - digits.size(), '0');
  bool wrote = false;
  // The exponent's digits are written once, at the first placeholder after the E; literals and %
  // that follow are written as they come.
  for (size_t k = e + 1; k < toks.size(); ++k) {
    if (toks[k].kind == T::Digit) {
      if (!wrote) out += digits;
      wrote = true;
    } else if (toks[k].kind == T::Literal) {
      out += toks[k].text;
    } else if (toks[k].kind == T::Percent) {
      out.push_back('%');
    }
  }
  return out;
}

// The number as its 15 significant digits say.
double Round15(double v) {
  char b[48];
  *std::to_chars(b, b + sizeof b, v, std::chars_format::scientific, 14).ptr = '\0';
  return std::strtod(b, nullptr);
}

// Non-negative values only; stays a double so that huge numerators cannot overflow.
double RoundHalfAway(double v) { return std::floor(v + 0.5); }

std::string RenderFraction(const Section& sec, double a) {
  const auto& toks = sec.toks;
  size_t slash = 0;
  for (size_t k = 1; k + 1 < toks.size(); ++k)
    if (toks[k].kind == T::Slash && toks[k - 1].kind == T::Digit) { slash = k; break; }
  // Numerator: the run of placeholders right before the slash.
  size_t num_begin = slash;
  while (num_begin > 0 && toks[num_begin - 1].kind == T::Digit) --num_begin;
  bool has_int = false;
  for (size_t k = 0; k < num_begin; ++k) has_int |= toks[k].kind == T::Digit;
  // Denominator: placeholders, or a fixed number ("# ?/8", "# ?/100").
  size_t den_end = slash + 1;
  std::string den_ph;
  long long fixed_den = 0;
  const Token& first = toks[den_end];
  // A fixed denominator is read from single-digit literals and "0" placeholders, so "?/100" gives
  // 100; it is capped at 1e9.
  if (first.kind == T::Literal) {
    auto is_digit = [](const Token& t) {
      return (t.kind == T::Literal && t.text.size() == 1 && t.text[0] >= '0' && t.text[0] <= '9') ||
             (t.kind == T::Digit && t.ch == '0');
    };
    std::string digits;
    while (den_end < toks.size() && is_digit(toks[den_end])) digits += toks[den_end++].text;
    fixed_den = std::min(std::atoll(digits.c_str()), 1000000000LL);
  } else {
    while (den_end < toks.size() && toks[den_end].kind == T::Digit) den_ph.push_back(toks[den_end++].ch);
  }

  a = Round15(a * std::pow(100.0, CountPercent(toks)));
  // Without a whole part the fraction takes the whole value: 1.5 with "?/?" shows "3/2".
  double whole = has_int ? std::floor(a) : 0;
  const double f = a - whole;
  double num = 0;
  long long den = 1;
  if (fixed_den > 0) {
    den = fixed_den;
    num = RoundHalfAway(f * den);
  } else {
    long long max_den = 1;
    for (size_t k = 0; k < den_ph.size() && max_den < 100000; ++k) max_den *= 10;
    max_den -= 1;
    // Every denominator up to the largest is tried; only a strictly smaller error (by 1e-12)
    // replaces the best, so ties keep the smallest denominator, and an exact fit stops the search:
    // 0.333 with "# ?/?" gives 1/3.
    double best = 2;
    for (long long d = 1; d <= max_den; ++d) {
      const double n = RoundHalfAway(f * d);
      const double err = std::fabs(f - n / d);
      if (err < best - 1e-12) {
        best = err;
        num = n;
        den = d;
        if (err == 0) break;
      }
    }
  }
  // A numerator rounded up to its denominator becomes a whole: 0.99 with "# ?/?" is best at 1/1,
  // so it shows "1".
  if (has_int && num >= den) {
    whole += 1;
    num = 0;
  }

  const std::string num_digits = IntegerDigits(ToDecimal15(num));
  const std::string den_digits = std::to_string(den);
  // With a whole part a zero numerator hides the fraction; without one it still shows, as "0/1".
  const bool show_fraction = num != 0 || !has_int;

  std::string out;
  // Integer part, with the literals that follow it up to the numerator.
  if (has_int) {
    Decimal w = ToDecimal15(whole);
    std::string head;
    std::vector<Token> int_toks(toks.begin(), toks.begin() + num_begin);
    // A zero whole part is written only when there is no fraction.
    if (whole == 0 && !show_fraction) {
      for (auto& t : int_toks)
        if (t.kind == T::Digit) { t.ch = '0'; break; }
    }
    EmitDigits(int_toks, 0, int_toks.size(), w, false, head);
    out += head;
  }
  // A hidden fraction keeps its width: each "?" and the slash become spaces, while "#" gives
  // nothing.
  if (!show_fraction) {
    // The fraction is blanked: spaces for its ? placeholders and the slash.
    for (size_t k = num_begin; k < den_end; ++k)
      if (toks[k].kind == T::Slash || (toks[k].kind == T::Digit && toks[k].ch == '?')) out.push_back(' ');
  } else {
    std::string n = num_digits.empty() ? "0" : num_digits;
    const int nnum = static_cast<int>(slash - num_begin);
    // Pad the numerator on the left as its placeholders say.
    std::string pad;
    // The numerator is padded on the left for each placeholder its digits leave over, using the
    // leftmost placeholders: "?" a space, "0" a zero, "#" nothing.
    for (int k = 0; k < nnum - static_cast<int>(n.size()); ++k) {
      const char ph = toks[num_begin + k].ch;
      if (ph == '?') pad.push_back(' ');
      else if (ph == '0') pad.push_back('0');
    }
    out += pad + n + "/";
    out += den_digits;
    if (fixed_den == 0) {
      for (size_t k = den_digits.size(); k < den_ph.size(); ++k) {
        if (den_ph[k] == '?') out.push_back(' ');
        else if (den_ph[k] == '0') out.push_back('0');
      }
    }
  }
  for (size_t k = den_end; k < toks.size(); ++k) {
    if (toks[k].kind == T::Literal) out += toks[k].text;
    else if (toks[k].kind == T::Percent) out.push_back('%');
  }
  return out;
}

// Literals and % around "General" are kept, so a section such as General followed by a quoted unit
// writes the number and then the unit.
std::string RenderGeneralSection(const Section& sec, double a) {
  std::string out;
  for (const Token& t : sec.toks) {
    if (t.kind == T::General) out += GeneralOfMagnitude(a);
    else if (t.kind == T::Literal) out += t.text;
    else if (t.kind == T::Percent) out.push_back('%');
  }
  return out;
}

// ---------------------------------------------------------------------------
// Dates and times.

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

struct DateParts {
  int year, month, day, weekday;  // weekday 0 = Sunday
};

// In the 1904 system serial 0 is 1 January 1904; in the 1900 system serials below 60 count from 31
// December 1899 and those above from 30 December 1899, so serial 1 is 1 January 1900 and serial 61
// is 1 March 1900.
DateParts SerialToDate(long long serial, bool date1904) {
  DateParts p{};
  if (date1904) {
    CivilFromDays(DaysFromCivil(1904, 1, 1) + serial, p.year, p.month, p.day);
    p.weekday = static_cast<int>((serial + 5) % 7);
    return p;
  }
  // The 1900 system counts a 29 February 1900 (serial 60) and has a day 0.
  if (serial == 0) {
    p = {1900, 1, 0, 6};
  } else if (serial == 60) {
    p = {1900, 2, 29, 0};
  } else {
    CivilFromDays(DaysFromCivil(1899, 12, serial < 60 ? 31 : 30) + serial, p.year, p.month, p.day);
  }
  // The weekday is taken from the serial alone, so it follows the 1900 system's count including
  // its day 0 and 29 February.
  p.weekday = static_cast<int>((serial + 6) % 7);
  return p;
}

std::string Pad(long long v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

constexpr double kMaxSerial1900 = 2958466;  // 1 January 10000
// 1462 is the 1900-system serial of 1 January 1904, where the 1904 system starts, so both limits
// fall on the same day.
constexpr double kMaxSerial1904 = 2958466 - 1462;

bool RenderDateTime(const Section& sec, double v, bool date1904, std::string& out) {
  // A negative value, NaN or one past the limit is refused, and the caller writes the value in
  // General instead.
  if (!(v >= 0) || v >= (date1904 ? kMaxSerial1904 : kMaxSerial1900)) return false;
  // The value is rounded once, in units of 1/10^digits second, and every part is taken from that
  // one count, so 23:59:59.6 under "hh:mm:ss" becomes serial 1 at 00:00:00 instead of showing 60
  // seconds.
  long long unit = 1;  // rounding unit: 1 / 10^subsecond_digits second
  for (int k = 0; k < sec.subsecond_digits; ++k) unit *= 10;
  const long long per_day = 86400LL * unit;
  const long long total = static_cast<long long>(std::floor(v * static_cast<double>(per_day) + 0.5));
  const long long serial = total / per_day;
  const long long in_day = total % per_day;
  const long long sub = in_day % unit;
  // Elapsed times count from serial 0, not from the day's start: 1.5 days shows 36 under [h].
  const long long secs_total = total / unit;  // whole seconds since serial 0
  const long long secs = in_day / unit;
  const int hour = static_cast<int>(secs / 3600), minute = static_cast<int>(secs / 60 % 60),
            second = static_cast<int>(secs % 60);
  const DateParts date = SerialToDate(serial, date1904);

  for (const Token& t : sec.toks) {
    switch (t.kind) {
      case T::Date:
        switch (t.ch) {
          case 'y':
            // Year codes of one or two letters give two digits; three or more give four.
            out += t.n <= 2 ? Pad(date.year % 100, 2) : Pad(date.year, 4);
            break;
          case 'd':
            if (t.n == 1) out += std::to_string(date.day);
            else if (t.n == 2) out += Pad(date.day, 2);
            else if (t.n == 3) out += std::string(kDays[date.weekday]).substr(0, 3);
            else out += kDays[date.weekday];
            break;
          case 'h': {
            int h = hour;
            // A section with AM/PM shows hours 1 to 12: hour 0 shows 12 and hour 13 shows 1.
            if (sec.twelve_hour) h = h % 12 == 0 ? 12 : h % 12;
            out += t.n == 1 ? std::to_string(h) : Pad(h, 2);
            break;
          }
          case 's':
            out += t.n == 1 ? std::to_string(second) : Pad(second, 2);
            break;
        }
        break;
      case T::Month:
        // Three m's give the short name, five the first letter, and four or six or more the full
        // name.
        if (t.n == 1) out += std::to_string(date.month);
        else if (t.n == 2) out += Pad(date.month, 2);
        else if (t.n == 3) out += std::string(kMonths[date.month - 1]).substr(0, 3);
        else if (t.n == 5) out += kMonths[date.month - 1][0];
        else out += kMonths[date.month - 1];
        break;
      case T::Minute:
        out += t.n == 1 ? std::to_string(minute) : Pad(minute, 2);
        break;
      case T::Elapsed: {
        // The width is the bracket's letter count, so [mm] pads to 2; a larger amount shows all
        // its digits.
        const long long amount = t.ch == 'h' ? secs_total / 3600 : t.ch == 'm' ? secs_total / 60 : secs_total;
        out += Pad(amount, t.n);
        break;
      }
      case T::SubSecond: {
        // `sub` counts units of the widest fractional-second token; a token with fewer digits
        // takes the leading ones.
        const std::string digits = Pad(sub, sec.subsecond_digits);
        out += "." + digits.substr(0, t.n);
        break;
      }
      case T::AmPm: {
        const bool pm = hour >= 12;
        // The case of the first letter as written sets the case shown: "am/pm" gives "pm" and
        // "AM/PM" gives "PM".
        if (t.text.size() == 5) {
          const bool lower = t.text[0] == 'a' || t.text[0] == 'p';
          out += lower ? (pm ? "pm" : "am") : (pm ? "PM" : "AM");
        } else {
          const bool lower = t.text[0] == 'a' || t.text[0] == 'p';
          out += lower ? (pm ? "p" : "a") : (pm ? "P" : "A");
        }
        break;
      }
      case T::Literal: out += t.text; break;
      default: break;
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

struct CompiledFormat::Impl {
  // `all` holds up to four parsed sections, text section included; `sections` copies only those
  // that format numbers.
  std::vector<Section> sections;  // number sections
  int text_section = -1;          // index into `all`, -1 = text shows as it is
  std::vector<Section> all;
};

namespace {

// An empty code is General; sections past the fourth are dropped. The fourth section always takes
// text, a lone section takes it when it has "@", and so does the last of several with "@":
// "0;-0;;@" gives three number sections and text at 3, while "@" gives no number section, which
// leaves numbers to General.
std::shared_ptr<const CompiledFormat::Impl> Parse(std::string_view code) {
  auto impl = std::make_shared<CompiledFormat::Impl>();
  if (code.empty()) code = "General";
  for (std::string_view s : SplitSections(code)) impl->all.push_back(ParseSection(s));
  if (impl->all.size() > 4) impl->all.resize(4);
  auto& all = impl->all;
  size_t numeric = all.size();
  if (all.size() == 4) {
    impl->text_section = 3;
    numeric = 3;
  } else if (all.size() == 1 && all[0].has_at) {
    impl->text_section = 0;
    numeric = 0;
  } else if (all.size() > 1 && all.back().has_at) {
    impl->text_section = static_cast<int>(all.size()) - 1;
    numeric = all.size() - 1;
  }
  impl->sections.assign(all.begin(), all.begin() + numeric);
  return impl;
}

// A date section gets the signed value when the sign is kept, so a negative date is refused and
// shown in General; every other kind formats the magnitude and puts "-" in front.
std::string RenderSection(const Section& sec, double v, bool keep_sign, bool date1904) {
  const double a = std::fabs(v);
  const bool minus = keep_sign && v < 0;
  std::string body;
  switch (sec.kind) {
    case Kind::DateTime:
      if (!RenderDateTime(sec, minus ? v : a, date1904, body)) return FormatGeneral(v);
      return body;
    case Kind::General: body = RenderGeneralSection(sec, a); break;
    case Kind::Scientific: body = RenderScientific(sec, a); break;
    case Kind::Fraction: body = RenderFraction(sec, a); break;
    case Kind::Number:
    case Kind::Text: body = RenderNumber(sec, a); break;
  }
  return minus ? "-" + body : body;
}

}  // namespace

CompiledFormat::CompiledFormat() : impl_(Parse("General")) {}

CompiledFormat CompiledFormat::Compile(std::string_view format_code) {
  return CompiledFormat(Parse(format_code));
}

// Only the first number section decides; a code whose only section is text is not a date.
bool CompiledFormat::IsDateTime() const {
  return !impl_->sections.empty() && impl_->sections[0].kind == Kind::DateTime;
}

// Without conditions one section takes every value, two split at zero (zero going to the first),
// and three or more give positive, negative and zero; -5 with "0;(0)" takes the second section and
// shows "(5)" with no minus sign.
std::string CompiledFormat::Number(double value, bool date1904) const {
  if (std::isnan(value) || std::isinf(value)) return "#NUM!";
  const auto& secs = impl_->sections;
  if (secs.empty()) return FormatGeneral(value);
  bool explicit_cond = false;
  for (const Section& s : secs) explicit_cond |= s.op != Op::None;

  int chosen = -1;
  if (!explicit_cond) {
    if (secs.size() == 1) chosen = 0;
    else if (value > 0 || (value == 0 && secs.size() == 2)) chosen = 0;
    else if (value < 0) chosen = 1;
    else chosen = 2;
  } else {
    // Conditions are tried in order; a section without one takes the
    // place of "< 0" in the second position and of "anything else" last.
    for (size_t i = 0; i < secs.size() && chosen < 0; ++i) {
      Op op = secs[i].op;
      double c = secs[i].cond;
      // A section without a condition stands in for the usual rule: first, > 0 with three or more
      // sections and >= 0 otherwise; second, < 0 with three or more; later ones match anything.
      // With "[<=100]0;0", 150 takes the second section.
      if (op == Op::None) {
        if (i == 0) { op = secs.size() >= 3 ? Op::Gt : Op::Ge; c = 0; }
        else if (i == 1 && secs.size() >= 3) { op = Op::Lt; c = 0; }
      }
      if (Matches(op, value, c)) chosen = static_cast<int>(i);
    }
  }
  // When no condition matches, as for 50 with "[>100]0;[<0]0", the value is written in General.
  if (chosen < 0) return FormatGeneral(value);
  const Section& sec = secs[chosen];
  // Only the first section writes a minus sign, unless its condition already
  // admits only negative numbers.
  const bool keep_sign = chosen == 0 && !((sec.op == Op::Lt || sec.op == Op::Le) && sec.cond == 0);
  return RenderSection(sec, value, keep_sign, date1904);
}

// With no text section the text shows unchanged; otherwise "@" takes the text and every other
// token but elapsed and General prints its source text.
std::string CompiledFormat::Text(std::string_view text) const {
  if (impl_->text_section < 0) return std::string(text);
  const Section& sec = impl_->all[impl_->text_section];
  std::string out;
  for (const Token& t : sec.toks) {
    if (t.kind == T::At) out += text;
    else if (t.kind == T::Literal) out += t.text;
    else if (t.kind == T::Elapsed || t.kind == T::General) continue;
    else out += t.text;
  }
  return out;
}

std::string FormatGeneral(double value) {
  if (std::isnan(value) || std::isinf(value)) return "#NUM!";
  const std::string s = GeneralOfMagnitude(std::fabs(value));
  // A "-" is never put in front of a "0" result.
  return value < 0 && s != "0" ? "-" + s : s;
}

namespace {

// A transparent hash together with std::equal_to<> lets a string_view find a key without building
// a std::string first.
struct CodeHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using CodeCache = std::unordered_map<std::string, CompiledFormat, CodeHash, std::equal_to<>>;

CompiledFormat Shared(std::string_view code) {
  static std::mutex mu;
  static CodeCache cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(code);
  if (it != cache.end()) return it->second;
  // Past 512 codes the whole cache is dropped at once instead of evicting single entries.
  if (cache.size() >= 512) cache.clear();  // codes are few; a full cache is a rare event
  return cache.emplace(std::string(code), CompiledFormat::Compile(code)).first->second;
}

// Every cell's text asks for its code: each thread keeps the codes it used,
// so the ask takes no lock and no copy. Valid until this thread's next ask.
const CompiledFormat& Cached(std::string_view code) {
  // A miss is filled from the shared cache, so a code is parsed once per process while the caches
  // last; clearing at 512 entries is what ends a returned reference's life.
  thread_local CodeCache mine;
  auto it = mine.find(code);
  if (it != mine.end()) return it->second;
  CompiledFormat f = Shared(code);
  if (mine.size() >= 512) mine.clear();
  return mine.emplace(std::string(code), std::move(f)).first->second;
}

}  // namespace

std::string FormatNumber(double value, std::string_view format_code, bool date1904) {
  return Cached(format_code).Number(value, date1904);
}

// The language must equal one of the listed codes exactly, so "fr" matches while "FR" or "fr-BE"
// keep the English words.
std::string FormatBoolean(bool value, std::string_view language) {
  // Only languages whose spreadsheet words are well established; any other
  // keeps the English ones.
  struct Words {
    std::string_view language, yes, no;
  };
  static constexpr Words kWords[] = {
      {"de", "WAHR", "FALSCH"},     {"es", "VERDADERO", "FALSO"}, {"fr", "VRAI", "FAUX"},
      {"it", "VERO", "FALSO"},      {"nl", "WAAR", "ONWAAR"},     {"pt", "VERDADEIRO", "FALSO"},
  };
  for (const Words& w : kWords)
    if (w.language == language) return std::string(value ? w.yes : w.no);
  return value ? "TRUE" : "FALSE";
}

std::string FormatText(std::string_view text, std::string_view format_code) {
  return Cached(format_code).Text(text);
}

// Ids without a code listed here, such as 23 to 36 and 50 and above, give General.
std::string BuiltinFormatCode(int id) {
  switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5: return "\"$\"#,##0_);\\(\"$\"#,##0\\)";
    case 6: return "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)";
    case 7: return "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)";
    case 8: return "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";
    case 14: return "m/d/yyyy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yyyy h:mm";
    case 37: return "#,##0_);(#,##0)";
    case 38: return "#,##0_);[Red](#,##0)";
    case 39: return "#,##0.00_);(#,##0.00)";
    case 40: return "#,##0.00_);[Red](#,##0.00)";
    case 41: return "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)";
    case 42: return "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)";
    case 43: return "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)";
    case 44: return "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mm:ss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return "General";
  }
}

}  // namespace cleavora::engine
