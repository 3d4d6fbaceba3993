#include "engine/xlsx/package.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>

#include <libdeflate.h>
#include <zlib.h>
#include <sys/mman.h>

#include "engine/beside.h"
#include "engine/limits.h"

namespace cleavora::engine::detail {

namespace {

void XMLCALL OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* base = static_cast<XmlBase*>(user);
  base->doctype = true;
  XML_StopParser(base->parser, XML_FALSE);
}

void XMLCALL OnEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  auto* base = static_cast<XmlBase*>(user);
  base->doctype = true;
  XML_StopParser(base->parser, XML_FALSE);
}

std::string EncryptedMessage(const std::string& path) {
  return "'" + path + "' is encrypted, which this version cannot read";
}

std::string UnknownMethodMessage(const std::string& path) {
  return "'" + path + "' uses a compression method this version cannot read";
}

// When libzip refuses a package, its central directory read by hand: the
// message for an entry that is encrypted (the flag, or method 99, which
// libzip refuses outright when the entry lacks its AES field) or compressed
// by a method libzip cannot undo; "" for none, or when the directory cannot
// be found.
std::string UnreadableEntry(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 22) return "";
  // The end record lies in the last 22 bytes plus a comment of up to 64 KiB.
  const std::streamoff tail_from = std::max<std::streamoff>(0, size - (22 + 65535));
  std::string tail(static_cast<size_t>(size - tail_from), '\0');
  in.seekg(tail_from);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  if (!in) return "";
  auto u16 = [](const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
  };
  auto u32 = [&](const std::string& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; };
  const size_t end = tail.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > tail.size()) return "";
  const uint64_t dir_size = u32(tail, end + 12), dir_at = u32(tail, end + 16);
  if (dir_size == 0 || dir_at + dir_size > static_cast<uint64_t>(size)) return "";
  std::string dir(static_cast<size_t>(dir_size), '\0');
  in.seekg(static_cast<std::streamoff>(dir_at));
  in.read(dir.data(), static_cast<std::streamsize>(dir.size()));
  if (!in) return "";
  bool unknown_method = false;
  for (size_t at = 0; at + 46 <= dir.size() && dir.compare(at, 4, "PK\x01\x02") == 0;) {
    const uint32_t flags = u16(dir, at + 8), method = u16(dir, at + 10);
    if ((flags & 1) || method == 99) return EncryptedMessage(path);
    if (!zip_compression_method_supported(static_cast<zip_int32_t>(method), 0)) unknown_method = true;
    at += 46 + u16(dir, at + 28) + u16(dir, at + 30) + u16(dir, at + 32);
  }
  return unknown_method ? UnknownMethodMessage(path) : "";
}

}  // namespace

XML_Parser NewSafeParser(XmlBase* user, char ns_separator) {
  XML_Parser p = ns_separator ? XML_ParserCreateNS(nullptr, ns_separator) : XML_ParserCreate(nullptr);
  if (!p) throw Error("Out of memory");
  user->parser = p;
  XML_SetUserData(p, user);
  // Package parts never carry a DTD: one is refused before any entity it
  // declares could be expanded.
  XML_SetStartDoctypeDeclHandler(p, OnDoctype);
  XML_SetEntityDeclHandler(p, OnEntityDecl);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  return p;
}

ZipIn::ZipIn(const std::string& path) : path_(path) {
  int err = 0;
  za_ = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za_) {
    if (err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS) {
      const std::string why = UnreadableEntry(path);
      if (!why.empty()) throw Error(why);
      throw Error(DamagedMessage(path, "its zip structure cannot be read"));
    }
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw Error("Cannot open '" + path + "': " + msg);
  }
}

ZipIn::~ZipIn() {
  if (za_) zip_discard(za_);
}

std::string DamagedMessage(const std::string& path, std::string_view why) {
  std::string out = "'" + path + "' is damaged: ";
  out.append(why);
  return out;
}

