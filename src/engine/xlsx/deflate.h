// Deflating the parts of a package ahead of libzip, which then copies the
// deflated bytes as they are: a part whole by libdeflate (faster than zlib,
// and smaller), a big part in two halves on two threads, or a sheet part of
// many cells as a stream on a second thread while it is being written. Each
// answers null when it cannot deflate (no memory for a compressor, no second
// thread, zlib failing): the caller then deflates another way.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/beside.h"

namespace cleavora::engine::detail {

// Deflate level of the parts written for each piece: level 1 is several
// times faster than the default for a slightly larger file.
constexpr int kPieceLevel = 1;

// Parts of at least this many bytes are deflated whole by libdeflate.
constexpr size_t kOwnDeflate = 16u << 10;
// Parts of at least this many bytes are deflated in two halves on two
// threads when libdeflate cannot take them.
constexpr size_t kTwoThreadDeflate = 256u << 10;
// Sheet parts of about this many bytes or more are deflated by a second
// thread while they are written; smaller ones are deflated whole when added.
constexpr size_t kStreamDeflate = 4u << 20;
// Parts this large or larger are left to libzip.
constexpr size_t kMaxOwnDeflate = size_t{1} << 30;

// A part deflated as a raw deflate stream, with the size and CRC of what it holds.
struct Deflated {
  std::string bytes;
  uint64_t size = 0;
  uint32_t crc = 0;
};

std::unique_ptr<Deflated> DeflateWhole(std::string_view data);
// The second half's stream is primed with the end of the first.
std::unique_ptr<Deflated> DeflateInHalves(std::string_view data);

// Deflates a part while it is being written: the writer hands over blocks
// as they fill, a second thread deflates them in order as one stream, and
// when the part is wanted the writer deflates the blocks that thread has
// not begun (the later half of what is left) as a stream that follows on.
class StreamDeflater {
 public:
  static constexpr size_t kBlock = 64u << 10;

  // Null when no second thread can be had.
  static std::unique_ptr<StreamDeflater> Start();
  ~StreamDeflater() { Stop(); }
  StreamDeflater(const StreamDeflater&) = delete;
  StreamDeflater& operator=(const StreamDeflater&) = delete;

  // Hands over out[handed, size) in whole blocks (all of it when `all`).
  void Hand(const std::string& out, size_t& handed, bool all) {
    while (out.size() - handed >= kBlock || (all && out.size() > handed)) {
      size_t n = std::min(kBlock, out.size() - handed);
      std::string block(out, handed, n);
      handed += n;
      std::lock_guard lock(m_);
      blocks_.push_back(std::move(block));
      cv_.notify_all();
    }
  }

  // The whole part deflated, or null when zlib failed (the caller deflates it otherwise).
  std::unique_ptr<Deflated> Finish();

 private:
  StreamDeflater() = default;
  void Stop();
  void Run();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> blocks_;  // elements stay put as more are added
  size_t next_ = 0;                  // first block the worker has not begun
  size_t limit_ = SIZE_MAX;          // the worker stops before this block
  bool closed_ = false;
  bool ok_ = true;
  // The worker's stream: written by it alone until it is joined.
  std::string out_;
  unsigned long crc_ = 0;
  uint64_t size_ = 0;
  Beside worker_;  // last: joined before the members above go
};

// Deflates a part of any size into a file while it is being written: the
// writer hands over blocks as they fill, a second thread deflates them in
// order as one stream and writes it to `fd` (from its current offset). At
// most a few blocks wait at a time, the writer waiting when they do, so
// that memory does not grow with the part; without a second thread the
// writer deflates each block itself.
class FileDeflater {
 public:
  // Blocks are handed over at about this size.
  static constexpr size_t kBlock = 1u << 20;

  explicit FileDeflater(int fd);
  ~FileDeflater();
  FileDeflater(const FileDeflater&) = delete;
  FileDeflater& operator=(const FileDeflater&) = delete;

  // Takes the bytes of `block`, leaving it empty (with room for the next).
  void Hand(std::string& block);
  // Ends the stream: the part's size and CRC and the bytes the stream took
  // in the file; `error` is an errno when deflating or writing failed.
  struct Result {
    uint64_t size = 0, written = 0;
    uint32_t crc = 0;
    int error = 0;
  };
  Result Finish();

 private:
  static constexpr size_t kWaiting = 4;
  void Run();
  void Deflate(std::string_view in, bool last);

  int fd_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> queue_, spare_;
  bool closed_ = false;
  bool threaded_ = false;
  // The stream: touched by the worker alone while it runs.
  struct Stream;
  std::unique_ptr<Stream> z_;
  Result result_;
  Beside worker_;  // last: joined before the members above go
};

}  // namespace cleavora::engine::detail
