// Finishing a sheet and a book that a binary reader (BIFF records or binary
// workbook parts) filled in reading order: such files may list a row's cells
// out of order or twice, and rows and columns in any order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/model.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::xls {

// Each row's cells by column, the last one read winning where a column comes
// twice; rows with neither cells nor attributes dropped, the rest by number,
// moved into `sheet`; the sheet's column ranges by their first column. Row
// numbers are unique.
inline void SettleRows(std::vector<detail::Row>& rows, detail::Sheet& sheet) {
  using detail::Cell;
  using detail::Row;
  for (Row& row : rows) {
    bool sorted = true;
    for (size_t i = 1; i < row.cells.size() && sorted; ++i) sorted = row.cells[i - 1].col < row.cells[i].col;
    if (sorted) continue;
    std::stable_sort(row.cells.begin(), row.cells.end(), [](const Cell& a, const Cell& b) { return a.col < b.col; });
    std::vector<Cell> dedup;
    for (const Cell& c : row.cells) {
      if (!dedup.empty() && dedup.back().col == c.col) dedup.back() = c;  // the last one read wins
      else dedup.push_back(c);
    }
    row.cells.swap(dedup);
  }
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Row& r) { return r.cells.empty() && !r.HasAttributes(); }),
             rows.end());
  if (!std::is_sorted(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.r < b.r; }))
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.r < b.r; });
  sheet.rows = std::move(rows);
  std::sort(sheet.cols.begin(), sheet.cols.end(),
            [](const detail::ColumnInfo& a, const detail::ColumnInfo& b) { return a.min < b.min; });
}

// The active sheet of a read book: the tab the workbook names when it is a
// worksheet, else the first worksheet (else the first sheet).
inline void ChooseActiveSheet(detail::Book& book, uint32_t tab) {
  book.active_sheet = 0;
  if (tab < book.sheets.size() && !book.sheets[tab]->is_chart) {
    book.active_sheet = tab;
  } else {
    for (uint32_t i = 0; i < book.sheets.size(); ++i)
      if (!book.sheets[i]->is_chart) {
        book.active_sheet = i;
        break;
      }
  }
}

// A size in twips as points, as sheet formatting writes it.
inline std::string TwipsAsPoints(uint32_t twips) {
  std::string s;
  detail::AppendDouble(s, twips / 20.0);
  return s;
}

}  // namespace cleavora::engine::xls
