// Engine speed on a big workbook: open, a 1000-row piece, a 1-row piece, and
// open + save of the whole workbook. The workbook comes from
// bench/make_big_workbook.py; its path is in CLEAVORA_BENCH_WORKBOOK.
//
//   CLEAVORA_BENCH_WORKBOOK=/tmp/big.xlsx build/bin/engine_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "engine/automation.h"

using namespace cleavora::engine;

namespace {

std::string WorkbookPath() {
  const char* p = std::getenv("CLEAVORA_BENCH_WORKBOOK");
  return p ? p : "";
}

// Pieces go to a scratch folder of this run, removed when the run ends.
std::string g_out_dir;

std::string OutDir() {
  if (g_out_dir.empty()) {
    std::string t = (std::filesystem::temp_directory_path() / "cleavora-bench-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    g_out_dir = t;
  }
  return g_out_dir;
}

// Resident memory of this process, in bytes.
double Resident() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

int64_t CellsOf(Workbook& wb) {
  int64_t n = 0;
  for (Worksheet& ws : wb.Worksheets()) n += ws.UsedRange().Count();
  return n;
}

void BM_Open(benchmark::State& state) {
  if (WorkbookPath().empty()) return state.SkipWithError("set CLEAVORA_BENCH_WORKBOOK");
  int64_t cells = 0;
  double per_cell = 0;
  for (auto _ : state) {
    double before = Resident();
    Application app = Application::Create();
    Workbook wb = app.Workbooks().Open(WorkbookPath());
    state.PauseTiming();
    cells = CellsOf(wb);
    if (per_cell == 0) per_cell = (Resident() - before) / static_cast<double>(cells);
    app.Quit();
    state.ResumeTiming();
  }
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["cells_per_s"] = benchmark::Counter(static_cast<double>(cells) * state.iterations(),
                                                     benchmark::Counter::kIsRate);
  state.counters["resident_bytes_per_cell"] = per_cell;
}
// CPU time of the whole process: big parts are inflated on a second thread,
// and cells per second stay a per-core figure.
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

struct Source {
  Application app = Application::Create();
  Workbook wb;
  Worksheet ws;
  Source() {
    wb = app.Workbooks().Open(WorkbookPath());
    ws = wb.Worksheets().at(0);
  }
};

Source& Shared() {
  static Source s;
  return s;
}

// Add, copy `rows` whole rows, delete the old file, save, close: one piece
// of a row split.
void Piece(benchmark::State& state, int rows) {
  if (WorkbookPath().empty()) return state.SkipWithError("set CLEAVORA_BENCH_WORKBOOK");
  Source& src = Shared();
  std::string out = OutDir() + "/piece.xlsx";
  int32_t r = 1;
  for (auto _ : state) {
    Workbook piece = src.app.Workbooks().Add();
    src.ws.Range(std::to_string(r) + ":" + std::to_string(r + rows - 1)).Copy(piece.Sheets(1).Cells(1, 1));
    std::filesystem::remove(out);  // the save sequence deletes any old piece first
    piece.SaveAs(out);
    piece.Close();
    r += rows;
    if (r + rows > 100000) r = 1;
  }
  state.counters["piece_bytes"] = static_cast<double>(std::filesystem::file_size(out));
}

void BM_Piece1000Rows(benchmark::State& state) { Piece(state, 1000); }
void BM_Piece1Row(benchmark::State& state) { Piece(state, 1); }
BENCHMARK(BM_Piece1000Rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Piece1Row)->Unit(benchmark::kMicrosecond);

// Open the workbook and save it whole under another name.
void BM_OpenSaveWhole(benchmark::State& state) {
  if (WorkbookPath().empty()) return state.SkipWithError("set CLEAVORA_BENCH_WORKBOOK");
  for (auto _ : state) {
    Application app = Application::Create();
    Workbook wb = app.Workbooks().Open(WorkbookPath());
    wb.SaveAs(OutDir() + "/whole.xlsx");
    app.Quit();
  }
}
BENCHMARK(BM_OpenSaveWhole)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_out_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(g_out_dir, ignored);
  }
  return 0;
}
