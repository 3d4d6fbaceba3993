// Splitting a never-calculated running balance (bench/make_running_balance.py)
// every 1000 rows: each piece's first balance leaves its band and needs the
// value of every row above it. The counters show each formula computed once
// for the whole split, not once per piece.
//
//   /usr/bin/python3 bench/make_running_balance.py /tmp/balance.xlsx 100000
//   CLEAVORA_BENCH_BALANCE=/tmp/balance.xlsx build/bin/calc_bench
//
// The same workbook with its values cached (make_running_balance.py ...
// cached) gives the split's cost without computing, for comparison.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/calc/calc.h"
#include "engine/model.h"
#include "engine/open.h"
#include "engine/paste.h"

using namespace cleavora::engine;
using namespace cleavora::engine::detail;

namespace {

std::string Source() {
  const char* p = std::getenv("CLEAVORA_BENCH_BALANCE");
  return p ? p : "";
}

std::unique_ptr<Book> NewPiece() {
  auto b = std::make_unique<Book>();
  b->styles = DefaultStylesheet();
  b->fresh = true;
  auto s = std::make_unique<Sheet>();
  s->name = "Sheet1";
  b->sheets.push_back(std::move(s));
  return b;
}

// Open, then 1000-row pieces pasted and saved, as the row split does.
void BM_SplitNeverCalculatedBalance(benchmark::State& state) {
  if (Source().empty()) {
    state.SkipWithError("set CLEAVORA_BENCH_BALANCE to a workbook of bench/make_running_balance.py");
    return;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "cleavora-calc-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    state.SkipWithError("no scratch folder");
    return;
  }
  uint64_t computed = 0, pieces = 0, formulas = 0;
  for (auto _ : state) {
    std::unique_ptr<Book> book = ReadWorkbookFile(Source());
    Sheet& sheet = *book->sheets[0];
    formulas = sheet.formulas.size();
    const int32_t last = sheet.rows.back().r;
    pieces = 0;
    for (int32_t r = 1; r <= last; r += 1000) {
      std::unique_ptr<Book> piece = NewPiece();
      PasteArea(*book, sheet, Rect{r, 1, std::min(last, r + 999), kMaxColumns}, *piece, *piece->sheets[0], 1, 1);
      WriteXlsx(*piece, dir + "/piece.xlsx", "xlsx");
      ++pieces;
    }
    computed = ComputedFormulaCount(*book);
  }
  state.counters["formulas"] = static_cast<double>(formulas);
  state.counters["computed"] = static_cast<double>(computed);
  state.counters["pieces"] = static_cast<double>(pieces);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SplitNeverCalculatedBalance)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// Computing every balance alone, from the last row (the deepest chain).
void BM_ComputeBalanceFromTheEnd(benchmark::State& state) {
  if (Source().empty()) {
    state.SkipWithError("set CLEAVORA_BENCH_BALANCE");
    return;
  }
  std::unique_ptr<Book> book = ReadWorkbookFile(Source());
  const int32_t last = book->sheets[0]->rows.back().r;
  for (auto _ : state) {
    book->calc.reset();
    benchmark::DoNotOptimize(ComputedValue(*book, 0, last, 3).value.number);
  }
  state.counters["computed"] = static_cast<double>(ComputedFormulaCount(*book));
}
BENCHMARK(BM_ComputeBalanceFromTheEnd)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
