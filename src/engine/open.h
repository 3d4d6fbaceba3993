// Opening a workbook file: the reader is chosen by the file's content, not
// its name. A zip package is read as xlsx; legacy and encrypted workbooks are
// refused with a message that names the format; anything else is read as
// delimited text, unless its name names a workbook (.xls*, .xlt*, .xla*,
// .ods, .ots): such a file is never read as text, whatever it holds.
#pragma once

#include <memory>
#include <string>

namespace cleavora::engine::detail {

struct Book;
class RowHook;

// What a caller asks of the reading beside the file.
struct OpenOptions {
  // Delimited text may hold more rows than a worksheet (CsvReading::long_text).
  bool long_text = false;
  // Told after each row the reader completes (row_stream.h); only delimited
  // text tells it so far.
  RowHook* hook = nullptr;
};

// Reads the file at `path` into a new workbook named after the file. Throws
// Error saying why it cannot: missing, a folder, not a workbook, a format
// this version cannot read, or too large.
std::unique_ptr<Book> ReadWorkbookFile(const std::string& path, const OpenOptions& options = {});

// The text after the last dot of the file's name, in lower case; "" when
// there is none.
std::string ExtensionOf(const std::string& path);
// A name that says the file is a workbook: its content is never read as
// delimited text, whatever it holds.
bool IsWorkbookExtension(const std::string& extension);

}  // namespace cleavora::engine::detail
