// Feeds arbitrary bytes to the delimited-text reader as the content of a
// file: it may refuse them, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/automation.h"
#include "engine/csv/csv.h"
#include "engine/model.h"

namespace detail = cleavora::engine::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  detail::Book book;
  book.path = "fuzz.csv";
  book.name = "fuzz.csv";
  try {
    detail::ReadCsv(book.path, std::string_view(reinterpret_cast<const char*>(data), size), book);
  } catch (const cleavora::engine::Error&) {
    return 0;  // a refusal with a message is a fine answer to bad input
  }
  for (const auto& sheet : book.sheets)
    for (const auto& row : sheet->rows)
      for (const auto& cell : row.cells) (void)detail::CellText(book, cell);
  return 0;
}
