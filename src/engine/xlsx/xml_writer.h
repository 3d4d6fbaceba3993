// The one writer of package XML: elements, attributes and text appended to
// a string. Each part's writer goes through it; it adds nothing the caller
// does not ask for (no declaration, no indentation), so that what it writes
// is exactly the bytes spelled out.
//
//   XmlWriter x(out);
//   x.Start("col").Attr("min", 1).DoubleAttr("width", 9.5).End();
//   -> <col min="1" width="9.5"/>
//
// Integers take the integer path (no text in between), and no call allocates
// beyond the string's own growth: the sheet writer, the hot path, uses it too.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/xml_text.h"

namespace cleavora::engine::detail {

constexpr const char* kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// Appends `s` escaped for XML character data or attribute values. Control
// characters XML cannot carry and literal "_xHHHH_" texts get the escape above.
inline void AppendEscaped(std::string& out, std::string_view s) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    const char* rep = nullptr;
    char buf[8];
    switch (ch) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\t': case '\n': break;
      case '\r': rep = "_x000D_"; break;
      case '_':
        if (i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_' && HexValue(s[i + 2]) >= 0 &&
            HexValue(s[i + 3]) >= 0 && HexValue(s[i + 4]) >= 0 && HexValue(s[i + 5]) >= 0)
          rep = "_x005F_";
        break;
      default:
        if (ch < 0x20) {
          static const char* hex = "0123456789ABCDEF";
          buf[0] = '_'; buf[1] = 'x'; buf[2] = '0'; buf[3] = '0';
          buf[4] = hex[ch >> 4]; buf[5] = hex[ch & 15]; buf[6] = '_'; buf[7] = 0;
          rep = buf;
        }
    }
    if (rep) {
      out.append(s.data() + start, i - start);
      out.append(rep);
      start = i + 1;
    }
  }
  out.append(s.data() + start, s.size() - start);
}

inline void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest text that reads back as the same double.
inline void AppendDouble(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

class XmlWriter {
 public:
  explicit XmlWriter(std::string& out) : out_(out) {}

  // "<name"; the attributes follow, then Close or End.
  XmlWriter& Start(std::string_view name) {
    out_.push_back('<');
    out_.append(name);
    return *this;
  }
  // name="value", the value XML-escaped.
  XmlWriter& Attr(std::string_view name, std::string_view value) {
    Name(name);
    AppendXmlEscaped(out_, value);
    out_.push_back('"');
    return *this;
  }
  XmlWriter& Attr(std::string_view name, const char* value) { return Attr(name, std::string_view(value)); }
  XmlWriter& Attr(std::string_view name, const std::string& value) { return Attr(name, std::string_view(value)); }
  XmlWriter& Attr(std::string_view name, int64_t value) {
    Name(name);
    AppendInt(out_, value);
    out_.push_back('"');
    return *this;
  }
  XmlWriter& Attr(std::string_view name, int32_t value) { return Attr(name, static_cast<int64_t>(value)); }
  XmlWriter& Attr(std::string_view name, uint32_t value) { return Attr(name, static_cast<int64_t>(value)); }
  XmlWriter& Attr(std::string_view name, uint64_t value) { return Attr(name, static_cast<int64_t>(value)); }
  // name="value" with the shortest text that reads back as the same double.
  XmlWriter& DoubleAttr(std::string_view name, double value) {
    Name(name);
    AppendDouble(out_, value);
    out_.push_back('"');
    return *this;
  }
  // name="value" for a value known to need no escaping (a reference, a
  // namespace, a number already in text).
  XmlWriter& RawAttr(std::string_view name, std::string_view value) {
    Name(name);
    out_.append(value);
    out_.push_back('"');
    return *this;
  }
  // name="<prefix><n><suffix>": numbered ids and part names ("rId3",
  // "worksheets/sheet2.xml").
  XmlWriter& NumberedAttr(std::string_view name, std::string_view prefix, int64_t n, std::string_view suffix = {}) {
    Name(name);
    out_.append(prefix);
    AppendInt(out_, n);
    out_.append(suffix);
    out_.push_back('"');
    return *this;
  }
  // name="1" when `on`.
  XmlWriter& Flag(std::string_view name, bool on) {
    if (on) RawAttr(name, "1");
    return *this;
  }
  XmlWriter& Close() {
    out_.push_back('>');
    return *this;
  }
  XmlWriter& End() {
    out_.append("/>");
    return *this;
  }
  XmlWriter& EndTag(std::string_view name) {
    out_.append("</");
    out_.append(name);
    out_.push_back('>');
    return *this;
  }
  // Markup as it is.
  XmlWriter& Raw(std::string_view s) {
    out_.append(s);
    return *this;
  }
  // Character data with the spreadsheet escapes (AppendEscaped).
  XmlWriter& Text(std::string_view s) {
    AppendEscaped(out_, s);
    return *this;
  }
  // Character data escaped plainly.
  XmlWriter& PlainText(std::string_view s) {
    AppendXmlEscaped(out_, s);
    return *this;
  }
  XmlWriter& Int(int64_t v) {
    AppendInt(out_, v);
    return *this;
  }
  XmlWriter& Double(double v) {
    AppendDouble(out_, v);
    return *this;
  }
  std::string& out() { return out_; }

 private:
  void Name(std::string_view name) {
    out_.push_back(' ');
    out_.append(name);
    out_.append("=\"");
  }

  std::string& out_;
};

}  // namespace cleavora::engine::detail
