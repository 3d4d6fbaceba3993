// Feeds arbitrary packages to the OpenDocument reader: it may refuse them
// with a message, never crash, hang, leak or read out of bounds.
//
// An input that starts like a zip file is read as the whole package. Any
// other input is split at NUL bytes into content.xml, styles.xml and
// META-INF/manifest.xml, in this order, and zipped after a mimetype part, so
// that the fuzzer works on the XML rather than on the zip structure.
//
// Each input is read twice, content.xml by expat and then through orcus's
// parser in small pieces: the two outcomes (the refusal's message, or the
// cells' texts) must be the same.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_zip.h"
#include "engine/automation.h"
#include "engine/model.h"
#include "engine/ods/ods.h"
#include "engine/ods/ods_content.h"

namespace detail = cleavora::engine::detail;

namespace {

bool WriteParts(const std::string& path, std::string_view input) {
  std::vector<std::string> seg;
  size_t start = 0;
  for (size_t i = 0; i <= input.size() && seg.size() < 3; ++i)
    if (i == input.size() || input[i] == '\0') {
      seg.emplace_back(input.substr(start, i - start));
      start = i + 1;
    }
  seg.resize(3);
  std::vector<std::pair<std::string, std::string>> parts = {
      {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", seg[0]}};
  if (!seg[1].empty()) parts.emplace_back("styles.xml", seg[1]);
  if (!seg[2].empty()) parts.emplace_back("META-INF/manifest.xml", seg[2]);
  return fuzzzip::WritePackage(path, parts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/cleavora-fuzz-" + std::to_string(getpid()) + ".ods";
  }();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else if (!WriteParts(path, input)) {
    return 0;
  }
  std::string outcome[2];
  for (int pass = 0; pass < 2; ++pass) {
    // orcus in pieces of 1 to 64 bytes: cuts fall everywhere.
    detail::ods::SetOrcusFloor(pass == 0 ? UINT64_MAX : 0, 1 + (size ? data[size - 1] % 64 : 0));
    detail::Book book;
    book.path = path;
    book.name = "fuzz.ods";
    try {
      detail::ReadOds(path, book);
    } catch (const cleavora::engine::Error& e) {
      outcome[pass] = std::string("refused: ") + e.what();  // a fine answer to bad input
      continue;
    }
    for (const auto& sheet : book.sheets) {
      outcome[pass] += "sheet " + sheet->name + "\n";
      for (const auto& row : sheet->rows) {
        outcome[pass] += std::to_string(row.r) + ":";
        for (const auto& cell : row.cells)
          outcome[pass] += " " + std::to_string(cell.col) + "=" + detail::CellText(book, cell);
        outcome[pass] += "\n";
      }
    }
  }
  if (outcome[0] != outcome[1]) {
    std::fprintf(stderr, "expat and orcus differ:\n--- expat\n%s\n--- orcus\n%s\n", outcome[0].c_str(),
                 outcome[1].c_str());
    std::abort();
  }
  return 0;
}
