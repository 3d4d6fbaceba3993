// Deflating the parts of a package: whole by libdeflate, in two halves on
// two threads, or as a stream while a sheet part is being written.
#include "engine/xlsx/deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace cleavora::engine::detail {

namespace {

constexpr int kOwnDeflateLevel = 1;

// Raw deflate of `data` appended to `out`, the window primed with `dict`.
// The first half of a part ends with a sync flush (byte-aligned, not final),
// so that the second half's stream can follow it; the second ends the part.
bool DeflateRaw(std::string_view data, std::string_view dict, bool last, std::string& out) {
  // Window bits of -15 make zlib write raw deflate, with no zlib header or trailer, so two streams
  // can be joined byte for byte; memory level 8 is zlib's default.
  z_stream z{};
  if (deflateInit2(&z, kPieceLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // Priming with the last 32 KiB of the preceding data lets matches reach back across the join.
  // The decoder of the joined stream already holds those bytes in its window.
  bool ok = dict.empty() ||
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size())) == Z_OK;
  // All output must fit one deflate call, so room is sized from zlib's bound plus a margin, and
  // `out` is trimmed to the real length afterwards.
  size_t room = deflateBound(&z, static_cast<uLong>(data.size())) + 64;
  out.resize(room);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(room);
  if (ok) {
    int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // Success needs all input taken. With Z_FINISH the stream must have ended. With a sync flush
    // some output room must be left, since a full buffer means flushed bytes may still be pending.
    ok = z.avail_in == 0 && (last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_out > 0);
  }
  // On failure `out` is left empty.
  out.resize(ok ? z.total_out : 0);
  deflateEnd(&z);
  return ok;
}

// Compressors kept for the next part; freed when the program ends, so that
// a leak check at exit sees none of them.
struct CompressorPool {
  // Guards `idle`, which every thread calling DeflateWhole shares.
  std::mutex m;
  std::vector<libdeflate_compressor*> idle;
  ~CompressorPool() {
    for (libdeflate_compressor* c : idle) libdeflate_free_compressor(c);
  }
};

// Deflates `in` into the stream `z`, its output appended to `out`.
bool DeflateInto(z_stream& z, std::string_view in, int flush, std::string& out) {
  // Each pass appends one kBlock chunk to `out`, lets zlib fill it and trims the unused tail, so
  // `out` grows only by what was produced.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    size_t at = out.size();
    out.resize(at + StreamDeflater::kBlock);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z.avail_out = static_cast<uInt>(StreamDeflater::kBlock);
    int rc = deflate(&z, flush);
    out.resize(at + StreamDeflater::kBlock - z.avail_out);
    if (rc == Z_STREAM_ERROR) return false;
    // Z_FINISH is done only at Z_STREAM_END. Other flushes are done once all input is taken and
    // the chunk kept room, showing nothing more is pending.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) return true;
  }
}

}  // namespace

std::unique_ptr<Deflated> DeflateWhole(std::string_view data) {
  // This function-local static is built on the first call and destroyed at exit, when its
  // destructor frees the idle compressors.
  static CompressorPool pool;
  libdeflate_compressor* c = nullptr;
  {
    // The lock covers only taking a compressor, so the compression itself runs in parallel across
    // callers.
    std::lock_guard lock(pool.m);
    if (!pool.idle.empty()) {
      c = pool.idle.back();
      pool.idle.pop_back();
    }
  }
  // A new compressor is made when the pool is empty; if allocation fails, the answer is null.
  if (!c) c = libdeflate_alloc_compressor(kOwnDeflateLevel);
  if (!c) return nullptr;
  // GiveBack puts the compressor back in the pool on every exit below, the null return included.
  // If the vector cannot grow, it frees the compressor instead.
  struct GiveBack {
    libdeflate_compressor* c;
    ~GiveBack() {
      std::lock_guard lock(pool.m);
      try {
        pool.idle.push_back(c);
      } catch (...) {
        libdeflate_free_compressor(c);
      }
    }
  } give_back{c};
  auto d = std::make_unique<Deflated>();
  d->size = data.size();
  d->bytes.resize(libdeflate_deflate_compress_bound(c, data.size()));
  size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), d->bytes.data(), d->bytes.size());
  // libdeflate answers 0 when the output did not fit; the part is then refused and the caller
  // deflates it another way.
  if (n == 0) return nullptr;
  d->bytes.resize(n);
  d->crc = libdeflate_crc32(0, data.data(), data.size());
  return d;
}

