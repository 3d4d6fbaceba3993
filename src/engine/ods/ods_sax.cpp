// Big parts through orcus's SAX parser, in pieces, with expat's reading kept.
#include "engine/ods/ods_sax.h"

#include <orcus/exception.hpp>
#include <orcus/sax_parser.hpp>

#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/beside.h"
#include "engine/xlsx/package.h"

namespace cleavora::engine::detail::ods {

namespace {

// A piece is parsed once this many bytes wait (or the part has ended).
constexpr size_t kPiece = 1 << 20;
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

// orcus's events as expat's: names as written, attributes as a null-ended
// array of name, value.
struct Adapter {
  explicit Adapter(const SaxHandlers& h) : handlers(h) {}
  const SaxHandlers& handlers;

  size_t swallow = 0;  // opening tags of the piece that stand for elements already open
  size_t depth = 0;     // elements open
  std::vector<std::string> open;  // their names; capacity kept across elements
  bool started = false, closed = false, declared = false, in_declaration = false;
  std::ptrdiff_t root_begin = -1, root_end = -1;  // in the piece being parsed

  std::string arena;  // the attributes of the element being opened: name\0value\0...
  std::vector<size_t> at;
  std::vector<const char*> atts;
  std::vector<std::string_view> names;

  static void Name(std::string& out, std::string_view ns, std::string_view name) {
    out.assign(ns);
    if (!ns.empty()) out += ':';
    out.append(name);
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
    at.push_back(arena.size());
    arena.append(a.ns);
    if (!a.ns.empty()) arena += ':';
    arena.append(a.name);
    arena += '\0';
    const size_t from = arena.size();
    arena.append(a.value);
    // expat turns tabs and line feeds of a value into spaces, but not those
    // that references give: decoded values with them are left to expat.
    for (size_t i = from; i < arena.size(); ++i) {
      char& c = arena[i];
      if (c == '\t' || c == '\n' || c == '\r') {
        if (a.transient) throw NeedsExpat{};
        c = ' ';
      } else if (c == '<' && !a.transient) {
        throw NeedsExpat{};
      }
    }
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
    atts.clear();
    for (size_t i : at) {
      atts.push_back(arena.data() + i);
      atts.push_back(arena.data() + i + std::strlen(arena.data() + i) + 1);
    }
    atts.push_back(nullptr);
    if (at.size() > 1) {  // the same attribute twice
      names.clear();
      for (size_t i = 0; i + 1 < atts.size(); i += 2) names.emplace_back(atts[i]);
      std::sort(names.begin(), names.end());
      if (std::adjacent_find(names.begin(), names.end()) != names.end()) throw NeedsExpat{};
    }
    if (open.size() <= depth) open.resize(depth + 1);
    Name(open[depth], e.ns, e.name);
    ++depth;
    handlers.start(handlers.user, open[depth - 1].c_str(), atts.data());
    arena.clear();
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
    handlers.end(handlers.user, name.c_str());
    if (depth == 0) {
      closed = true;
      root_end = e.end_pos;
    }
  }

  void characters(std::string_view s, bool) {
    while (!s.empty()) {
      const size_t n = std::min<size_t>(s.size(), INT_MAX / 2);
      handlers.chars(handlers.user, s.data(), static_cast<int>(n));
      s.remove_prefix(n);
    }
  }
};

// The part as it inflates on the other thread, a few buffers ahead; Next
// waits for more. It holds the bounds of the package reader: a part must be
// what its entry states, within the inflate ratio and the package total
// (else NeedsExpat, and expat's read says why).
class Inflating {
 public:
  Inflating(ZipIn& zip, uint64_t index) {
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
    for (int i = 0; i < kBuffers; ++i) free_.push_back(std::make_unique<std::string>());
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
    std::unique_ptr<std::string> b;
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
    out += *b;
    std::lock_guard lock(m_);
    free_.push_back(std::move(b));
    cv_.notify_all();
    return true;
  }

