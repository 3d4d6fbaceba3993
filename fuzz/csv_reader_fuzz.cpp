// Feeds arbitrary bytes to the delimited-text reader as the content of a
// file: it may refuse them, never crash, hang or read out of bounds. The
// first byte chooses a block size: the text read in blocks of that size
// must read as it does in one block (same dialect, rows, cells and texts,
// or the same message), and a hook that lets every row go must see the
// same rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/automation.h"
#include "engine/csv/csv.h"
#include "engine/model.h"
#include "engine/row_stream.h"

namespace detail = cleavora::engine::detail;

namespace {

// Every row as text: its number, its fields' count and each cell's text.
struct Rows : detail::RowHook {
  std::vector<std::string> seen;
  void RowDone(detail::Book& book, detail::Sheet& sheet) override {
    seen.push_back(Describe(book, sheet.rows.back()));
    sheet.rows.clear();
  }
  static std::string Describe(const detail::Book& book, const detail::Row& row) {
    std::string s = std::to_string(row.r) + "/" + std::to_string(row.csv_fields) + ":";
    for (const auto& cell : row.cells) s += std::to_string(cell.col) + "=" + detail::CellText(book, cell) + "|";
    return s;
  }
};

struct Outcome {
  std::string error, dialect;
  std::vector<std::string> rows;
};

Outcome Read(std::string_view text, size_t block, bool hooked) {
  detail::Book book;
  book.path = book.name = "fuzz.csv";
  Outcome out;
  Rows hook;
  detail::CsvReading how;
  how.block_size = block;
  if (hooked) how.hook = &hook;
  try {
    detail::ReadCsv(book.path, text, book, how);
  } catch (const cleavora::engine::Error& e) {
    out.error = e.what();
    return out;
  }
  const auto& d = book.dialect;
  out.dialect = std::string(1, d.delimiter) + std::to_string(d.bom) + std::to_string(static_cast<int>(d.encoding)) +
                std::to_string(d.crlf);
  if (hooked) out.rows = std::move(hook.seen);
  else
    for (const auto& row : book.sheets.front()->rows) out.rows.push_back(Rows::Describe(book, row));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t block = 1 + data[0] % 16;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Read(text, size_t{1} << 20, false);
  const Outcome blocks = Read(text, block, false);
  const Outcome hooked = Read(text, block, true);
  for (const Outcome* o : {&blocks, &hooked})
    if (o->error != whole.error || o->dialect != whole.dialect || o->rows != whole.rows) std::abort();
  return 0;
}
