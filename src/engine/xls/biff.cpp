// The BIFF record layer: records, continued records, text.
#include "engine/xls/biff.h"

#include <iconv.h>

#include <cstring>

#include "engine/xml_text.h"

namespace cleavora::engine::xls {

void Damaged(std::string what) { throw Damage{std::move(what)}; }

double F64(const char* p) {
  uint64_t bits = static_cast<uint64_t>(U32(p)) | (static_cast<uint64_t>(U32(p + 4)) << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

double RkValue(uint32_t rk) {
  double d;
  if (rk & 2) {
    d = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&d, &bits, sizeof d);
  }
  return (rk & 1) ? d / 100 : d;
}

bool RecordStream::Next(Record& r) {
  if (pos_ + 4 > s_.size()) return false;  // trailing padding shorter than a header
  uint16_t id = U16(s_.data() + pos_);
  uint16_t len = U16(s_.data() + pos_ + 2);
  if (id == 0 && len == 0) {
    // Streams are padded with zeros to their sector size.
    bool rest_zero = true;
    for (size_t i = pos_; i < s_.size() && rest_zero; ++i) rest_zero = s_[i] == 0;
    if (rest_zero) return false;
  }
  if (pos_ + 4 + len > s_.size()) Damaged("a record runs past the end of its stream");
  r.id = id;
  r.offset = pos_;
  r.data = s_.substr(pos_ + 4, len);
  pos_ += 4 + len;
  return true;
}

uint16_t RecordStream::PeekId() const { return pos_ + 4 <= s_.size() ? U16(s_.data() + pos_) : 0; }

namespace {

std::string IconvName(uint16_t cp) {
  switch (cp) {
    case 367: return "ASCII";
    case 10000: case 32768: return "MACINTOSH";
    case 32769: return "CP1252";
    case 1200: return "";  // UTF-16: BIFF8 text is not 8-bit
    default: return "CP" + std::to_string(cp);
  }
}

}  // namespace

CodePage::~CodePage() {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

void CodePage::Set(uint16_t cp) {
  if (cp == cp_) return;
  cp_ = cp;
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
  cd_ = nullptr;
}

std::string CodePage::Decode(std::string_view bytes) const {
  bool ascii = true;
  for (char ch : bytes) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) return std::string(bytes);
  if (!cd_) {
    std::string name = IconvName(cp_);
    iconv_t cd = name.empty() ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "CP1252");
    if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
  }
  iconv_t cd = cd_ ? static_cast<iconv_t>(cd_) : reinterpret_cast<iconv_t>(-1);
  std::string out;
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter at all: Latin-1.
    for (char ch : bytes) {
      uint16_t u = static_cast<unsigned char>(ch);
      AppendUtf16(out, &u, 1);
    }
    return out;
  }
  out.resize(bytes.size() * 4 + 4);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* o = out.data();
  size_t o_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &o, &o_left) != static_cast<size_t>(-1)) break;
    // A byte the code page does not define: U+FFFD, and on.
    if (o_left < 3) break;
    std::memcpy(o, "\xEF\xBF\xBD", 3);
    o += 3;
    o_left -= 3;
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out.resize(out.size() - o_left);
  return out;
}

void AppendUtf16(std::string& out, const uint16_t* u, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = u[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    detail::AppendUtf8(out, cp);
  }
}

std::string Utf8(const std::vector<uint16_t>& units) {
  std::string out;
  out.reserve(units.size());
  AppendUtf16(out, units.data(), units.size());
  return out;
}

void Cursor::Settle() {
  while (seg_ < segs_.size() && off_ >= segs_[seg_].size()) {
    ++seg_;
    off_ = 0;
  }
}

bool Cursor::AtEnd() {
  Settle();
  return seg_ >= segs_.size();
}

uint64_t Cursor::Left() const {
  uint64_t n = 0;
  for (size_t i = seg_; i < segs_.size(); ++i) n += segs_[i].size() - (i == seg_ ? off_ : 0);
  return n;
}

uint8_t Cursor::U8() {
  Settle();
  if (seg_ >= segs_.size()) Damaged("a record ends before its data");
  return static_cast<uint8_t>(segs_[seg_][off_++]);
}

uint16_t Cursor::U16v() {
  uint16_t lo = U8();
  return static_cast<uint16_t>(lo | (U8() << 8));
}

uint32_t Cursor::U32v() {
  uint32_t lo = U16v();
  return lo | (static_cast<uint32_t>(U16v()) << 16);
}

void Cursor::Skip(uint64_t n) {
  while (n > 0) {
    Settle();
    if (seg_ >= segs_.size()) Damaged("a record ends before its data");
    uint64_t step = std::min<uint64_t>(n, segs_[seg_].size() - off_);
    off_ += static_cast<size_t>(step);
    n -= step;
  }
}

void Cursor::Chars(uint32_t cch, bool high, std::vector<uint16_t>& out) {
  // Never sized from the count alone: each segment gives what it holds.
  while (cch > 0) {
    if (seg_ < segs_.size() && off_ >= segs_[seg_].size()) {
      // Characters go on in the next CONTINUE, which starts with its own flags.
      ++seg_;
      off_ = 0;
      if (seg_ >= segs_.size()) Damaged("a string runs past the end of its record");
      high = (U8() & 1) != 0;
      continue;
    }
    if (seg_ >= segs_.size()) Damaged("a string runs past the end of its record");
    std::string_view s = segs_[seg_];
    size_t avail = (s.size() - off_) / (high ? 2 : 1);
    if (avail == 0) Damaged("a string runs past the end of its record");
    size_t take = std::min<size_t>(avail, cch);
    const char* p = s.data() + off_;
    for (size_t i = 0; i < take; ++i)
      out.push_back(high ? U16(p + 2 * i) : static_cast<uint8_t>(p[i]));
    off_ += take * (high ? 2 : 1);
    cch -= static_cast<uint32_t>(take);
  }
}

std::string Cursor::Bytes(uint32_t n) {
  std::string out;
  while (n > 0) {
    Settle();
    if (seg_ >= segs_.size()) Damaged("a string runs past the end of its record");
    size_t take = std::min<size_t>(n, segs_[seg_].size() - off_);
    out.append(segs_[seg_].data() + off_, take);
    off_ += take;
    n -= static_cast<uint32_t>(take);
  }
  return out;
}

void ReadBiff8String(Cursor& c, bool short_count, BiffString& out) {
  out.units.clear();
  out.runs.clear();
  uint32_t cch = short_count ? c.U8() : c.U16v();
  uint8_t flags = c.U8();
  uint16_t runs = 0;
  uint32_t ext = 0;
  if (flags & 0x08) runs = c.U16v();
  if (flags & 0x04) ext = c.U32v();
  c.Chars(cch, flags & 1, out.units);
  if (runs) {
    if (c.Left() < 4ull * runs) Damaged("a string's formatting runs past the end of its record");
    out.runs.reserve(runs);
    for (uint16_t i = 0; i < runs; ++i) {
      uint16_t ich = c.U16v();
      uint16_t ifnt = c.U16v();
      out.runs.emplace_back(ich, ifnt);
    }
  }
  if (ext) c.Skip(ext);  // phonetic text: not kept
}

std::string ReadBiff5String(Cursor& c, bool short_count, const CodePage& cp) {
  uint32_t n = short_count ? c.U8() : c.U16v();
  return cp.Decode(c.Bytes(n));
}

}  // namespace cleavora::engine::xls
