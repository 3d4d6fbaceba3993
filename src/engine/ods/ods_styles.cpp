// Styles of an OpenDocument spreadsheet and their data styles as number
// format codes.
#include "engine/ods/ods_styles.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "engine/model.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::detail::ods {

namespace {

// Definitions past these are ignored: a hostile document gains nothing by
// declaring millions of styles.
constexpr size_t kMaxStyles = 200'000;
// Cap on a data style's assembled code and on text captured from number:text or currency-symbol;
// once the body passes it, further parts are dropped.
constexpr size_t kMaxCodeBytes = 1024;
// Most parent links followed when resolving a cell style, so a cycle of parent names ends after 16
// steps instead of looping.
constexpr int kMaxChain = 16;

// Only the exact string "true" counts; null, "TRUE" or "1" give false.
bool True(const char* v) { return v && std::strcmp(v, "true") == 0; }

// Parses a leading decimal integer and clamps it to [lo, hi]. Null, non-numeric or
// out-of-int-range text gives the fallback. Trailing text is ignored, so "45px" with lo 0 and hi
// 30 yields 30.
int Int(const char* v, int fallback, int lo, int hi) {
  if (!v) return fallback;
  int out = 0;
  auto r = std::from_chars(v, v + std::strlen(v), out);
  if (r.ec != std::errc()) return fallback;
  return std::clamp(out, lo, hi);
}

// Literal text of a format code, quoted.
void AppendLiteral(std::string& code, std::string_view text) {
  // An empty literal adds nothing, not an empty pair of quotes.
  if (text.empty()) return;
  code += '"';
  for (char c : text) {
    // A double quote inside the text closes the quoted run, emits an escaped quote and reopens the
    // run, so a"b becomes "a"\""b".
    if (c == '"') code += "\"\\\"\"";
    else code += c;
  }
  code += '"';
}

// The digits of a number: grouping, integer digits, decimals.
std::string NumberPart(const XML_Char** atts) {
  // Decimals and minimum integer digits are clamped to 0..30. min-decimal-places defaults to
  // decimal-places and never exceeds it, so the optional '#' decimals number decimals minus
  // min_decimals.
  const int decimals = Int(AttrOf(atts, Ns::Number, "decimal-places"), 0, 0, 30);
  const int min_decimals =
      std::min(decimals, Int(AttrOf(atts, Ns::Number, "min-decimal-places"), decimals, 0, 30));
  const int min_int = Int(AttrOf(atts, Ns::Number, "min-integer-digits"), 1, 0, 30);
  const bool grouping = True(AttrOf(atts, Ns::Number, "grouping"));
  std::string out;
  if (grouping) {
    // With grouping, at least four placeholders are built so a comma can sit before the last
    // three, and the rightmost min_int become '0'. For min_int 1, "###0" splits into "#,##0"; for
    // min_int 6, "000000" becomes "000,000".
    std::string digits(static_cast<size_t>(std::max(min_int, 4)), '#');
    for (int i = 0; i < min_int; ++i) digits[digits.size() - 1 - static_cast<size_t>(i)] = '0';
    out = digits.substr(0, digits.size() - 3) + "," + digits.substr(digits.size() - 3);
  } else {
    // Without grouping, zero minimum integer digits gives a single "#", so the part is never
    // empty.
    out = min_int ? std::string(static_cast<size_t>(min_int), '0') : "#";
  }
  if (decimals > 0) {
    out += '.';
    out.append(static_cast<size_t>(min_decimals), '0');
    out.append(static_cast<size_t>(decimals - min_decimals), '#');
  }
  // Each power of 1000 up to the display factor adds a trailing comma, which scales by a thousand.
  // Factor 1000000 adds ",," so "#,##0.00" becomes "#,##0.00,,". The 1e15 bound stops at five
  // commas.
  if (const char* f = AttrOf(atts, Ns::Number, "display-factor")) {
    double factor = std::strtod(f, nullptr);
    for (double k = 1000; k <= factor && k <= 1e15; k *= 1000) out += ',';
  }
  return out;
}

// "[Red]" for the colours a code can name, else "".
std::string ColorCode(std::string_view hex) {
  // The lowered copy makes the comparison case-insensitive. Any colour outside these eight yields
  // "", and the data style then gets no colour prefix.
  static const std::pair<const char*, const char*> kColors[] = {
      {"#000000", "[Black]"}, {"#ffffff", "[White]"},   {"#ff0000", "[Red]"},  {"#00ff00", "[Green]"},
      {"#0000ff", "[Blue]"},  {"#ffff00", "[Yellow]"}, {"#ff00ff", "[Magenta]"}, {"#00ffff", "[Cyan]"}};
  std::string lower(hex);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto [h, code] : kColors)
    if (lower == h) return code;
  return "";
}

