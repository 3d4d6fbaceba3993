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
#include <functional>
#include <memory>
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

// ---- Tall sheets read in a window ------------------------------------------

// Sheet parts stated to inflate to at least `part_bytes`, and delimited
// texts of at least `text_bytes` (a cell of text costs as much memory as a
// cell of a part several times its size), are measured first and their rows
// read in a window; a copy of at least `deferred_rows` whole rows of such a
// sheet into an empty new workbook gives it deferred rows, gathered
// `batch_rows` rows at a time. Tests lower them; answers the floors it
// replaces.
struct StreamFloors {
  uint64_t part_bytes = 128u << 20;
  uint64_t text_bytes = 16u << 20;
  int32_t deferred_rows = 65536;
  int32_t batch_rows = 4096;
};
StreamFloors SetStreamFloors(const StreamFloors& floors);
StreamFloors CurrentStreamFloors();
// Sheets measured for a window, windows that read, and sheets then read whole.
struct WindowCounts {
  uint64_t measured = 0, windows = 0, whole = 0;
};
WindowCounts WindowStats();

// The measuring pass: told of each row, it notes where the cells lie and
// drops the row, its formulas (shared masters stay: later rows need them)
// and its strings (the pool is cut back to `pool_mark`).
class MeasureHook : public RowHook {
 public:
  explicit MeasureHook(size_t pool_mark) : pool_mark_(pool_mark) {}
  void RowDone(Book& book, Sheet& sheet) override;

  // The rows with cells: their number and first and last column.
  struct Span {
    int32_t r;
    uint16_t c1, c2;
  };
  Rect extent{};             // of the stored cells, as CellExtent gives it
  std::vector<Span> spans;   // in order
  bool in_order = true;      // every row numbered past the one before
  bool untrusted = false;    // some formula's cached value is not to be trusted (calc/calc.h)
  uint64_t cells = 0, rows = 0;

 private:
  size_t pool_mark_;
  int32_t last_row_ = 0;
};

// Reads the rows of a sheet again from its source into `scratch` (a blank
// sheet), from the first, telling `hook` of each row; with no hook, reads
// them all, within the bounds a workbook's sheets keep to. Throws Error.
using RowReader = std::function<void(Book& book, Sheet& scratch, RowHook* hook)>;

// After a measuring pass that found the rows in order: the sheet's rows are
// read again, in order, as copies ask for them. `pool_mark` is the size of
// the book's pool before the sheet's strings.
void StartRowWindow(Book& book, Sheet& sheet, MeasureHook&& measured, size_t pool_mark, RowReader reader);

// Whether the sheet's rows are held in a window now.
bool Streaming(const Sheet& sheet);
// The extent of a streaming sheet's stored cells.
Rect StreamedExtent(const Sheet& sheet);
// Where the strings a streaming sheet's window adds to the pool begin (or
// will: a window not started yet stops the book's others, as its start
// would): their indices are used again once the rows go.
size_t StreamPoolMark(Book& book, Sheet& sheet);
// Makes the sheet hold rows a..b whole, for a copy of those whole rows:
// rows before `a` are let go (but for a heading: the rows of a first
// request within the first 1024 rows stay). A request for rows already let
// go reads the whole sheet.
void HoldRowWindow(Book& book, Sheet& sheet, int32_t a, int32_t b);
// Stops every window of the book that is reading: their rows go, and a
// later request reads such a sheet whole. Anything that adds strings to
// the book's pool stops them first (a window cuts the pool back).
void StopRowWindows(Book& book);
// Makes the sheet hold all its rows: a streaming sheet is read whole, a
// sheet with deferred rows takes them in.
void HoldWholeSheet(Book& book, Sheet& sheet);

// A copy of the whole rows `area` of a streaming sheet into the empty sheet
// `dst` of the new workbook `db`, moved down by `dr`, that the rows of the
// source produce when `dst` is written; gathered by `gather` batch by batch
// from the rows the source then holds.
using GatherBatch = std::function<void(Book& sb, Sheet& ss, int32_t r1, int32_t r2, std::vector<Row>& rows,
                                       std::unordered_map<uint64_t, Formula>& formulas)>;
std::shared_ptr<DeferredRows> DeferRowCopy(Book& sb, Sheet& ss, const Rect& area, int32_t dr, GatherBatch gather);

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
