#include "engine/xlsx/sheet_rows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <orcus/exception.hpp>
#include <orcus/sax_parser.hpp>

#include "engine/xlsx/package.h"
#include "engine/xlsx/sheet_reader.h"

namespace cleavora::engine::detail {

namespace {

std::atomic<bool> g_fast{true};
std::atomic<uint64_t> g_rows{0}, g_again{0};

// Every chunk handed to orcus starts with this: orcus stops at the end of
// its first element, so the rows are read inside one that never ends.
constexpr std::string_view kWrap = "<x>";
// Chunks of at least this many bytes; a part whose rows give no cut within
// kMaxPending bytes, or whose head up to <sheetData> passes kMaxHead, is
// read by expat alone.
constexpr size_t kBatch = 1 << 20;
constexpr size_t kMaxPending = 64u << 20;
constexpr size_t kMaxHead = 16u << 20;

// The length of the UTF-8 sequence at `p` when it is a character XML
// allows (no surrogates, U+FFFE or U+FFFF), else 0.
size_t Utf8Length(const unsigned char* p, size_t n) {
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  const unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] > 0x9F) return 0;
    if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

bool XmlChar(uint32_t v) {
  return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
         (v >= 0x10000 && v <= 0x10FFFF);
}

// The length of the reference at `p` ("&amp;", "&#10;", ...) when expat
// takes it without a DTD, else 0.
size_t ReferenceLength(const unsigned char* p, size_t n) {
  std::string_view s(reinterpret_cast<const char*>(p), std::min<size_t>(n, 12));
  for (std::string_view named : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
    if (s.substr(0, named.size()) == named) return named.size();
  if (s.size() < 4 || s[1] != '#') return 0;
  const bool hex = s[2] == 'x';
  size_t i = hex ? 3 : 2;
  uint32_t v = 0;
  size_t digits = 0;
  for (; i < s.size() && s[i] != ';'; ++i, ++digits) {
    char ch = s[i];
    uint32_t d;
    if (ch >= '0' && ch <= '9') d = static_cast<uint32_t>(ch - '0');
    else if (hex && ch >= 'a' && ch <= 'f') d = static_cast<uint32_t>(ch - 'a' + 10);
    else if (hex && ch >= 'A' && ch <= 'F') d = static_cast<uint32_t>(ch - 'A' + 10);
    else return 0;
    v = v * (hex ? 16 : 10) + d;
    if (v > 0x10FFFF) return 0;
  }
  if (i >= s.size() || digits == 0 || !XmlChar(v)) return 0;
  return i + 1;
}

// True when the part starts as a UTF-8 document: a declaration naming
// UTF-8 or none (expat then reads UTF-8 too), after an optional mark.
bool DeclaresUtf8(std::string_view s) {
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  if (s.substr(0, 5) != "<?xml") return !s.empty() && s[0] == '<';
  size_t end = s.find("?>");
  if (end == std::string_view::npos || end > 512) return false;
  std::string_view decl = s.substr(0, end);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return true;
  at += 8;
  while (at < decl.size() && (decl[at] == ' ' || decl[at] == '=' || decl[at] == '\t' || decl[at] == '\n')) ++at;
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return false;
  size_t close = decl.find(decl[at], at + 1);
  if (close == std::string_view::npos) return false;
  std::string v(decl.substr(at + 1, close - at - 1));
  for (char& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return v == "utf-8";
}

// Short names compared without a call.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Names past ASCII are left to expat, whose rules for them orcus does not
// follow in every case.
inline bool AsciiName(std::string_view name) {
  for (char ch : name)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

// Orcus's events handed to the SheetReader handlers as expat hands them:
// names and attributes as NUL-ended strings, attribute values normalized.
// Names and plain values are ended in place: when orcus hands over an
// element or attribute it has read past the byte that follows each of
// them (a quote, '=', '>', '/' or a space), and reads no byte twice.
class RowsHandler {
 public:
  RowsHandler(SheetReader& sr, uint64_t& at, uint64_t base) : sr_(sr), at_(at), base_(base) {}

  void doctype(const orcus::sax::doctype_declaration&) { throw OnePassNeeded{}; }
  void start_declaration(std::string_view) { throw OnePassNeeded{}; }
  void end_declaration(std::string_view) {}

  void attribute(const orcus::sax::parser_attribute& a) {
    std::string_view name = Qualified(a.ns, a.name);
    // Orcus takes attributes with no space between them; expat does not.
    // (The byte before a name is the chunk's: after the element name, or
    // the end of the value before, which is ended in place.)
    const char before = name.data()[-1];
    if (before != ' ' && before != '\t' && before != '\n') throw OnePassNeeded{};
    if (!AsciiName(name)) throw OnePassNeeded{};
    for (const AttrAt& seen : attrs_)
      if (SameName(seen.name, name)) throw OnePassNeeded{};  // duplicated
    EndInPlace(name);
    AttrAt at{name, "", std::string::npos};
    if (a.value.empty()) {
      // nothing to end
    } else if (a.transient) {
      // Decoded into orcus's buffer: copied, and line breaks or tabs in it
      // came from references, which expat keeps (and orcus cannot tell).
      at.arena_off = arena_.size();
      for (char ch : a.value) {
        if (ch == '<' || ch == '\t' || ch == '\n' || ch == '\r') throw OnePassNeeded{};
        arena_.push_back(ch);
      }
      arena_.push_back('\0');
    } else {
      char* v = const_cast<char*>(a.value.data());
      for (size_t i = 0; i < a.value.size(); ++i) {
        if (v[i] == '<') throw OnePassNeeded{};
        if (v[i] == '\t' || v[i] == '\n') v[i] = ' ';  // as expat normalizes written ones
      }
      v[a.value.size()] = '\0';
      at.value = v;
    }
    attrs_.push_back(at);
  }

  void start_element(const orcus::sax::parser_element& e) {
    if (!wrapped_) {
      wrapped_ = true;
      return;
    }
    std::string_view name = Qualified(e.ns, e.name);
    if (!AsciiName(name)) throw OnePassNeeded{};
    EndInPlace(name);
    ptrs_.clear();
    for (const AttrAt& a : attrs_) {
      ptrs_.push_back(a.name.data());
      ptrs_.push_back(a.arena_off == std::string::npos ? a.value : arena_.data() + a.arena_off);
    }
    ptrs_.push_back(nullptr);
    stack_.push_back(name);
    at_ = base_ + static_cast<uint64_t>(e.begin_pos) - kWrap.size();
    SheetReader::Start(&sr_, name.data(), ptrs_.data());
    arena_.clear();
    attrs_.clear();
    Check();
  }

  void end_element(const orcus::sax::parser_element& e) {
    std::string_view name = Qualified(e.ns, e.name);
    if (stack_.empty() || !SameName(stack_.back(), name)) throw OnePassNeeded{};  // mismatched, or the wrapper's
    stack_.pop_back();
    EndInPlace(name);
    at_ = base_ + static_cast<uint64_t>(e.begin_pos) - kWrap.size();
    SheetReader::End(&sr_, name.data());
    Check();
  }

  void characters(std::string_view v, bool) {
    if (!v.empty()) SheetReader::Chars(&sr_, v.data(), static_cast<int>(v.size()));
  }

  bool Balanced() const { return stack_.empty(); }

 private:
  // "p:name" as written: orcus's prefix and name views lie in the chunk.
  static std::string_view Qualified(std::string_view ns, std::string_view name) {
    if (ns.empty()) return name;
    return std::string_view(ns.data(), static_cast<size_t>(name.data() + name.size() - ns.data()));
  }
  static void EndInPlace(std::string_view s) { const_cast<char*>(s.data())[s.size()] = '\0'; }

  void Check() const {
    if (!sr_.stop_reason.empty()) throw Error(sr_.stop_reason);
    if (sr_.given_up) throw ReadGivenUp{};
  }

  SheetReader& sr_;
  uint64_t& at_;
  const uint64_t base_;  // where the chunk's first byte after the wrapper lies in the part
  bool wrapped_ = false;
  struct AttrAt {
    std::string_view name;
    const char* value;
    size_t arena_off;  // npos: `value`, ended in place
  };
  std::vector<AttrAt> attrs_;
  std::string arena_;  // decoded values
  std::vector<const char*> ptrs_;
  std::vector<std::string_view> stack_;
};

class FastRead {
 public:
  FastRead(ZipIn& zip, uint64_t index, SheetReader& sr, XML_Parser parser)
      : zip_(zip), index_(index), sr_(sr), head_parser_(parser), name_(zip.NameOf(index)) {}

  void Run() {
    try {
      zip_.Pull(index_, [this](const char* data, size_t n, bool last) {
        taking_ = true;
        switch (phase_) {
          case kHead: Head(data, n, last); break;
          case kRows: Rows(data, n, last); break;
          case kTail: Tail(data, n, last); break;
        }
        taking_ = false;
      });
    } catch (const Error&) {
      // The part failed to inflate while rows were still waiting for
      // orcus: expat would have read them first.
      if (!taking_ && phase_ == kRows) throw OnePassNeeded{};
      throw;
    }
    sr_.parser = head_parser_;
    sr_.rows = {};
  }

 private:
  // Expat reads up to the <sheetData> start tag (or, for a part not in
  // UTF-8 or with a long head, all of it).
  void Head(const char* data, size_t n, bool last) {
    if (first_) {
      first_ = false;
      recording_ = DeclaresUtf8(std::string_view(data, n));
      sr_.rows.suspend_at_sheet_data = recording_;
    }
    if (recording_) {
      head_.append(data, n);
      if (head_.size() > kMaxHead) {
        recording_ = false;
        sr_.rows.suspend_at_sheet_data = false;
        head_ = std::string();
      }
    }
    XML_Status st = XML_Parse(head_parser_, data, static_cast<int>(n), last);
    if (st == XML_STATUS_ERROR) zip_.ParseFailed(head_parser_, name_);
    if (st == XML_STATUS_SUSPENDED) Suspended();
  }

  void Suspended() {
    const uint64_t head_end = static_cast<uint64_t>(XML_GetCurrentByteIndex(head_parser_)) +
                              static_cast<uint64_t>(XML_GetCurrentByteCount(head_parser_));
    recording_ = false;
    if (!sr_.in_sheet_data || head_end > head_.size()) {
      // <sheetData/>: expat reads on.
      head_ = std::string();
      if (XML_ResumeParser(head_parser_) == XML_STATUS_ERROR) zip_.ParseFailed(head_parser_, name_);
      return;
    }
    pending_.assign(kWrap);
    pending_.append(head_, static_cast<size_t>(head_end));
    head_.resize(static_cast<size_t>(head_end));
    // The second expat parser: the bytes before the rows without handlers,
    // then the SheetReader's handlers for what follows the rows.
    tail_.emplace(&mute_);
    if (XML_Parse(tail_->p, head_.data(), static_cast<int>(head_.size()), XML_FALSE) != XML_STATUS_OK)
      throw OnePassNeeded{};
    head_ = std::string();
    XML_SetUserData(tail_->p, &sr_);
    SetSheetHandlers(tail_->p);
    head_end_ = head_end;
    rows_base_ = head_end;
    const std::string prefix = sr_.root_prefix.empty() ? "" : sr_.root_prefix + ":";
    row_close_ = "</" + prefix + "row>";
    data_close_ = "</" + prefix + "sheetData";
    search_from_ = kWrap.size();
    sr_.parser = nullptr;
    sr_.rows.at = &at_;
    phase_ = kRows;
    g_rows.fetch_add(1);
    Rows(nullptr, 0, false);
  }

  // The rows to orcus, in chunks cut after a </row>, up to </sheetData>.
  void Rows(const char* data, size_t n, bool last) {
    if (n) pending_.append(data, n);
    if (!last && pending_.size() - kWrap.size() < kBatch) return;
    size_t cut = pending_.rfind(row_close_);
    cut = cut == std::string::npos || cut < kWrap.size() ? kWrap.size() : cut + row_close_.size();
    // The end of the rows is looked for after the last </row> only: one
    // before it reaches orcus as a tag that closes nothing open.
    if (size_t end = RowsEnd(cut); end != std::string::npos) {
      ParseChunk(end);
      sr_.rows.at = nullptr;
      sr_.rows.skipped = rows_base_ + (end - kWrap.size()) - head_end_;
      sr_.parser = tail_->p;
      phase_ = kTail;
      std::string rest = pending_.substr(end);
      pending_ = std::string();
      return Tail(rest.data(), rest.size(), last);
    }
    if (last) throw OnePassNeeded{};  // no </sheetData>: expat tells what is wrong
    if (cut == kWrap.size()) {
      if (pending_.size() > kMaxPending) throw OnePassNeeded{};
      return;
    }
    ParseChunk(cut);
    const size_t used = cut - kWrap.size();
    pending_.erase(kWrap.size(), used);
    rows_base_ += used;
    search_from_ = std::max(kWrap.size(), search_from_ > used ? search_from_ - used : 0);
  }

  // Where the </sheetData> end tag starts in pending_, or npos. ("<" is
  // everywhere in the rows, so the search looks for the name first.)
  size_t RowsEnd(size_t from_at) {
    constexpr std::string_view kName = "sheetData";
    const size_t lead = data_close_.size() - kName.size();  // "</" and the prefix
    search_from_ = std::max(search_from_, from_at);
    for (;;) {
      const size_t from = search_from_ + lead;
      if (from >= pending_.size()) return std::string::npos;
      const void* hit = memmem(pending_.data() + from, pending_.size() - from, kName.data(), kName.size());
      if (!hit) {
        search_from_ = pending_.size() + 1 > data_close_.size() ? pending_.size() + 1 - data_close_.size() : 0;
        search_from_ = std::max(search_from_, kWrap.size());
        return std::string::npos;
      }
      const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - pending_.data()) - lead;
      const size_t after = at + data_close_.size();
      if (after >= pending_.size()) {
        search_from_ = at;  // the byte after it is not in yet
        return std::string::npos;
      }
      char c = pending_[after];
      if (pending_.compare(at, lead, data_close_, 0, lead) == 0 &&
          (c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r'))
        return at;
      search_from_ = at + 1;
    }
  }

  // Orcus reads pending_[kWrap, end): whole rows.
  void ParseChunk(size_t end) {
    std::string_view text(pending_.data() + kWrap.size(), end - kWrap.size());
    if (!RowsTextPlain(text, lines_)) throw OnePassNeeded{};
    RowsHandler h(sr_, at_, rows_base_);
    try {
      orcus::sax_parser<RowsHandler> parser(pending_.data(), end, h);
      parser.parse();
    } catch (const orcus::general_error&) {
      throw OnePassNeeded{};
    }
    if (!h.Balanced()) throw OnePassNeeded{};
  }

  void Tail(const char* data, size_t n, bool last) {
    if (XML_Parse(tail_->p, data, static_cast<int>(n), last) == XML_STATUS_ERROR)
      zip_.ParseFailed(tail_->p, name_, lines_);
  }

  ZipIn& zip_;
  const uint64_t index_;
  SheetReader& sr_;
  XML_Parser head_parser_;
  const std::string name_;
  enum Phase { kHead, kRows, kTail } phase_ = kHead;
  bool first_ = true, recording_ = false;
  bool taking_ = false;  // within a call of Pull's take
  std::string head_;     // the part up to where expat stands, while it may still stop at <sheetData>
  std::string pending_;  // kWrap, then rows not yet read
  uint64_t head_end_ = 0;   // where the rows start in the part
  uint64_t rows_base_ = 0;  // where pending_'s rows start in the part
  uint64_t at_ = 0;         // where orcus's event lies in the part
  uint64_t lines_ = 0;      // line breaks within the rows read
  size_t search_from_ = 0;
  std::string row_close_, data_close_;
  XmlBase mute_;
  std::optional<ParserHolder> tail_;
};

}  // namespace

void SetFastSheetRows(bool on) { g_fast = on; }

bool RowsTextPlain(std::string_view text, uint64_t& lines) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  size_t i = 0;
  while (i < n) {
#ifdef __SSE2__
    if (i + 16 <= n) {
      // Bytes past ASCII count as negative, so one signed compare finds them
      // and those below a space.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8(']')))),
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('!')), _mm_cmpeq_epi8(v, _mm_set1_epi8('?'))));
      const int mask = _mm_movemask_epi8(special);
      if (!mask) {
        i += 16;
        continue;
      }
      i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    } else
#endif
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // Bytes past ASCII, below a space, '&', ']', '!' and '?' take the slow way.
      uint64_t special = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | has_zero(w ^ (kOnes * '&')) |
                         has_zero(w ^ (kOnes * ']')) | has_zero(w ^ (kOnes * '!')) | has_zero(w ^ (kOnes * '?'));
      if (!special) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x20) {
      if (c == '\n') ++lines;
      else if (c != '\t') return false;  // control characters, and '\r' (expat turns it into '\n')
      ++i;
    } else if (c == '&') {
      size_t len = ReferenceLength(p + i, n - i);
      if (!len) return false;
      i += len;
    } else if (c == ']') {
      if (i + 2 < n && p[i + 1] == ']' && p[i + 2] == '>') return false;  // also ends a CDATA section
      ++i;
    } else if ((c == '!' || c == '?') && i > 0 && p[i - 1] == '<') {
      // Processing instructions, declarations, DOCTYPE and CDATA go to
      // expat; so does an empty comment at the very end (orcus asserts on
      // one), a comment anywhere else is orcus's.
      if (c == '?' || n - i < 4 || p[i + 1] != '-' || p[i + 2] != '-' || n - (i + 3) <= 3) return false;
      i += 3;
    } else if (c < 0x80) {
      ++i;
    } else {
      size_t len = Utf8Length(p + i, n - i);
      if (!len) return false;
      i += len;
    }
  }
  return true;
}

FastRowCounts FastRowStats() { return {g_rows.load(), g_again.load()}; }

void ReadSheetRowsFast(ZipIn& zip, uint64_t index, SheetReader& sr, XML_Parser parser) {
  if (!g_fast.load()) return zip.Parse(index, parser);
  try {
    FastRead(zip, index, sr, parser).Run();
  } catch (const OnePassNeeded&) {
    g_again.fetch_add(1);
    throw;
  }
}

}  // namespace cleavora::engine::detail
