// The splits that repeat heading rows or columns at the top or the left of
// every piece: bands of rows under the first rows of each worksheet, bands
// of columns right of its first columns, and blocks with both.
//
// The bands are counted over what lies below (right of) the heading, so
// every 1000 rows under one heading row gives pieces of 1001 rows. A
// worksheet that shows nothing gives no piece; one whose used rows (columns)
// all lie in the heading gives one piece holding the heading alone, so no
// worksheet that shows something is left out.
//
// The heading and the band are copied each on its own: a formula stays a
// formula where its references stay inside the part it was copied with, and
// keeps its value otherwise (a band's formula that reads the heading keeps
// its value).
//
// Numbered as the other procedures: a failing statement is reported and the
// next one runs; plain code carries its number in a comment.
#include <algorithm>
#include <string>

#include "core/trap.h"
#include "split/split.h"
#include "split/steps.h"

namespace cleavora {
namespace {

using namespace steps;

constexpr const char* kByRowWithHeaderLocation = "in Tessorin2021/08/31.Excel1.SplitFileByRowWithHeader ";
constexpr const char* kByColumnWithHeaderLocation = "in Tessorin2021/08/31.Excel1.SplitFileByColumnWithHeader ";
constexpr const char* kByBlockWithHeaderLocation =
    "in Tessorin2021/08/31.Excel1.SplitFileByEveryXRowYColWithHeader ";

enum class Cut { Rows, Columns, Blocks };

struct HeaderCounts {
  int32_t rows = 0;     // band height (rows and blocks)
  int32_t columns = 0;  // band width (columns and blocks)
  int32_t header_rows = 0;
  int32_t header_columns = 0;
};

// One axis of the grid: the bands of n lines that follow the heading's h
// lines, or, on the axis the cut does not cut, one band of whole lines.
struct Axis {
  bool whole = false;
  int32_t h = 0;
  int32_t n = 0;
  int32_t limit = 0;  // the sheet's last row or column

