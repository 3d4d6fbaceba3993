// Engine cell styles (an xlsx stylesheet) to OpenDocument automatic styles.
#include "engine/ods/ods_styles_out.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/model.h"
#include "engine/numfmt.h"
#include "engine/stylesheet_nodes.h"
#include "engine/xls/globals.h"
#include "engine/xml_text.h"

namespace cleavora::engine::detail::ods {

namespace {

std::string_view Local(const char* name) { return detail::LocalName(name); }

bool On(pugi::xml_node n) {
  pugi::xml_attribute v = AttrNamed(n, "val");
  if (!v) return true;
  std::string_view s = v.value();
  return s == "1" || s == "true";
}

// "#ff0000" for the colours a code names ("Red"), else nullptr.
const char* ColourOfName(std::string_view name) {
  static const std::pair<std::string_view, const char*> kNames[] = {
      {"black", "#000000"}, {"white", "#ffffff"}, {"red", "#ff0000"},     {"green", "#00ff00"},
      {"blue", "#0000ff"},  {"yellow", "#ffff00"}, {"magenta", "#ff00ff"}, {"cyan", "#00ffff"}};
  for (const auto& [n, rgb] : kNames)
    if (name.size() == n.size() && std::equal(name.begin(), name.end(), n.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      return rgb;
  return nullptr;
}

// One token of a format code's first section.
struct Token {
  enum Kind : uint8_t { Text, Digit, Point, Comma, Percent, Exp, Currency, At, Year, Month, Day, Hour, Minute, Second, AmPm, Elapsed, Colour } kind;
  std::string text;  // literal text, or the letters of a date part
};

// The tokens of the first section of `code`; false when it holds something
// a data style cannot say.
bool Tokenize(const std::string& code, std::vector<Token>& out) {
  std::string_view s = code;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == ';') break;
    if (c == '"') {
      size_t end = s.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      out.push_back({Token::Text, std::string(s.substr(i + 1, end - i - 1))});
      i = end + 1;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      out.push_back({Token::Text, std::string(1, s[i + 1])});
      i += 2;
    } else if (c == '_') {
      out.push_back({Token::Text, " "});
      i += 2;
    } else if (c == '*') {
      i += 2;
    } else if (c == '[') {
      size_t end = s.find(']', i);
      if (end == std::string_view::npos) return false;
      std::string_view in = s.substr(i + 1, end - i - 1);
      if (!in.empty() && in[0] == '$') {
        std::string_view sym = in.substr(1, in.find('-') == std::string_view::npos ? in.npos : in.find('-') - 1);
        if (!sym.empty()) out.push_back({Token::Currency, std::string(sym)});
      } else if (const char* rgb = ColourOfName(in)) {
        out.push_back({Token::Colour, rgb});
      } else if (!in.empty() && std::strchr("hHmMsS", in[0])) {
        out.push_back({Token::Elapsed, ""});
        const char k = static_cast<char>(std::tolower(static_cast<unsigned char>(in[0])));
        out.push_back({k == 'h' ? Token::Hour : k == 'm' ? Token::Minute : Token::Second, std::string(in)});
      }
      i = end + 1;
    } else if (std::strchr("0#?", c)) {
      out.push_back({Token::Digit, std::string(1, c)});
      ++i;
    } else if (c == '.') {
      out.push_back({Token::Point, "."});
      ++i;
    } else if (c == ',') {
      out.push_back({Token::Comma, ","});
      ++i;
    } else if (c == '%') {
      out.push_back({Token::Percent, "%"});
      ++i;
    } else if (lc == 'e' && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      out.push_back({Token::Exp, ""});
      i += 2;
    } else if (c == '$') {
      out.push_back({Token::Currency, "$"});
      ++i;
    } else if (c == '@') {
      out.push_back({Token::At, ""});
      ++i;
    } else if (s.substr(i, 5) == "AM/PM" || s.substr(i, 5) == "am/pm") {
      out.push_back({Token::AmPm, ""});
      i += 5;
    } else if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's') {
      size_t n = 1;
      while (i + n < s.size() && std::tolower(static_cast<unsigned char>(s[i + n])) == lc) ++n;
      const Token::Kind k = lc == 'y' ? Token::Year : lc == 'm' ? Token::Month : lc == 'd' ? Token::Day
                            : lc == 'h' ? Token::Hour : Token::Second;
      out.push_back({k, std::string(n, lc)});
      i += n;
      // Fractions of a second: "ss.00".
      if (k == Token::Second && i < s.size() && s[i] == '.') {
        size_t d = 0;
        while (i + 1 + d < s.size() && s[i + 1 + d] == '0') ++d;
        out.back().text += std::string(d, '0');
        i += 1 + d;
      }
    } else if (s.size() - i >= 7 && std::equal(s.begin() + i, s.begin() + i + 7, "general", [](char a, char b) {
                 return std::tolower(static_cast<unsigned char>(a)) == b;
               })) {
      out.push_back({Token::Digit, "G"});  // General with text around it
      i += 7;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      return false;  // other words: no data style
    } else {
      // Other characters show as themselves; UTF-8 sequences stay whole.
      size_t n = 1;
      while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
      out.push_back({Token::Text, std::string(s.substr(i, n))});
      i += n;
    }
  }
  // "m" next to hours or seconds means minutes.
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].kind != Token::Month || out[i].text.size() > 2) continue;
    int prev = -1, next = -1;
    for (size_t j = i; j-- > 0;)
      if (out[j].kind >= Token::Year && out[j].kind <= Token::Second) { prev = j; break; }
    for (size_t j = i + 1; j < out.size(); ++j)
      if (out[j].kind >= Token::Year && out[j].kind <= Token::Second) { next = j; break; }
    if ((prev >= 0 && out[prev].kind == Token::Hour) || (next >= 0 && out[next].kind == Token::Second))
      out[i].kind = Token::Minute;
  }
  return true;
}

