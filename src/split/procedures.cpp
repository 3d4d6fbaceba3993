// The four split procedures.
//
// Each procedure is a sequence of numbered statements run under one trap: a
// failing statement is reported with the procedure's location text and its
// number, and the procedure carries on with the next statement, inside loops
// too, with every variable as the failure left it. Statements that cannot
// fail (integer assignments and tests) are plain code; their numbers are
// given in comments so the numbering can be followed.
//
// Band arithmetic is done in 64 bits: a band that would start past the last
// used row or column ends the loop, and a band's end is cut at the sheet's
// last row (1048576, or the last line of a longer delimited text) or column
// (XFD), so no band size can overflow or stall.
#include <algorithm>
#include <string>
#include <vector>

#include "core/options_catalogue.h"
#include "core/trap.h"
#include "split/split.h"
#include "split/steps.h"

namespace cleavora {
namespace {

constexpr const char* kByRowLocation = "in Tessorin2021/08/31.Excel1.SplitFileByRow ";
constexpr const char* kByColumnLocation = "in Tessorin2021/08/31.Excel1.SplitFileByColumn ";
constexpr const char* kByBlockLocation = "in Tessorin2021/08/31.Excel1.SplitFileByEveryXRowYCol ";
constexpr const char* kByEachCellLocation = "in Tessorin2021/08/31.Excel1.SplitFileByEachCell ";

using namespace steps;

// The cells of the grid from A1 to (last_row, last_col) that the blocks
// before (c, r) covered: the column bands left of c, and the rows above r in
// c's band.
int64_t BlockCellsDone(int64_t c, int64_t r, int64_t y, int64_t last_row, int64_t last_col) {
  const int64_t width = std::max<int64_t>(0, std::min(y, last_col - c + 1));
  return std::min((c - 1) * last_row + std::min(r - 1, last_row) * width, last_row * last_col);
}

enum class Band { Rows, Columns };

// What one call of the row or column split works on.
struct BandRun {
  SplitHost& host;
  Trap& trap;
  Band band;
  const std::string& path;
  engine::Application& app;
  engine::Worksheet& sheet;
  engine::Workbook& piece;
  int32_t& counter;
  std::string& output_path;
  int32_t n;
};

// The band loop, numbered from `first` (128 in general, 174 for a worksheet
// whose only used cell is A1): bands of n whole rows or columns, always from
// row 1 / column A, each pasted at the top left of a new workbook and saved.
void BandLoop(BandRun& run, int first, int32_t last) {
  Trap& trap = run.trap;
  int64_t start = 1;  // (first) r = 1, or c = 1
  int64_t j = 1;      // (first + 2)
  // (first + 4) leave when the band would start past the last row or column;
  // a band size below 1 could never get there and makes no bands.
  while (run.n >= 1 && start <= last) {
    trap(first + 6, [&] { run.host.Yield(); });
    trap(first + 8, [&] { run.piece = run.app.Workbooks().Add(); });
    trap(first + 10, [&] { run.sheet.Activate(); });
    trap(first + 12, [&] {
      if (run.band == Band::Rows) {
        // Whole rows, e.g. 3:4, pasted from row 1 of the piece.
        run.sheet.Range(std::to_string(start) + ":" + std::to_string(BandEnd(j, run.n, run.sheet.RowLimit())))
            .Copy(run.piece.Sheets(1).Range("1:1"));
      } else {
        // Whole columns, e.g. A:B, pasted from cell A1 of the piece.
        run.sheet
            .Range(ColumnLetter(static_cast<int32_t>(start)) + ":" +
                   ColumnLetter(BandEnd(j, run.n, engine::kMaxColumns)))
            .Copy(FirstCellOf(run.piece));
      }
    });
    start += run.n;  // (first + 14)
    PauseBetweenYields(trap, first + 16, run.host);
    SavePiece(trap, first + 22, run.host, run.piece, run.path, run.counter, run.output_path);
    run.host.WorkProgress(run.band == Band::Rows ? "rows" : "columns", std::min<int64_t>(start - 1, last), last);
    ++j;  // (first + 40)
  }
}

// The frame the row and the column split share.
void SplitIntoBands(SplitHost& host, const std::string& path, int32_t count, bool ask, Band band) {
  Trap trap(host, band == Band::Rows ? kByRowLocation : kByColumnLocation);
  engine::Application app;
  engine::Workbook book;
  engine::Worksheet sheet;
  engine::Workbook piece;
  int32_t n = 0;
  int32_t last_row = 0;
  int32_t last_col = 0;
  int32_t counter = 0;
  std::string output_path;

  // Band size.
  if (ask) {  // (100)
    // (102, 104, 106) asked until the answer gives a usable count.
    trap(102, [&] { n = AskForBandSize(host, band == Band::Rows); });
  } else {
    trap(108, [&] {
      if (count < 1) throw engine::Error("Invalid procedure call or argument");
      n = count;
    });
  }

  // Session.
  OpenSource(trap, 110, path, app, book, band == Band::Rows);
  counter = 1;  // (116)

  BandRun run{host, trap, band, path, app, sheet, piece, counter, output_path, n};
  ForEachWorksheet(trap, 118, book, [&](const engine::Worksheet& each) {
    sheet = each;
    trap(120, [&] { host.Yield(); });
    MeasureUsedRange(trap, 122, sheet, last_row, last_col);
    const int32_t last = band == Band::Rows ? last_row : last_col;
    if (last_row > 1 || last_col > 1) {  // (126)
      BandLoop(run, 128, last);
    } else if (last_row == 1 && last_col == 1) {  // (170)
      // A worksheet whose only used cell is A1 and shows nothing gives no piece.
      if (trap.Test(172, [&] { return sheet.Cells(last_row, last_col).Text() != ""; })) {
        BandLoop(run, 174, last);
      }
    }
  });  // (216) next worksheet

  // End.
  CloseSource(trap, 218, book, app);
  sheet = {};  // (222)
  book = {};   // (224)
  piece = {};  // (226)
  app = {};    // (228)
}

}  // namespace

void SplitFileByRow(SplitHost& host, std::string path, int32_t row_count) {
  SplitIntoBands(host, path, row_count, row_count == kAskForCount, Band::Rows);
}

void SplitFileByColumn(SplitHost& host, std::string path, int32_t column_count) {
  SplitIntoBands(host, path, column_count, column_count == kAskForCount, Band::Columns);
}

void SplitFileByRowCount(SplitHost& host, std::string path, int32_t rows) {
  SplitIntoBands(host, path, rows, false, Band::Rows);
}

void SplitFileByColumnCount(SplitHost& host, std::string path, int32_t columns) {
  SplitIntoBands(host, path, columns, false, Band::Columns);
}

void SplitFileByEveryXRowYCol(SplitHost& host, std::string path, int32_t rows, int32_t columns) {
  Trap trap(host, kByBlockLocation);
  engine::Application app;
  engine::Workbook book;
  engine::Worksheet sheet;
  engine::Workbook piece;
  int32_t last_row = 0;
  int32_t last_col = 0;
  int32_t counter = 0;
  std::string output_path;
  const int64_t x = rows;
  const int64_t y = columns;
  // Counts below 1 could never advance; such a call makes no pieces.
  const bool usable = x >= 1 && y >= 1;

  // Session.
  OpenSource(trap, 100, path, app, book);
  counter = 1;  // (106)

  ForEachWorksheet(trap, 108, book, [&](const engine::Worksheet& each) {
    sheet = each;
    trap(110, [&] { host.Yield(); });
    MeasureUsedRange(trap, 112, sheet, last_row, last_col);
    if (last_row > 1 || last_col > 1) {  // (116)
      // Blocks column band by column band, each band from top to bottom.
      int64_t c = 1;  // (118)
      int64_t j = 1;  // (120)
      while (usable && c <= last_col) {  // (122)
        trap(124, [&] { host.Yield(); });
        int64_t r = 1;  // (126)
        int64_t k = 1;  // (128)
        while (r <= last_row) {  // (130)
          trap(132, [&] { host.Yield(); });
          trap(134, [&] { piece = app.Workbooks().Add(); });
          trap(136, [&] { sheet.Activate(); });
          trap(138, [&] {
            // For example A1:B2.
            sheet
                .Range(ColumnLetter(static_cast<int32_t>(c)) + std::to_string(r) + ":" +
                       ColumnLetter(BandEnd(j, y, engine::kMaxColumns)) +
                       std::to_string(BandEnd(k, x, engine::kMaxRows)))
                .Copy(FirstCellOf(piece));
          });
          r += x;  // (140)
          PauseBetweenYields(trap, 142, host);
          SavePiece(trap, 148, host, piece, path, counter, output_path);
          host.WorkProgress("cells", BlockCellsDone(c, r, y, last_row, last_col), int64_t{last_row} * last_col);
          ++k;  // (166)
        }
        c += y;  // (168)
        ++j;     // (170)
      }
    } else if (last_row == 1 && last_col == 1) {  // (172)
      if (trap.Test(174, [&] { return sheet.Cells(last_row, last_col).Text() != ""; })) {
        // Whole columns and no rows: one piece, columns A to the y-th.
        int64_t c = 1;  // (176)
        int64_t j = 1;  // (178)
        while (usable && c <= last_col) {  // (180)
          trap(182, [&] { host.Yield(); });
          trap(184, [&] { piece = app.Workbooks().Add(); });
          trap(186, [&] { sheet.Activate(); });
          trap(188, [&] {
            sheet
                .Range(ColumnLetter(static_cast<int32_t>(c)) + ":" +
                       ColumnLetter(BandEnd(j, y, engine::kMaxColumns)))
                .Copy(FirstCellOf(piece));
          });
          c += y;  // (190)
          PauseBetweenYields(trap, 192, host);
          SavePiece(trap, 198, host, piece, path, counter, output_path);
          host.WorkProgress("cells", 1, 1);
          ++j;  // (216)
        }
      }
    }
  });  // (218) next worksheet

  CloseSource(trap, 220, book, app);
  sheet = {};  // (224)
  book = {};   // (226)
  piece = {};  // (228)
  app = {};    // (230)
}

void SplitFileByEachCell(SplitHost& host, std::string path) {
  Trap trap(host, kByEachCellLocation);
  engine::Application app;
  engine::Application pieces_app;
  engine::Workbook book;
  engine::Worksheet sheet;
  engine::Workbook piece;
  int32_t last_row = 0;
  int32_t last_col = 0;
  int32_t counter = 0;
  std::string output_path;

  OpenSource(trap, 100, path, app, book);
  // A second instance holds the pieces; its alerts are left as they are.
  trap(106, [&] { pieces_app = engine::Application::Create(); });
  counter = 1;  // (108)

  ForEachWorksheet(trap, 110, book, [&](const engine::Worksheet& each) {
    sheet = each;
    trap(112, [&] { host.Yield(); });
    MeasureUsedRange(trap, 114, sheet, last_row, last_col);
    // The cells from A1 to (lastRow, lastCol), row by row, left to right.
    // Only a cell the sheet holds can show text, so the walk goes from held
    // cell to held cell: the empty positions between them are never visited,
    // however many there are (A1 and XFD1048576 make two visits). Each row
    // with a cell to visit yields once (120), each visited cell once (124).
    int32_t r = 0;  // (118) before A1
    int32_t c = 0;
    int32_t row_entered = 0;
    while (last_row >= 1 && last_col >= 1 &&
           trap.Value(122, [&] { return sheet.NextStoredCell(r, c); }, false) && r <= last_row) {
      if (c > last_col) {
        c = engine::kMaxColumns;  // past the right edge: on with the next row
        continue;
      }
      if (r != row_entered) {
        row_entered = r;
        trap(120, [&] { host.Yield(); });
      }
      trap(124, [&] { host.Yield(); });
      if (trap.Test(126, [&] { return sheet.Cells(r, c).Text() != ""; })) {
        trap(128, [&] { sheet.Activate(); });
        trap(130, [&] { piece = pieces_app.Workbooks().Add(); });
        PauseBetweenYields(trap, 132, host);
        trap(138, [&] { piece.Activate(); });
        trap(140, [&] { piece.ActiveSheet().Activate(); });
        // The displayed text, read again, entered as typing it would.
        trap(142, [&] { piece.ActiveSheet().Cells(1, 1).Value(sheet.Cells(r, c).Text()); });
        SavePiece(trap, 144, host, piece, path, counter, output_path);
        host.WorkProgress("rows", r, last_row);
      }
      // (162) next c, (164) next r
    }
  });    // (166) next worksheet

  CloseSource(trap, 168, book, app);
  trap(172, [&] { pieces_app.Quit(); });
  sheet = {};       // (174)
  book = {};        // (176)
  piece = {};       // (178)
  app = {};         // (180)
  pieces_app = {};  // (182)
}

}  // namespace cleavora
