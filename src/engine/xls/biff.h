// The record layer of a BIFF5/BIFF8 workbook stream: records, their CONTINUE
// records, little-endian fields and the two kinds of text (8-bit in a code
// page, or BIFF8's compressed / UTF-16 characters).
//
// Every read is bounded by the record it reads from: running past it throws
// Damage, which the reader turns into a message naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cleavora::engine::xls {

// A fault in the file; `what` completes "'<file>' is damaged: ...".
struct Damage {
  std::string what;
};

[[noreturn]] void Damaged(std::string what);

namespace rec {
inline constexpr uint16_t kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F,
                          kFont = 0x0031, kContinue = 0x003C, kWindow1 = 0x003D, kCodePage = 0x0042,
                          kDefColWidth = 0x0055, kColInfo = 0x007D, kWsBool = 0x0081, kBoundSheet = 0x0085,
                          kPalette = 0x0092, kStandardWidth = 0x0099, kMulRk = 0x00BD, kMulBlank = 0x00BE,
                          kRString = 0x00D6, kXf = 0x00E0, kMergedCells = 0x00E5, kSst = 0x00FC,
                          kLabelSst = 0x00FD, kBlank = 0x0201, kNumber = 0x0203, kLabel = 0x0204,
                          kBoolErr = 0x0205, kString = 0x0207, kRow = 0x0208, kArray = 0x0221,
                          kDefaultRowHeight = 0x0225, kTable = 0x0236, kRk = 0x027E, kStyle = 0x0293,
                          kFormat = 0x041E, kShrFmla = 0x04BC, kBof = 0x0809, kBof2 = 0x0009, kBof3 = 0x0209,
                          kBof4 = 0x0409, kXf5 = 0x0443, kHlink = 0x01B8,
                          kHlinkTooltip = 0x0800, kNote = 0x001C, kObj = 0x005D, kTxo = 0x01B6;
}  // namespace rec

inline uint16_t U16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}
inline uint32_t U32(const char* p) { return U16(p) | (static_cast<uint32_t>(U16(p + 2)) << 16); }
double F64(const char* p);
// The value of an RK number.
double RkValue(uint32_t rk);
// The literal of an error code as cells and formula tokens store it ("#DIV/0!"),
// nullptr for a code outside the seven classic errors.
inline const char* ErrorCodeLiteral(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return nullptr;
  }
}

struct Record {
  uint16_t id = 0;
  std::string_view data;
  size_t offset = 0;  // of the record's header in the stream
};

// Walks the records of a stream from an offset.
class RecordStream {
 public:
  explicit RecordStream(std::string_view stream, size_t offset = 0) : s_(stream), pos_(offset) {}
  // The next record; false at the end of the stream. A record whose length
  // runs past the stream is damage.
  bool Next(Record& r);
  // The id of the record after the last one read (0 at the end).
  uint16_t PeekId() const;
  size_t Offset() const { return pos_; }

 private:
  std::string_view s_;
  size_t pos_;
};

// Text of 8-bit characters in a Windows code page, as UTF-8.
class CodePage {
 public:
  CodePage() = default;
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  ~CodePage();
  void Set(uint16_t cp);
  uint16_t Get() const { return cp_; }
  std::string Decode(std::string_view bytes) const;

 private:
  uint16_t cp_ = 1252;
  mutable void* cd_ = nullptr;  // the converter, opened on first use
};

// Appends a UTF-16 code unit sequence as UTF-8 (unpaired surrogates become U+FFFD).
void AppendUtf16(std::string& out, const uint16_t* units, size_t n);

// Reads a record and its CONTINUE records as one, knowing where each
// segment starts: BIFF8 text split at a boundary starts again with a flags
// byte there.
class Cursor {
 public:
  explicit Cursor(std::vector<std::string_view> segments) : segs_(std::move(segments)) {}
  explicit Cursor(std::string_view one) : segs_{one} {}
  uint8_t U8();
  uint16_t U16v();
  uint32_t U32v();
  void Skip(uint64_t n);
  bool AtEnd();
  // Bytes left in all segments.
  uint64_t Left() const;
  // `cch` characters of BIFF8 text whose flags byte said `high` (UTF-16) or not.
  void Chars(uint32_t cch, bool high, std::vector<uint16_t>& out);
  // 8-bit bytes of a BIFF5 string.
  std::string Bytes(uint32_t n);

 private:
  void Settle();  // moves past exhausted segments
  std::vector<std::string_view> segs_;
  size_t seg_ = 0, off_ = 0;
};

// BIFF8 XLUnicodeString (16-bit count) or ShortXLUnicodeString (8-bit count),
// with its rich-text runs (character index, font index) when it has them.
struct BiffString {
  std::vector<uint16_t> units;
  std::vector<std::pair<uint16_t, uint16_t>> runs;
};
void ReadBiff8String(Cursor& c, bool short_count, BiffString& out);
// A BIFF5 string: an 8-bit or 16-bit count, then bytes in the code page.
std::string ReadBiff5String(Cursor& c, bool short_count, const CodePage& cp);
std::string Utf8(const std::vector<uint16_t>& units);

}  // namespace cleavora::engine::xls