void ZipIn::Damaged(const std::string& why) const { throw Error(DamagedMessage(path_, why)); }

std::optional<uint64_t> ZipIn::Find(std::string_view name) const {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string n(name);
  zip_int64_t i = zip_name_locate(za_, n.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
  if (i < 0) {
    // Some producers write backslashes into entry names.
    std::string alt = n;
    std::replace(alt.begin(), alt.end(), '/', '\\');
    i = zip_name_locate(za_, alt.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
  }
  if (i < 0) return std::nullopt;
  return static_cast<uint64_t>(i);
}

namespace {
std::atomic<bool> g_own_inflate{true};
}  // namespace

void SetOwnInflate(bool on) { g_own_inflate = on; }

template <typename Sink>
bool ZipIn::StreamDeflated(const zip_stat_t& st, uint64_t index, uint64_t bound, Sink& sink) {
  if (!g_own_inflate.load()) return false;
  constexpr zip_uint64_t kNeed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
  if ((st.valid & kNeed) != kNeed || st.comp_method != ZIP_CM_DEFLATE) return false;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return false;
  if (st.comp_size == 0) return false;
  zip_file_t* zf = zip_fopen_index(za_, index, ZIP_FL_COMPRESSED);
  if (!zf) return false;
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
    zip_fclose(zf);
    return false;
  }
  struct Close {
    zip_file_t* zf;
    z_stream& zs;
    ~Close() {
      inflateEnd(&zs);
      zip_fclose(zf);
    }
  } close{zf, zs};
  const std::string name = (st.valid & ZIP_STAT_NAME) ? st.name : "?";
  std::vector<unsigned char> in(1 << 16);
  uint32_t crc = 0;
  uint64_t got = 0;
  bool ended = false, failed = false, given = false;
  while (!ended) {
    void* buf = nullptr;
    size_t want = 0;
    sink.Buffer(buf, want);
    zs.next_out = static_cast<Bytef*>(buf);
    zs.avail_out = static_cast<uInt>(want);
    while (zs.avail_out > 0 && !ended && !failed) {
      if (zs.avail_in == 0) {
        const zip_int64_t n = zip_fread(zf, in.data(), in.size());
        if (n <= 0) {
          failed = true;  // cut short, or not to be read
          break;
        }
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
      }
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) ended = true;
      else if (rc != Z_OK) failed = true;
    }
    // What fails is said as libzip says it, after the bytes libzip would
    // have given; a buffer that failed is not given (nor does libzip give it).
    if (failed) break;
    const size_t n = want - zs.avail_out;
    crc = libdeflate_crc32(crc, buf, n);
    got += n;
    total_ += n;
    if (got > bound) Damaged("the part '" + name + "' inflates past a safe size (a zip bomb?)");
    if (total_ > kMaxPackageBytes) Damaged("its parts inflate past 4 GiB in all");
    if (ended && (got != st.size || crc != st.crc)) {
      failed = true;
      break;
    }
    if (n) {
      sink.Done(n, false);
      given = true;
    }
  }
  if (failed && !given) {
    // Nothing given yet: libzip reads it as it always has.
    total_ -= got;
    return false;
  }
  if (failed) {
    // libzip reads the part again, only to name what is wrong with it.
    zip_file_t* again = zip_fopen_index(za_, index, 0);
    std::string why = again ? "" : zip_strerror(za_);
    if (again) {
      std::vector<char> drop(1 << 16);
      zip_int64_t n;
      while ((n = zip_fread(again, drop.data(), drop.size())) > 0) {
      }
      if (n < 0) why = zip_file_strerror(again);
      zip_fclose(again);
    }
    if (why.empty()) why = "it does not inflate to what its entry states";
    Damaged("the part '" + name + "' cannot be read (" + why + ")");
  }
  void* buf = nullptr;
  size_t want = 0;
  sink.Buffer(buf, want);
  sink.Done(0, true);
  return true;
}

