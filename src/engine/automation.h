// The automation object model the split procedures drive: an application with
// its open workbooks, their worksheets, and ranges of cells.
//
// Objects are handles. Every failure throws engine::Error, whose message is
// what an error report shows. Each Application is independent of every other;
// Quit releases all it holds, and a handle to a released or closed object
// throws when used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/limits.h"

namespace cleavora::engine {

namespace detail {
struct AppState;
}

class Application;
class WorkbookList;
class Workbook;
class Worksheet;
class CellRange;
class RangeList;

class Application {
 public:
  // A new, independent instance ("Excel.Application").
  static Application Create();
  Application() = default;

  // Accepted for the procedures that set it; the engine asks no questions
  // and shows no alerts, so it has no use for it.
  void DisplayAlerts(bool on);
  // Whether delimited text opened from now on may hold more rows than a
  // worksheet (1,048,576); off at first. A caller that only cuts whole rows
  // turns it on: such a text's sheet then reaches down to its last line
  // (Worksheet::RowLimit). Off, opening such a text fails with "'<path>' has
  // more than 1048576 rows, which is more than a worksheet holds. Split it
  // by rows."
  void AllowLongText(bool on);
  WorkbookList Workbooks() const;
  // Workbooks(index), from 1; index = count gives the newest.
  Workbook Workbooks(int32_t index) const;
  // Ends the instance: every workbook is closed without saving.
  void Quit();
  bool IsValid() const;  // false after Quit or when default-constructed

 private:
  std::shared_ptr<detail::AppState> state_;
  friend class WorkbookList;
};

class WorkbookList {
 public:
  // Opens a workbook file; it becomes the newest. The reader is chosen by the
  // file's content, not its name; only a file whose name names a workbook
  // (.xls*, .xlt*, .xla*, .ods, .ots, .fods) is never read as delimited text.
  // `editable` (open a template for editing) is accepted for the procedures
  // that pass it and has no effect: a template opens as any workbook does.
  Workbook Open(const std::string& path, bool editable = false);
  // A new workbook with one worksheet named "Sheet1".
  Workbook Add();
  int32_t Count() const;
  Workbook Item(int32_t index) const;  // from 1

 private:
  friend class Application;
  explicit WorkbookList(std::shared_ptr<detail::AppState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::AppState> state_;
};

class Workbook {
 public:
  Workbook() = default;
  // Worksheets in tab order (chartsheets are not worksheets).
  std::vector<Worksheet> Worksheets() const;
  // Sheets(index), from 1, in tab order.
  Worksheet Sheets(int32_t index) const;
  // Writes the workbook to `file_name` in the format its extension names
  // (xlsx, xlsm, xltx, xltm, csv, tsv, txt, xls or xlt as BIFF8, xlsb as a
  // binary workbook). Any other name gets xlsx, but for a workbook whose cells
  // came from delimited text under a name that names no workbook: that stays
  // delimited text as its source was. The file appears whole or not at all.
  void SaveAs(const std::string& file_name);
  void Close();
  void Activate();
  Worksheet ActiveSheet() const;
  std::string Name() const;

 private:
  friend class WorkbookList;
  friend class Application;
  friend class Worksheet;
  Workbook(std::shared_ptr<detail::AppState> s, uint64_t id) : state_(std::move(s)), id_(id) {}
  std::shared_ptr<detail::AppState> state_;
  uint64_t id_ = 0;
};

class Worksheet {
 public:
  Worksheet() = default;
  // The smallest rectangle holding every cell with a value, a non-default
  // format or a note; A1 on a blank sheet.
  CellRange UsedRange() const;
  // The rows the sheet can hold: 1,048,576, or more for delimited text
  // opened under AllowLongText (its last line), and for a new workbook that
  // rows of such a text were pasted into (as many as that text's sheet).
  int32_t RowLimit() const;
  // "3:5", "A:B", "A1:B2", "C7", within RowLimit.
  CellRange Range(const std::string& reference) const;
  // The rectangle spanned by two ranges of this sheet.
  CellRange Range(const CellRange& first, const CellRange& second) const;
  CellRange Cells(int32_t row, int32_t column) const;  // from 1
  // Moves (row, column) on to the next cell, row by row and left to right,
  // that holds a value or a format: only such a cell can show any text.
  // (0, 0) gives the first. False when none follows; row and column are then
  // left as they were. The cost grows with the cells held, not with the
  // distance between them.
  bool NextStoredCell(int32_t& row, int32_t& column) const;
  void Activate();
  std::string Name() const;
  // A new workbook in this application holding this worksheet whole, as moving or
  // copying the sheet to a new book would; it becomes the newest workbook.
  // The sheet keeps its name and is the new workbook's only, visible, active
  // sheet; the new workbook shares this one's styles. Formulas that read other
  // sheets or workbooks keep only their cached values.
  Workbook CopyToNewWorkbook() const;

 private:
  friend class Workbook;
  friend class CellRange;
  Worksheet(std::shared_ptr<detail::AppState> s, uint64_t book, uint32_t sheet)
      : state_(std::move(s)), book_(book), sheet_(sheet) {}
  std::shared_ptr<detail::AppState> state_;
  uint64_t book_ = 0;
  uint32_t sheet_ = 0;
};

class CellRange {
 public:
  CellRange() = default;
  RangeList Rows() const;
  RangeList Columns() const;
  int64_t Count() const;  // cells
  int32_t Row() const;     // first row, absolute
  int32_t Column() const;  // first column, absolute
  int32_t LastRow() const;
  int32_t LastColumn() const;
  // Displayed text of the first cell; "" when empty.
  std::string Text() const;
  // Enters `text` into every cell of the range, as typing it would.
  void Value(const std::string& text);
  // Pastes this range with its top-left cell at the destination's top-left
  // cell, in this or another workbook of the same or another application.
  void Copy(const CellRange& destination) const;
  Worksheet Parent() const;

 private:
  friend class Worksheet;
  friend class RangeList;
  CellRange(Worksheet sheet, int32_t r1, int32_t c1, int32_t r2, int32_t c2)
      : sheet_(std::move(sheet)), r1_(r1), c1_(c1), r2_(r2), c2_(c2) {}
  // This range, once its worksheet is known to be there; throws otherwise.
  const CellRange& Checked() const;
  Worksheet sheet_;
  int32_t r1_ = 0, c1_ = 0, r2_ = 0, c2_ = 0;
};

// The rows or the columns of a range.
class RangeList {
 public:
  int32_t Count() const;
  CellRange Item(int32_t index) const;  // from 1

 private:
  friend class CellRange;
  RangeList(CellRange range, bool rows) : range_(std::move(range)), rows_(rows) {}
  CellRange range_;
  bool rows_ = true;
};

}  // namespace cleavora::engine