// "value()>=0" -> ">=0"; "" when not a comparison of the value with a number.
std::string Condition(std::string_view c) {
  // Spaces are stripped first, so "value() >= 0" and "value()>=0" read alike. The operator is one
  // or two of < > = !, and the rest must parse fully as a number: "value()!=5" gives "<>5",
  // "value()>=x" gives "".
  std::string out;
  for (char ch : c)
    if (ch != ' ') out += ch;
  if (out.compare(0, 7, "value()") != 0) return "";
  out.erase(0, 7);
  size_t op = 0;
  while (op < out.size() && (out[op] == '<' || out[op] == '>' || out[op] == '=' || out[op] == '!')) ++op;
  if (op == 0 || op > 2 || op == out.size()) return "";
  std::string oper = out.substr(0, op), num = out.substr(op);
  // "!=" and "==" are rewritten to the "<>" and "=" a format code condition uses; other operators
  // pass through as written.
  if (oper == "!=") oper = "<>";
  if (oper == "==") oper = "=";
  char* end = nullptr;
  std::strtod(num.c_str(), &end);
  // strtod must consume the whole remainder; any trailing character makes the condition unusable.
  if (!end || *end) return "";
  return oper + num;
}

// "#ff0000" -> "FFFF0000"; "" for anything else ("transparent").
std::string Argb(std::string_view c) {
  // Accepts only '#' plus six hex digits. An "FF" alpha prefix makes the colour opaque and the
  // digits are upper-cased. Anything else, including one bad digit, gives "".
  if (c.size() != 7 || c[0] != '#') return "";
  std::string out = "FF";
  for (char ch : c.substr(1)) {
    if (HexValue(ch) < 0) return "";
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return out;
}

// "0.74pt solid #000000" -> the <left>..</left> content's style and colour.
void AppendBorderSide(std::string& out, const char* side, const std::optional<std::string>& line) {
  // Tokens are split on spaces in any order. '#' tokens are colours, tokens LengthPt accepts are
  // widths, and any other token is the line kind. Width defaults to 0.75pt and kind to solid.
  std::string style, color;
  if (line) {
    double width = 0.75;
    std::string kind = "solid";
    size_t at = 0;
    const std::string& s = *line;
    while (at < s.size()) {
      size_t end = s.find(' ', at);
      if (end == std::string::npos) end = s.size();
      std::string tok = s.substr(at, end - at);
      at = end + 1;
      if (tok.empty()) continue;
      double pt;
      if (tok[0] == '#') color = Argb(tok);
      else if (LengthPt(tok.c_str(), pt)) width = pt;
      else kind = tok;
    }
    // Width picks the weight: over 2.3pt is thick, over 1.1pt is medium, else thin; dashed kinds
    // have only a medium variant. "1.5pt dashed" gives mediumDashed, and "3pt solid" gives thick.
    if (kind == "none" || kind == "hidden" || width <= 0) style.clear();
    else if (kind == "double" || kind == "double-thin") style = "double";
    else if (kind == "dotted") style = "dotted";
    else if (kind == "dashed" || kind == "fine-dashed" || kind == "long-dash") style = width > 1.1 ? "mediumDashed" : "dashed";
    else if (kind == "dot-dash" || kind == "dash-dot") style = width > 1.1 ? "mediumDashDot" : "dashDot";
    else if (kind == "dot-dot-dash" || kind == "dash-dot-dot") style = width > 1.1 ? "mediumDashDotDot" : "dashDotDot";
    else style = width > 2.3 ? "thick" : width > 1.1 ? "medium" : "thin";
  }
  out += '<';
  out += side;
  // An absent side, "none", "hidden" or a zero width writes an empty element such as <left/>.
  if (style.empty()) {
    out += "/>";
    return;
  }
  out += " style=\"" + style + "\">";
  if (!color.empty()) out += "<color rgb=\"" + color + "\"/>";
  out += "</";
  out += side;
  out += '>';
}

// Copies only a value the source sets, so a property left unset in a more specific style keeps the
// inherited one.
template <typename T>
void Take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

// Each property the derived style sets overrides the one gathered so far. Border indices are left,
// right, top, bottom, as ReadCellProps fills them.
void Merge(CellProps& into, const CellProps& from) {
  Take(into.font_name, from.font_name);
  Take(into.color, from.color);
  Take(into.background, from.background);
  Take(into.size_pt, from.size_pt);
  Take(into.bold, from.bold);
  Take(into.italic, from.italic);
  Take(into.underline, from.underline);
  Take(into.double_underline, from.double_underline);
  Take(into.strike, from.strike);
  Take(into.wrap, from.wrap);
  Take(into.shrink, from.shrink);
  for (int i = 0; i < 4; ++i) Take(into.border[i], from.border[i]);
  Take(into.halign, from.halign);
  Take(into.valign, from.valign);
  Take(into.rotation, from.rotation);
}

// Strips one matching pair of single or double quotes, then keeps at most 256 bytes; "'Arial
// Black'" becomes Arial Black.
std::string Unquoted(std::string v) {
  if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v.substr(0, 256);
}

}  // namespace

