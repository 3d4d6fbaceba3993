// Reading parts of a zip package with bounds: no part may inflate past a
// sane multiple of its compressed size, nor the package past a total.
#pragma once

#include <expat.h>
#include <zip.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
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

// A part inflated on one thread while others read what is already in. The
// bytes lie in chunks of kChunk that stay put until the object goes.
struct PartChunks {
  static constexpr size_t kChunk = 1 << 20;
  struct Chunk {
    char* data = nullptr;
    explicit Chunk();  // mapped, so that freeing it gives the memory back
    explicit Chunk(char* span) : data(span) {}  // kChunk bytes of a bigger mapping, unmapped by this
    ~Chunk();
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Chunk>> chunks;  // under m
  uint64_t size = 0;        // bytes in, under m
  bool finished = false;    // the inflating side has stopped (error set on failure)
  bool cancelled = false;   // the reading side wants no more
  bool overflow = false;    // the part holds more than it states: the rest was not kept
  std::exception_ptr error;

  // The byte at `pos` (< size, read under m or once finished).
  char At(uint64_t pos) const { return chunks[pos / kChunk]->data[pos % kChunk]; }
};

class ZipIn {
 public:
  explicit ZipIn(const std::string& path);
  ~ZipIn();
  ZipIn(const ZipIn&) = delete;
  ZipIn& operator=(const ZipIn&) = delete;

  // Index of a part (names compare without case, leading "/" ignored).
  std::optional<uint64_t> Find(std::string_view name) const;
  // The whole part, bounded by `limit` bytes as well.
  std::string Read(uint64_t index, uint64_t limit = kMaxPackageBytes);
  // Feeds the part to an expat parser; throws Error on XML errors, refused
  // DTDs or a handler's Stop, ReadGivenUp on a handler's GiveUp.
  void Parse(uint64_t index, XML_Parser parser);
  // The inflated size the package states for a part (0 when unknown), and its name.
  uint64_t StatedSize(uint64_t index) const;
  uint64_t CompressedSize(uint64_t index) const;
  std::string NameOf(uint64_t index) const;
  // Inflates the part into `out` with the bounds of Read, at once when it
  // inflates to exactly `cap` bytes (InflateWhole), else publishing each
  // read; throws as Read does. Stops early when `out` is cancelled, or,
  // setting out.overflow, when the part inflates past `cap` bytes.
  void ReadChunks(uint64_t index, PartChunks& out, uint64_t cap);
  // Inflates the part again from its start and hands expat what follows its
  // first `skip` bytes, as Parse would; the package total is counted as it
  // was at `counted` before the first pass.
  void ParseSkipping(uint64_t index, XML_Parser parser, uint64_t skip, uint64_t counted);
  uint64_t Counted() const { return total_; }
  // Sets the package total back to what Counted answered before a part
  // that is to be read again.
  void Recount(uint64_t counted) { total_ = counted; }
  // Hands the part to `take` as it inflates, in buffers, the last call with
  // `last` set (and no bytes); inflated a few buffers ahead on a second
  // thread when the part is big. The bounds of Read hold; throws as Read
  // does, and passes on what `take` throws.
  using Take = std::function<void(const char* data, size_t n, bool last)>;
  void Pull(uint64_t index, const Take& take);
  // Throws what Parse throws for the failure of XML_Parse on the part
  // `name`; `line_shift` lines the parser did not see come before its input.
  [[noreturn]] void ParseFailed(XML_Parser parser, const std::string& name, uint64_t line_shift = 0);
  // Hands `n` bytes to expat; throws as Parse does on errors of the part `name`.
  void Feed(XML_Parser parser, const std::string& name, const char* data, size_t n, bool last);
  const std::string& path() const { return path_; }
  [[noreturn]] void Damaged(const std::string& why) const;

 private:
  // Inflates a deflated part at once into exactly the size it states and
  // publishes it whole; false (nothing published) when the part cannot go
  // this way or is not what its entry states.
  bool InflateWhole(uint64_t index, PartChunks& out, uint64_t cap);
  template <typename Sink>
  void Stream(uint64_t index, uint64_t limit, Sink&& sink);
  // Stream's way for a deflated part: inflated by zlib from the bytes as
  // stored, its CRC by libdeflate (several times faster than the CRC
  // libzip computes). False, having given nothing, when the part cannot go
  // this way; a failure throws what libzip's reading of it would.
  template <typename Sink>
  bool StreamDeflated(const zip_stat_t& st, uint64_t index, uint64_t bound, Sink& sink);
  // `take` fed with the part inflated by a second thread, a few buffers
  // ahead (by this one when no second thread can be had).
  void PullAhead(uint64_t index, const std::string& name, const Take& take);
  zip_t* za_ = nullptr;
  std::string path_;
  uint64_t total_ = 0;
};

// Turns off the deflated parts' own inflate, leaving every part to libzip
// (tests compare the two).
void SetOwnInflate(bool on);

// "'path' is damaged: why", the message of every package found damaged.
std::string DamagedMessage(const std::string& path, std::string_view why);

// Thrown by Parse and Feed when a handler gave up reading (GiveUp): the part
// was not found wrong, the reader chose to stop.
struct ReadGivenUp {};

// User data of every parser made by NewSafeParser derives from this. A
// handler stops the parser in one of two ways: Stop when the part cannot be
// read (Parse and Feed throw Error with the reason), GiveUp when the reader
// has no use for the rest (they throw ReadGivenUp).
struct XmlBase {
  XML_Parser parser = nullptr;
  bool doctype = false;
  std::string stop_reason;  // set by Stop
  bool given_up = false;    // set by GiveUp
  // (Without a parser the caller driving the handlers checks the fields.)
  void Stop(std::string why) {
    stop_reason = std::move(why);
    if (parser) XML_StopParser(parser, XML_FALSE);
  }
  void GiveUp() {
    given_up = true;
    if (parser) XML_StopParser(parser, XML_FALSE);
  }
};

// An expat parser that refuses documents with a DTD (no entity expansion).
// `user` becomes its user data. With a `ns_separator`, names reach handlers
// as "namespace-uri<separator>local".
XML_Parser NewSafeParser(XmlBase* user, char ns_separator = 0);

struct ParserHolder {
  XML_Parser p;
  explicit ParserHolder(XmlBase* user, char ns_separator = 0) : p(NewSafeParser(user, ns_separator)) {}
  ~ParserHolder() { XML_ParserFree(p); }
  ParserHolder(const ParserHolder&) = delete;
  ParserHolder& operator=(const ParserHolder&) = delete;
};


}  // namespace cleavora::engine::detail
