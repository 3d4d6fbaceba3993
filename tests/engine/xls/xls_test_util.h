// Builders of small legacy workbooks for the engine tests: BIFF records and
// a compound file laid out plainly enough that a test can damage one field
// of it (header, FAT at sector 0, directory at sector 1, MiniFAT at
// sector 2, then the data).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xlstest {

inline std::string U8(uint8_t v) { return std::string(1, static_cast<char>(v)); }
inline std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v)) + U16(static_cast<uint16_t>(v >> 16)); }
inline std::string F64(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}

inline std::string Rec(uint16_t id, const std::string& body) {
  return U16(id) + U16(static_cast<uint16_t>(body.size())) + body;
}

// BIFF8 text: compressed (8-bit) characters when every one fits, else UTF-16.
inline std::string Chars8(const std::u16string& s, bool& high) {
  high = false;
  for (char16_t ch : s) high = high || ch > 0xFF;
  std::string out;
  for (char16_t ch : s) out += high ? U16(ch) : U8(static_cast<uint8_t>(ch));
  return out;
}
// XLUnicodeString (16-bit count) and ShortXLUnicodeString (8-bit count).
inline std::string Str(const std::u16string& s) {
  bool high;
  std::string chars = Chars8(s, high);
  return U16(static_cast<uint16_t>(s.size())) + U8(high ? 1 : 0) + chars;
}
inline std::string ShortStr(const std::u16string& s) {
  bool high;
  std::string chars = Chars8(s, high);
  return U8(static_cast<uint8_t>(s.size())) + U8(high ? 1 : 0) + chars;
}

// Cell record bodies.
inline std::string Cell(uint16_t r, uint16_t c, uint16_t xf) { return U16(r) + U16(c) + U16(xf); }

struct SheetSpec {
  std::u16string name;
  std::string records;  // between the sheet's BOF and EOF
  uint8_t state = 0;    // 0 visible, 1 hidden
  uint8_t type = 0;     // 0 worksheet, 2 chart
  uint16_t bof_type = 0x0010;
};

// A minimal set of fonts and formats: XF 0 the Normal style, XF 15 a
// General cell, XF 16 "0.00", XF 17 a date, XF 18 the custom "#,##0.000".
inline std::string DefaultFormats() {
  std::string out;
  std::string font = U16(200) + U16(0) + U16(0x7FFF) + U16(400) + U16(0) + U8(0) + U8(0) + U8(0) + U8(0) +
                     ShortStr(u"Arial");
  for (int i = 0; i < 5; ++i) out += Rec(0x0031, font);  // indices 0-3 and 5
  out += Rec(0x041E, U16(164) + Str(u"#,##0.000"));
  auto xf = [](uint16_t font, uint16_t fmt, bool style) {
    return Rec(0x00E0, U16(font) + U16(fmt) + U16(style ? 0xFFF5 : 0x0001) + U8(0x20) + U8(0) + U8(0) + U8(0) +
                           U32(0) + U32(0) + U16(0x20C0));
  };
  for (int i = 0; i < 15; ++i) out += xf(0, 0, true);
  out += xf(0, 0, false) + xf(0, 2, false) + xf(0, 14, false) + xf(0, 164, false);
  out += Rec(0x0293, U16(0x8000) + U8(0) + U8(0xFF));
  return out;
}

// A BIFF8 workbook stream: BOF, `globals` records, BOUNDSHEETs, EOF, sheets.
inline std::string Biff8Stream(const std::string& globals, const std::vector<SheetSpec>& sheets,
                               uint16_t version = 0x0600) {
  auto bof = [&](uint16_t dt) { return Rec(0x0809, U16(version) + U16(dt) + U16(0x0DBB) + U16(0x07CC) + U32(0) + U32(6)); };
  std::string head = bof(0x0005) + globals;
  size_t bound_len = 0;
  for (const SheetSpec& s : sheets) bound_len += 4 + 6 + ShortStr(s.name).size();
  size_t offset = head.size() + bound_len + 4;
  std::string bound, body;
  for (const SheetSpec& s : sheets) {
    bound += Rec(0x0085, U32(static_cast<uint32_t>(offset + body.size())) + U8(s.state) + U8(s.type) + ShortStr(s.name));
    body += bof(s.bof_type) + s.records + Rec(0x000A, "");
  }
  return head + bound + Rec(0x000A, "") + body;
}

