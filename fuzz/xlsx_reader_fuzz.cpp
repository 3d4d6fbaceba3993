// Feeds arbitrary packages to the xlsx reader: it may refuse them with a
// message, never crash, hang, leak or read out of bounds.
//
// An input that starts like a zip file is read as the whole package. Any
// other input is split at NUL bytes into the parts below, in this order, and
// put into a package with the usual relationships around them, so that the
// fuzzer works on the XML rather than on the zip structure:
//   sheet, shared strings, styles, workbook, comments, theme, second sheet.
// A workbook part left out (or empty) becomes one naming both sheets.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_zip.h"
#include "engine/automation.h"
#include "engine/model.h"

namespace detail = cleavora::engine::detail;

namespace {

const char kTypes[] =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
const char kRootRels[] =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
const char kWorkbook[] =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"T\" sheetId=\"2\" r:id=\"rId6\"/></sheets></workbook>";

std::string Rel(const char* id, const char* type, const char* target) {
  return std::string("<Relationship Id=\"") + id +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type + "\" Target=\"" +
         target + "\"/>";
}

std::string RelsOf(const std::string& body) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body +
         "</Relationships>";
}

// Writes the package of an input that is not a zip file to `path`.
bool WriteParts(const std::string& path, std::string_view input) {
  std::vector<std::string> seg;
  size_t start = 0;
  for (size_t i = 0; i <= input.size() && seg.size() < 7; ++i)
    if (i == input.size() || input[i] == '\0') {
      seg.emplace_back(input.substr(start, i - start));
      start = i + 1;
    }
  seg.resize(7);
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", kTypes},
      {"_rels/.rels", kRootRels},
      {"xl/workbook.xml", seg[3].empty() ? std::string(kWorkbook) : seg[3]},
      {"xl/_rels/workbook.xml.rels",
       RelsOf(Rel("rId1", "worksheet", "worksheets/sheet1.xml") + Rel("rId2", "sharedStrings", "sharedStrings.xml") +
              Rel("rId3", "styles", "styles.xml") + Rel("rId4", "theme", "theme/theme1.xml") +
              Rel("rId6", "worksheet", "worksheets/sheet2.xml"))},
      {"xl/worksheets/sheet1.xml", seg[0]},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       RelsOf(Rel("rId1", "comments", "../comments1.xml") +
              Rel("rId2", "hyperlink", "http://example.com/\" TargetMode=\"External"))},
      {"xl/worksheets/sheet2.xml",
       seg[6].empty() ? "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData/>"
                        "</worksheet>"
                      : seg[6]},
  };
  if (!seg[1].empty()) parts.emplace_back("xl/sharedStrings.xml", seg[1]);
  if (!seg[2].empty()) parts.emplace_back("xl/styles.xml", seg[2]);
  if (!seg[4].empty()) parts.emplace_back("xl/comments1.xml", seg[4]);
  if (!seg[5].empty()) parts.emplace_back("xl/theme/theme1.xml", seg[5]);
  return fuzzzip::WritePackage(path, parts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/cleavora-fuzz-" + std::to_string(getpid()) + ".xlsx";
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
  detail::Book book;
  book.path = path;
  book.name = "fuzz.xlsx";
  try {
    detail::ReadXlsx(path, book);
  } catch (const cleavora::engine::Error&) {
    return 0;  // a refusal with a message is a fine answer to bad input
  }
  for (const auto& sheet : book.sheets)
    for (const auto& row : sheet->rows)
      for (const auto& cell : row.cells) (void)detail::CellText(book, cell);
  return 0;
}
