// Big parts through orcus's SAX parser, in pieces, with expat's reading kept.
#include "engine/ods/ods_sax.h"

#include <orcus/exception.hpp>
#include <orcus/sax_parser.hpp>

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/beside.h"
#include "engine/xlsx/package.h"

namespace cleavora::engine::detail::ods {

namespace {

// Zero bytes after each piece: orcus may look one byte past what it is given.
constexpr size_t kPad = 16;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool AllSpace(const char* p, const char* end) {
  for (; p < end; ++p)
    if (!IsXmlSpace(*p)) return false;
  return true;
}

bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// `p` at '&': past the reference when expat reads it as orcus does (the
// predefined five, a character reference to an XML character).
const char* Reference(const char* p, const char* end) {
  const char* semi = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(std::min<ptrdiff_t>(end - p, 12))));
  if (!semi) throw NeedsExpat{};
  const std::string_view name(p + 1, static_cast<size_t>(semi - p - 1));
  if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") return semi + 1;
  if (name.size() < 2 || name[0] != '#') throw NeedsExpat{};
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) throw NeedsExpat{};
  uint32_t v = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else throw NeedsExpat{};
    v = v * (hex ? 16 : 10) + d;  // at most 9 digits: no overflow
  }
  if (!IsXmlChar(v)) throw NeedsExpat{};
  return semi + 1;
}

// `p` at a byte >= 0x80: past one well-formed UTF-8 sequence of an XML character.
const char* Utf8(const char* p, const char* end) {
  const auto b = [&](ptrdiff_t i) { return p + i < end ? static_cast<unsigned char>(p[i]) : 0u; };
  const unsigned c = b(0);
  const auto cont = [&](ptrdiff_t i) { return (b(i) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return p + 2;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned c1 = b(1);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || !cont(1) || !cont(2)) throw NeedsExpat{};
    if (c == 0xEF && c1 == 0xBF && b(2) >= 0xBE) throw NeedsExpat{};  // U+FFFE, U+FFFF
    return p + 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned c1 = b(1);
    if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F) || !cont(1) || !cont(2) || !cont(3)) throw NeedsExpat{};
    return p + 4;
  }
  throw NeedsExpat{};
}

// Bytes expat reads otherwise than orcus, or refuses: controls but tab and
// line feed (a carriage return expat turns into a line feed), invalid UTF-8,
// other references.
void Vet(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  while (p < end) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const uint64_t low = (w - kOnes * 0x20) & ~w & kHigh;  // some byte below 0x20
      const uint64_t x = w ^ (kOnes * '&');
      const uint64_t amp = (x - kOnes) & ~x & kHigh;  // some '&'
      if (!((w & kHigh) | low | amp)) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      p = Utf8(p, end);
    } else if (c == '&') {
      p = Reference(p, end);
    } else {
      if (c < 0x20 && c != '\t' && c != '\n') throw NeedsExpat{};
      ++p;
    }
  }
}

// The events of one piece, recorded on the parsing thread and replayed to
// the handlers on the reading one. Names, values and text point into the
// piece itself where they stand there as written (names and values
// NUL-ended in place once the piece is parsed), else into `arena`.
struct Tape {
  enum Kind : uint8_t { kStart, kEnd, kChars };
  static constexpr size_t kArena = size_t{1} << (sizeof(size_t) * 8 - 1);  // an offset in arena
  struct Event {
    Kind kind;
    size_t at;  // name or text: an offset in piece, or kArena | an offset in arena
    size_t n;   // attributes (their offsets follow in offs), or text length
  };
  std::string piece;  // the bytes parsed (with the stand-ins and padding)
  std::string arena;
  std::vector<Event> events;
  std::vector<size_t> offs;
  std::vector<size_t> nuls;  // where in piece a name or value ends
  bool refused = false;  // NeedsExpat: the events are not to be played
  bool last = false;     // the part was read to its end
  void Clear() {
    arena.clear();
    events.clear();
    offs.clear();
    nuls.clear();
    refused = last = false;
  }
  const char* At(size_t at) const { return at & kArena ? arena.data() + (at & ~kArena) : piece.data() + at; }
};

