// The in-memory workbook: a compact cell store per sheet, a string pool per
// workbook, and the stylesheet a workbook shares with the package it came from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/a1.h"
#include "engine/limits.h"

namespace cleavora::engine::detail {

enum class CellType : uint8_t {
  Blank,    // no value, only a style
  Number,
  Boolean,  // number is 0 or 1
  String,   // index into the workbook's string pool
  Error,    // index into the pool (the error text, e.g. "#N/A")
  Field,    // a CSV field: its text exactly as read (index into the pool)
};

inline constexpr uint8_t kCellHasFormula = 1;

// 16 bytes: a value (number or pool index), a style index, a column, a type.
struct Cell {
  union {
    double number;
    uint32_t index;
  };
  uint32_t style = 0;
  uint16_t col = 0;  // 1..16384
  CellType type = CellType::Blank;
  uint8_t flags = 0;

  Cell() : number(0) {}
};
static_assert(sizeof(Cell) == 16);

inline constexpr uint8_t kRowCustomHeight = 1;
inline constexpr uint8_t kRowHidden = 2;
inline constexpr uint8_t kRowCustomFormat = 4;
inline constexpr uint8_t kRowCollapsed = 8;
inline constexpr uint8_t kRowHasHeight = 16;

// The tallest row and the widest column a spreadsheet allows.
inline constexpr double kMaxRowHeight = 409.5;
inline constexpr double kMaxColumnWidth = 255;

struct Row {
  int32_t r = 0;
  // Fields on the line of a delimited-text source, empty ones included (0
  // for other rows): a piece of such a source keeps the shape of each line.
  int32_t csv_fields = 0;
  double height = 0;  // as read: written back as the same shortest text
  uint32_t style = 0;
  uint8_t flags = 0;
  uint8_t outline = 0;
  std::vector<Cell> cells;  // sorted by column

  bool HasAttributes() const { return flags != 0 || outline != 0 || style != 0; }
};

struct ColumnInfo {
  int32_t min = 0, max = 0;
  double width = 0;
  uint32_t style = 0;
  bool has_width = false, custom_width = false, hidden = false, best_fit = false, collapsed = false;
  uint8_t outline = 0;
};

enum class FormulaKind : uint8_t { Normal, SharedMaster, SharedChild, Array };

struct Formula {
  FormulaKind kind = FormulaKind::Normal;
  std::string text;    // the master's or the cell's own text; empty for shared children
  uint32_t shared_index = 0;
  Rect ref{};          // array formulas: the area they fill
};

struct SheetExtras;  // conditional formats, validations, links, page setup
struct SheetComments;  // notes
struct SheetPackage;   // package parts a whole-sheet copy carries (xlsx/sheet_package.h)
class DeferredRows;    // rows pasted but not held (row_stream.h)
struct SheetStream;    // a tall sheet's rows read in a window (row_stream.cpp)

inline uint64_t CellKey(int32_t row, int32_t col) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 16) | static_cast<uint16_t>(col);
}

struct Sheet {
  std::string name;
  bool is_chart = false;  // a chartsheet: not a worksheet, holds no cells
  bool hidden = false;
  std::vector<Row> rows;  // sorted by r
  std::vector<ColumnInfo> cols;  // sorted, not overlapping
  std::vector<Rect> merges;
  // Attributes of <sheetFormatPr>, unprefixed, as read.
  std::vector<std::pair<std::string, std::string>> format_pr;
  std::unordered_map<uint64_t, Formula> formulas;  // by CellKey
  // Shared formula masters: shared index -> (row, col) of the master cell.
  std::unordered_map<uint32_t, std::pair<int32_t, int32_t>> shared_masters;
  std::shared_ptr<SheetExtras> extras;  // none for most sheets
  std::shared_ptr<SheetComments> comments;  // none for sheets without notes
  // What a copy of the whole sheet carries from its source package beyond the
  // model: views, tables, drawings, defined names, ...; none for most sheets.
  std::shared_ptr<const SheetPackage> package;
  // Rows pasted from a sheet read in order, produced when this sheet is
  // written; none for most sheets (see row_stream.h).
  std::shared_ptr<DeferredRows> deferred;
  // A tall sheet read in a window of rows: `rows` holds only the window.
  std::shared_ptr<SheetStream> stream;
  // The rows the sheet can hold: a worksheet's 1,048,576, or more for
  // delimited text read for cutting whole rows (its last line), and for a
  // new workbook such rows were pasted into.
  int32_t row_limit = kMaxRows;

  Row* FindRow(int32_t r);
  const Row* FindRow(int32_t r) const;
  Row& GetRow(int32_t r);  // inserts when missing
  const Cell* FindCell(int32_t r, int32_t c) const;
  Cell& GetCell(int32_t r, int32_t c);
  // The text of a formula as it applies to the cell (shared children expanded).
  std::optional<std::string> FormulaText(int32_t r, int32_t c) const;
};

// Strings of one workbook: plain text, plus the <si> content of rich entries.
class StringPool {
 public:
  uint32_t Add(std::string_view text, std::string_view rich_xml = {});
  // Adds every entry of `other` in order; answers the index of the first.
  uint32_t Append(const StringPool& other);
  // Drops the entries from `n` on.
  void Truncate(size_t n);
  std::string_view Text(uint32_t i) const {
    const Entry& e = entries_[i];
    return std::string_view(bytes_).substr(e.off, e.len);
  }
  std::string_view Rich(uint32_t i) const {
    const Entry& e = entries_[i];
    return std::string_view(bytes_).substr(e.rich_off, e.rich_len);
  }
  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t off;
    uint32_t len;
    uint32_t rich_len;
    uint64_t rich_off;
  };
  std::string bytes_;
  std::vector<Entry> entries_;
};