template <typename Sink>
void ZipIn::Stream(uint64_t index, uint64_t limit, Sink&& sink) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za_, index, 0, &st) != 0) Damaged("a part cannot be read");
  std::string name = (st.valid & ZIP_STAT_NAME) ? st.name : "?";
  if (st.valid & ZIP_STAT_ENCRYPTION_METHOD && st.encryption_method != ZIP_EM_NONE) throw Error(EncryptedMessage(path_));
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
    throw Error(UnknownMethodMessage(path_));
  uint64_t comp = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  uint64_t bound = std::max<uint64_t>(kInflateFloor, comp * kMaxInflateRatio);
  bound = std::min(bound, limit);
  if (StreamDeflated(st, index, bound, sink)) return;
  zip_file_t* zf = zip_fopen_index(za_, index, 0);
  if (!zf) {
    const int code = zip_error_code_zip(zip_get_error(za_));
    if (code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD)
      throw Error(EncryptedMessage(path_));
    if (code == ZIP_ER_COMPNOTSUPP) throw Error(UnknownMethodMessage(path_));
    Damaged("the part '" + name + "' cannot be read (" + zip_strerror(za_) + ")");
  }
  uint64_t got = 0;
  try {
    for (;;) {
      void* buf = nullptr;
      size_t want = 0;
      sink.Buffer(buf, want);
      zip_int64_t n = zip_fread(zf, buf, want);
      if (n < 0) Damaged("the part '" + name + "' cannot be read (" + zip_file_strerror(zf) + ")");
      got += static_cast<uint64_t>(n);
      total_ += static_cast<uint64_t>(n);
      if (got > bound)
        Damaged("the part '" + name + "' inflates past a safe size (a zip bomb?)");
      if (total_ > kMaxPackageBytes) Damaged("its parts inflate past 4 GiB in all");
      sink.Done(static_cast<size_t>(n), n == 0);
      if (n == 0) break;
    }
  } catch (...) {
    zip_fclose(zf);
    throw;
  }
  zip_fclose(zf);
}

std::string ZipIn::Read(uint64_t index, uint64_t limit) {
  struct Sink {
    std::string out;
    size_t used = 0;
    void Buffer(void*& buf, size_t& want) {
      if (out.size() < used + 65536) out.resize(used + 65536);
      buf = out.data() + used;
      want = 65536;
    }
    void Done(size_t n, bool) { used += n; }
  } sink;
  Stream(index, limit, sink);
  sink.out.resize(sink.used);
  return std::move(sink.out);
}

namespace {

// Hands `n` bytes already in the parser's buffer to expat; throws on errors.
void ParseBuffered(ZipIn& zip, XML_Parser p, const std::string& name, size_t n, bool last) {
  if (XML_ParseBuffer(p, static_cast<int>(n), last) != XML_STATUS_ERROR) return;
  zip.ParseFailed(p, name);
}

// Inflates straight into expat's buffer.
struct ExpatSink {
  XML_Parser p;
  ZipIn* self;
  std::string name;
  void Buffer(void*& b, size_t& want) {
    want = 1 << 18;
    b = XML_GetBuffer(p, static_cast<int>(want));
    if (!b) throw Error("Out of memory");
  }
  void Done(size_t n, bool last) { ParseBuffered(*self, p, name, n, last); }
};

struct Cancelled {};

// Filled buffers passed from the inflating thread to the parsing one.
struct Handoff {
  static constexpr size_t kSize = 1 << 18;
  static constexpr size_t kCount = 4;
  struct Chunk {
    std::unique_ptr<char[]> data{new char[kSize]};
    size_t n = 0;
    bool last = false;
  };
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Chunk>> free, ready;
  std::exception_ptr error;
  bool finished = false;  // the inflating side has stopped
  bool cancelled = false;  // the parsing side has stopped

