// Styles of an OpenDocument spreadsheet and their data styles as number
// format codes.
#include "engine/ods/ods_styles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/model.h"
#include "engine/xml_text.h"

namespace cleavora::engine::detail::ods {

namespace {

// Definitions past these are ignored: a hostile document gains nothing by
// declaring millions of styles.
constexpr size_t kMaxStyles = 200'000;
constexpr size_t kMaxCodeBytes = 1024;
constexpr int kMaxChain = 16;

bool True(const char* v) { return v && std::strcmp(v, "true") == 0; }

int Int(const char* v, int fallback, int lo, int hi) {
  if (!v) return fallback;
  int out = 0;
  auto r = std::from_chars(v, v + std::strlen(v), out);
  if (r.ec != std::errc()) return fallback;
  return std::clamp(out, lo, hi);
}

// Literal text of a format code, quoted.
void AppendLiteral(std::string& code, std::string_view text) {
  if (text.empty()) return;
  code += '"';
  for (char c : text) {
    if (c == '"') code += "\"\\\"\"";
    else code += c;
  }
  code += '"';
}

// The digits of a number: grouping, integer digits, decimals.
std::string NumberPart(const XML_Char** atts) {
  const int decimals = Int(AttrOf(atts, Ns::Number, "decimal-places"), 0, 0, 30);
  const int min_decimals =
      std::min(decimals, Int(AttrOf(atts, Ns::Number, "min-decimal-places"), decimals, 0, 30));
  const int min_int = Int(AttrOf(atts, Ns::Number, "min-integer-digits"), 1, 0, 30);
  const bool grouping = True(AttrOf(atts, Ns::Number, "grouping"));
  std::string out;
  if (grouping) {
    std::string digits(static_cast<size_t>(std::max(min_int, 4)), '#');
    for (int i = 0; i < min_int; ++i) digits[digits.size() - 1 - static_cast<size_t>(i)] = '0';
    out = digits.substr(0, digits.size() - 3) + "," + digits.substr(digits.size() - 3);
  } else {
    out = min_int ? std::string(static_cast<size_t>(min_int), '0') : "#";
  }
  if (decimals > 0) {
    out += '.';
    out.append(static_cast<size_t>(min_decimals), '0');
    out.append(static_cast<size_t>(decimals - min_decimals), '#');
  }
  if (const char* f = AttrOf(atts, Ns::Number, "display-factor")) {
    double factor = std::strtod(f, nullptr);
    for (double k = 1000; k <= factor && k <= 1e15; k *= 1000) out += ',';
  }
  return out;
}

// "[Red]" for the colours a code can name, else "".
std::string ColorCode(std::string_view hex) {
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
  std::string out;
  for (char ch : c)
    if (ch != ' ') out += ch;
  if (out.compare(0, 7, "value()") != 0) return "";
  out.erase(0, 7);
  size_t op = 0;
  while (op < out.size() && (out[op] == '<' || out[op] == '>' || out[op] == '=' || out[op] == '!')) ++op;
  if (op == 0 || op > 2 || op == out.size()) return "";
  std::string oper = out.substr(0, op), num = out.substr(op);
  if (oper == "!=") oper = "<>";
  if (oper == "==") oper = "=";
  char* end = nullptr;
  std::strtod(num.c_str(), &end);
  if (!end || *end) return "";
  return oper + num;
}

}  // namespace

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

bool Styles::Start(const QName& q, const XML_Char** atts, bool automatic) {
  if (depth_ > 0) {
    ++depth_;
    if (what_ == What::Cell && q.Is(Ns::Style, "table-cell-properties")) {
      // Cell properties: step-wise additions come here.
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
      if (b.size() > kMaxCodeBytes) return true;
      if (q.ns == Ns::Number) {
        const bool long_style = [&] {
          const char* s = AttrOf(atts, Ns::Number, "style");
          return s && std::strcmp(s, "long") == 0;
        }();
        if (q.local == "number") {
          if (!AttrOf(atts, Ns::Number, "decimal-places") && d.kind == DataStyle::Kind::Number) d.general = true;
          b += NumberPart(atts);
        } else if (q.local == "scientific-number") {
          b += NumberPart(atts);
          b += "E+";
          b.append(static_cast<size_t>(Int(AttrOf(atts, Ns::Number, "min-exponent-digits"), 2, 1, 5)), '0');
        } else if (q.local == "fraction") {
          const int min_int = Int(AttrOf(atts, Ns::Number, "min-integer-digits"), 0, 0, 30);
          b += min_int ? std::string(static_cast<size_t>(min_int), '0') + " " : "# ";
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
          b += time_elapsed_ ? (long_style ? "[hh]" : "[h]") : (long_style ? "hh" : "h");
          time_elapsed_ = false;  // only the first unit runs past its range
        } else if (q.local == "minutes") {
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
        if (cond && apply && d.maps.size() < 3) d.maps.emplace_back(cond, apply);
      }
    }
    return true;
  }
  What what = What::None;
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
    time_elapsed_ = data_style_.kind == K::Time && truncate && std::strcmp(truncate, "false") == 0;
  } else {
    return false;
  }
  depth_ = 1;
  what_ = what;
  name_ = name;
  automatic_ = automatic;
  if (what == What::Cell) {
    cell_ = CellStyle();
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

void Styles::Chars(std::string_view s) {
  if ((in_text_ || in_symbol_) && text_.size() + s.size() <= kMaxCodeBytes) text_.append(s);
}

void Styles::End(const QName& q) {
  if (depth_ == 0) return;
  if (what_ == What::Data && depth_ == 2 && (in_text_ || in_symbol_)) {
    std::string& b = data_style_.body;
    if (b.size() <= kMaxCodeBytes) {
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
  if (--depth_ > 0) return;
  const bool room = auto_cells_.size() + common_cells_.size() + data_.size() + columns_.size() + rows_.size() +
                        tables_hidden_.size() < kMaxStyles;
  if (room) {
    switch (what_) {
      case What::Cell: (automatic_ ? auto_cells_ : common_cells_)[name_] = std::move(cell_); break;
      case What::Data: data_[name_] = std::move(data_style_); break;
      case What::Column: columns_[name_] = column_; break;
      case What::Row: rows_[name_] = row_; break;
      case What::Table: tables_hidden_[name_] = table_hidden_; break;
      case What::None: break;
    }
  }
  what_ = What::None;
}

std::string Styles::SectionOf(const DataStyle& d) const {
  if (d.general && d.body.find_first_of("0#") != std::string::npos) {
    // A number without fixed decimals: General with the literal text around it.
    std::string b = d.body;
    size_t at = b.find_first_of("0#");
    size_t end = b.find_first_not_of("0#,.", at);
    b.replace(at, (end == std::string::npos ? b.size() : end) - at, "General");
    return d.color + b;
  }
  if (d.body.empty()) return d.color + "General";
  return d.color + d.body;
}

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
  std::string code;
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
    code = mapped[0].code + ";" + mapped[0].code + ";" + mapped[0].code + ";" + SectionOf(own);
  }
  return code;
}

const CellStyle* Styles::FindCell(std::string_view name, bool automatic_first) const {
  std::string key(name);
  if (automatic_first)
    if (auto it = auto_cells_.find(key); it != auto_cells_.end()) return &it->second;
  if (auto it = common_cells_.find(key); it != common_cells_.end()) return &it->second;
  return nullptr;
}

std::string Styles::CellCode(std::string_view cell_style) const {
  const CellStyle* s = FindCell(cell_style.empty() ? "Default" : cell_style, true);
  for (int i = 0; s && i < kMaxChain; ++i) {
    if (s->has_data_style) return CodeOf(s->data_style);
    if (s->parent.empty()) break;
    s = FindCell(s->parent, false);
  }
  return "General";
}

uint32_t Styles::Xf(std::string_view cell_style, Fallback fallback) {
  std::string key(cell_style);
  key += '\x01';
  key += static_cast<char>('0' + static_cast<int>(fallback));
  if (auto it = xf_of_style_.find(key); it != xf_of_style_.end()) return it->second;
  std::string code = CellCode(cell_style);
  if (code == "General") {
    switch (fallback) {
      case Fallback::Date: code = "yyyy\\-mm\\-dd"; break;
      case Fallback::DateTime: code = "yyyy\\-mm\\-dd\\ hh:mm:ss"; break;
      case Fallback::Time: code = "hh:mm:ss"; break;
      case Fallback::Percentage: code = "0%"; break;
      case Fallback::None: break;
    }
  }
  uint32_t xf;
  if (auto it = xf_of_code_.find(code); it != xf_of_code_.end()) {
    xf = it->second;
  } else {
    xf = static_cast<uint32_t>(xf_codes_.size());
    xf_codes_.push_back(code);
    xf_of_code_.emplace(code, xf);
  }
  if (xf_of_style_.size() < kMaxStyles) xf_of_style_.emplace(std::move(key), xf);
  return xf;
}

std::shared_ptr<Stylesheet> Styles::MakeSheet(bool date1904) const {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  std::vector<uint32_t> ids(xf_codes_.size(), 0);
  std::string fmts;
  size_t n = 0;
  for (size_t i = 1; i < xf_codes_.size(); ++i) {
    ids[i] = static_cast<uint32_t>(164 + n++);
    fmts += "<numFmt numFmtId=\"";
    AppendInt(fmts, ids[i]);
    fmts += "\" formatCode=\"";
    AppendXmlEscaped(fmts, xf_codes_[i]);
    fmts += "\"/>";
  }
  if (n) {
    xml += "<numFmts count=\"";
    AppendInt(xml, static_cast<int64_t>(n));
    xml += "\">" + fmts + "</numFmts>";
  }
  xml +=
      "<fonts count=\"1\"><font><sz val=\"10\"/><name val=\"Liberation Sans\"/><family val=\"2\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
      "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
      "<cellXfs count=\"";
  AppendInt(xml, static_cast<int64_t>(xf_codes_.size()));
  xml += "\">";
  for (size_t i = 0; i < xf_codes_.size(); ++i) {
    xml += "<xf numFmtId=\"";
    AppendInt(xml, ids[i]);
    xml += "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"";
    if (i) xml += " applyNumberFormat=\"1\"";
    xml += "/>";
  }
  xml +=
      "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
      "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
  return MakeStylesheet(std::move(xml), "", date1904);
}

const ColumnStyle* Styles::Column(std::string_view name) const {
  auto it = columns_.find(std::string(name));
  return it == columns_.end() ? nullptr : &it->second;
}

const RowStyle* Styles::Row(std::string_view name) const {
  auto it = rows_.find(std::string(name));
  return it == rows_.end() ? nullptr : &it->second;
}

bool Styles::TableHidden(std::string_view name) const {
  auto it = tables_hidden_.find(std::string(name));
  return it != tables_hidden_.end() && it->second;
}

}  // namespace cleavora::engine::detail::ods