std::unique_ptr<Deflated> DeflateInHalves(std::string_view data) {
  auto d = std::make_unique<Deflated>();
  d->size = data.size();
  // Example: 1,000,001 bytes split into 500,000 and 500,001; an odd byte goes to the second half.
  size_t mid = data.size() / 2;
  std::string_view first = data.substr(0, mid), second = data.substr(mid);
  // The dictionary is the last 32 KiB of the first half, the farthest a deflate match reaches; a
  // shorter first half is used whole.
  std::string_view dict = first.substr(first.size() - std::min<size_t>(first.size(), 32768));
  std::string a, b;
  bool ok_a = false, ok_b = false;
  uLong crc_a = 0, crc_b = 0;
  Beside other;  // joined before this returns or throws
  // The first half runs on the other thread. Exceptions are caught there and reported through
  // ok_a, so none escapes that thread.
  bool started = other.Start([&] {
    try {
      ok_a = DeflateRaw(first, {}, false, a);
      crc_a = crc32(0, reinterpret_cast<const Bytef*>(first.data()), static_cast<uInt>(first.size()));
    } catch (...) {
      ok_a = false;
    }
  });
  if (!started) return nullptr;  // no second thread to be had
  // The second half ends the stream with a final block. The first ended with a sync flush, so a
  // followed by b decodes as one stream.
  ok_b = DeflateRaw(second, dict, true, b);
  crc_b = crc32(0, reinterpret_cast<const Bytef*>(second.data()), static_cast<uInt>(second.size()));
  // Joining must come before a, ok_a or crc_a are read, since the other thread writes them.
  other.Join();
  if (!ok_a || !ok_b) return nullptr;
  // crc32_combine merges the two CRCs given the second piece's length, so the CRC of the whole
  // needs no second pass over the data.
  d->crc = static_cast<uint32_t>(crc32_combine(crc_a, crc_b, static_cast<z_off_t>(second.size())));
  d->bytes = std::move(a);
  d->bytes.append(b);
  return d;
}

std::unique_ptr<StreamDeflater> StreamDeflater::Start() {
  std::unique_ptr<StreamDeflater> d(new StreamDeflater);
  StreamDeflater* self = d.get();
  // The worker holds a raw pointer. This holds because the destructor's Stop joins it before the
  // object goes.
  if (!d->worker_.Start([self] { self->Run(); })) return nullptr;
  return d;
}