  Handoff() {
    for (size_t i = 0; i < kCount; ++i) free.push_back(std::make_unique<Chunk>());
  }
};

}  // namespace

void ZipIn::ParseFailed(XML_Parser p, const std::string& name, uint64_t line_shift) {
  if (XML_GetErrorCode(p) == XML_ERROR_ABORTED) {
    auto* base = static_cast<XmlBase*>(XML_GetUserData(p));
    if (base->doctype) Damaged("the part '" + name + "' declares a DTD, which is refused");
    if (base->given_up) throw ReadGivenUp{};
    if (!base->stop_reason.empty()) throw Error(base->stop_reason);
    Damaged("the part '" + name + "' cannot be read");
  }
  Damaged("the part '" + name + "' is not well-formed XML (" + XML_ErrorString(XML_GetErrorCode(p)) + ", line " +
          std::to_string(XML_GetCurrentLineNumber(p) + line_shift) + ")");
}

PartChunks::Chunk::Chunk() {
  void* p = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw Error("Out of memory");
  data = static_cast<char*>(p);
}

PartChunks::Chunk::~Chunk() { munmap(data, kChunk); }

uint64_t ZipIn::StatedSize(uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
  return st.size;
}

uint64_t ZipIn::CompressedSize(uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE)) return 0;
  return st.comp_size;
}

std::string ZipIn::NameOf(uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  zip_stat_index(za_, index, 0, &st);
  return (st.valid & ZIP_STAT_NAME) ? st.name : "?";
}

void ZipIn::Feed(XML_Parser parser, const std::string& name, const char* data, size_t n, bool last) {
  // Big spans go in pieces that expat's int lengths can hold.
  constexpr size_t kStep = 1 << 24;
  while (n > kStep) {
    void* buf = XML_GetBuffer(parser, static_cast<int>(kStep));
    if (!buf) throw Error("Out of memory");
    std::memcpy(buf, data, kStep);
    ParseBuffered(*this, parser, name, kStep, false);
    data += kStep;
    n -= kStep;
  }
  void* buf = XML_GetBuffer(parser, static_cast<int>(n > 0 ? n : 1));
  if (!buf) throw Error("Out of memory");
  if (n) std::memcpy(buf, data, n);
  ParseBuffered(*this, parser, name, n, last);
}

bool ZipIn::InflateWhole(uint64_t index, PartChunks& out, uint64_t cap) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za_, index, 0, &st) != 0) return false;
  constexpr zip_uint64_t kNeed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
  if ((st.valid & kNeed) != kNeed || st.comp_method != ZIP_CM_DEFLATE) return false;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return false;
  // The stated size is not trusted: a part stated past the bounds of Stream
  // is left to Stream, which holds them on the bytes it inflates.
  if (st.comp_size == 0 || st.comp_size > kMaxPackageBytes) return false;
  const uint64_t size = st.size;
  const uint64_t bound = std::max<uint64_t>(kInflateFloor, st.comp_size * kMaxInflateRatio);
  if (size == 0 || size != cap || size > bound || total_ + size > kMaxPackageBytes) return false;

  // The deflated bytes as libzip gives them.
  std::unique_ptr<char[]> comp(new (std::nothrow) char[st.comp_size]);
  if (!comp) return false;
  zip_file_t* zf = zip_fopen_index(za_, index, ZIP_FL_COMPRESSED);
  if (!zf) return false;
  uint64_t got = 0;
  while (got < st.comp_size) {
    zip_int64_t n = zip_fread(zf, comp.get() + got, st.comp_size - got);
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  zip_fclose(zf);
  if (got != st.comp_size) return false;

  const uint64_t room = (size + PartChunks::kChunk - 1) / PartChunks::kChunk * PartChunks::kChunk;
  void* map = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return false;
  char* base = static_cast<char*>(map);
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  // No place for the size it gave: it must fill `size` bytes exactly.
  libdeflate_result rc = dec ? libdeflate_deflate_decompress(dec, comp.get(), st.comp_size, base, size, nullptr)
                             : LIBDEFLATE_BAD_DATA;
  if (dec) libdeflate_free_decompressor(dec);
  comp.reset();
  if (rc != LIBDEFLATE_SUCCESS || libdeflate_crc32(0, base, size) != st.crc) {
    munmap(map, room);
    return false;
  }
  std::vector<std::unique_ptr<PartChunks::Chunk>> chunks;
  try {
    chunks.reserve(room / PartChunks::kChunk);
  } catch (...) {
    munmap(map, room);
    throw;
  }
  for (uint64_t off = 0; off < room; off += PartChunks::kChunk) chunks.emplace_back(new PartChunks::Chunk(base + off));
  total_ += size;
  std::lock_guard lock(out.m);
  if (out.cancelled) return true;  // the chunks go with `chunks`
  for (auto& c : chunks) out.chunks.push_back(std::move(c));
  out.size = size;
  out.cv.notify_all();
  return true;
}

