// The statements every split procedure shares, each numbered from the line
// its caller gives: opening and closing the source, measuring a worksheet,
// the pause between two yields, the walk over the worksheets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/trap.h"
#include "engine/automation.h"
#include "split/host.h"
#include "split/split.h"

namespace cleavora::steps {

inline constexpr int kPiecePauseMs = 50;

// Runs `body` for each worksheet of `book`, in tab order.
//
// When the worksheets cannot be listed (the source never opened), the failure
// is reported at `line` and execution resumes with the next statement, which
// is the first statement of the loop body: the body runs once with an empty
// worksheet handle, every use of which fails and is reported in turn.
template <class Body>
void ForEachWorksheet(Trap& trap, int line, const engine::Workbook& book, Body&& body) {
  std::vector<engine::Worksheet> sheets;
  if (!trap(line, [&] { sheets = book.Worksheets(); })) {
    body(engine::Worksheet{});
    return;
  }
  for (const engine::Worksheet& sheet : sheets) body(sheet);
}

// lastRow (`line`) and lastCol (`line` + 2): the absolute numbers of the last
// row and the last column of the worksheet's used range.
inline void MeasureUsedRange(Trap& trap, int line, const engine::Worksheet& sheet, int32_t& last_row,
                             int32_t& last_col) {
  trap(line, [&] {
    const engine::RangeList rows = sheet.UsedRange().Rows();
    last_row = rows.Item(rows.Count()).Row();
  });
  trap(line + 2, [&] {
    const engine::RangeList columns = sheet.UsedRange().Columns();
    last_col = columns.Item(columns.Count()).Column();
  });
}

// The last row or column of band `j` of size `n`, never past the sheet.
inline int32_t BandEnd(int64_t j, int64_t n, int32_t limit) {
  return static_cast<int32_t>(std::min<int64_t>(j * n, limit));
}

// The rows `sheet` can hold (engine::Worksheet::RowLimit); a worksheet's
// 1048576 when the handle names none, whose every use fails on its own.
inline int32_t RowLimitOf(const engine::Worksheet& sheet) {
  try {
    return sheet.RowLimit();
  } catch (const engine::Error&) {
    return engine::kMaxRows;
  }
}

// Cell A1 of the piece's first sheet, as the range from A1 to A1.
inline engine::CellRange FirstCellOf(const engine::Workbook& piece) {
  const engine::Worksheet first = piece.Sheets(1);
  return first.Range(first.Cells(1, 1), first.Cells(1, 1));
}

// The source in a fresh instance, its alerts off, its workbook taken as the
// newest one: lines `line`, `line` + 2, `line` + 4. `rows_only`: the caller
// only cuts whole rows, so delimited text of any length opens.
inline void OpenSource(Trap& trap, int line, const std::string& path, engine::Application& app,
                       engine::Workbook& book, bool rows_only = false) {
  trap(line, [&] { app = OpenExcelWorkbook(path, rows_only); });
  trap(line + 2, [&] { app.DisplayAlerts(false); });
  trap(line + 4, [&] { book = app.Workbooks(app.Workbooks().Count()); });
}

// The source closed (`line`) and its instance quit (`line` + 2).
inline void CloseSource(Trap& trap, int line, engine::Workbook& book, engine::Application& app) {
  trap(line, [&] { book.Close(); });
  trap(line + 2, [&] { app.Quit(); });
}

// Yield, pause, yield: lines `line`, `line` + 2, `line` + 4.
inline void PauseBetweenYields(Trap& trap, int line, SplitHost& host) {
  trap(line, [&] { host.Yield(); });
  trap(line + 2, [&] { host.Pause(kPiecePauseMs); });
  trap(line + 4, [&] { host.Yield(); });
}

}  // namespace cleavora::steps
