// Sheets that do not hold all their rows at once.
//
// A tall sheet is read in two passes: one that only measures it (its used
// range, its formulas' needs) and one that hands its rows over in order, a
// window at a time, while they are copied into pieces. Readers take part
// through a RowHook; a piece that receives many rows of such a sheet holds
// them as DeferredRows, produced in order when the piece is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/a1.h"

namespace cleavora::engine::detail {

struct Book;
struct Sheet;
struct Row;
struct Formula;

// Told by a reader each time a row of a sheet is complete: the row is then
// sheet.rows.back(), its formulas in sheet.formulas, its strings in the
// book's pool. The hook may take rows away (sheet.rows and their formulas
// emptied, the pool cut back to what it held before the row's strings);
// the reader then carries on appending as if they were there. Rows reach
// the hook in the order of the text, which for a sheet part may not be the
// order of their numbers.
class RowHook {
 public:
  virtual ~RowHook() = default;
  virtual void RowDone(Book& book, Sheet& sheet) = 0;
};

// Rows a sheet stands for without holding them: produced batch by batch,
// in order of their numbers, when the sheet is written. A sheet with
// deferred rows holds no rows and no formulas of its own.
class DeferredRows {
 public:
  virtual ~DeferredRows() = default;
  // The smallest rectangle holding every cell the rows hold (as CellExtent
  // gives it for stored cells); all zero when there is none.
  virtual Rect Extent() const = 0;
  // The next rows, in order, in place of what `rows` held; their formulas
  // in `formulas`, in place of what it held (keyed by CellKey; Normal and
  // Array formulas only). Their strings are added to the pool of the book
  // that holds the sheet, which therefore grows while the sheet is written.
  // False, with both emptied, when no rows are left. Each call may throw
  // Error (the source could not be read again).
  virtual bool Next(std::vector<Row>& rows, std::unordered_map<uint64_t, Formula>& formulas) = 0;
};

// Takes the sheet's deferred rows into the sheet: every batch Next gives is
// appended to sheet.rows and sheet.formulas, and `deferred` is reset. For
// the writers that need a sheet's rows all at once (xls, xlsb, ods) and for
// work that touches a piece's cells. Nothing to do without deferred rows.
// May throw what Next throws; the sheet then holds the rows taken so far.
void HoldDeferredRows(Sheet& sheet);

// The same for every sheet of `book`. The book is const to the writers
// that call it, but its sheets are its own: their deferred rows stand for
// rows the sheet holds in all but memory, and taking them in changes
// nothing a reader of the book sees.
void HoldDeferredRows(const Book& book);

// The last row a sheet uses, held or deferred (0 when none).
int32_t LastUsedRow(const Sheet& sheet);

// Refuses, before anything is written, a workbook with a worksheet (rows
// held or deferred) past the 1,048,576 rows a workbook format holds: Error
// "Cannot save '<path>': the sheet '<name>' has more than 1048576 rows,
// which a workbook cannot hold. Save the pieces as CSV, or split into
// smaller pieces." Delimited text takes any number of rows.
void CheckWorkbookRows(const Book& book, const std::string& path);

}  // namespace cleavora::engine::detail