// The piece's tags are whole and hold no '<' in a value (expat refuses one),
// their attributes stand apart, and there is no comment, CDATA section or
// DTD ("<!"): orcus then never reaches the piece's end inside a tag (it
// would read past it), nor reads attributes expat refuses.
// `end` must be followed by a NUL (the padding), and Vet must have passed
// the bytes before it (no NUL among them).
void CheckTags(const char* p, const char* end) {
  while (p < end) {
    const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!lt) return;
    if (lt + 1 >= end || lt[1] == '!') throw NeedsExpat{};
    const char* q = lt + 1;
    for (;;) {
      q += std::strcspn(q, "<>\"'");  // Vet let no NUL through; the padding stops it at the end
      if (q >= end || *q == '<') throw NeedsExpat{};
      if (*q == '>') break;
      const char* close = static_cast<const char*>(std::memchr(q + 1, *q, static_cast<size_t>(end - q - 1)));
      if (!close || std::memchr(q + 1, '<', static_cast<size_t>(close - q - 1))) throw NeedsExpat{};
      q = close + 1;
      // Attributes apart: expat wants a space before the next one.
      if (q < end && !IsXmlSpace(*q) && *q != '>' && *q != '/' && *q != '?') throw NeedsExpat{};
    }
    p = q + 1;
  }
}

// Vet and CheckTags over `bytes`, which start at the part's start or at a
// '<' and end before a '<' or at the part's end: what they refuse in such
// stretches is what they would refuse in the pieces orcus parses.
// `p`[n] must be a NUL.
bool Vetted(const char* p, size_t n) {
  try {
    Vet(p, p + n);
    CheckTags(p, p + n);
    return true;
  } catch (const NeedsExpat&) {
    return false;
  }
}

// orcus's events as expat's: names as written, attributes as a null-ended
// array of name, value.
struct Adapter {
  Tape* tape = nullptr;
  const char* base = nullptr;  // the piece being parsed
  size_t size = 0;             // its bytes before the padding

  size_t swallow = 0;  // opening tags of the piece that stand for elements already open
  size_t depth = 0;     // elements open
  std::vector<std::string> open;  // their names; capacity kept across elements
  bool started = false, closed = false, declared = false, in_declaration = false;
  std::ptrdiff_t root_begin = -1, root_end = -1;  // in the piece being parsed

  std::vector<size_t> at;  // tape offsets of the attributes read: name, value, ...
  std::vector<std::pair<std::string_view, std::string_view>> names;  // theirs in the piece: prefix, local

  // The offset of `s` in the piece, or npos when it lies elsewhere.
  size_t InPiece(std::string_view s) const {
    const uintptr_t p = reinterpret_cast<uintptr_t>(s.data()), b = reinterpret_cast<uintptr_t>(base);
    return p >= b && p - b + s.size() < size ? p - b : std::string::npos;
  }
  // A name ("ns:local" or "local") as a tape offset: in the piece, to be
  // NUL-ended there, when it stands there as written.
  size_t NameAt(std::string_view ns, std::string_view name) {
    const size_t local = InPiece(name);
    if (local != std::string::npos) {
      if (ns.empty()) {
        tape->nuls.push_back(local + name.size());
        return local;
      }
      const size_t prefix = InPiece(ns);
      if (prefix != std::string::npos && prefix + ns.size() + 1 == local && base[prefix + ns.size()] == ':') {
        tape->nuls.push_back(local + name.size());
        return prefix;
      }
    }
    std::string& arena = tape->arena;
    const size_t from = arena.size();
    arena.append(ns);
    if (!ns.empty()) arena += ':';
    arena.append(name);
    arena += '\0';
    return Tape::kArena | from;
  }

  void doctype(const orcus::sax::doctype_declaration&) { throw NeedsExpat{}; }
  void start_declaration(std::string_view name) {
    if (started || declared || name != "xml") throw NeedsExpat{};
    in_declaration = true;
  }
  void end_declaration(std::string_view) {
    in_declaration = false;
    declared = true;
  }

