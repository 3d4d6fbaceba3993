// The object model over the cell store: applications, workbooks, worksheets
// and ranges.
#include "engine/automation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "engine/formula.h"
#include "engine/model.h"
#include "engine/comments.h"
#include "engine/sheet_extras.h"
#include "engine/value_entry.h"
#include "engine/xls/read_xls.h"
#include "engine/xls/write_xls.h"
#include "engine/xlsb/write_xlsb.h"

namespace cleavora::engine {

using namespace detail;

namespace {

// Reading a whole text file is bounded: a CSV past this size is refused.
constexpr uint64_t kMaxTextBytes = 2ull << 30;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ExtensionOf(const std::string& path) {
  std::string name = FileNameOf(path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  return Lower(name.substr(dot + 1));
}

AppState& Live(const std::shared_ptr<AppState>& s) {
  if (!s) throw Error("The object is not set (no application)");
  if (!s->alive) throw Error("The application has quit");
  return *s;
}

Book& BookOf(const std::shared_ptr<AppState>& s, uint64_t id) {
  AppState& a = Live(s);
  for (auto& b : a.books)
    if (b->id == id) return *b;
  throw Error("The workbook has been closed");
}

Sheet& SheetOf(const std::shared_ptr<AppState>& s, uint64_t book, uint32_t sheet) {
  Book& b = BookOf(s, book);
  if (sheet >= b.sheets.size()) throw Error("The worksheet no longer exists");
  return *b.sheets[sheet];
}

bool ReadHead(const std::string& path, std::string& head, uint64_t& size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  head.resize(8);
  in.read(head.data(), 8);
  head.resize(static_cast<size_t>(in.gcount()));
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ContainsUtf16(const std::string& data, const char* ascii) {
  std::string pat;
  for (const char* p = ascii; *p; ++p) {
    pat.push_back(*p);
    pat.push_back('\0');
  }
  return data.find(pat) != std::string::npos;
}

}  // namespace

namespace detail {

std::unique_ptr<Book> ReadWorkbookFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw Error("Cannot open '" + path + "': file not found");
    throw Error("Cannot open '" + path + "': " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw Error("Cannot open '" + path + "': it is a folder, not a file");
  if (!S_ISREG(st.st_mode)) throw Error("Cannot open '" + path + "': not a regular file");
  std::string head;
  uint64_t size = 0;
  if (!ReadHead(path, head, size)) throw Error("Cannot open '" + path + "': " + std::strerror(errno));
  auto book = std::make_unique<Book>();
  book->path = path;
  book->name = FileNameOf(path);
  auto starts = [&](std::string_view sig) { return head.size() >= sig.size() && head.compare(0, sig.size(), sig) == 0; };
  if (starts("PK\x03\x04") || starts("PK\x05\x06") || starts("PK\x07\x08")) {
    ReadXlsx(path, *book);
    return book;
  }
  if (starts(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
    // An OLE2 compound file: a legacy workbook, or an encrypted OOXML package.
    std::ifstream in(path, std::ios::binary);
    std::string data(static_cast<size_t>(std::min<uint64_t>(size, 1u << 20)), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (ContainsUtf16(data, "EncryptedPackage"))
      throw Error("'" + path + "' is password-protected (encrypted), which this version cannot read");
    xls::ReadXls(path, *book);
    return book;
  }
  // BIFF2 to BIFF4 workbooks are bare record streams starting with a BOF record.
  if (head.size() >= 4 && head[0] == 0x09 && (head[1] == 0x00 || head[1] == 0x02 || head[1] == 0x04) &&
      head[3] == 0x00 && head[2] >= 4 && head[2] <= 16)
    throw Error("'" + path + "' is a legacy Excel workbook (.xls), which this version cannot read");
  if (size > kMaxTextBytes) throw Error("'" + path + "' is too large to read as delimited text");
  std::string data(static_cast<size_t>(size), '\0');
  {
    std::ifstream in(path, std::ios::binary);
    in.read(data.data(), static_cast<std::streamsize>(size));
    data.resize(static_cast<size_t>(in.gcount()));
  }
  if (data.empty()) {
    std::string ext = ExtensionOf(path);
    if (ext != "csv" && ext != "txt" && ext != "tsv") throw Error("'" + path + "' is empty, not a workbook");
  }
  ReadCsv(path, data, *book);
  return book;
}

}  // namespace detail

// ---- Application ----------------------------------------------------------

Application Application::Create() {
  Application a;
  a.state_ = std::make_shared<AppState>();
  return a;
}

void Application::DisplayAlerts(bool on) { Live(state_).alerts = on; }
bool Application::DisplayAlerts() const { return Live(state_).alerts; }

WorkbookList Application::Workbooks() const {
  Live(state_);
  return WorkbookList(state_);
}

Workbook Application::Workbooks(int32_t index) const { return Workbooks().Item(index); }

void Application::Quit() {
  AppState& a = Live(state_);
  a.books.clear();
  a.alive = false;
}

bool Application::IsValid() const { return state_ && state_->alive; }

// ---- Workbooks --------------------------------------------------------------

Workbook WorkbookList::Open(const std::string& path, bool editable) {
  (void)editable;  // templates open as ordinary workbooks here
  AppState& a = Live(state_);
  std::unique_ptr<Book> book = ReadWorkbookFile(path);
  book->id = a.next_id++;
  uint64_t id = book->id;
  a.books.push_back(std::move(book));
  a.active_book = id;
  return Workbook(state_, id);
}

Workbook WorkbookList::Add() {
  AppState& a = Live(state_);
  auto book = std::make_unique<Book>();
  book->id = a.next_id++;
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
  if (index < 1 || static_cast<size_t>(index) > a.books.size())
    throw Error("Subscript out of range: there is no workbook " + std::to_string(index));
  return Workbook(state_, a.books[static_cast<size_t>(index - 1)]->id);
}

// ---- Workbook ---------------------------------------------------------------

std::vector<Worksheet> Workbook::Worksheets() const {
  Book& b = BookOf(state_, id_);
  std::vector<Worksheet> out;
  for (uint32_t i = 0; i < b.sheets.size(); ++i)
    if (!b.sheets[i]->is_chart) out.push_back(Worksheet(state_, id_, i));
  return out;
}

Worksheet Workbook::Sheets(int32_t index) const {
  Book& b = BookOf(state_, id_);
  if (index < 1 || static_cast<size_t>(index) > b.sheets.size())
    throw Error("Subscript out of range: there is no sheet " + std::to_string(index));
  return Worksheet(state_, id_, static_cast<uint32_t>(index - 1));
}

void Workbook::SaveAs(const std::string& file_name) {
  Book& b = BookOf(state_, id_);
  if (file_name.empty()) throw Error("Cannot save: no file name");
  std::string ext = ExtensionOf(file_name);
  if (ext == "csv") {
    WriteDelimited(b, file_name, b.dialect.delimiter);
  } else if (ext == "tsv") {
    WriteDelimited(b, file_name, '\t');
  } else if (ext == "txt") {
    WriteDelimited(b, file_name, b.dialect.from_csv ? b.dialect.delimiter : '\t');
  } else if (ext == "xls" || ext == "xlt") {
    xls::WriteXls(b, file_name);
  } else if (ext == "xlsb") {
    xlsb::WriteXlsb(b, file_name);
  } else if (ext == "xlsm" || ext == "xltx" || ext == "xltm") {
    WriteXlsx(b, file_name, ext);
  } else {
    WriteXlsx(b, file_name, "xlsx");
  }
  b.path = file_name;
  b.name = FileNameOf(file_name);
}

void Workbook::Close() {
  AppState& a = Live(state_);
  auto it = std::find_if(a.books.begin(), a.books.end(), [&](const auto& b) { return b->id == id_; });
  if (it == a.books.end()) throw Error("The workbook has been closed");
  a.books.erase(it);
  if (a.active_book == id_) a.active_book = a.books.empty() ? 0 : a.books.back()->id;
}

void Workbook::Activate() {
  BookOf(state_, id_);
  state_->active_book = id_;
}

Worksheet Workbook::ActiveSheet() const {
  Book& b = BookOf(state_, id_);
  return Worksheet(state_, id_, b.active_sheet);
}

std::string Workbook::Name() const { return BookOf(state_, id_).name; }

// ---- Worksheet --------------------------------------------------------------

CellRange Worksheet::UsedRange() const {
  const detail::Rect e = detail::CellExtent(SheetOf(state_, book_, sheet_));
  if (!e.r1) return CellRange(*this, 1, 1, 1, 1);
  return CellRange(*this, e.r1, e.c1, e.r2, e.c2);
}

CellRange Worksheet::Range(const std::string& reference) const {
  SheetOf(state_, book_, sheet_);
  Rect r;
  if (!ParseRangeRef(reference, r)) throw Error("Invalid range reference '" + reference + "'");
  return CellRange(*this, r.r1, r.c1, r.r2, r.c2);
}

CellRange Worksheet::Range(const CellRange& first, const CellRange& second) const {
  SheetOf(state_, book_, sheet_);
  for (const CellRange* c : {&first, &second}) {
    if (c->sheet_.state_ != state_ || c->sheet_.book_ != book_ || c->sheet_.sheet_ != sheet_)
      throw Error("The cells of a range must lie on its own worksheet");
  }
  return CellRange(*this, std::min(first.r1_, second.r1_), std::min(first.c1_, second.c1_),
                   std::max(first.r2_, second.r2_), std::max(first.c2_, second.c2_));
}

CellRange Worksheet::Cells(int32_t row, int32_t column) const {
  SheetOf(state_, book_, sheet_);
  if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns)
    throw Error("Invalid cell: row " + std::to_string(row) + ", column " + std::to_string(column) +
                " lies outside A1:XFD1048576");
  return CellRange(*this, row, column, row, column);
}

void Worksheet::Activate() {
  Book& b = BookOf(state_, book_);
  SheetOf(state_, book_, sheet_);
  b.active_sheet = sheet_;
  state_->active_book = book_;
}

std::string Worksheet::Name() const { return SheetOf(state_, book_, sheet_).name; }

// ---- CellRange --------------------------------------------------------------

RangeList CellRange::Rows() const {
  SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  return RangeList(*this, true);
}

RangeList CellRange::Columns() const {
  SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  return RangeList(*this, false);
}

int64_t CellRange::Count() const {
  SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  return static_cast<int64_t>(r2_ - r1_ + 1) * (c2_ - c1_ + 1);
}

int32_t CellRange::Row() const {
  SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  return r1_;
}
int32_t CellRange::Column() const {
  SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  return c1_;
}
int32_t CellRange::LastRow() const {
  SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  return r2_;
}
int32_t CellRange::LastColumn() const {
  SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  return c2_;
}

std::string CellRange::Text() const {
  Book& b = BookOf(sheet_.state_, sheet_.book_);
  Sheet& s = SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  const Cell* c = s.FindCell(r1_, c1_);
  return c ? CellText(b, *c) : std::string();
}

Worksheet CellRange::Parent() const {
  SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  return sheet_;
}

namespace {

constexpr int64_t kMaxEnteredCells = 10'000'000;

void ClearFormula(Sheet& s, int32_t r, int32_t c) { s.formulas.erase(CellKey(r, c)); }

}  // namespace

void CellRange::Value(const std::string& text) {
  Book& b = BookOf(sheet_.state_, sheet_.book_);
  Sheet& s = SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  if (s.is_chart) throw Error("A chart sheet holds no cells");
  if (Count() > kMaxEnteredCells) throw Error("Too many cells to fill at once");
  EnteredValue ev = InterpretEnteredText(text);
  uint32_t pool_index = 0;
  uint32_t percent_style = 0;
  if (ev.kind == EnteredValue::Kind::Text && !text.empty()) pool_index = b.strings.Add(text);
  if (ev.kind == EnteredValue::Kind::Percent) {
    auto it = b.entered_styles.find(ev.percent_code);
    if (it != b.entered_styles.end()) {
      percent_style = it->second;
    } else {
      auto [styles, index] = AddNumberFormatStyle(b.styles, ev.percent_code);
      b.styles = styles;
      b.entered_styles[ev.percent_code] = index;
      percent_style = index;
    }
  }
  for (int32_t r = r1_; r <= r2_; ++r) {
    for (int32_t c = c1_; c <= c2_; ++c) {
      if (text.empty()) {
        // Entering nothing clears the value and keeps the format.
        detail::Row* row = s.FindRow(r);
        if (!row) continue;
        auto it = std::lower_bound(row->cells.begin(), row->cells.end(), c,
                                   [](const Cell& x, int32_t v) { return x.col < v; });
        if (it == row->cells.end() || it->col != c) continue;
        ClearFormula(s, r, c);
        if (it->style) {
          it->type = CellType::Blank;
          it->flags = 0;
          it->number = 0;
        } else {
          row->cells.erase(it);
        }
        continue;
      }
      Cell& cell = s.GetCell(r, c);
      ClearFormula(s, r, c);
      cell.flags = 0;
      switch (ev.kind) {
        case EnteredValue::Kind::Text:
          cell.type = CellType::String;
          cell.index = pool_index;
          break;
        case EnteredValue::Kind::Number:
          cell.type = CellType::Number;
          cell.number = ev.number;
          break;
        case EnteredValue::Kind::Percent:
          cell.type = CellType::Number;
          cell.number = ev.number;
          cell.style = percent_style;
          break;
      }
    }
  }
  b.fresh = false;
}

namespace {

// Moves the formula of a copied cell by the copy's offset, or leaves the
// cell its cached value alone.
void CopyFormula(const Sheet& src, int32_t r, int32_t c, const Rect& area, Sheet& dst, int32_t dr, int32_t dc,
                 Cell& out) {
  auto it = src.formulas.find(CellKey(r, c));
  if (it == src.formulas.end()) {
    out.flags &= static_cast<uint8_t>(~kCellHasFormula);
    return;
  }
  const Formula& f = it->second;
  std::optional<std::string> text = src.FormulaText(r, c);
  std::optional<std::string> moved;
  // A formula stays only where it computes in the piece what it computed in
  // the source; otherwise the cached value shows what the source showed.
  if (text) moved = TranslateFormulaWithin(*text, dr, dc, SourceBounds{area.r1, area.c1, area.r2, area.c2});
  if (!moved || moved->empty()) {
    out.flags &= static_cast<uint8_t>(~kCellHasFormula);  // keep the cached value alone
    return;
  }
  Formula nf;
  nf.text = std::move(*moved);
  if (f.kind == FormulaKind::Array) {
    // An array formula moves whole or not at all.
    if (f.ref.r1 < area.r1 || f.ref.r2 > area.r2 || f.ref.c1 < area.c1 || f.ref.c2 > area.c2) {
      out.flags &= static_cast<uint8_t>(~kCellHasFormula);
      return;
    }
    nf.kind = FormulaKind::Array;
    nf.ref = {f.ref.r1 + dr, f.ref.c1 + dc, f.ref.r2 + dr, f.ref.c2 + dc};
  }
  dst.formulas[CellKey(r + dr, c + dc)] = std::move(nf);
  out.flags |= kCellHasFormula;
}

// Copies column entries of [c1, c2] shifted by dc, clipped to the range, with
// their formats: the cells of the column that have no element of their own
// show it, in a piece of rows as in one of columns.
void CopyColumns(const Sheet& src, Sheet& dst, int32_t c1, int32_t c2, int32_t dc) {
  std::vector<ColumnInfo> add;
  for (const ColumnInfo& ci : src.cols) {
    if (ci.max < c1 || ci.min > c2) continue;
    ColumnInfo n = ci;
    n.min = std::max(ci.min, c1) + dc;
    n.max = std::min(ci.max, c2) + dc;
    if (!n.has_width && !n.hidden && !n.style && !n.outline) continue;
    add.push_back(n);
  }
  if (add.empty()) return;
  int32_t d1 = c1 + dc, d2 = c2 + dc;
  // Entries of the destination outside the pasted columns stay.
  std::vector<ColumnInfo> keep;
  for (const ColumnInfo& ci : dst.cols) {
    if (ci.max < d1 || ci.min > d2) {
      keep.push_back(ci);
      continue;
    }
    if (ci.min < d1) {
      ColumnInfo l = ci;
      l.max = d1 - 1;
      keep.push_back(l);
    }
    if (ci.max > d2) {
      ColumnInfo r = ci;
      r.min = d2 + 1;
      keep.push_back(r);
    }
  }
  keep.insert(keep.end(), add.begin(), add.end());
  std::sort(keep.begin(), keep.end(), [](const ColumnInfo& a, const ColumnInfo& b) { return a.min < b.min; });
  dst.cols.swap(keep);
}

}  // namespace

void CellRange::Copy(const CellRange& destination) const {
  Book& sb = BookOf(sheet_.state_, sheet_.book_);
  Sheet& ss = SheetOf(sheet_.state_, sheet_.book_, sheet_.sheet_);
  Book& db = BookOf(destination.sheet_.state_, destination.sheet_.book_);
  Sheet& ds = SheetOf(destination.sheet_.state_, destination.sheet_.book_, destination.sheet_.sheet_);
  if (ss.is_chart || ds.is_chart) throw Error("A chart sheet holds no cells");
  const int32_t dr = destination.r1_ - r1_, dc = destination.c1_ - c1_;
  if (r2_ + dr > kMaxRows || c2_ + dc > kMaxColumns)
    throw Error(
        "The information cannot be pasted because the copy area does not fit on the sheet at " +
        CellName(destination.r1_, destination.c1_));
  const Rect area{r1_, c1_, r2_, c2_};
  const bool whole_rows = c1_ == 1 && c2_ == kMaxColumns;
  const bool same_book = &sb == &db;

  // Styles: a fresh workbook takes the source's stylesheet; otherwise the
  // two must share it, or the pasted cells keep only their values.
  bool keep_styles = true;
  if (!same_book && db.styles != sb.styles) {
    if (db.fresh && db.entered_styles.empty()) {
      db.styles = sb.styles;
      if (sb.dialect.from_csv) db.dialect = sb.dialect;
    } else {
      keep_styles = false;
    }
  } else if (!same_book && db.fresh && sb.dialect.from_csv) {
    db.dialect = sb.dialect;
  }

  // Gather the source rows first: the destination may overlap the source.
  auto first = std::lower_bound(ss.rows.begin(), ss.rows.end(), r1_, [](const detail::Row& r, int32_t v) { return r.r < v; });
  auto last = std::upper_bound(ss.rows.begin(), ss.rows.end(), r2_, [](int32_t v, const detail::Row& r) { return v < r.r; });
  std::vector<detail::Row> rows;
  rows.reserve(static_cast<size_t>(last - first));
  std::unordered_map<uint32_t, uint32_t> string_map;
  Sheet scratch;  // receives translated formulas before they move over
  for (auto it = first; it != last; ++it) {
    const detail::Row& sr = *it;
    detail::Row nr;
    nr.r = sr.r + dr;
    if (sr.csv_fields >= c1_) nr.csv_fields = std::min(sr.csv_fields, c2_) + dc;
    nr.height = sr.height;
    nr.flags = static_cast<uint8_t>(sr.flags & ~kRowCustomFormat);
    nr.outline = sr.outline;
    // A row's format goes with its cells whatever the copy's shape: the
    // cells of the row that have no element of their own show it.
    if ((sr.flags & kRowCustomFormat) && keep_styles) {
      nr.style = sr.style;
      nr.flags |= kRowCustomFormat;
    }
    auto cb = std::lower_bound(sr.cells.begin(), sr.cells.end(), c1_, [](const Cell& c, int32_t v) { return c.col < v; });
    auto ce = std::upper_bound(sr.cells.begin(), sr.cells.end(), c2_, [](int32_t v, const Cell& c) { return v < c.col; });
    nr.cells.reserve(static_cast<size_t>(ce - cb));
    for (auto c = cb; c != ce; ++c) {
      Cell n = *c;
      n.col = static_cast<uint16_t>(c->col + dc);
      if (!keep_styles) {
        n.style = 0;
        if (n.type == CellType::Blank) continue;
      }
      if (!same_book && (n.type == CellType::String || n.type == CellType::Error || n.type == CellType::Field)) {
        auto [m, inserted] = string_map.try_emplace(c->index, 0);
        if (inserted) m->second = db.strings.Add(sb.strings.Text(c->index), sb.strings.Rich(c->index));
        n.index = m->second;
      }
      if (c->flags & kCellHasFormula) CopyFormula(ss, sr.r, c->col, area, scratch, dr, dc, n);
      nr.cells.push_back(n);
    }
    if (nr.cells.empty() && !nr.HasAttributes() && !nr.csv_fields) continue;
    rows.push_back(std::move(nr));
  }
  std::vector<Rect> merges;
  for (const Rect& m : ss.merges) {
    Rect c{std::max(m.r1, r1_), std::max(m.c1, c1_), std::min(m.r2, r2_), std::min(m.c2, c2_)};
    if (c.r1 > c.r2 || c.c1 > c.c2) continue;
    if (c.r1 == c.r2 && c.c1 == c.c2) continue;
    merges.push_back({c.r1 + dr, c.c1 + dc, c.r2 + dr, c.c2 + dc});
  }
  std::vector<ColumnInfo> src_cols = ss.cols;
  // Conditional formats, validations, links and page setup of the cells
  // copied. Conditional formats name the source's formats (dxfId): they go
  // only where the stylesheet goes.
  std::shared_ptr<SheetExtras> src_extras = ss.extras;
  if (src_extras && (&ss == &ds || !keep_styles)) {
    src_extras = std::make_shared<SheetExtras>(*ss.extras);
    if (!keep_styles) src_extras->cond_formats.clear();
  }

  // Paste: the destination area is replaced.
  const Rect darea{r1_ + dr, c1_ + dc, r2_ + dr, c2_ + dc};
  {
    auto b = std::lower_bound(ds.rows.begin(), ds.rows.end(), darea.r1, [](const detail::Row& r, int32_t v) { return r.r < v; });
    for (auto it = b; it != ds.rows.end() && it->r <= darea.r2; ++it) {
      auto& cells = it->cells;
      auto cb = std::lower_bound(cells.begin(), cells.end(), darea.c1, [](const Cell& c, int32_t v) { return c.col < v; });
      auto ce = std::upper_bound(cells.begin(), cells.end(), darea.c2, [](int32_t v, const Cell& c) { return v < c.col; });
      for (auto c = cb; c != ce; ++c)
        if (c->flags & kCellHasFormula) ds.formulas.erase(CellKey(it->r, c->col));
      cells.erase(cb, ce);
    }
    ds.merges.erase(std::remove_if(ds.merges.begin(), ds.merges.end(),
                                   [&](const Rect& m) {
                                     return !(m.r2 < darea.r1 || m.r1 > darea.r2 || m.c2 < darea.c1 ||
                                              m.c1 > darea.c2);
                                   }),
                    ds.merges.end());
  }
  for (detail::Row& nr : rows) {
    detail::Row& d = ds.GetRow(nr.r);
    d.csv_fields = nr.csv_fields;
    if (nr.HasAttributes() || whole_rows) {
      d.height = nr.height;
      d.flags = nr.flags;
      d.style = nr.style;
      d.outline = nr.outline;
    }
    if (d.cells.empty()) {
      d.cells = std::move(nr.cells);
    } else {
      auto pos = std::lower_bound(d.cells.begin(), d.cells.end(), darea.c1, [](const Cell& c, int32_t v) { return c.col < v; });
      d.cells.insert(pos, nr.cells.begin(), nr.cells.end());
    }
  }
  for (auto& [k, f] : scratch.formulas) ds.formulas[k] = std::move(f);
  ds.merges.insert(ds.merges.end(), merges.begin(), merges.end());
  if (!keep_styles) {
    for (ColumnInfo& ci : src_cols) ci.style = 0;
  }
  Sheet tmp;
  tmp.cols = std::move(src_cols);
  CopyColumns(tmp, ds, c1_, c2_, dc);
  if (db.fresh && ds.format_pr.empty()) ds.format_pr = ss.format_pr;
  if (src_extras) CopyExtras(*src_extras, ss.name, area, dr, dc, ds.name, ds.extras);
  if (ss.comments || ds.comments) CopyComments(ss.comments.get(), area, dr, dc, ds.comments);
  db.fresh = false;
  // Drop rows left with nothing.
  ds.rows.erase(std::remove_if(ds.rows.begin(), ds.rows.end(),
                               [](const detail::Row& r) { return r.cells.empty() && !r.HasAttributes() && !r.csv_fields; }),
                ds.rows.end());
}

// ---- RangeList --------------------------------------------------------------

int32_t RangeList::Count() const {
  range_.Row();  // throws when the range's workbook is gone
  return rows_ ? range_.r2_ - range_.r1_ + 1 : range_.c2_ - range_.c1_ + 1;
}

CellRange RangeList::Item(int32_t index) const {
  int32_t n = Count();
  if (index < 1 || index > n) throw Error("Subscript out of range: there is no member " + std::to_string(index));
  if (rows_) {
    int32_t r = range_.r1_ + index - 1;
    return CellRange(range_.sheet_, r, range_.c1_, r, range_.c2_);
  }
  int32_t c = range_.c1_ + index - 1;
  return CellRange(range_.sheet_, range_.r1_, c, range_.r2_, c);
}

}  // namespace cleavora::engine
