// libFuzzer target for the legacy workbook reader: the input is a workbook
// stream (BIFF5 or BIFF8 records), read into a workbook and then split the
// way a run would touch it (every cell's displayed text). Any failure must be
// an engine::Error; crashes, hangs and sanitizer reports are faults.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/automation.h"
#include "engine/model.h"
#include "engine/xls/read_xls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cleavora::engine;
  detail::Book book;
  book.path = "fuzz.xls";
  try {
    xls::ReadXlsStream(std::string_view(reinterpret_cast<const char*>(data), size), book.path, book);
    for (const auto& sheet : book.sheets)
      for (const detail::Row& row : sheet->rows)
        for (const detail::Cell& cell : row.cells) (void)detail::CellText(book, cell);
  } catch (const Error&) {
  }
  return 0;
}