  void attribute(const orcus::sax::parser_attribute& a) {
    if (in_declaration) {
      if (a.name == "encoding") {
        std::string e(a.value);
        for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (e != "utf-8") throw NeedsExpat{};
      }
      return;
    }
    if (swallow) throw NeedsExpat{};  // the stand-ins have none
    names.emplace_back(a.ns, a.name);
    at.push_back(NameAt(a.ns, a.name));
    // expat turns tabs and line feeds of a value into spaces, but not those
    // that references give: decoded values with them are left to expat.
    bool spaces = false;
    for (char c : a.value) {
      if (c == '\t' || c == '\n' || c == '\r') {
        if (a.transient) throw NeedsExpat{};
        spaces = true;
      } else if (c == '<' && !a.transient) {
        throw NeedsExpat{};
      }
    }
    const size_t value = a.transient || spaces ? std::string::npos : InPiece(a.value);
    if (value != std::string::npos) {
      at.push_back(value);
      tape->nuls.push_back(value + a.value.size());
      return;
    }
    std::string& arena = tape->arena;
    at.push_back(Tape::kArena | arena.size());
    const size_t from = arena.size();
    arena.append(a.value);
    for (size_t i = from; i < arena.size(); ++i)
      if (arena[i] == '\t' || arena[i] == '\n' || arena[i] == '\r') arena[i] = ' ';
    arena += '\0';
  }

  void start_element(const orcus::sax::parser_element& e) {
    if (swallow) {
      --swallow;
      return;
    }
    if (closed) throw NeedsExpat{};
    if (!started) {
      started = true;
      root_begin = e.begin_pos;
    }
    if (names.size() > 8) {  // the same attribute twice
      std::sort(names.begin(), names.end());
      if (std::adjacent_find(names.begin(), names.end()) != names.end()) throw NeedsExpat{};
    } else {
      for (size_t i = 1; i < names.size(); ++i)
        for (size_t j = 0; j < i; ++j)
          if (names[i].second.size() == names[j].second.size() && names[i] == names[j]) throw NeedsExpat{};
    }
    names.clear();
    if (open.size() <= depth) open.resize(depth + 1);
    std::string& name = open[depth];
    name.assign(e.ns);
    if (!e.ns.empty()) name += ':';
    name.append(e.name);
    ++depth;
    tape->events.push_back({Tape::kStart, NameAt(e.ns, e.name), at.size() / 2});
    tape->offs.insert(tape->offs.end(), at.begin(), at.end());
    at.clear();
  }

  void end_element(const orcus::sax::parser_element& e) {
    if (depth == 0) throw NeedsExpat{};
    const std::string& name = open[depth - 1];
    const size_t ns = e.ns.size();
    if (name.size() != (ns ? ns + 1 : 0) + e.name.size() || name.compare(0, ns, e.ns) != 0 ||
        (ns && name[ns] != ':') || name.compare(ns ? ns + 1 : 0, e.name.size(), e.name) != 0)
      throw NeedsExpat{};
    --depth;
    tape->events.push_back({Tape::kEnd, NameAt(e.ns, e.name), 0});
    if (depth == 0) {
      closed = true;
      root_end = e.end_pos;
    }
  }

  void characters(std::string_view s, bool transient) {
    const size_t in = transient ? std::string::npos : InPiece(s);
    if (in != std::string::npos) {
      tape->events.push_back({Tape::kChars, in, s.size()});
      return;
    }
    tape->events.push_back({Tape::kChars, Tape::kArena | tape->arena.size(), s.size()});
    tape->arena.append(s);
  }
};