void Text(std::string& out, const std::string& text) {
  if (text.empty()) return;
  out += "<number:text>";
  AppendXmlEscaped(out, text);
  out += "</number:text>";
}

}  // namespace

ValueKind KindOfCode(const std::string& code) {
  std::vector<Token> t;
  if (code.empty() || code == "General" || !Tokenize(code, t)) return ValueKind::Float;
  bool date = false, time = false, percent = false, currency = false;
  for (const Token& k : t) {
    date = date || k.kind == Token::Year || k.kind == Token::Month || k.kind == Token::Day;
    time = time || k.kind == Token::Hour || k.kind == Token::Minute || k.kind == Token::Second;
    percent = percent || k.kind == Token::Percent;
    currency = currency || k.kind == Token::Currency;
  }
  if (date) return ValueKind::Date;
  if (time) return ValueKind::Time;
  if (percent) return ValueKind::Percentage;
  if (currency) return ValueKind::Currency;
  return ValueKind::Float;
}

namespace {

// The sections of a code, split at ';' outside quotes and brackets.
std::vector<std::string> Sections(const std::string& code) {
  std::vector<std::string> out(1);
  bool quoted = false, bracket = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '\\' && !quoted && i + 1 < code.size()) {
      out.back() += code.substr(i, 2);
      ++i;
      continue;
    }
    if (c == '"' && !bracket) quoted = !quoted;
    else if (c == '[' && !quoted) bracket = true;
    else if (c == ']' && !quoted) bracket = false;
    if (c == ';' && !quoted && !bracket) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// A fraction section ("# ?/?", "0 ??/??", "?/4") as a number style whose
// body so far is `head`; "" when it is another shape.
std::string Fraction(const std::vector<Token>& t, const std::string& name, const std::string& maps,
                     const std::string& head) {
  // Placeholders (and text) before the whole number's space, the numerator,
  // '/', then the denominator's placeholders or digits.
  size_t slash = 0;
  while (slash < t.size() && !(t[slash].kind == Token::Text && t[slash].text == "/")) ++slash;
  size_t num_start = slash;
  while (num_start > 0 && t[num_start - 1].kind == Token::Digit) --num_start;
  const int numerator = static_cast<int>(slash - num_start);
  if (numerator == 0) return "";
  int integer = -1;  // no whole number part
  if (num_start > 0) {
    if (!(t[num_start - 1].kind == Token::Text && t[num_start - 1].text == " ")) return "";
    integer = 0;
    for (size_t i = 0; i + 1 < num_start; ++i) {
      if (t[i].kind == Token::Digit) integer += t[i].text == "0";
      else if (t[i].kind != Token::Colour) return "";
    }
  }
  std::string denominator_value;
  int denominator = 0;
  size_t i = slash + 1;
  for (; i < t.size() && t[i].kind == Token::Digit; ++i) {
    if (t[i].text == "?" || t[i].text == "#") ++denominator;
    else denominator_value += t[i].text;
  }
  // Digits as text: a fixed denominator ("?/4" tokenizes '4' as text).
  for (; i < t.size() && t[i].kind == Token::Text && t[i].text.size() == 1 && std::isdigit(static_cast<unsigned char>(t[i].text[0])); ++i)
    denominator_value += t[i].text;
  if (i != t.size() || (denominator == 0 && denominator_value.empty()) || (denominator && !denominator_value.empty()))
    return "";
  // No min-integer-digits: no whole number part.
  std::string el = "<number:fraction";
  if (integer >= 0) el += " number:min-integer-digits=\"" + std::to_string(integer) + "\"";
  el += " number:min-numerator-digits=\"" + std::to_string(numerator) + "\"";
  if (!denominator_value.empty()) el += " number:denominator-value=\"" + denominator_value + "\"";
  else el += " number:min-denominator-digits=\"" + std::to_string(denominator) + "\"";
  el += "/>";
  return "<number:number-style style:name=\"" + name + "\">" + head + el + maps + "</number:number-style>";
}

// One section as a data style of the family `kind` asks for, ending with
// `maps`; "" when the section cannot be expressed (or, when `need_number`,
// shows no number).
std::string SectionStyle(const std::string& code, const std::string& name, ValueKind kind, bool need_number,
                         const std::string& maps) {
  std::vector<Token> t;
  if (code == "General" || !Tokenize(code, t)) return "";
  bool text_style = false, elapsed = false;
  for (const Token& k : t) text_style = text_style || k.kind == Token::At, elapsed = elapsed || k.kind == Token::Elapsed;
  std::string body;
  // The section's colour comes first.
  for (const Token& k : t)
    if (k.kind == Token::Colour) {
      body += "<style:text-properties fo:color=\"" + k.text + "\"/>";
      break;
    }
  std::string pending;  // literal text not written yet
  auto flush = [&] {
    Text(body, pending);
    pending.clear();
  };
  if (text_style) {
    for (const Token& k : t) {
      if (k.kind == Token::At) flush(), body += "<number:text-content/>";
      else if (k.kind == Token::Text || k.kind == Token::Currency) pending += k.text;
    }
    flush();
    return "<number:text-style style:name=\"" + name + "\">" + body + maps + "</number:text-style>";
  }
  if (kind == ValueKind::Date || kind == ValueKind::Time) {
    for (const Token& k : t) {
      const bool lng = k.text.size() >= 2;
      const std::string style = lng ? " number:style=\"long\"" : "";
      switch (k.kind) {
        case Token::Text: case Token::Point: case Token::Comma: case Token::Currency: pending += k.text; break;
        case Token::Percent: pending += "%"; break;
        case Token::Year: flush(), body += "<number:year" + std::string(k.text.size() > 2 ? " number:style=\"long\"" : "") + "/>"; break;
        case Token::Month:
          flush();
          if (k.text.size() >= 5) body += "<number:month number:textual=\"true\"/>";  // initial only: closest is short
          else if (k.text.size() >= 3) body += "<number:month number:textual=\"true\"" + std::string(k.text.size() == 4 ? " number:style=\"long\"" : "") + "/>";
          else body += "<number:month" + style + "/>";
          break;
        case Token::Day:
          flush();
          if (k.text.size() >= 3) body += "<number:day-of-week" + std::string(k.text.size() >= 4 ? " number:style=\"long\"" : "") + "/>";
          else body += "<number:day" + style + "/>";
          break;
        case Token::Hour: flush(), body += "<number:hours" + style + "/>"; break;
        case Token::Minute: flush(), body += "<number:minutes" + style + "/>"; break;
        case Token::Second: {
          flush();
          const size_t s = k.text.find_first_not_of('s');
          const size_t places = s == std::string::npos ? 0 : k.text.size() - s;
          const size_t letters = s == std::string::npos ? k.text.size() : s;
          body += "<number:seconds" + std::string(letters >= 2 ? " number:style=\"long\"" : "") +
                  (places ? " number:decimal-places=\"" + std::to_string(places) + "\"" : "") + "/>";
          break;
        }
        case Token::AmPm: flush(), body += "<number:am-pm/>"; break;
        default: break;
      }
    }
    flush();
    const char* element = kind == ValueKind::Date ? "number:date-style" : "number:time-style";
    return std::string("<") + element + " style:name=\"" + name + "\"" +
           (elapsed ? " number:truncate-on-overflow=\"false\"" : "") + ">" + body + maps + "</" + element + ">";
  }
  for (const Token& k : t)
    if (k.kind == Token::Text && k.text == "/") return Fraction(t, name, maps, body);
  // Numbers: literal text around one number element.
  int integer = 0, decimals = 0;
  bool point = false, grouping = false, exp = false, number_done = false;
  int exp_digits = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const Token& k = t[i];
    const bool numeric = k.kind == Token::Digit || k.kind == Token::Point || k.kind == Token::Comma || k.kind == Token::Exp;
    if (numeric && !number_done) {
      // The whole run of placeholders makes one element.
      size_t j = i;
      for (; j < t.size(); ++j) {
        const Token& d = t[j];
        if (d.kind == Token::Digit) {
          if (exp) ++exp_digits;
          else if (point) ++decimals;
          else if (d.text == "0") ++integer;
        } else if (d.kind == Token::Point) {
          point = true;
        } else if (d.kind == Token::Comma) {
          if (!point) grouping = true;
        } else if (d.kind == Token::Exp) {
          exp = true;
        } else {
          break;
        }
      }
      flush();
      // General has no fixed decimals.
      const bool general = t[i].text == "G";
      const std::string attrs = (general ? std::string() : " number:decimal-places=\"" + std::to_string(decimals) + "\"") +
                                " number:min-integer-digits=\"" + std::to_string(general ? 1 : integer) + "\"" +
                                (grouping ? " number:grouping=\"true\"" : "");
      if (exp) body += "<number:scientific-number" + attrs + " number:min-exponent-digits=\"" + std::to_string(exp_digits) + "\"/>";
      else body += "<number:number" + attrs + "/>";
      number_done = true;
      i = j - 1;
    } else if (k.kind == Token::Currency) {
      flush();
      body += "<number:currency-symbol>";
      AppendXmlEscaped(body, k.text);
      body += "</number:currency-symbol>";
    } else if (k.kind == Token::Text && k.text == "/") {
      return "";  // a '/' that makes no fraction
    } else if (k.kind == Token::Text || k.kind == Token::Percent || numeric) {
      pending += k.text;
    }
  }
  flush();
  if (!number_done && need_number) return "";
  const char* element = kind == ValueKind::Percentage ? "number:percentage-style"
                        : kind == ValueKind::Currency ? "number:currency-style"
                                                      : "number:number-style";
  return std::string("<") + element + " style:name=\"" + name + "\">" + body + maps + "</" + element + ">";
}

}  // namespace