void ZipIn::ReadChunks(uint64_t index, PartChunks& out, uint64_t cap) {
  if (InflateWhole(index, out, cap)) return;
  struct Overflow {};
  struct Sink {
    PartChunks& out;
    uint64_t cap;
    uint64_t at = 0;  // bytes kept so far
    char spare[1] = {};
    void Buffer(void*& b, size_t& want) {
      if (at >= cap) {
        // Stated size reached: one more byte tells the end from an overflow.
        b = spare;
        want = 1;
        return;
      }
      size_t off = static_cast<size_t>(at % PartChunks::kChunk);
      std::unique_ptr<PartChunks::Chunk> fresh;
      if (off == 0 && at / PartChunks::kChunk == ChunkCount()) fresh = std::make_unique<PartChunks::Chunk>();
      std::lock_guard lock(out.m);
      if (out.cancelled) throw Cancelled{};
      if (fresh) out.chunks.push_back(std::move(fresh));
      b = out.chunks[at / PartChunks::kChunk]->data + off;
      // The reads of Parse, so that a part fails at the same byte either way.
      want = static_cast<size_t>(std::min<uint64_t>({1 << 18, PartChunks::kChunk - off, cap - at}));
    }
    size_t ChunkCount() {
      std::lock_guard lock(out.m);
      return out.chunks.size();
    }
    void Done(size_t n, bool) {
      if (at >= cap && n > 0) throw Overflow{};
      at += n;
      std::lock_guard lock(out.m);
      out.size = at;
      out.cv.notify_all();
    }
  } sink{out, cap};
  try {
    Stream(index, kMaxPackageBytes, sink);
  } catch (const Cancelled&) {
  } catch (const Overflow&) {
    std::lock_guard lock(out.m);
    out.overflow = true;
  }
}

void ZipIn::ParseSkipping(uint64_t index, XML_Parser parser, uint64_t skip, uint64_t counted) {
  struct Sink {
    ZipIn* self;
    XML_Parser p;
    std::string name;
    uint64_t skip;
    uint64_t at = 0;
    std::vector<char> buf = std::vector<char>(1 << 18);
    void Buffer(void*& b, size_t& want) {
      b = buf.data();
      want = buf.size();
    }
    void Done(size_t n, bool last) {
      size_t from = at >= skip ? 0 : static_cast<size_t>(std::min<uint64_t>(n, skip - at));
      at += n;
      if (from < n || last) self->Feed(p, name, buf.data() + from, n - from, last);
    }
  } sink{this, parser, NameOf(index), skip};
  total_ = counted;
  Stream(index, kMaxPackageBytes, sink);
}