// Plays a tape to the handlers.
void Replay(const Tape& tape, const SaxHandlers& h, std::vector<const char*>& atts) {
  const size_t* off = tape.offs.data();
  for (const Tape::Event& e : tape.events) {
    switch (e.kind) {
      case Tape::kStart:
        atts.clear();
        for (size_t i = 0; i < 2 * e.n; ++i) atts.push_back(tape.At(*off++));
        atts.push_back(nullptr);
        h.start(h.user, tape.At(e.at), atts.data());
        break;
      case Tape::kEnd:
        h.end(h.user, tape.At(e.at));
        break;
      case Tape::kChars:
        for (size_t from = 0; from < e.n;) {
          const size_t n = std::min<size_t>(e.n - from, INT_MAX / 2);
          h.chars(h.user, tape.At(e.at) + from, static_cast<int>(n));
          from += n;
        }
        break;
    }
  }
}

// The part as it inflates on the other thread, a few buffers ahead; Next
// waits for more. It holds the bounds of the package reader: a part must be
// what its entry states, within the inflate ratio and the package total
// (else NeedsExpat, and expat's read says why).
class Inflating {
 public:
  // The part is inflated `size` bytes at a time.
  Inflating(ZipIn& zip, uint64_t index, size_t size) : size_(std::max<size_t>(1, size)) {
    const uint64_t stated = zip.StatedSize(index);
    const uint64_t bound = std::max<uint64_t>(kInflateFloor, zip.CompressedSize(index) * kMaxInflateRatio);
    if (stated == 0 || stated > bound || zip.Counted() + stated > kMaxPackageBytes) throw NeedsExpat{};
    int err = 0;
    za_ = zip_open(zip.path().c_str(), ZIP_RDONLY, &err);
    if (!za_ || zip_get_num_entries(za_, 0) <= static_cast<zip_int64_t>(index) ||
        zip.NameOf(index) != zip_get_name(za_, index, 0))
      throw NeedsExpat{};
    zf_ = zip_fopen_index(za_, index, 0);
    if (!zf_) throw NeedsExpat{};
    for (int i = 0; i < kBuffers; ++i) free_.push_back(std::make_unique<Buffer>());
    if (!worker_.Start([this, stated] { Inflate(stated); })) throw NeedsExpat{};
  }
  ~Inflating() {
    {
      std::lock_guard lock(m_);
      cancelled_ = true;
      cv_.notify_all();
    }
    worker_.Join();
    if (zf_) zip_fclose(zf_);
    if (za_) zip_discard(za_);
  }
  Inflating(const Inflating&) = delete;
  Inflating& operator=(const Inflating&) = delete;

  // Appends the next bytes to `out`; false once the part has ended and all
  // of it was given.
  bool Next(std::string& out) {
    std::unique_ptr<Buffer> b;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return finished_ || !ready_.empty(); });
      if (ready_.empty()) {
        if (failed_) throw NeedsExpat{};
        return false;
      }
      b = std::move(ready_.front());
      ready_.pop_front();
    }
    out.append(b->bytes.get(), b->size);
    std::lock_guard lock(m_);
    free_.push_back(std::move(b));
    cv_.notify_all();
    return true;
  }

 private:
  static constexpr int kBuffers = 4;
  // Bytes that are not cleared when the buffer grows, with room for a NUL after them.
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    size_t size = 0, room = 0;
    void Reserve(size_t n) {
      if (n < room) return;
      std::unique_ptr<char[]> more(new char[n + 1]);
      if (size) std::memcpy(more.get(), bytes.get(), size);
      bytes = std::move(more);
      room = n + 1;
    }
  };
  const size_t size_;
  void Inflate(uint64_t stated) {
    uint64_t got = 0;
    bool failed = false;
    std::string tail;
    for (;;) {
      std::unique_ptr<Buffer> b;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return cancelled_ || !free_.empty(); });
        if (cancelled_) break;
        b = std::move(free_.front());
        free_.pop_front();
      }
      // What followed the last buffer's last '<' comes first, then what
      // inflates: a buffer goes out vetted and ending before a '<', but the
      // last, so the parsing thread need not look at its bytes again.
      b->size = 0;
      b->Reserve(tail.size() + size_);
      std::memcpy(b->bytes.get(), tail.data(), tail.size());
      b->size = tail.size();
      const zip_int64_t n = zip_fread(zf_, b->bytes.get() + b->size, size_);
      if (n < 0 || got + static_cast<uint64_t>(n) > stated || (n == 0 && got != stated)) {
        failed = true;
        break;
      }
      got += static_cast<uint64_t>(n);
      b->size += static_cast<size_t>(n);
      const bool end = n == 0;
      size_t cut = b->size;
      if (!end) {
        const void* lt = b->size > 1 ? memrchr(b->bytes.get() + 1, '<', b->size - 1) : nullptr;
        if (!lt) {  // no whole tag yet: read on
          tail.assign(b->bytes.get(), b->size);
          std::lock_guard lock(m_);
          free_.push_back(std::move(b));
          continue;
        }
        cut = static_cast<size_t>(static_cast<const char*>(lt) - b->bytes.get());
      }
      tail.assign(b->bytes.get() + cut, b->size - cut);
      b->size = cut;
      b->bytes[cut] = '\0';
      if (!Vetted(b->bytes.get(), cut)) {
        failed = true;
        break;
      }
      if (b->size) {
        std::lock_guard lock(m_);
        ready_.push_back(std::move(b));
        cv_.notify_all();
      }
      if (end) break;
    }
    std::lock_guard lock(m_);
    failed_ = failed;
    finished_ = true;
    cv_.notify_all();
  }

  zip_t* za_ = nullptr;
  zip_file_t* zf_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Buffer>> free_, ready_;  // under m_
  bool finished_ = false, failed_ = false, cancelled_ = false;
  Beside worker_;  // last: it ends before what it works on
};

