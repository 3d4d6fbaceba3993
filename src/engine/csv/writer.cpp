// Writing delimited text: the fields of the active sheet, quoted where they
// must be, in the encoding and with the line ends of the source.
#include <algorithm>

#include "engine/csv/csv.h"
#include "engine/model.h"
#include "engine/save_file.h"

namespace cleavora::engine::detail {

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