void ZipIn::Parse(uint64_t index, XML_Parser parser) {
  zip_stat_t st;
  zip_stat_init(&st);
  zip_stat_index(za_, index, 0, &st);
  std::string name = (st.valid & ZIP_STAT_NAME) ? st.name : "?";
  if ((st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size >= kInflateAheadFloor) {
    return PullAhead(index, name, [&](const char* data, size_t n, bool last) {
      void* buf = XML_GetBuffer(parser, static_cast<int>(n > 0 ? n : 1));
      if (!buf) throw Error("Out of memory");
      std::memcpy(buf, data, n);
      ParseBuffered(*this, parser, name, n, last);
    });
  }
  ExpatSink sink{parser, this, name};
  Stream(index, kMaxPackageBytes, sink);
}

void ZipIn::Pull(uint64_t index, const Take& take) {
  const std::string name = NameOf(index);
  if (CompressedSize(index) >= kInflateAheadFloor) return PullAhead(index, name, take);
  struct Sink {
    const Take& take;
    std::vector<char> buf = std::vector<char>(1 << 18);
    void Buffer(void*& b, size_t& want) {
      b = buf.data();
      want = buf.size();
    }
    void Done(size_t n, bool last) { take(buf.data(), n, last); }
  } sink{take};
  Stream(index, kMaxPackageBytes, sink);
}

void ZipIn::PullAhead(uint64_t index, const std::string& name, const Take& take) {
  Handoff h;
  std::unique_ptr<Handoff::Chunk> filling;
  struct Sink {
    Handoff& h;
    std::unique_ptr<Handoff::Chunk>& filling;
    void Buffer(void*& b, size_t& want) {
      std::unique_lock lock(h.m);
      h.cv.wait(lock, [&] { return h.cancelled || !h.free.empty(); });
      if (h.cancelled) throw Cancelled{};
      filling = std::move(h.free.front());
      h.free.pop_front();
      b = filling->data.get();
      want = Handoff::kSize;
    }
    void Done(size_t n, bool last) {
      filling->n = n;
      filling->last = last;
      std::lock_guard lock(h.m);
      h.ready.push_back(std::move(filling));
      h.cv.notify_all();
    }
  } sink{h, filling};
  // The bounds of Stream hold as before; its failures reach this thread.
  Beside inflater;
  const bool started = inflater.Start([&] {
    try {
      Stream(index, kMaxPackageBytes, sink);
    } catch (const Cancelled&) {
    } catch (...) {
      std::lock_guard lock(h.m);
      h.error = std::current_exception();
    }
    std::lock_guard lock(h.m);
    h.finished = true;
    h.cv.notify_all();
  });
  if (!started) {  // no second thread to be had: inflate on this one
    struct Plain {
      const Take& take;
      std::vector<char> buf = std::vector<char>(Handoff::kSize);
      void Buffer(void*& b, size_t& want) {
        b = buf.data();
        want = buf.size();
      }
      void Done(size_t n, bool last) { take(buf.data(), n, last); }
    } plain{take};
    return Stream(index, kMaxPackageBytes, plain);
  }
  auto stop = [&] {
    {
      std::lock_guard lock(h.m);
      h.cancelled = true;
      h.cv.notify_all();
    }
    inflater.Join();
  };
  bool complete = false;
  try {
    for (;;) {
      std::unique_ptr<Handoff::Chunk> chunk;
      {
        std::unique_lock lock(h.m);
        h.cv.wait(lock, [&] { return !h.ready.empty() || h.finished; });
        if (h.ready.empty()) break;  // finished without a last chunk: an error
        chunk = std::move(h.ready.front());
        h.ready.pop_front();
      }
      take(chunk->data.get(), chunk->n, chunk->last);
      if (chunk->last) {
        complete = true;
        break;
      }
      std::lock_guard lock(h.m);
      h.free.push_back(std::move(chunk));
      h.cv.notify_all();
    }
  } catch (...) {
    stop();
    throw;
  }
  stop();
  if (h.error) std::rethrow_exception(h.error);
  if (!complete) Damaged("the part '" + name + "' cannot be read");
}

}  // namespace cleavora::engine::detail
