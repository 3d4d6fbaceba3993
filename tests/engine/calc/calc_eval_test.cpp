// The evaluator on workbooks built in memory: what it refuses to compute,
// chains deeper than any stack, and circular chains.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/calc/calc.h"
#include "engine/model.h"

namespace cleavora::engine::detail {
namespace {

// A workbook of one sheet "S" (and an empty "T"): numbers and formulas
// stored without values, by cell.
std::unique_ptr<Book> MakeBook(const std::vector<std::pair<std::string, std::string>>& cells) {
  auto book = std::make_unique<Book>();
  book->styles = DefaultStylesheet();
  for (const char* name : {"S", "T"}) {
    auto s = std::make_unique<Sheet>();
    s->name = name;
    book->sheets.push_back(std::move(s));
  }
  Sheet& s = *book->sheets[0];
  for (const auto& [ref, content] : cells) {
    Rect r;
    EXPECT_TRUE(ParseRangeRef(ref, r));
    Cell& c = s.GetCell(r.r1, r.c1);
    if (content[0] == '=') {
      Formula f;
      f.text = content.substr(1);
      s.formulas[CellKey(r.r1, r.c1)] = f;
      c.flags |= kCellHasFormula;
    } else {
      c.type = CellType::Number;
      c.number = std::stod(content);
    }
  }
  NoteNeedsCalc(*book);
  return book;
}

TEST(CalcEval, RefusesWhatItCannotComputeExactly) {
  const std::string deep = std::string(300, '(') + "1" + std::string(300, ')');
  const struct {
    std::string formula;
    const char* reason;
  } cases[] = {
      {"WEEKDAY(A1)", "the function WEEKDAY is not supported"},
      {"_xlfn.IFS(A1>0,1)", "the function IFS is not supported"},
      {"IF(A1>0,1,NOW())", "the function NOW is not supported"},  // even where not taken
      {"SUM({1,2,3})", "array constants"},
      {"SUM(A1:A2 A2:A3)", "intersection"},
      {"Rate*2", "defined name Rate"},
      {"Table1[Col]", "table"},
      {"[2]Other!A1", "another workbook"},
      {"SUM(S:T!A1)", "several sheets"},
      {"Gone!A1", "does not have"},
      {"A1:INDEX(A1:A3,2)", "':'"},
      {deep, "nested too deeply"},
      {"SUM(A1", "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    auto book = MakeBook({{"A1", "1"}, {"B1", "=" + c.formula}});
    const CalcResult& r = ComputedValue(*book, 0, 1, 2);
    EXPECT_FALSE(r.computed);
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
  }
}

// A running balance as tall as a sheet is a chain of dependents as deep:
// it is walked without recursion, each cell computed once.
TEST(CalcEval, ChainsAsDeepAsASheetAreComputedOnce) {
  constexpr int32_t kRows = 300'000;
  auto book = std::make_unique<Book>();
  book->styles = DefaultStylesheet();
  auto s = std::make_unique<Sheet>();
  s->name = "S";
  for (int32_t r = 1; r <= kRows; ++r) {
    Cell& a = s->GetCell(r, 1);
    a.type = CellType::Number;
    a.number = 1;
    if (r == 1) continue;
    Cell& b = s->GetCell(r, 2);
    b.flags |= kCellHasFormula;
    Formula f;
    f.text = "B" + std::to_string(r - 1) + "+A" + std::to_string(r);
    s->formulas[CellKey(r, 2)] = f;
  }
  Cell& b1 = s->GetCell(1, 2);
  b1.type = CellType::Number;
  b1.number = 1;
  book->sheets.push_back(std::move(s));
  const CalcResult& last = ComputedValue(*book, 0, kRows, 2);
  ASSERT_TRUE(last.computed) << last.reason;
  EXPECT_EQ(last.value.number, kRows);
  EXPECT_EQ(ComputedValue(*book, 0, kRows / 2, 2).value.number, kRows / 2);
  EXPECT_EQ(ComputedFormulaCount(*book), static_cast<uint64_t>(kRows - 1));
}

// Every cell of a cycle, and every cell that reads one, cannot be computed;
// a cell that reads only values next to it still can.
TEST(CalcEval, CircularChainsAreNotComputed) {
  auto book = MakeBook({{"A1", "=C1+1"}, {"B1", "=A1*2"}, {"C1", "=B1-1"}, {"D1", "=C1"}, {"E1", "=F1+1"},
                        {"F1", "4"}});
  for (int32_t c = 1; c <= 3; ++c) {
    const CalcResult& r = ComputedValue(*book, 0, 1, c);
    EXPECT_FALSE(r.computed);
    EXPECT_NE(r.reason.find("circular"), std::string::npos) << r.reason;
  }
  EXPECT_FALSE(ComputedValue(*book, 0, 1, 4).computed);
  EXPECT_EQ(ComputedValue(*book, 0, 1, 5).value.number, 5);
  EXPECT_TRUE(book->needs_calc);
}

}  // namespace
}  // namespace cleavora::engine::detail
