// Reads one worksheet part twice, its rows by the fast parser and by expat
// alone: the two must agree, on the message of a refusal or on every row,
// cell, string and formula read. Any difference is a finding (the target
// traps), as is a crash or any exception other than a refusal.
//
// The input is the worksheet part itself; the target puts it into a package
// with one sheet and a shared-strings part of three strings around it.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_zip.h"
#include "engine/model.h"
#include "engine/xlsx/sheet_rows.h"

namespace detail = cleavora::engine::detail;

namespace {

constexpr char kNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

bool WritePackage(const std::string& path, std::string_view sheet) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
      {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" Type=\"" + rel + "officeDocument\" Target=\"xl/workbook.xml\"/>"
                      "</Relationships>"},
      {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kNs + "\" xmlns:r=\"" +
                              "http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                              "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"" + rel + "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", std::string("<sst xmlns=\"") + kNs + "\"><si><t>a</t></si><si><t>b</t></si>"
                               "<si><r><t>c</t></r></si></sst>"},
      {"xl/worksheets/sheet1.xml", std::string(sheet)},
  };
  return fuzzzip::WritePackage(path, parts);
}

// Everything read, as text: the message of a refusal, or the sheets.
std::string Outcome(const std::string& path, bool fast) {
  detail::SetFastSheetRows(fast);
  detail::Book book;
  book.path = path;
  book.name = "fuzz.xlsx";
  try {
    detail::ReadXlsx(path, book);
  } catch (const cleavora::engine::Error& e) {
    return std::string("refused: ") + e.what();
  }
  std::string out;
  auto add = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  for (const auto& sheet : book.sheets) {
    out += "\nsheet " + sheet->name;
    for (const auto& row : sheet->rows) {
      add(&row.r, sizeof row.r);
      add(&row.height, sizeof row.height);
      add(&row.style, sizeof row.style);
      add(&row.flags, sizeof row.flags);
      add(&row.outline, sizeof row.outline);
      for (const auto& cell : row.cells) {
        add(&cell.col, sizeof cell.col);
        add(&cell.type, sizeof cell.type);
        add(&cell.style, sizeof cell.style);
        add(&cell.flags, sizeof cell.flags);
        if (cell.type == detail::CellType::String || cell.type == detail::CellType::Error) {
          out += book.strings.Text(cell.index);
          out += '\0';
          out += book.strings.Rich(cell.index);
        } else {
          add(&cell.number, sizeof cell.number);
        }
        if (auto f = sheet->FormulaText(row.r, cell.col)) out += "=" + *f;
        out += '\0';
      }
    }
    for (const auto& c : sheet->cols)
      out += std::to_string(c.min) + ":" + std::to_string(c.max) + " " + std::to_string(c.width) + " " +
             std::to_string(c.style) + (c.hidden ? "h" : "") + (c.has_width ? "w" : "") + ";";
    for (const auto& m : sheet->merges) add(&m, sizeof m);
    for (const auto& [k, v] : sheet->format_pr) out += k + "=" + v + ";";
    out += sheet->extras ? "extras" : "";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/cleavora-rows-fuzz-" + std::to_string(getpid()) + ".xlsx";
  }();
  if (!WritePackage(path, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  const std::string fast = Outcome(path, true), slow = Outcome(path, false);
  if (fast != slow) {
    std::fprintf(stderr, "fast and expat-alone reads differ:\n--- fast\n%s\n--- expat\n%s\n", fast.c_str(),
                 slow.c_str());
    __builtin_trap();
  }
  return 0;
}
