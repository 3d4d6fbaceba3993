// The value of one cell of a sheet part: the text of its <v> or <is> read by
// the cell's type attribute ("s", "str", "b", "e", "d", "inlineStr", none).
// Also the number reading the sheet reader shares for its attributes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/model.h"
#include "engine/xlsx/rich_text.h"

namespace cleavora::engine::detail {

// A finite number, spaces around it and a leading '+' allowed.
bool ParseDouble(std::string_view s, double& out);

// A string of 1 to 15 ASCII digits: its value, exactly. Most cell values are
// such integers; anything else goes through ParseDouble.
inline bool ParseSmallInt(std::string_view s, double& out) {
  if (s.empty() || s.size() > 15) return false;
  uint64_t v = 0;
  for (char ch : s) {
    unsigned d = static_cast<unsigned char>(ch) - '0';
    if (d > 9) return false;
    v = v * 10 + d;
  }
  out = static_cast<double>(v);
  return true;
}

inline bool ParseNumber(std::string_view s, double& out) { return ParseSmallInt(s, out) || ParseDouble(s, out); }

// ISO 8601 date/time of a t="d" cell to a serial number.
bool IsoToSerial(std::string_view s, bool date1904, double& out);

enum class CellKind : uint8_t { kPlain, kShared, kStr, kBool, kErr, kDate, kInline };

inline CellKind CellKindOf(const char* t) {
  switch (t[0]) {
    case 's':
      if (t[1] == 0) return CellKind::kShared;
      if (t[1] == 't' && t[2] == 'r' && t[3] == 0) return CellKind::kStr;
      break;
    case 'b': if (t[1] == 0) return CellKind::kBool; break;
    case 'e': if (t[1] == 0) return CellKind::kErr; break;
    case 'd': if (t[1] == 0) return CellKind::kDate; break;
    case 'i': if (std::strcmp(t, "inlineStr") == 0) return CellKind::kInline; break;
    default: break;
  }
  return CellKind::kPlain;
}

// What the element of one cell held.
struct CellContent {
  CellKind kind = CellKind::kPlain;
  bool has_v = false, has_is = false;
  std::string v;     // the text of <v>
  RichCollector is;  // the content of <is>
};

enum class CellDecode : uint8_t {
  kNone,        // no value
  kValue,       // cell.type and cell.number or cell.index set
  kLostString,  // a shared string index past the `sst_size` strings: the text is lost
};

// Sets the value of `cell` from `content`. Texts go into `book.strings`, their
// indices marked by `string_base` (see the two-half read); shared string
// indices are checked against `sst_size`.
CellDecode DecodeCellValue(const CellContent& content, Book& book, uint32_t string_base, size_t sst_size, Cell& cell);

}  // namespace cleavora::engine::detail
