// Delimited text: RFC 4180 quoting, comma / semicolon / tab, UTF-8 (with or
// without a byte order mark), UTF-16 with a byte order mark, or Latin-1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "engine/model.h"
#include "engine/save_file.h"
#include "engine/xml_text.h"

namespace cleavora::engine::detail {

namespace {

bool ValidUtf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    if (len == 3) {
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return false;
    } else if (len == 4) {
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return false;
    }
    i += static_cast<size_t>(len);
  }
  return true;
}

// Windows-1252 bytes 0x80 to 0x9F; the five it leaves undefined stand for
// the C1 controls of the same number, as Windows reads them.
constexpr uint16_t kCp1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool Utf16ToUtf8(std::string_view s, bool big_endian, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    auto unit = [&](size_t k) -> uint32_t {
      unsigned char a = static_cast<unsigned char>(s[k]), b = static_cast<unsigned char>(s[k + 1]);
      return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    uint32_t u = unit(i);
    if (u == 0) return false;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < s.size()) {
      uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else {
        u = 0xFFFD;
      }
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
  return true;
}

}  // namespace

// Decodes text content; false when the bytes are not text.
bool DecodeText(std::string_view data, std::string& out, bool& bom, TextEncoding& encoding) {
  bom = false;
  encoding = TextEncoding::Utf8;
  if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xFE) {
    bom = true;
    encoding = TextEncoding::Utf16LE;
    return Utf16ToUtf8(data.substr(2), false, out);
  }
  if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFE && static_cast<unsigned char>(data[1]) == 0xFF) {
    bom = true;
    encoding = TextEncoding::Utf16BE;
    return Utf16ToUtf8(data.substr(2), true, out);
  }
  if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF") {
    bom = true;
    data.remove_prefix(3);
  }
  for (char ch : data) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A) return false;
  }
  if (ValidUtf8(data)) {
    out.assign(data);
    return true;
  }
  // Not UTF-8: a Windows-1252 / Latin-1 text, where every byte is a character.
  encoding = TextEncoding::Windows1252;
  out.clear();
  out.reserve(data.size() + data.size() / 8);
  for (char ch : data) {
    unsigned char b = static_cast<unsigned char>(ch);
    AppendUtf8(out, (b >= 0x80 && b < 0xA0) ? kCp1252[b - 0x80] : b);
  }
  return true;
}

namespace {

char DetectDelimiter(std::string_view text) {
  const std::array<char, 3> cand = {',', ';', '\t'};
  std::array<std::vector<int>, 3> counts;
  std::array<int, 3> cur{};
  bool quoted = false;
  size_t lines = 0;
  for (size_t i = 0; i < text.size() && lines < 50 && i < (1u << 20); ++i) {
    char ch = text[i];
    if (ch == '"') {
      quoted = !quoted;
    } else if (!quoted && (ch == '\n' || ch == '\r')) {
      if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      for (int k = 0; k < 3; ++k) counts[k].push_back(cur[k]);
      cur = {};
      ++lines;
    } else if (!quoted) {
      for (int k = 0; k < 3; ++k)
        if (ch == cand[k]) ++cur[k];
    }
  }
  if (cur[0] || cur[1] || cur[2]) {
    for (int k = 0; k < 3; ++k) counts[k].push_back(cur[k]);
  }
  int best = 0;
  long best_score = -1;
  for (int k = 0; k < 3; ++k) {
    if (counts[k].empty() || counts[k][0] == 0) continue;
    long consistent = 0;
    for (int c : counts[k])
      if (c == counts[k][0]) ++consistent;
    long score = consistent * 1000 + counts[k][0];
    if (score > best_score) {
      best_score = score;
      best = k;
    }
  }
  return cand[best];
}

}  // namespace

void ReadCsv(const std::string& path, std::string_view data, Book& book) {
  std::string text;
  bool bom = false;
  TextEncoding encoding = TextEncoding::Utf8;
  if (!DecodeText(data, text, bom, encoding)) throw Error("'" + path + "' is not a workbook");
  book.dialect.from_csv = true;
  book.dialect.bom = bom;
  book.dialect.encoding = encoding;
  book.dialect.delimiter = DetectDelimiter(text);
  size_t nl = text.find_first_of("\r\n");
  book.dialect.crlf = nl == std::string::npos || (text[nl] == '\r' && nl + 1 < text.size() && text[nl + 1] == '\n');
  book.styles = DefaultStylesheet();

  auto sheet = std::make_unique<Sheet>();
  std::string base = FileNameOf(path);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  sheet->name = base.substr(0, 31);
  if (sheet->name.empty()) sheet->name = "Sheet1";

  const char delim = book.dialect.delimiter;
  int32_t row = 1, col = 1;
  std::vector<Cell> cells;
  std::string field;
  auto flush_field = [&](bool had_content) {
    if (had_content && !field.empty()) {
      if (col > kMaxColumns)
        throw Error("'" + path + "' has more than 16384 columns, which is more than a worksheet holds");
      Cell c;
      c.col = static_cast<uint16_t>(col);
      c.type = CellType::Field;
      c.index = book.strings.Add(field);
      cells.push_back(c);
    }
    field.clear();
  };
  auto flush_row = [&]() {
    if (!cells.empty() || col > 1) {
      if (row > kMaxRows)
        throw Error("'" + path + "' has more than 1048576 rows, which is more than a worksheet holds");
      Row r;
      r.r = row;
      r.csv_fields = col;
      r.cells.assign(cells.begin(), cells.end());
      sheet->rows.push_back(std::move(r));
      cells.clear();
    }
  };
  size_t i = 0, n = text.size();
  bool any = false;  // anything on the current line
  while (i < n) {
    char ch = text[i];
    if (ch == '"' && field.empty()) {
      // A quoted field: "" is a quote; the field ends at the closing quote.
      ++i;
      for (;;) {
        if (i >= n) break;
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(text[i++]);
      }
      // Text after the closing quote belongs to the field as it is.
      while (i < n && text[i] != delim && text[i] != '\n' && text[i] != '\r') field.push_back(text[i++]);
      any = true;
      continue;
    }
    if (ch == delim) {
      flush_field(true);
      ++col;
      any = true;
      ++i;
    } else if (ch == '\n' || ch == '\r') {
      flush_field(true);
      if (ch == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      ++i;
      flush_row();
      ++row;
      col = 1;
      any = false;
    } else {
      field.push_back(ch);
      any = true;
      ++i;
    }
  }
  if (any) {
    flush_field(true);
    flush_row();
  }
  book.sheets.push_back(std::move(sheet));
  book.active_sheet = 0;
}

namespace {

void AppendField(std::string& out, std::string_view text, char delim) {
  bool quote = text.find_first_of("\"\r\n") != std::string_view::npos || text.find(delim) != std::string_view::npos;
  if (!quote) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char ch : text) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
}

}  // namespace