std::string DataStyleXml(const std::string& code, const std::string& name) {
  if (code.empty() || code == "General") return "";
  const ValueKind kind = KindOfCode(code);
  std::vector<std::string> sections = Sections(code);
  // A text section comes last and only matters to text cells.
  if (sections.size() == 4 || (sections.size() > 1 && sections.back().find('@') != std::string::npos))
    sections.pop_back();
  bool conditions = false;
  for (const std::string& sec : sections)
    for (size_t b = sec.find('['); b != std::string::npos; b = sec.find('[', b + 1))
      conditions = conditions || (b + 1 < sec.size() && std::strchr("<>=", sec[b + 1]));
  if (sections.size() >= 2 && sections.size() <= 3 && !conditions &&
      (kind == ValueKind::Float || kind == ValueKind::Currency || kind == ValueKind::Percentage)) {
    // Positive and negative (and zero) sections as styles the last one maps to.
    const std::string pos = SectionStyle(sections[0], name + "P0", kind, true, "");
    const std::string neg = sections.size() == 3 ? SectionStyle(sections[1], name + "P1", kind, false, "") : "";
    if (!pos.empty() && (sections.size() == 2 || !neg.empty())) {
      const std::string maps =
          sections.size() == 2
              ? "<style:map style:condition=\"value()&gt;=0\" style:apply-style-name=\"" + name + "P0\"/>"
              : "<style:map style:condition=\"value()&gt;0\" style:apply-style-name=\"" + name +
                    "P0\"/><style:map style:condition=\"value()&lt;0\" style:apply-style-name=\"" + name + "P1\"/>";
      const std::string own = SectionStyle(sections.back(), name, kind, false, maps);
      if (!own.empty()) return pos + neg + own;
    }
  }
  return SectionStyle(sections[0], name, kind, true, "");
}

