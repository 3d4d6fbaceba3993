/*
 * Turns the raw text of one cell element into a typed value in the book model. DecodeCellValue
 * chooses the reading from the cell's kind. Shared indices are checked against the size of the
 * string table. Inline, str and error texts are added to book.strings and offset by string_base.
 * Booleans and dates become numbers, and a plain cell is read as a number or, failing that, as
 * text. ParseDouble and IsoToSerial are the parsers it relies on; IsoToSerial gives serial dates
 * on the 1900 or the 1904 base.
 */
#include "engine/xlsx/cell_value.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "engine/civil_date.h"
#include "engine/xml_text.h"

namespace cleavora::engine::detail {

namespace {

}  // namespace

bool ParseDouble(std::string_view s, double& out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  // The '+' is stripped here because std::from_chars does not accept a leading plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be used up, so "1.5x" fails. Infinities and NaN, which from_chars can
  // read, are refused.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

bool IsoToSerial(std::string_view s, bool date1904, double& out) {
  int y = 0, mo = 1, d = 1, h = 0, mi = 0;
  double sec = 0;
  auto num = [&](size_t pos, size_t len, int& v) {
    if (pos + len > s.size()) return false;
    auto r = std::from_chars(s.data() + pos, s.data() + pos + len, v);
    return r.ec == std::errc() && r.ptr == s.data() + pos + len;
  };
  size_t tpos = 0;
  // A date part needs dashes at positions 4 and 7. Without one, the text is taken as a time of day
  // on 1899-12-30, which is serial day 0 on the 1900 base.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d)) return false;
    tpos = 10;
    // After the date, either 'T' or a space brings in a time; any other character fails the whole
    // value.
    if (tpos < s.size() && (s[tpos] == 'T' || s[tpos] == ' ')) ++tpos;
    else if (tpos != s.size()) return false;
  } else {
    y = 1899; mo = 12; d = 30;
  }
  if (tpos < s.size()) {
    // A time needs at least "HH:MM". Seconds follow an optional second colon and may have a
    // fraction, so "13:30:15.5" adds (13*3600 + 30*60 + 15.5) / 86400 to the day.
    if (!num(tpos, 2, h) || tpos + 5 > s.size() || s[tpos + 2] != ':' || !num(tpos + 3, 2, mi)) return false;
    size_t p = tpos + 5;
    if (p < s.size() && s[p] == ':') {
      size_t e = p + 1;
      while (e < s.size() && (std::isdigit(static_cast<unsigned char>(s[e])) || s[e] == '.')) ++e;
      auto r = std::from_chars(s.data() + p + 1, s.data() + e, sec);
      if (r.ec != std::errc()) return false;
    }
  }
  // The range checks made here are month 1 to 12 and day 1 to 31.
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  int64_t base = date1904 ? DaysFromCivil(1904, 1, 1) : DaysFromCivil(1899, 12, 30);
  double serial = static_cast<double>(days - base);
  // The 1900 system counts a 29 February 1900 that never existed, so days before 1900-03-01 are
  // moved down by one. For example, 1900-01-01 is 2 days after the base and becomes serial 1.
  // 1900-03-01 is 61 days after the base and stays 61.
  if (!date1904 && serial < 61 && serial >= 1) serial -= 1;  // the 1900 leap-year fiction
  out = serial + (h * 3600 + mi * 60 + sec) / 86400.0;
  return true;
}

namespace {

// The text of the element <is>, or of <v> in an inline string cell.
CellDecode InlineText(const CellContent& c, Book& book, uint32_t string_base, Cell& cell) {
  // When both are present, <is> wins over <v>. DecodeEscapes runs only when HasEscapes finds
  // something to decode; otherwise the text is added as it is, together with its runs.
  if (c.has_is) {
    const RichCollector& rc = c.is;
    cell.index = (HasEscapes(rc.text) ? book.strings.Add(DecodeEscapes(rc.text), rc.Rich())
                                      : book.strings.Add(rc.text, rc.Rich())) +
                 string_base;
  } else if (c.has_v) {
    // A bare <v> in an inline string cell carries no formatting runs.
    cell.index = book.strings.Add(DecodeEscapes(c.v), {}) + string_base;
  } else {
    return CellDecode::kNone;
  }
  cell.type = CellType::String;
  return CellDecode::kValue;
}

}  // namespace

CellDecode DecodeCellValue(const CellContent& c, Book& book, uint32_t string_base, size_t sst_size, Cell& cell) {
  // Any cell with an <is> element takes the inline path, whatever its type attribute says.
  if (c.has_is || c.kind == CellKind::kInline) return InlineText(c, book, string_base, cell);
  if (!c.has_v) return CellDecode::kNone;
  const std::string& v = c.v;
  double d = 0;
  switch (c.kind) {
    case CellKind::kShared:
      // The index must be a whole number in [0, sst_size). With 10 shared strings, "3" gives index
      // 3, while "10" or "2.5" becomes a lost string. Unlike texts added to book.strings, a shared
      // index gets no string_base.
      if (ParseNumber(v, d) && d >= 0 && d < static_cast<double>(sst_size) && d == std::floor(d)) {
        cell.index = static_cast<uint32_t>(d);
        cell.type = CellType::String;
        return CellDecode::kValue;
      }
      // An empty index is an empty cell; any other, text that is lost.
      return v.empty() ? CellDecode::kNone : CellDecode::kLostString;
    case CellKind::kStr:
      cell.index = book.strings.Add(DecodeEscapes(v), {}) + string_base;
      cell.type = CellType::String;
      return CellDecode::kValue;
    case CellKind::kBool:
      cell.type = CellType::Boolean;
      // Only "1", "true" and "TRUE" count as true; any other text, "0" included, is false.
      cell.number = (v == "1" || v == "true" || v == "TRUE") ? 1 : 0;
      return CellDecode::kValue;
    case CellKind::kErr:
      cell.type = CellType::Error;
      // The error text is stored as it stands, without DecodeEscapes.
      cell.index = book.strings.Add(v, {}) + string_base;
      return CellDecode::kValue;
    case CellKind::kDate:
      // A date that does not parse leaves the cell empty rather than keeping it as text.
      if (!IsoToSerial(v, book.styles->date1904, d)) return CellDecode::kNone;
      cell.type = CellType::Number;
      cell.number = d;
      return CellDecode::kValue;
    default:
      // A plain cell is tried as a number first. Non-empty text that is not a number is kept as a
      // string, so its content survives.
      if (ParseNumber(v, d)) {
        cell.type = CellType::Number;
        cell.number = d;
        return CellDecode::kValue;
      }
      if (v.empty()) return CellDecode::kNone;
      cell.index = book.strings.Add(DecodeEscapes(v), {}) + string_base;
      cell.type = CellType::String;
      return CellDecode::kValue;
  }
}

}  // namespace cleavora::engine::detail