// The properties a cell style element sets.
void ReadCellProps(std::string_view element, const XML_Char** atts, CellProps& p,
                   const std::unordered_map<std::string, std::string>* faces) {
  // Each property is set only when its attribute is present, so calls for the three property
  // elements layer onto the same p.
  if (element == "text-properties") {
    // fo:font-family is read only when style:font-name is absent; a face name the table doesn't
    // know is kept as written.
    if (const char* v = AttrOf(atts, Ns::Style, "font-name")) {
      p.font_name = Unquoted(v);
      // A face's name may differ from its family ("Liberation Sans1").
      if (faces)
        if (auto it = faces->find(*p.font_name); it != faces->end()) p.font_name = it->second;
    } else if (const char* f = AttrOf(atts, Ns::Fo, "font-family")) p.font_name = Unquoted(f);
    double pt;
    // Sizes are converted to points and kept only when in (0, 1000).
    if (LengthPt(AttrOf(atts, Ns::Fo, "font-size"), pt) && pt > 0 && pt < 1000) p.size_pt = pt;
    // Either the keyword or a numeric weight of 600 or more counts as bold; "normal" or "400" set
    // bold to false explicitly rather than leaving it unset.
    if (const char* v = AttrOf(atts, Ns::Fo, "font-weight")) p.bold = std::strcmp(v, "bold") == 0 || std::atoi(v) >= 600;
    if (const char* v = AttrOf(atts, Ns::Fo, "font-style")) p.italic = std::strcmp(v, "italic") == 0 || std::strcmp(v, "oblique") == 0;
    if (const char* v = AttrOf(atts, Ns::Style, "text-underline-style")) p.underline = std::strcmp(v, "none") != 0;
    if (const char* v = AttrOf(atts, Ns::Style, "text-underline-type")) p.double_underline = std::strcmp(v, "double") == 0;
    if (const char* v = AttrOf(atts, Ns::Style, "text-line-through-style")) p.strike = std::strcmp(v, "none") != 0;
    if (const char* v = AttrOf(atts, Ns::Fo, "color")) p.color = Argb(v);
  } else if (element == "table-cell-properties") {
    if (const char* v = AttrOf(atts, Ns::Fo, "background-color")) p.background = Argb(v);
    // fo:border applies to all four sides first, and the per-side attributes read next override
    // it.
    if (const char* v = AttrOf(atts, Ns::Fo, "border"))
      for (auto& b : p.border) b = v;
    static const char* const kSides[4] = {"border-left", "border-right", "border-top", "border-bottom"};
    for (int i = 0; i < 4; ++i)
      if (const char* v = AttrOf(atts, Ns::Fo, kSides[i])) p.border[i] = v;
    if (const char* v = AttrOf(atts, Ns::Fo, "wrap-option")) p.wrap = std::strcmp(v, "wrap") == 0;
    if (const char* v = AttrOf(atts, Ns::Style, "shrink-to-fit")) p.shrink = std::strcmp(v, "true") == 0;
    if (const char* v = AttrOf(atts, Ns::Style, "vertical-align")) {
      std::string_view a(v);
      // Unknown values store "", which leaves the alignment set but keeps it out of the output.
      p.valign = a == "top" ? "top" : a == "middle" ? "center" : a == "bottom" ? "bottom" : "";
    }
    if (const char* v = AttrOf(atts, Ns::Style, "rotation-angle")) {
      // The angle is reduced into [0, 360) and rounded. Angles up to 90 keep their value, and
      // angles from 270 map into 91..180 (315 becomes 90 + 45 = 135). Anything in between becomes
      // 0.
      double deg = std::fmod(std::strtod(v, nullptr), 360.0);
      if (!std::isfinite(deg)) deg = 0;
      if (deg < 0) deg += 360;
      int r = static_cast<int>(std::lround(deg));
      p.rotation = r <= 90 ? r : r >= 270 ? 90 + (360 - r) % 91 : 0;
    }
  } else if (element == "paragraph-properties") {
    if (const char* v = AttrOf(atts, Ns::Fo, "text-align")) {
      std::string_view a(v);
      // start and end map to left and right; values outside the list store "".
      p.halign = a == "start" || a == "left" ? "left"
                 : a == "end" || a == "right" ? "right"
                 : a == "center" ? "center"
                 : a == "justify" ? "justify"
                                  : "";
    }
  }
}

// Accepts a finite non-negative number followed directly by one of six units and converts it at 72
// points per inch; "2.54cm" gives 72. On false, pt is left unchanged.
bool LengthPt(const char* text, double& pt) {
  if (!text) return false;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || !std::isfinite(v) || v < 0) return false;
  std::string_view unit(end);
  if (unit == "pt") pt = v;
  else if (unit == "in") pt = v * 72;
  else if (unit == "cm") pt = v * 72 / 2.54;
  else if (unit == "mm") pt = v * 72 / 25.4;
  else if (unit == "pc") pt = v * 12;
  else if (unit == "px") pt = v * 0.75;
  else return false;
  return true;
}

// Parses a positive count. Null, zero, negative, or trailing characters give the fallback; too
// many digits give the cap. "12" with cap 10 gives 10, and "12x" gives the fallback.
int64_t CountOf(const char* text, int64_t fallback, int64_t cap) {
  if (!text) return fallback;
  int64_t out = 0;
  const char* end = text + std::strlen(text);
  auto r = std::from_chars(text, end, out);
  if (r.ptr != end && r.ec == std::errc()) return fallback;
  if (r.ec == std::errc::result_out_of_range) return cap;
  if (r.ec != std::errc() || out < 1) return fallback;
  return std::min(out, cap);
}