// The pieces of the part, each parsed onto a tape.
class Pieces {
 public:
  // A piece is parsed once `piece` bytes wait (or the part has ended).
  Pieces(ZipIn& zip, uint64_t index, size_t piece) : part_(zip, index, piece), piece_(piece) {}

  // Parses the next piece onto `tape`; sets tape.last once the part was
  // read whole. Throws NeedsExpat.
  void Next(Tape& tape) {
    adapter_.tape = &tape;
    while (more_) {
      const size_t head = buf_.size();  // stand-ins and the last piece's rest
      more_ = part_.Next(buf_);
      while (more_ && buf_.size() - head < piece_) more_ = part_.Next(buf_);
      if (first_ && (buf_.empty() || buf_[0] != '<')) {
        // The document itself: no byte-order mark or space before its
        // start, and the declaration, if any, first.
        throw NeedsExpat{};
      }
      if (adapter_.closed) {
        // After the root only spaces (expat would read comments there too).
        if (!AllSpace(buf_.data() + head, buf_.data() + buf_.size())) throw NeedsExpat{};
        buf_.resize(head);
        continue;
      }
      // Cut before the last '<': what lies before it is whole tags and text.
      const size_t stand_ins = adapter_.depth * 3;
      size_t cut = buf_.size();
      if (more_) {
        const void* lt = buf_.size() > stand_ins + 1
                             ? memrchr(buf_.data() + stand_ins + 1, '<', buf_.size() - stand_ins - 1)
                             : nullptr;
        if (!lt) continue;  // no whole tag yet: wait for more
        cut = static_cast<size_t>(static_cast<const char*>(lt) - buf_.data());
      }
      Parse(cut);
      return;
    }
    if (!adapter_.started || !adapter_.closed) throw NeedsExpat{};
    if (!AllSpace(buf_.data(), buf_.data() + buf_.size())) throw NeedsExpat{};
    tape.last = true;
  }