  int64_t First() const { return whole ? 1 : int64_t{h} + 1; }
  // Whether a band starting at `start` is to be cut: the first band always
  // is (it may hold the heading alone), later ones while they start in the
  // used range.
  bool Cuts(int64_t start, int32_t last) const { return start == First() || (start <= last && start <= limit); }
  // The band's last line; below its first when the band holds no line.
  int32_t End(int64_t start, int32_t last) const {
    if (whole) return limit;
    if (start > last) return static_cast<int32_t>(start - 1);  // the heading alone
    return static_cast<int32_t>(std::min<int64_t>(start + n - 1, limit));
  }
  // Where the band after the one at `start` starts; past the sheet after
  // the one band of whole lines.
  int64_t Next(int64_t start) const { return whole ? int64_t{limit} + 1 : start + n; }
};

// "3:5" for whole rows, "B:D" for whole columns, "B3:D5" for a block.
std::string Reference(bool whole_rows, bool whole_columns, int32_t r1, int32_t r2, int32_t c1, int32_t c2) {
  if (whole_rows) return std::to_string(r1) + ":" + std::to_string(r2);
  if (whole_columns) return ColumnLetter(c1) + ":" + ColumnLetter(c2);
  return ColumnLetter(c1) + std::to_string(r1) + ":" + ColumnLetter(c2) + std::to_string(r2);
}

// Copies an area of `sheet` to (row, column) of the piece's first sheet;
// whole rows go to whole rows there, anything else to a cell.
void CopyTo(const engine::Worksheet& sheet, const std::string& reference, const engine::Workbook& piece,
            bool whole_rows, int32_t row, int32_t column) {
  const engine::Worksheet first = piece.Sheets(1);
  if (whole_rows) {
    sheet.Range(reference).Copy(first.Range(std::to_string(row) + ":" + std::to_string(row)));
  } else {
    sheet.Range(reference).Copy(first.Range(first.Cells(row, column), first.Cells(row, column)));
  }
}

void SplitWithHeadings(SplitHost& host, const std::string& path, Cut cut, bool ask, HeaderCounts counts) {
  Trap trap(host, cut == Cut::Rows      ? kByRowWithHeaderLocation
                  : cut == Cut::Columns ? kByColumnWithHeaderLocation
                                        : kByBlockWithHeaderLocation);
  engine::Application app;
  engine::Workbook book;
  engine::Worksheet sheet;
  engine::Workbook piece;
  int32_t last_row = 0;
  int32_t last_col = 0;
  int32_t counter = 0;
  std::string output_path;
  HeaderCounts n;

  // Band size and heading.
  if (ask) {  // (100)
    trap(102, [&] { n.rows = AskForBandSize(host, true); });
    trap(104, [&] { n.header_rows = AskForHeaderRows(host); });
  } else {
    trap(106, [&] {
      const bool rows_cut = cut != Cut::Columns;
      const bool columns_cut = cut != Cut::Rows;
      if ((rows_cut && counts.rows < 1) || (columns_cut && counts.columns < 1))
        throw engine::Error("Invalid procedure call or argument");
      n.rows = counts.rows;
      n.columns = counts.columns;
    });
    trap(108, [&] {
      if (counts.header_rows < 0 || counts.header_rows >= engine::kMaxRows || counts.header_columns < 0 ||
          counts.header_columns >= engine::kMaxColumns)
        throw engine::Error("Invalid procedure call or argument");
      n.header_rows = cut == Cut::Columns ? 0 : counts.header_rows;
      n.header_columns = cut == Cut::Rows ? 0 : counts.header_columns;
    });
  }
  const bool whole_rows = cut == Cut::Rows;        // the piece takes every column of its rows
  const bool whole_columns = cut == Cut::Columns;  // and here every row of its columns
  Axis rows{whole_columns, n.header_rows, n.rows, engine::kMaxRows};  // limit: each sheet's own
  const Axis cols{whole_rows, n.header_columns, n.columns, engine::kMaxColumns};
  const int32_t h = n.header_rows;
  const int32_t hc = n.header_columns;

  // Session.
  OpenSource(trap, 110, path, app, book, cut == Cut::Rows);
  counter = 1;  // (116)

  ForEachWorksheet(trap, 118, book, [&](const engine::Worksheet& each) {
    sheet = each;
    rows.limit = RowLimitOf(sheet);
    trap(120, [&] { host.Yield(); });
    MeasureUsedRange(trap, 122, sheet, last_row, last_col);
    // A worksheet that shows nothing gives no piece: its only used cell is
    // A1 and shows nothing (126), or its used range could not be measured.
    const bool shows = last_row > 1 || last_col > 1 ||
                       (last_row == 1 && last_col == 1 &&
                        trap.Test(126, [&] { return sheet.Cells(last_row, last_col).Text() != ""; }));
    if (!shows) return;
    const bool usable = (whole_rows || n.columns >= 1) && (whole_columns || n.rows >= 1);
    const int64_t total = whole_rows ? last_row : whole_columns ? last_col : int64_t{last_row} * last_col;
    // Column band by column band, each from top to bottom, as the blocks go.
    int64_t c = cols.First();  // (128)
    int64_t j = 1;             // (130)
    while (usable && cols.Cuts(c, last_col)) {  // (132)
      trap(134, [&] { host.Yield(); });
      const int32_t c1 = static_cast<int32_t>(c);
      const int32_t c2 = cols.End(c, last_col);
      int64_t r = rows.First();  // (136)
      int64_t k = 1;             // (138)
      while (rows.Cuts(r, last_row)) {  // (140)
        const int32_t r1 = static_cast<int32_t>(r);
        const int32_t r2 = rows.End(r, last_row);
        trap(142, [&] { host.Yield(); });
        trap(144, [&] { piece = app.Workbooks().Add(); });
        trap(146, [&] { sheet.Activate(); });
        // The corner both headings share, the heading rows over the band's
        // columns, the heading columns beside the band's rows, the band.
        if (h > 0 && hc > 0)  // (148)
          trap(150, [&] { CopyTo(sheet, Reference(false, false, 1, h, 1, hc), piece, false, 1, 1); });
        if (h > 0 && c2 >= c1)  // (152)
          trap(154, [&] {
            CopyTo(sheet, Reference(whole_rows, whole_columns, 1, h, c1, c2), piece, whole_rows, 1, hc + 1);
          });
        if (hc > 0 && r2 >= r1)  // (156)
          trap(158, [&] {
            CopyTo(sheet, Reference(whole_rows, whole_columns, r1, r2, 1, hc), piece, whole_rows, h + 1, 1);
          });
        if (r2 >= r1 && c2 >= c1)  // (160)
          trap(162, [&] {
            CopyTo(sheet, Reference(whole_rows, whole_columns, r1, r2, c1, c2), piece, whole_rows, h + 1, hc + 1);
          });
        r = rows.Next(r);  // (164)
        PauseBetweenYields(trap, 166, host);
        SavePiece(trap, 172, host, piece, path, counter, output_path);
        const int64_t rows_done = std::min(r2, last_row);
        const int64_t cols_done = std::min(c2, last_col);
        host.WorkProgress(whole_rows ? "rows" : whole_columns ? "columns" : "cells",
                          whole_rows      ? rows_done
                          : whole_columns ? cols_done
                                          : std::clamp<int64_t>((c1 - int64_t{1}) * last_row +
                                                                    rows_done * std::max<int64_t>(0, cols_done - c1 + 1),
                                                                0, total),
                          total);
        ++k;  // (190)
      }
      c = cols.Next(c);  // (192)
      ++j;  // (194)
    }
  });  // (196) next worksheet

  CloseSource(trap, 198, book, app);
  sheet = {};  // (202)
  book = {};   // (204)
  piece = {};  // (206)
  app = {};    // (208)
}

}  // namespace

int32_t AskForHeaderRows(SplitHost& host) {
  return AskForCount(host, "Number of header rows to repeat:", "1", host.ApplicationTitle());
}

void SplitFileByRowWithHeader(SplitHost& host, std::string path) {
  SplitWithHeadings(host, path, Cut::Rows, true, {});
}

void SplitFileByRowWithHeaderCount(SplitHost& host, std::string path, int32_t rows, int32_t header_rows) {
  SplitWithHeadings(host, path, Cut::Rows, false, {rows, 0, header_rows, 0});
}

void SplitFileByColumnWithHeaderCount(SplitHost& host, std::string path, int32_t columns, int32_t header_columns) {
  SplitWithHeadings(host, path, Cut::Columns, false, {0, columns, 0, header_columns});
}

void SplitFileByEveryXRowYColWithHeader(SplitHost& host, std::string path, int32_t rows, int32_t columns,
                                        int32_t header_rows, int32_t header_columns) {
  SplitWithHeadings(host, path, Cut::Blocks, false, {rows, columns, header_rows, header_columns});
}

}  // namespace cleavora