// A language or country code as documents write them: a few letters or
// digits ("fr", "BE", "419"), which pieces can name again as they are.
static bool LanguageCode(const char* v) {
  // At most eight letters or digits with nothing else, so a combined tag such as "en-US" is
  // refused.
  if (!v) return false;
  const std::string_view s(v);
  return !s.empty() && s.size() <= 8 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Maps face names to families for ReadCellProps. A face without a non-empty family is skipped, and
// a repeated name replaces the earlier family.
void Styles::FontFace(const XML_Char** atts) {
  constexpr size_t kMaxFaces = 10000;  // past any real document's
  const char* name = AttrOf(atts, Ns::Style, "name");
  const char* family = AttrOf(atts, Ns::Svg, "font-family");
  if (name && family && *family && faces_.size() < kMaxFaces) faces_[Unquoted(name)] = Unquoted(family);
}

// Returns false for an element that starts nothing this reader tracks; inside a tracked style,
// every element returns true. depth_ counts open elements with the style element at 1, so depth_ 2
// means a direct child.
bool Styles::Start(const QName& q, const XML_Char** atts, bool automatic) {
  if (depth_ > 0) {
    ++depth_;
    if ((what_ == What::Cell || what_ == What::Text) && depth_ == 2 && q.ns == Ns::Style) {
      ReadCellProps(q.local, atts, cell_.props, &faces_);
      // name_ is empty only for the default cell style that the default-style branch below sets
      // up.
      if (what_ == What::Cell && name_.empty() && q.local == "text-properties") {
        // The default style of the cells carries the document's language.
        if (const char* v = AttrOf(atts, Ns::Fo, "language"); LanguageCode(v)) language_ = v;
        if (const char* v = AttrOf(atts, Ns::Fo, "country"); LanguageCode(v)) country_ = v;
      }
    } else if (what_ == What::Column && q.Is(Ns::Style, "table-column-properties")) {
      column_.has_width = LengthPt(AttrOf(atts, Ns::Style, "column-width"), column_.width_pt);
    } else if (what_ == What::Row && q.Is(Ns::Style, "table-row-properties")) {
      row_.has_height = LengthPt(AttrOf(atts, Ns::Style, "row-height"), row_.height_pt);
      row_.optimal = True(AttrOf(atts, Ns::Style, "use-optimal-row-height"));
    } else if (what_ == What::Table && q.Is(Ns::Style, "table-properties")) {
      if (const char* d = AttrOf(atts, Ns::Table, "display")) table_hidden_ = std::strcmp(d, "false") == 0;
    } else if (what_ == What::Data && depth_ == 2) {
      DataStyle& d = data_style_;
      std::string& b = d.body;
      // Past the cap every further part is ignored, but the element still counts as consumed.
      if (b.size() > kMaxCodeBytes) return true;
      if (q.ns == Ns::Number) {
        const bool long_style = [&] {
          const char* s = AttrOf(atts, Ns::Number, "style");
          return s && std::strcmp(s, "long") == 0;
        }();
        if (q.local == "number") {
          // A number part without decimal-places in a plain number style marks the style general,
          // and SectionOf later turns it into General. Its digits are still appended so the text
          // around them keeps its place.
          if (!AttrOf(atts, Ns::Number, "decimal-places") && d.kind == DataStyle::Kind::Number) d.general = true;
          b += NumberPart(atts);
        } else if (q.local == "scientific-number") {
          b += NumberPart(atts);
          b += "E+";
          // Exponent digits default to 2 and are clamped to 1..5, giving for example "0.00E+00".
          b.append(static_cast<size_t>(Int(AttrOf(atts, Ns::Number, "min-exponent-digits"), 2, 1, 5)), '0');
        } else if (q.local == "fraction") {
          // Without min-integer-digits the fraction has no whole number part ("?/4").
          if (const char* digits = AttrOf(atts, Ns::Number, "min-integer-digits")) {
            const int min_int = Int(digits, 0, 0, 30);
            b += min_int ? std::string(static_cast<size_t>(min_int), '0') + " " : "# ";
          }
          b.append(static_cast<size_t>(Int(AttrOf(atts, Ns::Number, "min-numerator-digits"), 1, 1, 10)), '?');
          b += '/';
          if (const char* dv = AttrOf(atts, Ns::Number, "denominator-value"))
            b += std::to_string(Int(dv, 1, 1, 1'000'000));
          else
            b.append(static_cast<size_t>(Int(AttrOf(atts, Ns::Number, "min-denominator-digits"), 1, 1, 10)), '?');
        } else if (q.local == "day") {
          b += long_style ? "dd" : "d";
        } else if (q.local == "month") {
          if (True(AttrOf(atts, Ns::Number, "textual"))) b += long_style ? "mmmm" : "mmm";
          else b += long_style ? "mm" : "m";
        } else if (q.local == "year") {
          b += long_style ? "yyyy" : "yy";
        } else if (q.local == "day-of-week") {
          b += long_style ? "dddd" : "ddd";
        } else if (q.local == "hours") {
          // A bracketed hour, as in "[h]:mm", shows total hours instead of wrapping at 24.
          b += time_elapsed_ ? (long_style ? "[hh]" : "[h]") : (long_style ? "hh" : "h");
          time_elapsed_ = false;  // only the first unit runs past its range
        } else if (q.local == "minutes") {
          // Minutes share the letters of month; in a time code, their place after hours or before
          // seconds tells them apart.
          b += long_style ? "mm" : "m";
        } else if (q.local == "seconds") {
          b += long_style ? "ss" : "s";
          if (int n = Int(AttrOf(atts, Ns::Number, "decimal-places"), 0, 0, 9); n > 0) {
            b += '.';
            b.append(static_cast<size_t>(n), '0');
          }
        } else if (q.local == "am-pm") {
          b += "AM/PM";
        } else if (q.local == "boolean") {
          b += "General";
        } else if (q.local == "text-content") {
          b += '@';
        } else if (q.local == "text") {
          // number:text and currency-symbol collect their character data through Chars, and End
          // appends it quoted when the element closes.
          in_text_ = true;
          text_.clear();
        } else if (q.local == "currency-symbol") {
          in_symbol_ = true;
          text_.clear();
        }
      } else if (q.Is(Ns::Style, "text-properties")) {
        if (const char* c = AttrOf(atts, Ns::Fo, "color")) d.color = ColorCode(c);
      } else if (q.Is(Ns::Style, "map")) {
        const char* cond = AttrOf(atts, Ns::Style, "condition");
        const char* apply = AttrOf(atts, Ns::Style, "apply-style-name");
        // Only the first three maps that have both a condition and a target are kept.
        if (cond && apply && d.maps.size() < 3) d.maps.emplace_back(cond, apply);
      }
    }
    return true;
  }
  What what = What::None;
  // The default cell style has no name and is stored as default_props_ at End; a default style
  // that is automatic or of another family is not tracked.
  if (q.Is(Ns::Style, "default-style")) {
    const char* family = AttrOf(atts, Ns::Style, "family");
    if (!family || std::strcmp(family, "table-cell") != 0 || automatic) return false;
    depth_ = 1;
    what_ = What::Cell;
    name_.clear();  // the defaults of every cell style
    automatic_ = false;
    cell_ = CellStyle();
    return true;
  }
  const char* name = AttrOf(atts, Ns::Style, "name");
  if (!name) return false;
  if (q.Is(Ns::Style, "style")) {
    const char* family = AttrOf(atts, Ns::Style, "family");
    if (!family) return false;
    std::string_view f(family);
    if (f == "table-cell") what = What::Cell;
    else if (f == "table-column") what = What::Column;
    else if (f == "table-row") what = What::Row;
    else if (f == "table") what = What::Table;
    else if (f == "text") what = What::Text;
    else return false;
  } else if (q.ns == Ns::Number && q.local.size() > 6 && q.local.substr(q.local.size() - 6) == "-style") {
    what = What::Data;
    data_style_ = DataStyle();
    std::string_view k = q.local.substr(0, q.local.size() - 6);
    using K = DataStyle::Kind;
    if (k == "number") data_style_.kind = K::Number;
    else if (k == "percentage") data_style_.kind = K::Percentage;
    else if (k == "currency") data_style_.kind = K::Currency;
    else if (k == "date") data_style_.kind = K::Date;
    else if (k == "time") data_style_.kind = K::Time;
    else if (k == "boolean") data_style_.kind = K::Boolean;
    else if (k == "text") data_style_.kind = K::Text;
    else return false;
    const char* truncate = AttrOf(atts, Ns::Number, "truncate-on-overflow");
    // Only a time style with truncate-on-overflow="false" lets its first hours part run past 24.
    time_elapsed_ = data_style_.kind == K::Time && truncate && std::strcmp(truncate, "false") == 0;
  } else {
    return false;
  }
  // Reached for named styles only; the per-kind state is reset below so nothing from the previous
  // style leaks into this one.
  depth_ = 1;
  what_ = what;
  name_ = name;
  automatic_ = automatic;
  if (what == What::Cell || what == What::Text) {
    cell_ = CellStyle();
    // Parent and data style names are kept as written and looked up only when the style is
    // resolved.
    if (const char* p = AttrOf(atts, Ns::Style, "parent-style-name")) cell_.parent = p;
    if (const char* d = AttrOf(atts, Ns::Style, "data-style-name")) {
      cell_.data_style = d;
      cell_.has_data_style = true;
    }
  } else if (what == What::Column) {
    column_ = ColumnStyle();
  } else if (what == What::Row) {
    row_ = RowStyle();
  } else if (what == What::Table) {
    table_hidden_ = false;
  }
  return true;
}

// Text is kept only inside number:text or currency-symbol, and only while the total stays within
// kMaxCodeBytes; a chunk that would cross the cap is dropped whole.
void Styles::Chars(std::string_view s) {
  if ((in_text_ || in_symbol_) && text_.size() + s.size() <= kMaxCodeBytes) text_.append(s);
}

void Styles::End(const QName& q) {
  if (depth_ == 0) return;
  // The captured text is appended when its own element closes, at depth 2, before depth_ drops.
  if (what_ == What::Data && depth_ == 2 && (in_text_ || in_symbol_)) {
    std::string& b = data_style_.body;
    if (b.size() <= kMaxCodeBytes) {
      // The text " %" appends a quoted space followed by a bare %.
      if (in_text_ && data_style_.kind == DataStyle::Kind::Percentage) {
        // The percent sign scales the value; the rest is literal.
        size_t from = 0;
        for (size_t at; (at = text_.find('%', from)) != std::string::npos; from = at + 1) {
          AppendLiteral(b, std::string_view(text_).substr(from, at - from));
          b += '%';
        }
        AppendLiteral(b, std::string_view(text_).substr(from));
      } else {
        AppendLiteral(b, text_);
      }
    }
    in_text_ = in_symbol_ = false;
  }
  (void)q;
  // The collected style is stored only when the style element itself closes.
  if (--depth_ > 0) return;
  // Entries across these maps are capped at kMaxStyles, and later styles past the cap are dropped.
  // A repeated name replaces the earlier definition.
  const bool room = auto_cells_.size() + common_cells_.size() + data_.size() + columns_.size() + rows_.size() +
                        tables_hidden_.size() < kMaxStyles;
  if (room) {
    switch (what_) {
      case What::Cell:
        // Automatic and common cell styles are kept in separate maps because FindCell searches
        // them differently.
        if (name_.empty()) default_props_ = cell_.props;
        else (automatic_ ? auto_cells_ : common_cells_)[name_] = std::move(cell_);
        break;
      case What::Data: data_[name_] = std::move(data_style_); break;
      case What::Column: columns_[name_] = column_; break;
      case What::Row: rows_[name_] = row_; break;
      case What::Table: tables_hidden_[name_] = table_hidden_; break;
      case What::Text: text_styles_[name_] = cell_.props; break;
      case What::None: break;
    }
  }
  what_ = What::None;
}

// Builds one format section: the colour prefix such as "[Red]", then the body, where an empty body
// means General.
std::string Styles::SectionOf(const DataStyle& d) const {
  if (d.general && d.body.find_first_of("0#") != std::string::npos) {
    // A number without fixed decimals: General with the literal text around it.
    std::string b = d.body;
    // The first run of digit placeholders, commas and dots becomes General, and the literal text
    // around it stays, so a body of 0" kg" gives General" kg".
    size_t at = b.find_first_of("0#");
    size_t end = b.find_first_not_of("0#,.", at);
    b.replace(at, (end == std::string::npos ? b.size() : end) - at, "General");
    return d.color + b;
  }
  if (d.body.empty()) return d.color + "General";
  return d.color + d.body;
}

// Unknown names give General. Each map's target must be a known data style without maps of its
// own, and its condition must parse; any other map is skipped.
std::string Styles::CodeOf(const std::string& name) const {
  auto it = data_.find(name);
  if (it == data_.end()) return "General";
  const DataStyle& own = it->second;
  if (own.maps.empty()) return SectionOf(own);
  // The sections the conditions choose, then the style's own for the rest.
  struct Mapped {
    std::string cond, code;
  };
  std::vector<Mapped> mapped;
  for (const auto& [cond, apply] : own.maps) {
    auto m = data_.find(apply);
    std::string c = Condition(cond);
    if (m == data_.end() || c.empty() || !m->second.maps.empty()) continue;
    mapped.push_back({c, SectionOf(m->second)});
  }
  if (mapped.empty()) return SectionOf(own);
  const bool text_own = own.kind == DataStyle::Kind::Text;
  // The usual shapes need no conditions: ">=0" or ">0" first, "<0" second,
  // "=0" third, then the text section.
  auto has = [&](size_t i, std::string_view c) { return mapped.size() > i && mapped[i].cond == c; };
  // Other shapes in a number style become bracketed conditions, so maps ">100" to a and "<0" to b
  // give "[>100]a;[<0]b;" followed by the own section.
  std::string code;
  // A map ">=0" to a style with body "0.00", with an own body of "-0.00", gives "0.00;-0.00", and
  // the own section serves the negatives.
  if (mapped.size() == 1 && has(0, ">=0") && !text_own) {
    code = mapped[0].code + ";" + SectionOf(own);
  } else if (mapped.size() == 2 && has(0, ">0") && has(1, "<0") && !text_own) {
    code = mapped[0].code + ";" + mapped[1].code + ";" + SectionOf(own);
  } else if (text_own && mapped.size() == 3 && has(0, ">0") && has(1, "<0") && has(2, "=0")) {
    code = mapped[0].code + ";" + mapped[1].code + ";" + mapped[2].code + ";" + SectionOf(own);
  } else if (text_own && mapped.size() == 1 && has(0, ">=0")) {
    code = mapped[0].code + ";" + mapped[0].code + ";" + mapped[0].code + ";" + SectionOf(own);
  } else if (!text_own) {
    // At most two conditions; the own section takes the rest.
    for (size_t i = 0; i < mapped.size() && i < 2; ++i) code += "[" + mapped[i].cond + "]" + mapped[i].code + ";";
    code += SectionOf(own);
  } else {
    // A text style with any other shape repeats the first mapped section for all three numeric
    // positions, and its own section takes the text.
    code = mapped[0].code + ";" + mapped[0].code + ";" + mapped[0].code + ";" + SectionOf(own);
  }
  return code;
}

// Automatic styles are searched first only when asked, with common styles as the next step;
// parents are looked up with automatic_first false.
const CellStyle* Styles::FindCell(std::string_view name, bool automatic_first) const {
  std::string key(name);
  if (automatic_first)
    if (auto it = auto_cells_.find(key); it != auto_cells_.end()) return &it->second;
  if (auto it = common_cells_.find(key); it != common_cells_.end()) return &it->second;
  return nullptr;
}

std::string Styles::CellCode(std::string_view cell_style) const {
  // An empty name means the style named "Default". The nearest style in the parent chain with a
  // data style decides the code; a missing parent or the kMaxChain limit ends the walk with
  // General.
  const CellStyle* s = FindCell(cell_style.empty() ? "Default" : cell_style, true);
  for (int i = 0; s && i < kMaxChain; ++i) {
    if (s->has_data_style) return CodeOf(s->data_style);
    if (s->parent.empty()) break;
    s = FindCell(s->parent, false);
  }
  return "General";
}

// Collects the style and its ancestors nearest first, then merges from the farthest ancestor down
// over the default props, so the cell's own values win: for A with parent B, out is the defaults,
// then B, then A.
CellProps Styles::Resolve(std::string_view cell_style) const {
  std::vector<const CellStyle*> chain;
  const CellStyle* s = FindCell(cell_style.empty() ? "Default" : cell_style, true);
  for (int i = 0; s && i < kMaxChain; ++i) {
    chain.push_back(s);
    if (s->parent.empty()) break;
    s = FindCell(s->parent, false);
  }
  CellProps out = default_props_;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) Merge(out, (*it)->props);
  return out;
}