// A compound file holding one stream. Streams shorter than 4096 bytes live
// in the mini stream unless `pad` makes them longer.
struct Ole {
  std::string bytes;
  static constexpr size_t kFat = 512, kDir = 1024, kMiniFat = 1536;
  // Directory entry i starts at kDir + 128 * i: 0 root, 1 the stream.
};

inline Ole MakeOle(std::string stream, const std::u16string& name = u"Workbook", bool pad = true) {
  const uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
  if (pad && stream.size() < 4096) stream.resize(4096, '\0');
  const bool mini = stream.size() < 4096;
  std::string header = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(16, '\0') + U16(0x3E) +
                       U16(3) + U16(0xFFFE) + U16(9) + U16(6) + std::string(6, '\0') + U32(0) + U32(1) + U32(1) +
                       U32(0) + U32(4096) + U32(mini ? 2 : kEnd) + U32(mini ? 1 : 0) + U32(kEnd) + U32(0) + U32(0);
  for (int i = 1; i < 109; ++i) header += U32(kFree);
  std::vector<uint32_t> fat(128, kFree);
  fat[0] = kFatSect;
  fat[1] = kEnd;
  std::string data;
  uint32_t first = 0;
  std::string minifat;
  if (mini) {
    fat[2] = kEnd;  // the MiniFAT
    size_t mini_sectors = (stream.size() + 63) / 64;
    std::vector<uint32_t> mf(128, kFree);
    for (size_t i = 0; i < mini_sectors; ++i) mf[i] = i + 1 < mini_sectors ? static_cast<uint32_t>(i + 1) : kEnd;
    for (uint32_t v : mf) minifat += U32(v);
    data = stream;
    data.resize(mini_sectors * 64, '\0');
    first = 3;  // the mini stream's container
  } else {
    data = stream;
    first = 2;
  }
  data.resize((data.size() + 511) / 512 * 512, '\0');
  size_t sectors = data.size() / 512;
  for (size_t i = 0; i < sectors; ++i) fat[first + i] = i + 1 < sectors ? static_cast<uint32_t>(first + i + 1) : kEnd;
  std::string fat_bytes;
  for (uint32_t v : fat) fat_bytes += U32(v);
  auto entry = [](const std::u16string& n, uint8_t type, uint32_t left, uint32_t right, uint32_t child,
                  uint32_t start, uint64_t size) {
    std::string e;
    for (char16_t ch : n) e += U16(ch);
    e += U16(0);
    e.resize(64, '\0');
    e += U16(static_cast<uint16_t>((n.size() + 1) * 2)) + U8(type) + U8(1) + U32(left) + U32(right) + U32(child);
    e += std::string(16 + 4 + 16, '\0');
    e += U32(start) + U32(static_cast<uint32_t>(size)) + U32(static_cast<uint32_t>(size >> 32));
    return e;
  };
  std::string dir = entry(u"Root Entry", 5, kFree, kFree, 1, mini ? first : kEnd, mini ? data.size() : 0);
  dir += entry(name, 2, kFree, kFree, kFree, mini ? 0 : first, stream.size());
  dir.resize(512, '\0');
  // Unused entries are empty (type 0) with no siblings.
  for (int i = 2; i < 4; ++i) {
    std::string none(128, '\0');
    std::memcpy(none.data() + 68, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12);
    dir.replace(128 * i, 128, none);
  }
  Ole o;
  o.bytes = header + fat_bytes + dir;
  if (mini) {
    minifat.resize(512, '\0');
    o.bytes += minifat;
  }
  o.bytes += data;
  return o;
}

inline void Put32(std::string& s, size_t at, uint32_t v) { s.replace(at, 4, U32(v)); }

}  // namespace xlstest