namespace {

// The next code point of UTF-8 text at `i`, moving `i` past it.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  uint32_t u = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k) u = (u << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<size_t>(len);
  return u;
}

// The Windows-1252 byte of a code point; false when it has none.
bool ToCp1252(uint32_t u, char& byte) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
    byte = static_cast<char>(u);
    return true;
  }
  for (int k = 0; k < 32; ++k) {
    if (kCp1252[k] == u) {
      byte = static_cast<char>(0x80 + k);
      return true;
    }
  }
  return false;
}

// `text` (UTF-8) in the source's encoding, with the source's byte order mark.
// Text that Windows-1252 cannot hold (typed in by Value, say) is written as
// UTF-8 with a byte order mark instead, so that nothing is lost and a
// spreadsheet still reads it right.
std::string EncodeText(const std::string& text, const CsvDialect& dialect) {
  std::string out;
  switch (dialect.encoding) {
    case TextEncoding::Utf8:
      break;
    case TextEncoding::Windows1252: {
      out.reserve(text.size());
      size_t i = 0;
      while (i < text.size()) {
        char byte = 0;
        if (!ToCp1252(NextCodePoint(text, i), byte)) return "\xEF\xBB\xBF" + text;
        out.push_back(byte);
      }
      return out;
    }
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
      const bool big = dialect.encoding == TextEncoding::Utf16BE;
      out.reserve(2 + text.size() * 2);
      auto unit = [&](uint32_t v) {
        char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xFF);
        out.push_back(big ? hi : lo);
        out.push_back(big ? lo : hi);
      };
      unit(0xFEFF);
      size_t i = 0;
      while (i < text.size()) {
        uint32_t u = NextCodePoint(text, i);
        if (u >= 0x10000) {
          unit(0xD800 + ((u - 0x10000) >> 10));
          unit(0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
          unit(u);
        }
      }
      return out;
    }
  }
  if (dialect.bom) return "\xEF\xBB\xBF" + text;
  return text;
}

}  // namespace

void CheckSaveTarget(const std::string& path);

void WriteDelimited(const Book& book, const std::string& path, char delimiter) {
  CheckSaveTarget(path);
  const Sheet& sheet = *book.sheets.at(book.active_sheet);
  // Every line of a piece of delimited text has as many fields as the
  // source's line had (more when text was entered past them); other pieces
  // are padded to the widest row, as a spreadsheet's export does.
  const bool own_shape = book.dialect.from_csv;
  int32_t last_row = 0, last_col = 0;
  for (const Row& r : sheet.rows) {
    if (own_shape && r.csv_fields > 0) last_row = std::max(last_row, r.r);
    for (const Cell& c : r.cells)
      if (c.type != CellType::Blank) {
        last_row = std::max(last_row, r.r);
        last_col = std::max<int32_t>(last_col, c.col);
      }
  }
  std::string out;
  const char* eol = book.dialect.crlf ? "\r\n" : "\n";
  size_t ri = 0;
  for (int32_t r = 1; r <= last_row; ++r) {
    while (ri < sheet.rows.size() && sheet.rows[ri].r < r) ++ri;
    const Row* row = (ri < sheet.rows.size() && sheet.rows[ri].r == r) ? &sheet.rows[ri] : nullptr;
    size_t ci = 0;
    int32_t fields = last_col;
    if (own_shape) {
      fields = row ? row->csv_fields : 0;
      if (row)
        for (const Cell& c : row->cells)
          if (c.type != CellType::Blank) fields = std::max<int32_t>(fields, c.col);
    }
    for (int32_t c = 1; c <= fields; ++c) {
      if (c > 1) out.push_back(delimiter);
      if (!row) continue;
      while (ci < row->cells.size() && row->cells[ci].col < c) ++ci;
      if (ci < row->cells.size() && row->cells[ci].col == c) AppendField(out, CellText(book, row->cells[ci]), delimiter);
    }
    out.append(eol);
  }
  WriteFileAtomically(path, EncodeText(out, book.dialect));
}

}  // namespace cleavora::engine::detail
