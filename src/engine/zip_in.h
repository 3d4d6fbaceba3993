// Reading parts of a zip package with bounds: no part may inflate past a
// sane multiple of its compressed size, nor the package past a total.
#pragma once

#include <expat.h>
#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cleavora::engine::detail {

inline constexpr uint64_t kMaxInflateRatio = 100;
inline constexpr uint64_t kInflateFloor = 1u << 20;  // small parts may compress better
inline constexpr uint64_t kMaxPackageBytes = 4ull << 30;
// Parts that compress to more than this are inflated on a second thread
// while expat reads them.
inline constexpr uint64_t kInflateAheadFloor = 4u << 20;

class ZipIn {
 public:
  explicit ZipIn(const std::string& path);
  ~ZipIn();
  ZipIn(const ZipIn&) = delete;
  ZipIn& operator=(const ZipIn&) = delete;

  // Index of a part (names compare without case, leading "/" ignored).
  std::optional<uint64_t> Find(std::string_view name) const;
  std::vector<std::string> Names() const;
  // The whole part, bounded by `limit` bytes as well.
  std::string Read(uint64_t index, uint64_t limit = kMaxPackageBytes);
  // Feeds the part to an expat parser; throws on XML errors or refused DTDs.
  void Parse(uint64_t index, XML_Parser parser);
  const std::string& path() const { return path_; }
  [[noreturn]] void Damaged(const std::string& why) const;

 private:
  template <typename Sink>
  void Stream(uint64_t index, uint64_t limit, Sink&& sink);
  // Parse with the part inflated by a second thread, a few buffers ahead.
  void ParseAhead(uint64_t index, XML_Parser parser, const std::string& name);
  zip_t* za_ = nullptr;
  std::string path_;
  uint64_t total_ = 0;
};

// User data of every parser made by NewSafeParser derives from this.
struct XmlBase {
  XML_Parser parser = nullptr;
  bool doctype = false;
  std::string stop_reason;  // set by a handler that stops the parser
  void Stop(std::string why) {
    stop_reason = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

// An expat parser that refuses documents with a DTD (no entity expansion).
// `user` becomes its user data.
XML_Parser NewSafeParser(XmlBase* user);

struct ParserHolder {
  XML_Parser p;
  explicit ParserHolder(XmlBase* user) : p(NewSafeParser(user)) {}
  ~ParserHolder() { XML_ParserFree(p); }
  ParserHolder(const ParserHolder&) = delete;
  ParserHolder& operator=(const ParserHolder&) = delete;
};

}  // namespace cleavora::engine::detail