// ---- cell styles ----------------------------------------------------------

struct CellStylesOut::Parsed {
  pugi::xml_document doc;
  std::vector<pugi::xml_node> fonts, fills, borders, xfs;
  std::vector<uint32_t> theme;  // colours by theme index

  // "#rrggbb" of an rgb, theme (with its tint) or palette colour; "" for
  // automatic colours and palette entries that mean the system's.
  std::string Color(pugi::xml_node c) const {
    if (!c) return "";
    uint32_t rgb = 0;
    if (pugi::xml_attribute a = AttrNamed(c, "rgb")) {
      std::string v = a.value();
      if (v.size() == 8) v = v.substr(2);
      if (v.size() != 6) return "";
      rgb = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 16));
    } else if (pugi::xml_attribute a = AttrNamed(c, "theme")) {
      if (a.as_uint() >= theme.size()) return "";
      rgb = theme[a.as_uint()];
    } else if (pugi::xml_attribute a = AttrNamed(c, "indexed")) {
      if (a.as_uint() >= std::size(xls::kDefaultPalette)) return "";  // 64 and up: system colours
      rgb = xls::kDefaultPalette[a.as_uint()];
    } else {
      return "";
    }
    if (pugi::xml_attribute t = AttrNamed(c, "tint")) rgb = Tint(rgb, t.as_double(0));
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", rgb & 0xFFFFFF);
    return buf;
  }

  void ReadTheme(const std::string& xml) {
    pugi::xml_document t;
    if (xml.empty() || !t.load_buffer(xml.data(), xml.size())) return;
    pugi::xpath_node scheme = t.select_node("//*[local-name()='clrScheme']");
    if (!scheme) return;
    std::vector<uint32_t> by_name;
    for (pugi::xml_node c = scheme.node().first_child(); c; c = c.next_sibling()) {
      pugi::xml_node v = c.first_child();
      const char* hex = Local(v.name()) == "sysClr" ? AttrNamed(v, "lastClr").value() : AttrNamed(v, "val").value();
      by_name.push_back(static_cast<uint32_t>(std::strtoul(hex, nullptr, 16)));
    }
    if (by_name.size() < 4) return;
    // Theme indices: light 1, dark 1, light 2, dark 2, then the accents.
    theme = {by_name[1], by_name[0], by_name[3], by_name[2]};
    for (size_t i = 4; i < by_name.size(); ++i) theme.push_back(by_name[i]);
  }
};

