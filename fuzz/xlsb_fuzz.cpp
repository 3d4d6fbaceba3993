// libFuzzer target for the binary workbook reader: the input holds the parts
// a package would (workbook, shared strings, styles, then worksheets, which
// are read as comments parts too), each after a four-byte "PART" mark; every
// cell's displayed text is then computed, and decoded formulas go through the
// encoder and back; what was read is written as a binary workbook that must
// read back. Any failure of the read must be a Damage or an engine::Error;
// crashes, hangs and sanitizer reports are faults.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/open.h"
#include "engine/automation.h"
#include "engine/comments.h"
#include "engine/model.h"
#include "engine/xlsb/formula_bin.h"
#include "engine/xlsb/read_xlsb.h"
#include "engine/xlsb/write_xlsb.h"
#include "engine/xlsb/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cleavora::engine;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t next = in.find("PART", at);
    parts.push_back(in.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos || parts.size() >= 8) break;
    at = next + 4;
  }
  parts.resize(std::max<size_t>(parts.size(), 4));
  detail::Book book;
  book.path = "fuzz.xlsb";
  try {
    xlsb::WorkbookInfo info = xlsb::ReadWorkbookPart(parts[0], "xl/workbook.bin");
    uint32_t xfs = 0;
    std::vector<std::string> run_fonts;
    std::string styles = xlsb::StylesPartToXml(parts[2], "xl/styles.bin", xfs, &run_fonts);
    xlsb::ReadSharedStringsPart(parts[1], "xl/sharedStrings.bin", book.strings, run_fonts);
    book.styles = detail::MakeStylesheet(xfs ? styles : detail::DefaultStylesheet()->styles_xml, "", info.date1904);
    for (size_t i = 3; i < parts.size(); ++i) {
      auto sheet = std::make_unique<detail::Sheet>();
      xlsb::ReadSheetPart(parts[i], "xl/worksheets/sheet.bin", "S", book.strings.Size(), xfs, book, *sheet);
      // The same bytes as a comments part.
      sheet->comments = xlsb::ReadCommentsPart(parts[i], "xl/comments.bin", run_fonts);
      book.sheets.push_back(std::move(sheet));
    }
    for (const auto& sheet : book.sheets) {
      for (const detail::Row& row : sheet->rows)
        for (const detail::Cell& cell : row.cells) (void)detail::CellText(book, cell);
      // A decoded formula that encodes again gives tokens that decode to the same text.
      for (const auto& [key, f] : sheet->formulas) {
        std::optional<std::string> rgce = xlsb::EncodeFormula(f.text);
        if (rgce && xlsb::DecodeFormula(*rgce, 0, 0) != f.text) __builtin_trap();
      }
    }
  } catch (const xlsb::Damage&) {
    return 0;
  } catch (const Error&) {
    return 0;
  }
  // What was read is written as a binary workbook, which must read back.
  if (book.sheets.empty()) return 0;
  static const std::string out = "/tmp/xlsb_fuzz_" + std::to_string(getpid()) + ".xlsb";
  book.active_sheet = 0;
  book.sheets[0]->name = "S";
  for (size_t i = 1; i < book.sheets.size(); ++i) book.sheets[i]->name = "S" + std::to_string(i);
  try {
    xlsb::WriteXlsb(book, out);
  } catch (const Error&) {
    return 0;  // nothing to write, or the disk refused
  }
  try {
    std::unique_ptr<detail::Book> back = detail::ReadWorkbookFile(out);
    if (back->sheets.size() != book.sheets.size()) __builtin_trap();
  } catch (const Error&) {
    __builtin_trap();
  }
  return 0;
}