class ZipTemplate;

// The styles and theme of a package, kept as bytes and shared by every
// workbook whose cells refer to them.
struct Stylesheet {
  std::string styles_xml;  // transitional namespaces
  std::string theme_xml;   // may be empty
  bool date1904 = false;
  bool is_default = false;  // the built-in stylesheet of new workbooks
  // The document's language and country (ISO codes such as "fr", "BE") when
  // its source named them; .ods pieces name them too, so that what depends
  // on the language (TRUE/FALSE, say) reads the same. Empty when unknown.
  std::string language, country;
  std::vector<std::string> xf_codes;  // number format code per cell style index
  std::vector<uint32_t> xf_numfmt;    // numFmtId per cell style index
  // Constant parts of pieces, deflated once.
  std::shared_ptr<ZipTemplate> templ;

  const std::string& CodeOf(uint32_t style) const;
};

std::shared_ptr<Stylesheet> DefaultStylesheet();
// Parses styles.xml bytes (already in transitional namespaces) for number formats.
std::shared_ptr<Stylesheet> MakeStylesheet(std::string styles_xml, std::string theme_xml, bool date1904);
// A copy of `base` with one more cell style: `base`'s style 0 with the number format `code`.
// Answers the new stylesheet and the index of the style.
std::pair<std::shared_ptr<Stylesheet>, uint32_t> AddNumberFormatStyle(const std::shared_ptr<Stylesheet>& base,
                                                                        const std::string& code);

// How a delimited-text source was encoded; its pieces are written the same way.
enum class TextEncoding : uint8_t { Utf8, Windows1252, Utf16LE, Utf16BE };

struct CsvDialect {
  char delimiter = ',';
  bool bom = false;
  TextEncoding encoding = TextEncoding::Utf8;
  bool crlf = true;
  bool from_csv = false;  // set when the dialect came from a CSV source
};

struct CalcCache;  // computed formula values (calc/calc.h)

// A file as it stood when read: a later read of the same file trusts what
// it finds only while the file still stands so.
struct FileStamp {
  std::string path;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
};
// Whether the file still has the size and modification time it had.
bool StillStands(const FileStamp& stamp);

struct Book {
  uint64_t id = 0;
  std::string path;  // empty for new workbooks
  // The zip package the workbook was read from, as it stood then.
  std::optional<FileStamp> read_from;
  std::string name;
  std::vector<std::unique_ptr<Sheet>> sheets;
  uint32_t active_sheet = 0;
  StringPool strings;
  std::shared_ptr<Stylesheet> styles;
  CsvDialect dialect;
  // Nothing has been copied or entered yet: a copy may bring its stylesheet.
  bool fresh = false;
  // Style indices created for entered percentages, by format code.
  std::unordered_map<std::string, uint32_t> entered_styles;
  // Some formula has no cached value to trust: none was stored, or every
  // stored one is a placeholder (`placeholder_values`, the mark of a writer
  // that stores 0 for each formula). Such values are computed (calc/calc.h).
  bool needs_calc = false;
  bool placeholder_values = false;
  std::shared_ptr<CalcCache> calc;  // made on the first computed value
};

struct AppState {
  bool alive = true;
  bool long_text = false;  // Application::AllowLongText
  uint64_t next_id = 1;
  uint64_t active_book = 0;
  std::vector<std::unique_ptr<Book>> books;
};

// Readers and writers.
void ReadXlsx(const std::string& path, Book& book);
void WriteXlsx(const Book& book, const std::string& path, std::string_view extension);

// Worksheet parts stated to inflate to at least this many bytes are read in
// two halves on two threads (the result is always that of one pass). No part
// is by default: the faster parser of the rows reads a part on one thread
// sooner than expat does in halves on two, and without holding it whole.
// Tests set a floor and may have the first half wait until the split is
// planned, which then always falls in the same place.
void SetSheetSplitFloor(uint64_t bytes, bool wait_for_plan = false);
// Sheets read in two halves, and sheets whose split was tried but given up.
struct SheetSplitCounts {
  uint64_t halves = 0, given_up = 0;
};
SheetSplitCounts SheetSplitStats();

// What a package may put in memory in all, over all its sheets: cells and
// rows kept, and bytes its worksheet parts inflate to. Past one, the file is
// refused as too big to open. Tests lower them; SetWorkbookBounds answers the
// bounds it replaces.
struct WorkbookBounds {
  uint64_t cells = 64'000'000;       // three sheets of 1,048,576 rows by 20 columns
  uint64_t rows = 16'000'000;        // fifteen sheets of 1,048,576 rows
  uint64_t sheet_bytes = 2ull << 30;
};
WorkbookBounds SetWorkbookBounds(const WorkbookBounds& bounds);
WorkbookBounds CurrentWorkbookBounds();

// The most formulas one sheet may hold; a sheet with more is refused.
inline constexpr size_t kMaxSheetFormulas = 50'000'000;

// Displayed text of a cell.
std::string CellText(const Book& book, const Cell& cell);

// Shared helpers.
// The smallest rectangle holding every stored cell (deferred rows too) and
// every cell with a note; all zero when there is none.
Rect CellExtent(const Sheet& sheet);
std::string FileNameOf(const std::string& path);

}  // namespace cleavora::engine::detail
