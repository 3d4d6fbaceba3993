// The evaluator against LibreOffice: every formula of the table workbook
// (tools/make_calc_fixture.py) computed here and compared with the value
// LibreOffice computes when it loads the same workbook.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>

#include "engine/calc/calc.h"
#include "engine/model.h"
#include "engine/open.h"

namespace cleavora::engine::detail {
namespace {

std::string Fixture(const std::string& name) { return std::string(ENGINE_FIXTURES) + "/" + name; }

std::string Describe(const CalcResult& r) {
  if (!r.computed) return "cannot be computed: " + r.reason;
  const CalcValue& v = r.value;
  switch (v.kind) {
    case CalcValue::Kind::Blank: return "blank";
    case CalcValue::Kind::Number: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "number %.15g", v.number);
      return buf;
    }
    case CalcValue::Kind::Boolean: return v.number != 0 ? "bool TRUE" : "bool FALSE";
    case CalcValue::Kind::Text: return "text " + v.text;
    case CalcValue::Kind::Error: return "error " + v.text;
  }
  return "";
}

bool Agrees(const CalcResult& r, const std::string& kind, const std::string& text) {
  if (!r.computed) return false;
  const CalcValue& v = r.value;
  if (kind == "number") {
    if (v.kind != CalcValue::Kind::Number) return false;
    const double want = std::stod(text);
    return std::fabs(v.number - want) <= 1e-12 * std::max(1.0, std::fabs(want));
  }
  if (kind == "bool") return v.kind == CalcValue::Kind::Boolean && (v.number != 0) == (text == "TRUE");
  if (kind == "error") return v.kind == CalcValue::Kind::Error && v.text == text;
  if (kind == "text") return v.kind == CalcValue::Kind::Text && v.text == text;
  // LibreOffice's empty text reads back as no value.
  if (kind == "blank") return v.kind == CalcValue::Kind::Text && v.text.empty();
  return false;
}

// Excel is the reference: where LibreOffice computes something else, the
// row is listed with the reason and Excel's value (ours), and must still
// differ from LibreOffice's.
struct Differing {
  const char* reason;
  const char* excel;
};

const std::map<std::string, Differing>& ExcelDiffers() {
  static const std::map<std::string, Differing> rows = {
      // LibreOffice counts the boolean TRUE of a range as the number 1;
      // Excel skips booleans in ranges.
      {"A1", {"TRUE in a range", "number 105"}},
      {"A3", {"TRUE in a range", "number 205"}},
      {"A4", {"TRUE in a range", "number 105"}},
      {"A5", {"TRUE in a range", "number 21"}},
      {"A8", {"TRUE in a range", "number 5"}},
      {"A9", {"TRUE in a range", "number 5"}},
      {"A21", {"TRUE in a range matches <=20", "number 3"}},
      {"A28", {"TRUE in a range summed", "number 40"}},
      {"A153", {"depends on A1", "number 1050"}},
      // Excel reads the text "2" and TRUE given directly to SUM and MAX as numbers.
      {"A2", {"text given directly", "number 4"}},
      {"A112", {"text given directly", "number 7"}},
      // Excel answers #REF! for a column or row outside the table.
      {"A50", {"a column past the table", "error #REF!"}},
      {"A60", {"a row past the table", "error #REF!"}},
      // Excel joins TRUE as "TRUE"; LibreOffice as "1".
      {"A92", {"TRUE as text", "text x1.5TRUE"}},
      // Excel orders booleans after text; LibreOffice takes TRUE as 1.
      {"A149", {"TRUE compared with text", "bool FALSE"}},
  };
  return rows;
}

TEST(CalcTable, AgreesWithLibreOffice) {
  std::unique_ptr<Book> book = ReadWorkbookFile(Fixture("calc_table.xlsx"));
  ASSERT_TRUE(book->needs_calc);
  uint32_t calc = 0;
  while (book->sheets[calc]->name != "Calc") ++calc;
  std::ifstream in(Fixture("calc_libreoffice.tsv"));
  ASSERT_TRUE(in);
  std::string line;
  std::map<std::string, bool> listed_seen;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1);
    ASSERT_NE(t3, std::string::npos) << line;
    const std::string cell = line.substr(0, t1), formula = line.substr(t1 + 1, t2 - t1 - 1);
    const std::string kind = line.substr(t2 + 1, t3 - t2 - 1), text = line.substr(t3 + 1);
    const int32_t row = std::stoi(cell.substr(1));
    const CalcResult& r = ComputedValue(*book, calc, row, 1);
    ++rows;
    auto listed = ExcelDiffers().find(cell);
    if (listed != ExcelDiffers().end()) {
      listed_seen[cell] = true;
      EXPECT_TRUE(r.computed) << cell << " " << formula << ": " << r.reason;
      EXPECT_FALSE(Agrees(r, kind, text)) << "listed as differing (" << listed->second.reason << "): " << cell
                                          << " " << formula;
      EXPECT_EQ(Describe(r), listed->second.excel) << cell << " " << formula;
    } else {
      EXPECT_TRUE(Agrees(r, kind, text)) << cell << " =" << formula << ": LibreOffice " << kind << " " << text
                                         << ", ours " << Describe(r);
    }
  }
  EXPECT_GT(rows, 0);
  for (const auto& [cell, row] : ExcelDiffers()) EXPECT_TRUE(listed_seen.count(cell)) << "not in the table: " << cell;
}

}  // namespace
}  // namespace cleavora::engine::detail