// Deduplicates by exact XML text. A new string gets the next index and an identical one gets its
// first index, so list and index stay in step.
uint32_t Styles::Intern(std::vector<std::string>& list, std::unordered_map<std::string, uint32_t>& index,
                        std::string xml) {
  if (auto it = index.find(xml); it != index.end()) return it->second;
  const uint32_t i = static_cast<uint32_t>(list.size());
  list.push_back(xml);
  index.emplace(std::move(xml), i);
  return i;
}

// The cache key joins the style name, a \x01 separator and a digit for the fallback, so one style
// can yield different xfs for different fallbacks.
uint32_t Styles::Xf(std::string_view cell_style, Fallback fallback) {
  std::string key(cell_style);
  key += '\x01';
  key += static_cast<char>('0' + static_cast<int>(fallback));
  if (auto it = xf_of_style_.find(key); it != xf_of_style_.end()) return it->second;
  Xlsx x;
  x.code = CellCode(cell_style);
  // A fallback applies only when the style chain gives no code. A date cell with a plain style
  // gets yyyy-mm-dd, where the backslashes escape the literal dashes and space.
  if (x.code == "General") {
    switch (fallback) {
      case Fallback::Date: x.code = "yyyy\\-mm\\-dd"; break;
      case Fallback::DateTime: x.code = "yyyy\\-mm\\-dd\\ hh:mm:ss"; break;
      case Fallback::Time: x.code = "hh:mm:ss"; break;
      case Fallback::Percentage: x.code = "0%"; break;
      case Fallback::None: break;
    }
  }
  const CellProps p = Resolve(cell_style);
  std::string font = "<font>";
  if (p.bold.value_or(false)) font += "<b/>";
  if (p.italic.value_or(false)) font += "<i/>";
  if (p.strike.value_or(false)) font += "<strike/>";
  if (p.underline.value_or(false)) font += p.double_underline.value_or(false) ? "<u val=\"double\"/>" : "<u/>";
  font += "<sz val=\"";
  // Size defaults to 10pt and is rounded to two decimals, so 10.004 becomes 10.
  AppendDouble(font, std::round(p.size_pt.value_or(10) * 100) / 100);
  font += "\"/>";
  if (p.color && !p.color->empty()) font += "<color rgb=\"" + *p.color + "\"/>";
  font += "<name val=\"";
  AppendXmlEscaped(font, p.font_name.value_or("Liberation Sans"));
  font += "\"/><family val=\"2\"/></font>";
  x.font = Intern(fonts_, font_index_, std::move(font));
  // A fill is interned only for a non-empty background colour; otherwise x.fill keeps the value
  // Xlsx starts with.
  if (p.background && !p.background->empty())
    x.fill = Intern(fills_, fill_index_,
                    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"" + *p.background +
                        "\"/><bgColor indexed=\"64\"/></patternFill></fill>");
  std::string border = "<border>";
  AppendBorderSide(border, "left", p.border[0]);
  AppendBorderSide(border, "right", p.border[1]);
  AppendBorderSide(border, "top", p.border[2]);
  AppendBorderSide(border, "bottom", p.border[3]);
  border += "<diagonal/></border>";
  x.border = Intern(borders_, border_index_, std::move(border));
  // Attributes are collected without the element and wrapped only if one was set, so an empty
  // string means no alignment child.
  std::string& a = x.alignment;
  if (p.halign && !p.halign->empty()) a += " horizontal=\"" + *p.halign + "\"";
  if (p.valign && !p.valign->empty()) a += " vertical=\"" + *p.valign + "\"";
  if (p.rotation && *p.rotation) a += " textRotation=\"" + std::to_string(*p.rotation) + "\"";
  if (p.wrap.value_or(false)) a += " wrapText=\"1\"";
  if (p.shrink.value_or(false)) a += " shrinkToFit=\"1\"";
  if (!a.empty()) a = "<alignment" + a + "/>";
  // Xfs are shared by content, so two styles that resolve to the same code, font, fill, border and
  // alignment get one index.
  std::string xkey = x.code + '\x02' + std::to_string(x.font) + '\x02' + std::to_string(x.fill) + '\x02' +
                     std::to_string(x.border) + '\x02' + x.alignment;
  uint32_t xf;
  if (auto it = xf_of_key_.find(xkey); it != xf_of_key_.end()) {
    xf = it->second;
  } else {
    xf = static_cast<uint32_t>(xfs_.size());
    xfs_.push_back(std::move(x));
    xf_of_key_.emplace(std::move(xkey), xf);
  }
  // The per-style cache is capped at kMaxStyles; past the cap, Xf still returns the right index
  // but recomputes it on each call.
  if (xf_of_style_.size() < kMaxStyles) xf_of_style_.emplace(std::move(key), xf);
  return xf;
}

