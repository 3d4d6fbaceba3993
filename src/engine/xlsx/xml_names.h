// Names and attributes of package XML as expat hands them over: without
// namespace processing, so "x:row" arrives as it is written. Elements count
// as the schema's when they share the prefix of the part's root element;
// extensions reuse the schema's local names under other prefixes.
#pragma once

#include <expat.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/xml_text.h"

namespace cleavora::engine::detail {

// The prefix of an element's name ("" for none); `local` is LocalName(name).
inline std::string_view PrefixOf(const XML_Char* name, std::string_view local) {
  size_t n = static_cast<size_t>(local.data() - name);
  return n ? std::string_view(name, n - 1) : std::string_view();
}
inline std::string_view PrefixOf(const XML_Char* name) { return PrefixOf(name, LocalName(name)); }

// An element of the main namespace: the prefix of the root element.
inline bool IsMain(const XML_Char* name, std::string_view local, std::string_view root_prefix) {
  return PrefixOf(name, local) == root_prefix;
}

// An attribute of the schema, which has no prefix; a prefixed one of the same
// local name (another namespace's) only when the plain one is missing.
inline const char* Attr(const XML_Char** atts, std::string_view local) {
  const char* other = nullptr;
  for (int i = 0; atts[i]; i += 2) {
    if (local == atts[i]) return atts[i + 1];
    if (!other && LocalName(atts[i]) == local) other = atts[i + 1];
  }
  return other;
}

// A relationship id ("r:id"): prefixed, whatever the prefix.
inline const char* RelIdAttr(const XML_Char** atts) {
  for (int i = 0; atts[i]; i += 2)
    if (std::strchr(atts[i], ':') && LocalName(atts[i]) == "id") return atts[i + 1];
  return nullptr;
}

// `n` equals the literal `lit` (compared inline: these run for every element).
template <size_t N>
inline bool NameIs(std::string_view n, const char (&lit)[N]) {
  return n.size() == N - 1 && std::memcmp(n.data(), lit, N - 1) == 0;
}

inline bool AttrTrue(const char* v) { return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0); }

// An integer attribute; `fallback` when missing or not a whole number.
inline int64_t ParseIntOr(const char* v, int64_t fallback) {
  if (!v) return fallback;
  int64_t out = 0;
  const char* end = v + std::strlen(v);
  auto r = std::from_chars(v, end, out);
  if (r.ec != std::errc()) return fallback;
  return out;
}

}  // namespace cleavora::engine::detail
