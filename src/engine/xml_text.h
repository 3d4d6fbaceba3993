// Small text helpers that both the readers and the writers of package XML
// use. The writers' own helpers are in xlsx/xml_writer.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace cleavora::engine::detail {

// Local part of a possibly prefixed XML name ("x:row" -> "row").
inline std::string_view LocalName(const char* name) {
  const char* colon = nullptr;
  const char* p = name;
  for (; *p; ++p)
    if (*p == ':') colon = p;
  return colon ? std::string_view(colon + 1, static_cast<size_t>(p - colon - 1))
               : std::string_view(name, static_cast<size_t>(p - name));
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

inline bool HasEscapes(std::string_view s) { return s.find("_x") != std::string_view::npos; }

// Spreadsheet text escapes: "_x000D_" stands for the character U+000D.
inline std::string DecodeEscapes(std::string_view s) {
  if (!HasEscapes(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      int a = HexValue(s[i + 2]), b = HexValue(s[i + 3]), c = HexValue(s[i + 4]), d = HexValue(s[i + 5]);
      if (a >= 0 && b >= 0 && c >= 0 && d >= 0) {
        uint32_t cp = static_cast<uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        AppendUtf8(out, cp);
        i += 7;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// Plain XML escaping for text that must stay exactly as it is (names, attributes).
inline void AppendXmlEscaped(std::string& out, std::string_view s) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      default: break;
    }
    if (rep) {
      out.append(s.data() + start, i - start);
      out.append(rep);
      start = i + 1;
    }
  }
  out.append(s.data() + start, s.size() - start);
}

// Appends the start tag of an element being read, written again without
// prefixes: "<local" and its attributes but those with a prefix (namespace
// declarations, r:id, extensions; xml:space stays) and those named in
// `drop`. The caller closes the tag.
inline void AppendUnprefixedStart(std::string& out, std::string_view local, const char** atts,
                                  std::initializer_list<std::string_view> drop = {}) {
  out.push_back('<');
  out.append(local);
  for (int i = 0; atts[i]; i += 2) {
    std::string_view n(atts[i]);
    if (n.find(':') != std::string_view::npos && n != "xml:space") continue;
    if (std::find(drop.begin(), drop.end(), n) != drop.end()) continue;
    out.push_back(' ');
    out.append(n);
    out.append("=\"");
    AppendXmlEscaped(out, atts[i + 1]);
    out.push_back('"');
  }
}

}  // namespace cleavora::engine::detail