std::shared_ptr<Stylesheet> Styles::MakeSheet(bool date1904) {
  // Ensures at least one cell xf, built from the default style, before anything is written.
  if (xfs_.empty()) Xf("");
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // Codes a built-in format holds keep its id; others are numbered from 164.
  std::unordered_map<std::string, uint32_t> ids{{"General", 0}};
  std::string fmts;
  size_t n = 0;
  // Each distinct code other than General gets the next id from 164, in the order xfs first use
  // it.
  for (const Xlsx& x : xfs_) {
    if (ids.count(x.code)) continue;
    const uint32_t id = static_cast<uint32_t>(164 + n++);
    ids.emplace(x.code, id);
    fmts += "<numFmt numFmtId=\"";
    AppendInt(fmts, id);
    fmts += "\" formatCode=\"";
    AppendXmlEscaped(fmts, x.code);
    fmts += "\"/>";
  }
  if (n) {
    xml += "<numFmts count=\"";
    AppendInt(xml, static_cast<int64_t>(n));
    xml += "\">" + fmts + "</numFmts>";
  }
  // Writes a counted list of interned XML strings, so an index from Intern is its position here.
  auto list = [&](const char* tag, const std::vector<std::string>& items) {
    xml += std::string("<") + tag + " count=\"";
    AppendInt(xml, static_cast<int64_t>(items.size()));
    xml += "\">";
    for (const std::string& i : items) xml += i;
    xml += std::string("</") + tag + ">";
  };
  list("fonts", fonts_);
  list("fills", fills_);
  list("borders", borders_);
  xml += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
         "<cellXfs count=\"";
  AppendInt(xml, static_cast<int64_t>(xfs_.size()));
  xml += "\">";
  for (const Xlsx& x : xfs_) {
    xml += "<xf numFmtId=\"";
    AppendInt(xml, ids[x.code]);
    xml += "\" fontId=\"";
    AppendInt(xml, x.font);
    xml += "\" fillId=\"";
    AppendInt(xml, x.fill);
    xml += "\" borderId=\"";
    AppendInt(xml, x.border);
    xml += "\" xfId=\"0\"";
    // Apply flags are set for a non-General code and for any non-zero font, fill or border index.
    if (x.code != "General") xml += " applyNumberFormat=\"1\"";
    if (x.font) xml += " applyFont=\"1\"";
    if (x.fill) xml += " applyFill=\"1\"";
    if (x.border) xml += " applyBorder=\"1\"";
    // With alignment, the xf becomes an element holding the <alignment> child.
    if (x.alignment.empty()) {
      xml += "/>";
    } else {
      xml += " applyAlignment=\"1\">" + x.alignment + "</xf>";
    }
  }
  xml +=
      "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
      "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
  auto sheet = MakeStylesheet(std::move(xml), "", date1904);
  // Language and country come from the default cell style's text properties.
  sheet->language = language_;
  sheet->country = country_;
  return sheet;
}

