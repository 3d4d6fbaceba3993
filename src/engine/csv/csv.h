// Delimited text: RFC 4180 quoting, comma / semicolon / tab, UTF-8 (with or
// without a byte order mark), UTF-16 with a byte order mark, or Latin-1.
// A workbook read from it remembers how it was written (its CsvDialect), and
// its pieces are written the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cleavora::engine::detail {

struct Book;
struct Sheet;
class RowHook;

// The delimiter is judged from this many bytes of the decoded text (and at
// most 50 lines).
inline constexpr size_t kDelimiterSampleBytes = size_t{1} << 20;

// How a delimited text is read.
struct CsvReading {
  // Told after each row with a field (see row_stream.h); rows it takes away
  // stay away. None: the sheet keeps every row.
  RowHook* hook = nullptr;
  // Whether the text may hold more rows than a worksheet (1,048,576): its
  // sheet then reaches down to its last line (Sheet::row_limit). Only a
  // caller that cuts whole rows can use such a sheet.
  bool long_text = false;
  // Bytes read at a time; the reader's memory does not grow with the text.
  size_t block_size = size_t{1} << 20;
  // Rows read again into this sheet (a tall text's window): the book keeps
  // its sheets, stylesheet and dialect, which the first read settled.
  Sheet* into = nullptr;
};

// Reads the text `data` of the file `path` into one sheet named after the
// file. Throws Error when the bytes are not text or hold more rows (unless
// `how` allows them) or columns than a worksheet.
void ReadCsv(const std::string& path, std::string_view data, Book& book, const CsvReading& how = {});
// The same, reading the file `path` itself, in two passes of blocks: the
// first settles the encoding and the line end, the second reads the rows.
// The result is that of ReadCsv over the file's bytes.
void ReadCsvFile(const std::string& path, Book& book, const CsvReading& how = {});
// Writes the active sheet of `book` to `path`, fields split by `delimiter`.
void WriteDelimited(const Book& book, const std::string& path, char delimiter);

// Windows-1252 bytes 0x80 to 0x9F; the five it leaves undefined stand for
// the C1 controls of the same number, as Windows reads them.
inline constexpr uint16_t kCp1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace cleavora::engine::detail
