// What the OpenDocument readers share: namespace-resolved names, attributes,
// lengths and the parsed style definitions.
#pragma once

#include <expat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace cleavora::engine::detail::ods {

// Names reach the handlers as "uri\x01local" (no separator: no namespace).
inline constexpr char kNsSep = '\x01';

enum class Ns : uint8_t { None, Other, Office, Style, Text, Table, Number, Fo, Draw, Calcext, Loext, Manifest, Xlink };

struct QName {
  Ns ns = Ns::None;
  std::string_view local;
  bool Is(Ns n, std::string_view l) const { return ns == n && local == l; }
};

inline Ns NsOf(std::string_view uri) {
  constexpr std::string_view kOasis = "urn:oasis:names:tc:opendocument:xmlns:";
  if (uri.substr(0, kOasis.size()) == kOasis) {
    std::string_view rest = uri.substr(kOasis.size());
    auto is = [&](std::string_view head) { return rest.substr(0, head.size()) == head && rest.size() > head.size() && rest[head.size()] == ':'; };
    if (is("office")) return Ns::Office;
    if (is("style")) return Ns::Style;
    if (is("text")) return Ns::Text;
    if (is("table")) return Ns::Table;
    if (is("datastyle")) return Ns::Number;
    if (is("xsl-fo-compatible")) return Ns::Fo;
    if (is("drawing")) return Ns::Draw;
    if (is("manifest")) return Ns::Manifest;
    return Ns::Other;
  }
  if (uri == "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0") return Ns::Calcext;
  if (uri == "urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0") return Ns::Loext;
  if (uri == "http://www.w3.org/1999/xlink") return Ns::Xlink;
  return Ns::Other;
}

inline QName Split(const char* name) {
  const char* sep = std::strchr(name, kNsSep);
  if (!sep) return {Ns::None, std::string_view(name)};
  return {NsOf(std::string_view(name, static_cast<size_t>(sep - name))), std::string_view(sep + 1)};
}

// The attribute `local` of the namespace `ns`, or nullptr.
inline const char* AttrOf(const XML_Char** atts, Ns ns, std::string_view local) {
  for (int i = 0; atts[i]; i += 2) {
    QName q = Split(atts[i]);
    if (q.ns == ns && q.local == local) return atts[i + 1];
  }
  return nullptr;
}

// A length ("2.258cm", "0.178in", "12pt") in points; false when it is not one.
bool LengthPt(const char* text, double& pt);

// A non-negative count attribute ("3"): `fallback` when missing or malformed;
// clipped to `cap`.
int64_t CountOf(const char* text, int64_t fallback, int64_t cap);

}  // namespace cleavora::engine::detail::ods
