// Reading delimited text: the encoding, the delimiter, then the fields.
#include <array>
#include <vector>

#include "engine/csv/csv.h"
#include "engine/model.h"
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

}  // namespace cleavora::engine::detail