CellStylesOut::CellStylesOut(const Stylesheet& styles) : styles_(styles), parsed_(std::make_unique<Parsed>()) {
  Parsed& p = *parsed_;
  p.ReadTheme(styles.theme_xml);
  if (!p.doc.load_buffer(styles.styles_xml.data(), styles.styles_xml.size()))
    p.doc.load_string(DefaultStylesheet()->styles_xml.c_str());
  pugi::xml_node root = p.doc.document_element();
  for (pugi::xml_node n : ChildNamed(root, "fonts").children()) p.fonts.push_back(n);
  for (pugi::xml_node n : ChildNamed(root, "fills").children()) p.fills.push_back(n);
  for (pugi::xml_node n : ChildNamed(root, "borders").children()) p.borders.push_back(n);
  for (pugi::xml_node n : ChildNamed(root, "cellXfs").children()) p.xfs.push_back(n);
}

CellStylesOut::~CellStylesOut() = default;

std::string CellStylesOut::DefaultTextProperties() const {
  pugi::xml_node font = parsed_->fonts.empty() ? pugi::xml_node() : parsed_->fonts[0];
  std::string out;
  if (const char* name = AttrNamed(ChildNamed(font, "name"), "val").value(); *name) {
    out += " fo:font-family=\"";
    AppendXmlEscaped(out, name);
    out += "\"";
  }
  if (double sz = AttrNamed(ChildNamed(font, "sz"), "val").as_double(0); sz > 0 && sz < 1000)
    out += std::string(" fo:font-size=\"") + AttrNamed(ChildNamed(font, "sz"), "val").value() + "pt\"";
  for (auto [attr, value] : {std::pair{" fo:language=\"", &styles_.language}, {" fo:country=\"", &styles_.country}}) {
    if (value->empty()) continue;
    out += attr;
    AppendXmlEscaped(out, *value);
    out += "\"";
  }
  return out;
}

