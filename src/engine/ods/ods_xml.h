// What the OpenDocument readers share: namespace-resolved names, attributes,
// lengths and the parsed style definitions.
#pragma once

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cleavora::engine::detail::ods {

// Names reach the handlers as "uri\x01local" (no separator: no namespace).
inline constexpr char kNsSep = '\x01';

enum class Ns : uint8_t { None, Other, Office, Style, Text, Table, Number, Fo, Draw, Calcext, Loext, Manifest, Xlink, Svg, Config };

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
    if (is("svg-compatible")) return Ns::Svg;
    if (is("config")) return Ns::Config;
    return Ns::Other;
  }
  if (uri == "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0") return Ns::Calcext;
  if (uri == "urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0") return Ns::Loext;
  if (uri == "http://www.w3.org/1999/xlink") return Ns::Xlink;
  return Ns::Other;
}

// The namespace prefixes in scope, for a parser that leaves names as written
// ("table:table-cell"): expat resolves namespaces at a cost the large
// content parts feel, so their reader binds prefixes itself.
class Prefixes {
 public:
  // Binds the xmlns declarations among an element's attributes, `depth` its depth.
  void Enter(const XML_Char** atts, int depth) {
    for (int i = 0; atts[i]; i += 2) {
      const char* n = atts[i];
      if (std::strncmp(n, "xmlns", 5) != 0 || (n[5] != 0 && n[5] != ':')) continue;
      const std::string prefix = n[5] ? n + 6 : "";
      size_t at = Find(prefix);
      if (at == kNone && bound_.size() >= kMaxPrefixes) continue;  // past any real document's
      undo_.push_back({depth, prefix, at == kNone ? Ns::None : bound_[at].second, at != kNone});
      const Ns ns = NsOf(atts[i + 1]);
      if (at == kNone) bound_.emplace_back(prefix, ns);
      else bound_[at].second = ns;
      ++generation_;
    }
  }
  // Undoes the bindings of the element at `depth`, which ends.
  void Leave(int depth) {
    while (!undo_.empty() && undo_.back().depth == depth) {
      const Undo& u = undo_.back();
      const size_t at = Find(u.prefix);
      if (u.had) bound_[at].second = u.previous;
      else if (at != kNone) bound_.erase(bound_.begin() + static_cast<std::ptrdiff_t>(at));
      undo_.pop_back();
      ++generation_;
    }
  }
  // An element's name (no prefix: the default namespace) or an attribute's
  // (no prefix: no namespace). An unbound prefix names no namespace we know.
  QName Name(const char* name, bool attribute) const {
    // A document uses a few dozen names over and over: each is resolved
    // once while the bindings stand.
    const size_t len = std::strlen(name);
    if (len == 0 || len > Memo::kLength) return Resolve(name, attribute);
    uint64_t head = 0, tail = 0;
    std::memcpy(&head, name, std::min<size_t>(len, 8));
    if (len > 8) std::memcpy(&tail, name + len - 8, 8);
    Memo& m = memo_[((head ^ (tail * 31) ^ len) * 0x9E3779B97F4A7C15ull >> 58) ^ (attribute ? 1 : 0)];
    if (m.generation == generation_ && m.length == len && m.attribute == attribute &&
        std::memcmp(m.name, name, len) == 0)
      return {m.ns, std::string_view(name + m.local, len - m.local)};
    const QName q = Resolve(name, attribute);
    m.generation = generation_;
    m.length = static_cast<uint8_t>(len);
    m.attribute = attribute;
    m.ns = q.ns;
    m.local = static_cast<uint8_t>(q.local.data() - name);
    std::memcpy(m.name, name, len);
    return q;
  }

 private:
  QName Resolve(const char* name, bool attribute) const {
    const char* colon = name;
    while (*colon != ':' && *colon) ++colon;
    if (!*colon) {
      const std::string_view local(name, static_cast<size_t>(colon - name));
      if (attribute) return {Ns::None, local};
      const size_t at = Find("");
      return {at == kNone ? Ns::None : bound_[at].second, local};
    }
    const std::string_view prefix(name, static_cast<size_t>(colon - name));
    const std::string_view local(colon + 1);
    // A document names its elements and attributes with a few prefixes over
    // and over: where each was found last is tried first.
    size_t& hint = hints_[(static_cast<unsigned char>(name[0]) * 7u + prefix.size()) % kHints];
    if (hint < bound_.size() && bound_[hint].first == prefix) return {bound_[hint].second, local};
    const size_t at = Find(prefix);
    if (at == kNone) return {Ns::Other, local};
    hint = at;
    return {bound_[at].second, local};
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kMaxPrefixes = 256;
  static constexpr size_t kHints = 64;
  size_t Find(std::string_view prefix) const {
    // Latest bindings last: documents bind their prefixes once, on the root.
    for (size_t i = bound_.size(); i-- > 0;)
      if (bound_[i].first == prefix) return i;
    return kNone;
  }
  struct Undo {
    int depth;
    std::string prefix;
    Ns previous;
    bool had;
  };
  std::vector<std::pair<std::string, Ns>> bound_;
  std::vector<Undo> undo_;
  // Indices in bound_ where prefixes were found, by a hash of the prefix;
  // checked before use, so a stale one only misses.
  mutable size_t hints_[kHints] = {};
  // Names resolved under the bindings of `generation_`, by a hash of the name.
  struct Memo {
    static constexpr size_t kLength = 46;
    uint64_t generation = 0;
    uint8_t length = 0, local = 0;
    bool attribute = false;
    Ns ns = Ns::None;
    char name[kLength];
  };
  uint64_t generation_ = 1;
  mutable Memo memo_[64];
};

// The prefixes of the parse under way on this thread, when its parser leaves
// names as written; nullptr when names come as "uri\x01local".
inline thread_local const Prefixes* t_prefixes = nullptr;

struct PrefixScope {
  const Prefixes* previous;
  explicit PrefixScope(const Prefixes* p) : previous(t_prefixes) { t_prefixes = p; }
  ~PrefixScope() { t_prefixes = previous; }
  PrefixScope(const PrefixScope&) = delete;
  PrefixScope& operator=(const PrefixScope&) = delete;
};

inline QName Split(const char* name, bool attribute = false) {
  if (t_prefixes) return t_prefixes->Name(name, attribute);
  const char* sep = std::strchr(name, kNsSep);
  if (!sep) return {Ns::None, std::string_view(name)};
  return {NsOf(std::string_view(name, static_cast<size_t>(sep - name))), std::string_view(sep + 1)};
}

// The attribute `local` of the namespace `ns`, or nullptr.
inline const char* AttrOf(const XML_Char** atts, Ns ns, std::string_view local) {
  for (int i = 0; atts[i]; i += 2) {
    QName q = Split(atts[i], true);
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