 private:
  static constexpr int kBuffers = 4;
  static constexpr size_t kSize = 1 << 20;
  void Inflate(uint64_t stated) {
    uint64_t got = 0;
    bool failed = false;
    for (;;) {
      std::unique_ptr<std::string> b;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return cancelled_ || !free_.empty(); });
        if (cancelled_) break;
        b = std::move(free_.front());
        free_.pop_front();
      }
      b->resize(kSize);
      const zip_int64_t n = zip_fread(zf_, b->data(), kSize);
      if (n < 0 || got + static_cast<uint64_t>(n) > stated) {
        failed = true;
        break;
      }
      if (n == 0) {
        failed = got != stated;
        break;
      }
      got += static_cast<uint64_t>(n);
      b->resize(static_cast<size_t>(n));
      std::lock_guard lock(m_);
      ready_.push_back(std::move(b));
      cv_.notify_all();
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
  std::deque<std::unique_ptr<std::string>> free_, ready_;  // under m_
  bool finished_ = false, failed_ = false, cancelled_ = false;
  Beside worker_;  // last: it ends before what it works on
};

}  // namespace

void ParseWithOrcus(ZipIn& zip, uint64_t index, const SaxHandlers& handlers) {
  Inflating part(zip, index);
  Adapter adapter(handlers);
  std::string buf;   // stand-ins for the open elements, then the bytes to parse
  std::string rest;  // bytes after the cut, for the next piece
  bool first = true, more = true;
  while (more) {
    const size_t head = buf.size();  // stand-ins and the last piece's rest
    more = part.Next(buf);
    while (more && buf.size() - head < kPiece) more = part.Next(buf);
    if (first) {
      // The document itself: no byte-order mark or space before its start,
      // and the declaration, if any, first.
      if (buf.empty() || buf[0] != '<') throw NeedsExpat{};
    }
    if (adapter.closed) {
      // After the root only spaces (expat would read comments there too).
      if (!AllSpace(buf.data() + head, buf.data() + buf.size())) throw NeedsExpat{};
      buf.resize(head);
      continue;
    }
    // Cut before the last '<': what lies before it is whole tags and text.
    const size_t stand_ins = adapter.depth * 3;
    size_t cut = buf.size();
    if (more) {
      const void* lt = buf.size() > stand_ins + 1
                           ? memrchr(buf.data() + stand_ins + 1, '<', buf.size() - stand_ins - 1)
                           : nullptr;
      if (!lt) continue;  // no whole tag yet: wait for more
      cut = static_cast<size_t>(static_cast<const char*>(lt) - buf.data());
    }
    rest.assign(buf, cut);
    buf.resize(cut);
    Vet(buf.data() + stand_ins, buf.data() + buf.size());
    // Comments, CDATA sections and a DTD: orcus passes over some of what
    // expat refuses in them.
    if (memmem(buf.data() + stand_ins, buf.size() - stand_ins, "<!", 2)) throw NeedsExpat{};
    size_t declaration_end = 0;
    if (first && buf.compare(0, 5, "<?xml") == 0) {
      const size_t e = buf.find("?>");
      if (e == std::string::npos) throw NeedsExpat{};
      declaration_end = e + 2;
    }
    buf.append(kPad, '\0');
    adapter.swallow = adapter.depth;
    adapter.root_begin = adapter.root_end = -1;
    try {
      orcus::sax_parser<Adapter> parser(buf.data(), cut, adapter);
      parser.parse();
    } catch (const orcus::parse_error&) {
      throw NeedsExpat{};
    } catch (const orcus::general_error&) {
      throw NeedsExpat{};
    }
    if (adapter.swallow) throw NeedsExpat{};
    if (first && adapter.root_begin >= 0 &&
        !AllSpace(buf.data() + declaration_end, buf.data() + adapter.root_begin))
      throw NeedsExpat{};
    if (first && adapter.root_begin < 0) throw NeedsExpat{};  // no root in the first piece
    if (adapter.root_end >= 0 && !AllSpace(buf.data() + adapter.root_end, buf.data() + cut)) throw NeedsExpat{};
    first = false;
    // The next piece: stand-ins for the elements still open, then the rest.
    buf.clear();
    for (size_t i = 0; i < adapter.depth; ++i) buf += "<a>";
    buf += rest;
  }
  if (!adapter.started || !adapter.closed) throw NeedsExpat{};
  if (!AllSpace(buf.data(), buf.data() + buf.size())) throw NeedsExpat{};
}

}  // namespace cleavora::engine::detail::ods