const std::string& CellStylesOut::RunStyle(std::string_view rpr_xml) {
  auto found = run_styles_.find(std::string(rpr_xml));
  if (found != run_styles_.end()) return found->second;
  std::string props;
  pugi::xml_document doc;
  if (doc.load_buffer(rpr_xml.data(), rpr_xml.size())) {
    pugi::xml_node rpr = doc.document_element();
    for (pugi::xml_node n = rpr.first_child(); n; n = n.next_sibling()) {
      const std::string_view what = Local(n.name());
      const char* val = AttrNamed(n, "val").value();
      if (what == "rFont" && *val) {
        props += " fo:font-family=\"";
        AppendXmlEscaped(props, val);
        props += "\"";
      } else if (what == "sz" && AttrNamed(n, "val").as_double(0) > 0 && AttrNamed(n, "val").as_double(0) < 1000) {
        props += std::string(" fo:font-size=\"") + val + "pt\"";
      } else if (what == "b") {
        props += On(n) ? " fo:font-weight=\"bold\"" : " fo:font-weight=\"normal\"";
      } else if (what == "i") {
        props += On(n) ? " fo:font-style=\"italic\"" : " fo:font-style=\"normal\"";
      } else if (what == "strike" && On(n)) {
        props += " style:text-line-through-style=\"solid\"";
      } else if (what == "u") {
        const std::string_view u = AttrNamed(n, "val") ? val : "single";
        if (u == "none") props += " style:text-underline-style=\"none\"";
        else props += std::string(" style:text-underline-style=\"solid\"") +
                      (u.starts_with("double") ? " style:text-underline-type=\"double\"" : "");
      } else if (what == "color") {
        if (const std::string colour = parsed_->Color(n); !colour.empty()) props += " fo:color=\"" + colour + "\"";
      }
    }
  }
  std::string name;
  if (!props.empty()) {
    auto by = by_props_.find("text" + props);
    if (by != by_props_.end()) {
      name = by->second;
    } else {
      name = "T" + std::to_string(run_styles_.size() + 1);
      xml_ += "<style:style style:name=\"" + name + "\" style:family=\"text\"><style:text-properties" + props +
              "/></style:style>";
      by_props_.emplace("text" + props, name);
    }
  }
  return run_styles_.emplace(std::string(rpr_xml), std::move(name)).first->second;
}

ValueKind CellStylesOut::Kind(uint32_t style) {
  auto it = kinds_.find(style);
  if (it == kinds_.end()) it = kinds_.emplace(style, KindOfCode(styles_.CodeOf(style))).first;
  return it->second;
}