std::unique_ptr<Deflated> StreamDeflater::Finish() {
  size_t from = 0, count = 0;
  {
    std::lock_guard lock(m_);
    count = blocks_.size();
    size_t left = count - next_;
    // Example: 10 blocks handed and 4 begun leaves 6. limit_ becomes 7, so the worker deflates 4
    // to 6 and this thread 7 to 9. With one block left, limit_ equals count and the worker takes
    // it.
    limit_ = count - left / 2;  // the worker keeps [.., limit_), this thread takes the rest
    // Setting closed_ wakes the worker, so it stops at limit_ and ends its stream.
    closed_ = true;
    from = limit_;
    cv_.notify_all();
  }
  std::string tail;
  uLong tail_crc = crc32(0, nullptr, 0);
  uint64_t tail_size = 0;
  bool ok = true;
  // Here from = next_ + left - left/2 is at least 1, so blocks_[from - 1] exists; it is the last
  // block of the worker's stream.
  if (from < count) {
    // Blocks [from, count) are not touched by the worker any more.
    const std::string& before = blocks_[from - 1];
    std::string_view dict = std::string_view(before).substr(before.size() - std::min<size_t>(before.size(), 32768));
    std::string joined;
    for (size_t i = from; i < count; ++i) joined.append(blocks_[i]);
    // A tail of kMaxOwnDeflate or more is refused, because DeflateRaw passes sizes to zlib in 32
    // bits.
    ok = joined.size() < kMaxOwnDeflate && DeflateRaw(joined, dict, true, tail);
    tail_crc = crc32(tail_crc, reinterpret_cast<const Bytef*>(joined.data()), static_cast<uInt>(joined.size()));
    tail_size = joined.size();
  }
  // The worker must be joined before out_, crc_, size_ and ok_ are read.
  worker_.Join();
  if (!ok || !ok_) return nullptr;
  auto d = std::make_unique<Deflated>();
  d->size = size_ + tail_size;
  // With no tail, the worker's CRC alone covers the part.
  d->crc = static_cast<uint32_t>(from < count ? crc32_combine(crc_, tail_crc, static_cast<z_off_t>(tail_size)) : crc_);
  d->bytes = std::move(out_);
  d->bytes.append(tail);
  return d;
}

void StreamDeflater::Stop() {
  {
    std::lock_guard lock(m_);
    // Only when Finish has not run: limit_ of 0 stops the worker before any further block, and ok_
    // marks the result unusable. After Finish this only joins.
    if (!closed_) {
      closed_ = true;
      limit_ = 0;
      ok_ = false;
    }
    cv_.notify_all();
  }
  worker_.Join();
}

void StreamDeflater::Run() {
  z_stream z{};
  bool ready = deflateInit2(&z, kPieceLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  // crc_ starts from zlib's initial value for no bytes.
  crc_ = crc32(0, nullptr, 0);
  bool failed = !ready;
  bool finish = false;  // the stream is the whole part: end it with a final block
  for (;;) {
    const std::string* block = nullptr;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return (next_ < blocks_.size() && next_ < limit_) || closed_; });
      if (next_ < blocks_.size() && next_ < limit_) {
        block = &blocks_[next_++];
      } else {
        // The stream gets a final block only when the writer has no tail to follow. Otherwise a
        // sync flush leaves it byte-aligned and open for the tail.
        finish = limit_ == blocks_.size();
        break;
      }
    }
    // After a failure, blocks are still taken so the loop reaches closed_, but nothing more is
    // deflated.
    if (failed) continue;
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(block->data()), static_cast<uInt>(block->size()));
    size_ += block->size();
    try {
      // Z_NO_FLUSH lets matches span block boundaries within the one stream.
      failed = !DeflateInto(z, *block, Z_NO_FLUSH, out_);
    } catch (...) {
      failed = true;
    }
  }
  try {
    if (!failed) failed = !DeflateInto(z, {}, finish ? Z_FINISH : Z_SYNC_FLUSH, out_);
  } catch (...) {
    failed = true;
  }
  if (ready) deflateEnd(&z);
  // ok_ is written under the lock; Finish reads it only after the join.
  std::lock_guard lock(m_);
  if (failed) ok_ = false;
}

struct FileDeflater::Stream {
  z_stream z{};
  bool ready = false;
  // A 256 KiB output buffer, reused by each deflate call and written to the file after each.
  std::string out = std::string(256u << 10, '\0');
};