const CellProps* Styles::TextStyle(std::string_view name) const {
  auto it = text_styles_.find(std::string(name));
  return it == text_styles_.end() ? nullptr : &it->second;
}

// Unlike Xf, writes only the properties p sets, with no default size or font; with none set it
// returns "" rather than an empty <rPr>.
std::string Styles::RunProperties(const CellProps& p) {
  std::string r;
  if (p.font_name) {
    r += "<rFont val=\"";
    AppendXmlEscaped(r, *p.font_name);
    r += "\"/>";
  }
  if (p.bold.value_or(false)) r += "<b/>";
  if (p.italic.value_or(false)) r += "<i/>";
  if (p.strike.value_or(false)) r += "<strike/>";
  if (p.color && !p.color->empty()) r += "<color rgb=\"" + *p.color + "\"/>";
  if (p.size_pt) {
    r += "<sz val=\"";
    AppendDouble(r, std::round(*p.size_pt * 100) / 100);
    r += "\"/>";
  }
  if (p.underline.value_or(false)) r += p.double_underline.value_or(false) ? "<u val=\"double\"/>" : "<u/>";
  return r.empty() ? r : "<rPr>" + r + "</rPr>";
}

// Null when no column style has this name; Row below works the same way.
const ColumnStyle* Styles::Column(std::string_view name) const {
  auto it = columns_.find(std::string(name));
  return it == columns_.end() ? nullptr : &it->second;
}

const RowStyle* Styles::Row(std::string_view name) const {
  auto it = rows_.find(std::string(name));
  return it == rows_.end() ? nullptr : &it->second;
}

// A name with no table style counts as shown.
bool Styles::TableHidden(std::string_view name) const {
  auto it = tables_hidden_.find(std::string(name));
  return it != tables_hidden_.end() && it->second;
}

}  // namespace cleavora::engine::detail::ods