 private:
  void Parse(size_t cut) {
    rest_.assign(buf_, cut);
    buf_.resize(cut);
    // The inflating thread has vetted the bytes and checked their tags.
    size_t declaration_end = 0;
    if (first_ && buf_.compare(0, 5, "<?xml") == 0) {
      const size_t e = buf_.find("?>");
      if (e == std::string::npos) throw NeedsExpat{};
      declaration_end = e + 2;
    }
    buf_.append(kPad, '\0');
    adapter_.swallow = adapter_.depth;
    adapter_.root_begin = adapter_.root_end = -1;
    adapter_.base = buf_.data();
    adapter_.size = cut;
    try {
      orcus::sax_parser<Adapter> parser(buf_.data(), cut, adapter_);
      parser.parse();
    } catch (const orcus::parse_error&) {
      throw NeedsExpat{};
    } catch (const orcus::general_error&) {
      throw NeedsExpat{};
    }
    if (adapter_.swallow) throw NeedsExpat{};
    if (first_ && adapter_.root_begin < 0) throw NeedsExpat{};  // no root in the first piece
    if (first_ && !AllSpace(buf_.data() + declaration_end, buf_.data() + adapter_.root_begin)) throw NeedsExpat{};
    if (adapter_.root_end >= 0 && !AllSpace(buf_.data() + adapter_.root_end, buf_.data() + cut)) throw NeedsExpat{};
    first_ = false;
    // The tape keeps the piece, its names and values NUL-ended; its last
    // piece's bytes take the next.
    Tape& tape = *adapter_.tape;
    for (size_t at : tape.nuls) buf_[at] = '\0';
    tape.piece.swap(buf_);
    // The next piece: stand-ins for the elements still open, then the rest.
    buf_.clear();
    for (size_t i = 0; i < adapter_.depth; ++i) buf_ += "<a>";
    buf_ += rest_;
  }

  Inflating part_;
  const size_t piece_;
  Adapter adapter_;
  std::string buf_;   // stand-ins for the open elements, then the bytes to parse
  std::string rest_;  // bytes after the cut, for the next piece
  bool first_ = true, more_ = true;
};

}  // namespace

void ParseWithOrcus(ZipIn& zip, uint64_t index, const SaxHandlers& handlers, size_t piece) {
  // Tapes go from the parsing thread to this one and back, a few at a time.
  struct Queue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::unique_ptr<Tape>> free, ready;
    bool cancelled = false;
  } q;
  for (int i = 0; i < 3; ++i) q.free.push_back(std::make_unique<Tape>());
  std::unique_ptr<Pieces> pieces;
  try {
    pieces = std::make_unique<Pieces>(zip, index, piece);
  } catch (const std::bad_alloc&) {
    throw NeedsExpat{};
  }
  auto produce = [&] {
    for (;;) {
      std::unique_ptr<Tape> tape;
      {
        std::unique_lock lock(q.m);
        q.cv.wait(lock, [&] { return q.cancelled || !q.free.empty(); });
        if (q.cancelled) return;
        tape = std::move(q.free.front());
        q.free.pop_front();
      }
      tape->Clear();
      try {
        pieces->Next(*tape);
      } catch (...) {  // NeedsExpat, or no memory: expat's read decides
        tape->refused = true;
      }
      const bool stop = tape->refused || tape->last;
      std::lock_guard lock(q.m);
      q.ready.push_back(std::move(tape));
      q.cv.notify_all();
      if (stop) return;
    }
  };
  Beside parser;
  if (!parser.Start(produce)) throw NeedsExpat{};
  struct Stop {
    Queue& q;
    Beside& parser;
    ~Stop() {
      {
        std::lock_guard lock(q.m);
        q.cancelled = true;
        q.cv.notify_all();
      }
      parser.Join();
    }
  } stop{q, parser};
  std::vector<const char*> atts;
  for (;;) {
    std::unique_ptr<Tape> tape;
    {
      std::unique_lock lock(q.m);
      q.cv.wait(lock, [&] { return !q.ready.empty(); });
      tape = std::move(q.ready.front());
      q.ready.pop_front();
    }
    // A refused piece's events are left out: expat reads the part again from
    // its start, and they may point into bytes the tape does not hold.
    if (tape->refused) throw NeedsExpat{};
    Replay(*tape, handlers, atts);
    if (tape->last) return;
    std::lock_guard lock(q.m);
    q.free.push_back(std::move(tape));
    q.cv.notify_all();
  }
}

}  // namespace cleavora::engine::detail::ods