FileDeflater::FileDeflater(int fd) : fd_(fd), z_(std::make_unique<Stream>()) {
  z_->ready = deflateInit2(&z_->z, kPieceLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  // On a failed init the error is set, so Deflate does nothing from then on.
  if (!z_->ready) result_.error = ENOMEM;
  result_.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  // When no thread starts, threaded_ stays false and Hand deflates each block on the writer's
  // thread.
  threaded_ = worker_.Start([this] { Run(); });
}

FileDeflater::~FileDeflater() {
  {
    std::lock_guard lock(m_);
    // With the queue empty and closed_ set, the worker returns at its next wait instead of
    // deflating abandoned blocks.
    queue_.clear();  // abandoned: nothing more is deflated
    closed_ = true;
    cv_.notify_all();
  }
  worker_.Join();
  if (z_->ready) deflateEnd(&z_->z);
}

void FileDeflater::Hand(std::string& block) {
  if (block.empty()) return;
  if (!threaded_) {
    Deflate(block, false);
    block.clear();
    return;
  }
  std::string next;
  {
    std::unique_lock lock(m_);
    // Waits while kWaiting (4) blocks are queued; the worker's notify after each pop wakes it.
    cv_.wait(lock, [&] { return queue_.size() < kWaiting; });
    queue_.push_back(std::move(block));
    // A buffer the worker has emptied is handed back to the writer, so buffers circulate. When
    // there is none, `next` stays empty and new room is reserved below.
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
    cv_.notify_all();
  }
  block = std::move(next);
  block.clear();
  if (block.capacity() < kBlock) block.reserve(kBlock + (64u << 10));
}

FileDeflater::Result FileDeflater::Finish() {
  if (threaded_) {
    {
      std::lock_guard lock(m_);
      // The worker returns only on an empty queue, so closing and then joining lets it drain every
      // queued block before this thread touches the stream.
      closed_ = true;
      cv_.notify_all();
    }
    worker_.Join();
  }
  // No input with `last` set ends the stream; Deflate's outer loop runs once even for empty input.
  Deflate({}, true);
  return result_;
}

void FileDeflater::Run() {
  for (;;) {
    std::string block;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      block = std::move(queue_.front());
      queue_.pop_front();
      // Wakes a Hand waiting for room in the queue.
      cv_.notify_all();
    }
    try {
      Deflate(block, false);
      block.clear();
      std::lock_guard lock(m_);
      // The block keeps its capacity and goes back for Hand to reuse.
      spare_.push_back(std::move(block));
    } catch (...) {
      // With the error set, later Deflate calls do nothing, but the loop keeps draining the queue.
      result_.error = ENOMEM;
    }
  }
}

void FileDeflater::Deflate(std::string_view in, bool last) {
  // After any error nothing more is deflated or written, and size and crc stop there.
  if (result_.error) return;
  z_stream& z = z_->z;
  // (zlib answers the initial CRC for no bytes at a null address.)
  if (!in.empty())
    result_.crc = static_cast<uint32_t>(crc32_z(result_.crc, reinterpret_cast<const Bytef*>(in.data()), in.size()));
  result_.size += in.size();
  std::string& out = z_->out;
  do {
    // zlib counts its input in 32 bits: at most 1 GiB at a time.
    size_t take = std::min<size_t>(in.size(), size_t{1} << 30);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(take);
    in.remove_prefix(take);
    // Z_FINISH is used only for the last piece of the last call.
    const int flush = last && in.empty() ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    // With Z_NO_FLUSH, a filled output buffer means zlib may have more pending, so it is called
    // again; with Z_FINISH it repeats until Z_STREAM_END.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) {
        result_.error = EIO;
        return;
      }
      size_t have = out.size() - z.avail_out;
      // write may take fewer bytes than asked, so it loops until all are written; EINTR is retried
      // and any other errno ends the stream.
      for (size_t done = 0; done < have;) {
        ssize_t w = write(fd_, out.data() + done, have - done);
        if (w < 0) {
          if (errno == EINTR) continue;
          result_.error = errno;
          return;
        }
        done += static_cast<size_t>(w);
      }
      result_.written += have;
    } while (flush == Z_FINISH ? rc != Z_STREAM_END : z.avail_out == 0);
  } while (!in.empty());
}

}  // namespace cleavora::engine::detail