const std::string& CellStylesOut::Name(uint32_t style, bool boolean) {
  const std::string& code = styles_.CodeOf(style);
  boolean = boolean && !styles_.language.empty() && (code.empty() || code == "General");
  const uint64_t slot = uint64_t{style} * 2 + boolean;
  auto found = names_.find(slot);
  if (found != names_.end()) return found->second;
  const Parsed& p = *parsed_;
  pugi::xml_node xf = style < p.xfs.size() ? p.xfs[style] : pugi::xml_node();
  auto item = [](const std::vector<pugi::xml_node>& list, uint32_t i) {
    return i < list.size() ? list[i] : pugi::xml_node();
  };
  std::string cell_props, para_props, text_props;
  // Font: only what differs from the default font (the first).
  pugi::xml_node font = item(p.fonts, AttrNamed(xf, "fontId").as_uint(0));
  pugi::xml_node base = item(p.fonts, 0);
  auto font_prop = [&](pugi::xml_node f, std::string_view what) -> std::string {
    pugi::xml_node n = ChildNamed(f, what);
    if (what == "name") return n ? AttrNamed(n, "val").value() : "";
    if (what == "sz") return n ? AttrNamed(n, "val").value() : "";
    if (what == "color") return p.Color(n);
    if (what == "u") {  // "single" without a value
      const std::string v = n ? (AttrNamed(n, "val") ? AttrNamed(n, "val").value() : "single") : "";
      return v == "none" ? "" : v;
    }
    return n && On(n) ? "1" : "";
  };
  auto differs = [&](std::string_view what) { return font_prop(font, what) != font_prop(base, what); };
  if (differs("name") && !font_prop(font, "name").empty()) {
    text_props += " fo:font-family=\"";
    AppendXmlEscaped(text_props, font_prop(font, "name"));
    text_props += "\"";
  }
  if (differs("sz") && AttrNamed(ChildNamed(font, "sz"), "val").as_double(0) > 0)
    text_props += " fo:font-size=\"" + font_prop(font, "sz") + "pt\"";
  if (differs("b")) text_props += font_prop(font, "b").empty() ? " fo:font-weight=\"normal\"" : " fo:font-weight=\"bold\"";
  if (differs("i")) text_props += font_prop(font, "i").empty() ? " fo:font-style=\"normal\"" : " fo:font-style=\"italic\"";
  if (differs("u")) {
    pugi::xml_node u = ChildNamed(font, "u");
    const bool on = u && std::string_view(AttrNamed(u, "val").value()) != "none";
    text_props += on ? " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\" "
                       "style:text-underline-color=\"font-color\""
                     : " style:text-underline-style=\"none\"";
    if (on && std::string_view(AttrNamed(u, "val").value()).starts_with("double")) text_props += " style:text-underline-type=\"double\"";
  }
  if (differs("strike") && !font_prop(font, "strike").empty()) text_props += " style:text-line-through-style=\"solid\"";
  if (differs("color") && !font_prop(font, "color").empty()) text_props += " fo:color=\"" + font_prop(font, "color") + "\"";
  // Fill: a solid fill (or any pattern) shows as its foreground colour.
  if (pugi::xml_node fill = ChildNamed(item(p.fills, AttrNamed(xf, "fillId").as_uint(0)), "patternFill")) {
    std::string_view type = AttrNamed(fill, "patternType").value();
    std::string colour = p.Color(ChildNamed(fill, "fgColor"));
    if (type == "solid" && colour.empty()) colour = p.Color(ChildNamed(fill, "bgColor"));
    if (!type.empty() && type != "none" && !colour.empty()) cell_props += " fo:background-color=\"" + colour + "\"";
  }
  // Borders.
  pugi::xml_node border = item(p.borders, AttrNamed(xf, "borderId").as_uint(0));
  static const char* const kSides[4] = {"left", "right", "top", "bottom"};
  for (const char* side : kSides) {
    pugi::xml_node s = ChildNamed(border, side);
    std::string_view st = AttrNamed(s, "style").value();
    if (st.empty() || st == "none") continue;
    std::string line = st == "medium" || st == "mediumDashed" || st == "mediumDashDot" || st == "mediumDashDotDot" ? "1.75pt"
                       : st == "thick" ? "2.5pt" : st == "double" ? "1.76pt" : st == "hair" ? "0.5pt" : "0.75pt";
    line += st == "double" ? " double" : st == "dotted" || st == "hair" ? " dotted"
            : st.find("Dot") != std::string_view::npos ? " dot-dash"
            : st.find("ashed") != std::string_view::npos ? " dashed" : " solid";
    const std::string colour = p.Color(ChildNamed(s, "color"));
    line += " " + (colour.empty() ? std::string("#000000") : colour);
    cell_props += std::string(" fo:border-") + side + "=\"" + line + "\"";
    // A double line is drawn from the widths of its two lines and the gap.
    if (st == "double") cell_props += std::string(" style:border-line-width-") + side + "=\"0.51pt 0.73pt 0.51pt\"";
  }
  // Alignment and wrap.
  if (pugi::xml_node a = ChildNamed(xf, "alignment")) {
    std::string_view h = AttrNamed(a, "horizontal").value(), v = AttrNamed(a, "vertical").value();
    const char* align = h == "left" ? "start" : h == "right" ? "end" : h == "center" || h == "centerContinuous" ? "center"
                        : h == "justify" || h == "distributed" ? "justify" : nullptr;
    if (align) {
      para_props += std::string(" fo:text-align=\"") + align + "\"";
      cell_props += " style:text-align-source=\"fix\"";
    }
    const char* valign = v == "top" ? "top" : v == "center" ? "middle" : v == "bottom" ? "bottom" : nullptr;
    if (valign) cell_props += std::string(" style:vertical-align=\"") + valign + "\"";
    std::string_view wrap = AttrNamed(a, "wrapText").value();
    if (wrap == "1" || wrap == "true") cell_props += " fo:wrap-option=\"wrap\"";
    std::string_view shrink = AttrNamed(a, "shrinkToFit").value();
    if (shrink == "1" || shrink == "true") cell_props += " style:shrink-to-fit=\"true\"";
  }
  // Data style, shared by every cell style with the same code.
  std::string data_name;
  auto d = data_names_.find(boolean ? std::string("\x01boolean") : code);
  if (boolean && d == data_names_.end()) {
    data_name = "N" + std::to_string(data_names_.size() + 1);
    xml_ += "<number:boolean-style style:name=\"" + data_name + "\" number:language=\"";
    AppendXmlEscaped(xml_, styles_.language);
    if (!styles_.country.empty()) {
      xml_ += "\" number:country=\"";
      AppendXmlEscaped(xml_, styles_.country);
    }
    xml_ += "\"><number:boolean/></number:boolean-style>";
    data_names_.emplace("\x01boolean", data_name);
  } else if (d != data_names_.end()) {
    data_name = d->second;
  } else {
    const std::string candidate = "N" + std::to_string(data_names_.size() + 1);
    const std::string xml = DataStyleXml(code, candidate);
    if (!xml.empty()) {
      xml_ += xml;
      data_name = candidate;
    }
    data_names_.emplace(code, data_name);
  }
  std::string key = data_name + "|" + cell_props + "|" + para_props + "|" + text_props;
  if (key == "|||") return names_[slot] = "";
  auto same = by_props_.find(key);
  if (same != by_props_.end()) return names_[slot] = same->second;
  const std::string name = "ce" + std::to_string(by_props_.size() + 1);
  xml_ += "<style:style style:name=\"" + name + "\" style:family=\"table-cell\" style:parent-style-name=\"Default\"";
  if (!data_name.empty()) xml_ += " style:data-style-name=\"" + data_name + "\"";
  xml_ += ">";
  if (!cell_props.empty()) xml_ += "<style:table-cell-properties" + cell_props + "/>";
  if (!para_props.empty()) xml_ += "<style:paragraph-properties" + para_props + "/>";
  if (!text_props.empty()) xml_ += "<style:text-properties" + text_props + "/>";
  xml_ += "</style:style>";
  by_props_.emplace(key, name);
  return names_[slot] = name;
}

}  // namespace cleavora::engine::detail::ods
