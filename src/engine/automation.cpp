// The object model over the cell store: applications, workbooks, worksheets
// and ranges. Each handle finds its object and hands the work to the engine:
// opening to open.h, entering and pasting to paste.h, saving to the writers.
#include "engine/automation.h"

#include <algorithm>

#include "engine/a1.h"
#include "engine/calc/calc.h"
#include "engine/csv/csv.h"
#include "engine/model.h"
#include "engine/ods/ods.h"
#include "engine/open.h"
#include "engine/paste.h"
#include "engine/row_stream.h"
#include "engine/sheet_copy.h"
#include "engine/xls/write_xls.h"
#include "engine/xlsb/write_xlsb.h"
#include "engine/xlsx/sheet_package.h"

namespace cleavora::engine {

using namespace detail;

namespace {

// Every handle holds a shared pointer to its application's state. A default-constructed handle has
// none, and a quit application has alive false; both throw here. Each member below validates
// through this or through the lookups built on it.
AppState& Live(const std::shared_ptr<AppState>& s) {
  if (!s) throw Error("The object is not set (no application)");
  if (!s->alive) throw Error("The application has quit");
  return *s;
}

// Books are found by id rather than by position, so a handle keeps naming its book after other
// books close. Ids here come from next_id++, so a closed book's id matches no later book, and its
// handle throws.
Book& BookOf(const std::shared_ptr<AppState>& s, uint64_t id) {
  AppState& a = Live(s);
  for (auto& b : a.books)
    if (b->id == id) return *b;
  throw Error("The workbook has been closed");
}

Sheet& SheetOf(const std::shared_ptr<AppState>& s, uint64_t book, uint32_t sheet) {
  Book& b = BookOf(s, book);
  // A sheet is its index in the book's sheet list. An index past the end throws; one still in
  // range names whatever sheet now sits there.
  if (sheet >= b.sheets.size()) throw Error("The worksheet no longer exists");
  return *b.sheets[sheet];
}

// The sheet with every row in hand: a tall sheet read in a window is read
// whole, a piece's deferred rows are taken in.
Sheet& HeldSheet(const std::shared_ptr<AppState>& s, uint64_t book, uint32_t sheet) {
  Sheet& sh = SheetOf(s, book, sheet);
  HoldWholeSheet(BookOf(s, book), sh);
  return sh;
}

}  // namespace

// ---- Application ----------------------------------------------------------

Application Application::Create() {
  Application a;
  // Each call makes a fresh state, so two Applications share no books.
  a.state_ = std::make_shared<AppState>();
  return a;
}

// Only checks that the application is still live; the flag is dropped.
void Application::DisplayAlerts(bool) { Live(state_); }

void Application::AllowLongText(bool on) { Live(state_).long_text = on; }

WorkbookList Application::Workbooks() const {
  Live(state_);
  return WorkbookList(state_);
}

Workbook Application::Workbooks(int32_t index) const { return Workbooks().Item(index); }

void Application::Quit() {
  AppState& a = Live(state_);
  // Clearing books releases every workbook at once. With alive false, every handle sharing this
  // state throws on its next use.
  a.books.clear();
  a.alive = false;
}

// Unlike the other members this never throws: a default-constructed application answers false.
bool Application::IsValid() const { return state_ && state_->alive; }

// ---- Workbooks --------------------------------------------------------------

Workbook WorkbookList::Open(const std::string& path, bool) {
  AppState& a = Live(state_);
  OpenOptions options;
  options.long_text = a.long_text;
  // The id is assigned only after the read returns, so a file that fails to open adds no book and
  // uses no id.
  std::unique_ptr<Book> book = ReadWorkbookFile(path, options);
  book->id = a.next_id++;
  uint64_t id = book->id;
  // Appended, so the newest book is the last one: Workbooks(Count()) names it.
  a.books.push_back(std::move(book));
  a.active_book = id;
  return Workbook(state_, id);
}

Workbook WorkbookList::Add() {
  AppState& a = Live(state_);
  auto book = std::make_unique<Book>();
  book->id = a.next_id++;
  // Named from its id, so the book with id 3 is "Book3" whatever number of books is open.
  book->name = "Book" + std::to_string(book->id);
  book->styles = DefaultStylesheet();
  book->fresh = true;
  auto sheet = std::make_unique<Sheet>();
  sheet->name = "Sheet1";
  book->sheets.push_back(std::move(sheet));
  uint64_t id = book->id;
  a.books.push_back(std::move(book));
  a.active_book = id;
  return Workbook(state_, id);
}

int32_t WorkbookList::Count() const { return static_cast<int32_t>(Live(state_).books.size()); }

Workbook WorkbookList::Item(int32_t index) const {
  AppState& a = Live(state_);
  // One-based: index 0, or Item(3) with two books open, throws.
  if (index < 1 || static_cast<size_t>(index) > a.books.size())
    throw Error("Subscript out of range: there is no workbook " + std::to_string(index));
  return Workbook(state_, a.books[static_cast<size_t>(index - 1)]->id);
}

// ---- Workbook ---------------------------------------------------------------

std::vector<Worksheet> Workbook::Worksheets() const {
  Book& b = BookOf(state_, id_);
  std::vector<Worksheet> out;
  // Chart sheets are skipped, so positions here can differ from Sheets(index), which counts them.
  // With sheets Data, Chart1 and Notes this gives two worksheets, while Sheets(3) is Notes.
  for (uint32_t i = 0; i < b.sheets.size(); ++i)
    if (!b.sheets[i]->is_chart) out.push_back(Worksheet(state_, id_, i));
  return out;
}

Worksheet Workbook::Sheets(int32_t index) const {
  Book& b = BookOf(state_, id_);
  if (index < 1 || static_cast<size_t>(index) > b.sheets.size())
    throw Error("Subscript out of range: there is no sheet " + std::to_string(index));
  // Counts every sheet, chart sheets included; the handle keeps the zero-based position.
  return Worksheet(state_, id_, static_cast<uint32_t>(index - 1));
}

void Workbook::SaveAs(const std::string& file_name) {
  Book& b = BookOf(state_, id_);
  if (file_name.empty()) throw Error("Cannot save: no file name");
  // (A piece's deferred rows are written as they are gathered.)
  for (auto& sheet : b.sheets)
    if (Streaming(*sheet)) HoldWholeSheet(b, *sheet);
  std::string ext = ExtensionOf(file_name);
  // Known extensions are tested before the delimited-text fallback. A book whose cells came from
  // delimited text still gets xlsx under "out.xlsx", but under a name that names no workbook it
  // stays delimited text with the source's delimiter.
  if (ext == "ods" || ext == "ots" || ext == "fods") {
    WriteOds(b, file_name, ext);
  } else if (ext == "csv") {
    WriteDelimited(b, file_name, b.dialect.delimiter);
  } else if (ext == "tsv") {
    WriteDelimited(b, file_name, '\t');
  } else if (ext == "txt") {
    // Text saved as .txt keeps the source's delimiter when the cells came from delimited text, and
    // is tab-separated otherwise.
    WriteDelimited(b, file_name, b.dialect.from_csv ? b.dialect.delimiter : '\t');
  } else if (ext == "xls" || ext == "xlt") {
    xls::WriteXls(b, file_name);
  } else if (ext == "xlsb") {
    xlsb::WriteXlsb(b, file_name);
  } else if (ext == "xlsm" || ext == "xltx" || ext == "xltm") {
    WriteXlsx(b, file_name, ext);
  } else if (b.dialect.from_csv && !IsWorkbookExtension(ext)) {
    // A name of no format keeps the format of the text the cells came from.
    WriteDelimited(b, file_name, b.dialect.delimiter);
  } else {
    WriteXlsx(b, file_name, "xlsx");
  }
  // Path and name change only after the writer returns, so a save that throws leaves them as they
  // were.
  b.path = file_name;
  b.name = FileNameOf(file_name);
}

void Workbook::Close() {
  AppState& a = Live(state_);
  auto it = std::find_if(a.books.begin(), a.books.end(), [&](const auto& b) { return b->id == id_; });
  if (it == a.books.end()) throw Error("The workbook has been closed");
  a.books.erase(it);
  // When the active book closes, the newest remaining book becomes active, or 0 when none remains.
  if (a.active_book == id_) a.active_book = a.books.empty() ? 0 : a.books.back()->id;
}

void Workbook::Activate() {
  // Validates first, so state_ is known to be live before it is written.
  BookOf(state_, id_);
  state_->active_book = id_;
}

Worksheet Workbook::ActiveSheet() const {
  Book& b = BookOf(state_, id_);
  // active_sheet is an index that is checked only when the returned handle is used.
  return Worksheet(state_, id_, b.active_sheet);
}

std::string Workbook::Name() const { return BookOf(state_, id_).name; }

// ---- Worksheet --------------------------------------------------------------

CellRange Worksheet::UsedRange() const {
  const detail::Rect e = detail::CellExtent(SheetOf(state_, book_, sheet_));
  // CellExtent gives r1 of 0 for a sheet with nothing stored, and that case yields A1.
  if (!e.r1) return CellRange(*this, 1, 1, 1, 1);
  return CellRange(*this, e.r1, e.c1, e.r2, e.c2);
}

int32_t Worksheet::RowLimit() const { return SheetOf(state_, book_, sheet_).row_limit; }

CellRange Worksheet::Range(const std::string& reference) const {
  const Sheet& s = SheetOf(state_, book_, sheet_);
  Rect r;
  // The sheet's row_limit is passed, so a long delimited-text sheet accepts rows past 1048576.
  if (!ParseRangeRef(reference, r, s.row_limit)) throw Error("Invalid range reference '" + reference + "'");
  return CellRange(*this, r.r1, r.c1, r.r2, r.c2);
}

CellRange Worksheet::Range(const CellRange& first, const CellRange& second) const {
  SheetOf(state_, book_, sheet_);
  for (const CellRange* c : {&first, &second}) {
    // Both ranges must name this very sheet: the same application state, book id and sheet index.
    if (c->sheet_.state_ != state_ || c->sheet_.book_ != book_ || c->sheet_.sheet_ != sheet_)
      throw Error("The cells of a range must lie on its own worksheet");
  }
  // The bounding rectangle: B2:C3 and E1 give B1:E3.
  return CellRange(*this, std::min(first.r1_, second.r1_), std::min(first.c1_, second.c1_),
                   std::max(first.r2_, second.r2_), std::max(first.c2_, second.c2_));
}

CellRange Worksheet::Cells(int32_t row, int32_t column) const {
  const Sheet& s = SheetOf(state_, book_, sheet_);
  // The message names the sheet's own limit, such as "lies outside A1:XFD1048576".
  if (row < 1 || row > s.row_limit || column < 1 || column > kMaxColumns)
    throw Error("Invalid cell: row " + std::to_string(row) + ", column " + std::to_string(column) +
                " lies outside A1:XFD" + std::to_string(s.row_limit));
  return CellRange(*this, row, column, row, column);
}

bool Worksheet::NextStoredCell(int32_t& row, int32_t& column) const {
  const Sheet& s = HeldSheet(state_, book_, sheet_);
  // A binary search over row numbers, which needs s.rows in ascending r; it finds the first row at
  // or after the current one.
  auto it = std::lower_bound(s.rows.begin(), s.rows.end(), row,
                             [](const detail::Row& x, int32_t r) { return x.r < r; });
  for (; it != s.rows.end(); ++it) {
    auto cell = it->cells.begin();
    // In the starting row only cells right of the current column count; later rows start from
    // their first cell. From (0,0) no stored row has r of 0, so the first stored cell is found.
    if (it->r == row)
      cell = std::upper_bound(it->cells.begin(), it->cells.end(), column,
                              [](int32_t c, const Cell& x) { return c < x.col; });
    // A row with no cell left to offer is passed over; row and column change only when a cell is
    // found.
    if (cell == it->cells.end()) continue;
    row = it->r;
    column = cell->col;
    return true;
  }
  return false;
}

void Worksheet::Activate() {
  Book& b = BookOf(state_, book_);
  SheetOf(state_, book_, sheet_);
  // Activating a sheet also makes its book the active one.
  b.active_sheet = sheet_;
  state_->active_book = book_;
}

std::string Worksheet::Name() const { return SheetOf(state_, book_, sheet_).name; }

Workbook Worksheet::CopyToNewWorkbook() const {
  AppState& a = Live(state_);
  Book& src = BookOf(state_, book_);
  const Sheet& s = HeldSheet(state_, book_, sheet_);
  // Held whole first, so the copy receives every row.
  if (s.is_chart) throw Error("A chart sheet holds no cells");
  auto book = std::make_unique<Book>();
  book->id = a.next_id++;
  book->name = "Book" + std::to_string(book->id);
  // What the model does not hold is read again from the source package.
  std::shared_ptr<SheetPackage> package;
  package = CarrySheetPackage(s.package.get(), src.read_from ? &*src.read_from : nullptr, sheet_, s.name);
  CarriedNames carried;
  // With no package, nothing is carried and the tables and names in carried stay empty.
  if (package) {
    carried.tables = package->table_names;
    for (const auto& d : package->names) carried.names.push_back(d.name);
  }
  std::optional<UncomputedCell> uncomputed = CopySheetToNewBook(src, s, *book, carried);
  book->sheets.front()->package = std::move(package);
  uint64_t id = book->id;
  // Added and made active before any error is thrown below, so a caller that catches that error
  // still finds the copy as the newest workbook.
  a.books.push_back(std::move(book));
  a.active_book = id;
  // The copy is made either way; a value it could not compute is reported
  // once per source sheet, as a range copy reports it.
  if (uncomputed && FirstReportOfSheet(src, sheet_))
    throw Error(UncomputedMessage(src, sheet_, uncomputed->row, uncomputed->col, uncomputed->reason));
  return Workbook(state_, id);
}

// ---- CellRange --------------------------------------------------------------

const CellRange& CellRange::Checked() const {
  // Throws when the application is gone, the workbook is closed or the sheet index is past the
  // end; the range's own corners are not checked again.
  SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  return *this;
}

RangeList CellRange::Rows() const { return RangeList(Checked(), true); }
RangeList CellRange::Columns() const { return RangeList(Checked(), false); }

int64_t CellRange::Count() const {
  Checked();
  // Widened to 64 bits first, because a whole sheet is 1048576 × 16384 = 17179869184 cells, which
  // is past the int32 range.
  return static_cast<int64_t>(r2_ - r1_ + 1) * (c2_ - c1_ + 1);
}

int32_t CellRange::Row() const { return Checked().r1_; }
int32_t CellRange::Column() const { return Checked().c1_; }
int32_t CellRange::LastRow() const { return Checked().r2_; }
int32_t CellRange::LastColumn() const { return Checked().c2_; }

std::string CellRange::Text() const {
  Book& b = BookOf(sheet_.state_, sheet_.book_);
  Sheet& s = HeldSheet(sheet_.state_, sheet_.book_, sheet_.sheet_);
  // Only the top-left cell is read; a cell that is not stored shows as empty text.
  const Cell* c = s.FindCell(r1_, c1_);
  if (!c) return std::string();
  // When the cached value can be used, no computation runs.
  if (!CachedValueUntrusted(b, *c)) return CellText(b, *c);
  // A formula with no value to trust shows the value it computes; one that
  // cannot be computed shows nothing, reported once per sheet.
  const CalcResult& res = ComputedValue(b, sheet_.sheet_, r1_, c1_);
  // After the first report on this sheet, later uncomputed cells return ComputedText of the failed
  // result without throwing.
  if (!res.computed && FirstReportOfSheet(b, sheet_.sheet_))
    throw Error(UncomputedMessage(b, sheet_.sheet_, r1_, c1_, res.reason));
  return ComputedText(b, *c, res);
}

Worksheet CellRange::Parent() const { return Checked().sheet_; }

void CellRange::Value(const std::string& text) {
  Book& b = BookOf(sheet_.state_, sheet_.book_);
  Sheet& s = HeldSheet(sheet_.state_, sheet_.book_, sheet_.sheet_);
  StopRowWindows(b);
  EnterText(b, s, Rect{r1_, c1_, r2_, c2_}, text);
}

void CellRange::Copy(const CellRange& destination) const {
  Book& sb = BookOf(sheet_.state_, sheet_.book_);
  Sheet& ss = SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  Book& db = BookOf(destination.sheet_.state_, destination.sheet_.book_);
  // Both sides are validated before anything changes, so a stale handle throws with neither sheet
  // touched.
  Sheet& ds = SheetOf(destination.sheet_.state_, destination.sheet_.book_, destination.sheet_.sheet_);
  // The destination's pool takes the copied strings.
  if (&db != &sb) StopRowWindows(db);
  HoldWholeSheet(db, ds);
  // Whole rows of a tall sheet come through its window (the paste asks
  // for them); anything else needs the sheet whole.
  if (&sb == &db || c1_ != 1 || c2_ != kMaxColumns) HoldWholeSheet(sb, ss);
  // Only the destination's top-left corner is passed; its other corners play no part.
  PasteArea(sb, ss, Rect{r1_, c1_, r2_, c2_}, db, ds, destination.r1_, destination.c1_);
}

// ---- RangeList --------------------------------------------------------------

int32_t RangeList::Count() const {
  range_.Row();  // throws when the range's workbook is gone
  // A row list counts rows and a column list counts columns: B2:D5 gives 4 rows and 3 columns.
  return rows_ ? range_.r2_ - range_.r1_ + 1 : range_.c2_ - range_.c1_ + 1;
}

CellRange RangeList::Item(int32_t index) const {
  int32_t n = Count();
  if (index < 1 || index > n) throw Error("Subscript out of range: there is no member " + std::to_string(index));
  if (rows_) {
    // Members count from the range's first row: Rows().Item(2) of B2:D5 is B3:D3.
    int32_t r = range_.r1_ + index - 1;
    return CellRange(range_.sheet_, r, range_.c1_, r, range_.c2_);
  }
  // A column member spans the range's rows: Columns().Item(1) of B2:D5 is B2:B5.
  int32_t c = range_.c1_ + index - 1;
  return CellRange(range_.sheet_, range_.r1_, c, range_.r2_, c);
}

}  // namespace cleavora::engine
