// The record layer of a binary workbook part (workbook.bin, sheetN.bin,
// sharedStrings.bin, styles.bin): each record is a type of one or two bytes
// and a size of one to four bytes, seven bits to a byte, then its data.
//
// Every read is bounded by the record it reads from: running past it throws
// Damage, which the reader turns into a message naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cleavora::engine::xlsb {

// A fault in the file; `what` completes "'<file>' is damaged: ...".
struct Damage {
  std::string what;
};

[[noreturn]] void Damaged(std::string what);

namespace rec {
// Sheet data.
inline constexpr uint16_t kRowHdr = 0x0000, kCellBlank = 0x0001, kCellRk = 0x0002, kCellError = 0x0003,
                          kCellBool = 0x0004, kCellReal = 0x0005, kCellSt = 0x0006, kCellIsst = 0x0007,
                          kFmlaString = 0x0008, kFmlaNum = 0x0009, kFmlaBool = 0x000A, kFmlaError = 0x000B,
                          kCellRString = 0x003E, kColInfo = 0x003C, kMergeCell = 0x00B0, kWsFmtInfo = 0x01E5,
                          kArrFmla = 0x01AA, kShrFmla = 0x01AB, kHLink = 0x01EE, kMargins = 0x01DC;
// Workbook and shared strings.
inline constexpr uint16_t kCommentAuthor = 0x0278, kBeginComment = 0x027B, kEndComment = 0x027C,
                          kCommentText = 0x027D;
inline constexpr uint16_t kSstItem = 0x0013, kBookView = 0x009E, kWbProp = 0x0099, kBundleSh = 0x009C;
// Styles.
inline constexpr uint16_t kFont = 0x002B, kFmt = 0x002C, kFill = 0x002D, kBorder = 0x002E, kXf = 0x002F,
                          kStyle = 0x0030, kBeginCellStyleXfs = 0x0272, kEndCellStyleXfs = 0x0273,
                          kBeginCellXfs = 0x0269, kEndCellXfs = 0x026A;
}  // namespace rec

struct Record {
  uint16_t type = 0;
  std::string_view data;
  size_t offset = 0;  // of the record's header in the part
};

// Walks the records of one part.
class RecordReader {
 public:
  // `part` names the part in messages.
  RecordReader(std::string_view bytes, std::string part) : s_(bytes), part_(std::move(part)) {}
  // The next record; false at the end of the part. A header cut short or a
  // size past the end of the part is damage.
  bool Next(Record& r);
  const std::string& part() const { return part_; }

 private:
  std::string_view s_;
  std::string part_;
  size_t pos_ = 0;
};

// Little-endian fields of one record, read in order.
class Fields {
 public:
  // `what` names the record in messages ("a cell record").
  Fields(std::string_view data, const char* what) : d_(data), what_(what) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int16_t I16() { return static_cast<int16_t>(U16()); }
  double F64();
  void Skip(uint64_t n);
  // An XLWideString: a 32-bit count of UTF-16 units, then the units, as UTF-8.
  std::string WideString();
  // The UTF-16 units of an XLWideString.
  void WideUnits(std::vector<uint16_t>& out);
  // An XLNullableWideString: as WideString; a count of 0xFFFFFFFF is no string (answers false).
  bool NullableWideString(std::string& out);
  size_t Left() const { return d_.size() - pos_; }
  std::string_view Rest() const { return d_.substr(pos_); }
  [[noreturn]] void Short() const;

 private:
  const char* Take(size_t n);
  std::string_view d_;
  const char* what_;
  size_t pos_ = 0;
};

}  // namespace cleavora::engine::xlsb
