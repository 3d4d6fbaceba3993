// Records of binary workbook parts, and the fields inside them.
#include "engine/xlsb/records.h"

#include <cstring>
#include <vector>

#include "engine/xls/biff.h"

namespace cleavora::engine::xlsb {

// Throws Damage and never returns; the checks that call it rely on this.
void Damaged(std::string what) { throw Damage{std::move(what)}; }

// A record header is a type of one or two bytes and a size of one to four bytes. Each byte gives 7
// bits, low bits first, and bit 7 is set when another byte follows: 0x85 0x01 is type 5 | 1<<7 =
// 133, and size bytes 0x81 0x02 are 1 + (2<<7) = 257. `r.data` views the part's bytes, so those
// bytes must outlive it.
bool RecordReader::Next(Record& r) {
  if (pos_ >= s_.size()) return false;
  const size_t start = pos_;
  auto byte = [&]() -> uint8_t {
    if (pos_ >= s_.size())
      Damaged("the record header at byte " + std::to_string(start) + " of the part '" + part_ + "' is cut short");
    return static_cast<uint8_t>(s_[pos_++]);
  };
  uint8_t b = byte();
  uint16_t type = b & 0x7F;
  if (b & 0x80) {
    b = byte();
    if (b & 0x80) Damaged("the record at byte " + std::to_string(start) + " of the part '" + part_ + "' has a type longer than two bytes");
    type |= static_cast<uint16_t>(b) << 7;
  }
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    b = byte();
    size |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
    if (i == 3) Damaged("the record at byte " + std::to_string(start) + " of the part '" + part_ + "' has a size longer than four bytes");
  }
  // The size is compared against what is left rather than against pos_ + size, so the check cannot
  // overflow.
  if (size > s_.size() - pos_)
    Damaged("the record at byte " + std::to_string(start) + " of the part '" + part_ + "' runs past the end of the part");
  r.type = type;
  r.offset = start;
  r.data = s_.substr(pos_, size);
  pos_ += size;
  return true;
}

void Fields::Short() const { Damaged(std::string(what_) + " is too short"); }

// Bounds are checked before the pointer is handed out; U8, U16, U32 and F64 all read through here.
const char* Fields::Take(size_t n) {
  if (n > Left()) Short();
  const char* p = d_.data() + pos_;
  pos_ += n;
  return p;
}

uint8_t Fields::U8() { return static_cast<uint8_t>(*Take(1)); }
uint16_t Fields::U16() { return xls::U16(Take(2)); }
uint32_t Fields::U32() { return xls::U32(Take(4)); }
double Fields::F64() { return xls::F64(Take(8)); }
void Fields::Skip(uint64_t n) {
  if (n > Left()) Short();
  pos_ += static_cast<size_t>(n);
}

// The count of 16-bit units is checked against half the bytes left before anything is taken.
void Fields::WideUnits(std::vector<uint16_t>& units) {
  uint32_t n = U32();
  if (n > Left() / 2) Damaged("a string in " + std::string(what_) + " runs past the end of its record");
  const char* p = Take(2ull * n);
  units.resize(n);
  for (uint32_t i = 0; i < n; ++i) units[i] = xls::U16(p + 2 * i);
}

std::string Fields::WideString() {
  std::vector<uint16_t> units;
  WideUnits(units);
  const size_t n = units.size();
  std::string out;
  out.reserve(n);
  xls::AppendUtf16(out, units.data(), units.size());
  return out;
}

// A count of 0xFFFFFFFF marks a null string: the count is consumed, `out` is cleared and false is
// returned.
bool Fields::NullableWideString(std::string& out) {
  if (Left() >= 4 && xls::U32(d_.data() + pos_) == 0xFFFFFFFFu) {
    pos_ += 4;
    out.clear();
    return false;
  }
  out = WideString();
  return true;
}

}  // namespace cleavora::engine::xlsb
