// content.xml of an OpenDocument spreadsheet, streamed through expat.
#include "engine/ods/ods_content.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "engine/civil_date.h"
#include "engine/comments.h"
#include "engine/ods/ods_formula.h"
#include "engine/ods/ods_sax.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"
#include "engine/xlsx/bounds.h"
#include "engine/xlsx/package.h"

namespace cleavora::engine::detail::ods {

namespace {

// Text one cell may hold; the rest is dropped.
constexpr size_t kMaxCellText = 1 << 20;
// Cells that hold no value but a format of their own, per sheet: past this
// they are dropped (they would only carry a format).
constexpr uint64_t kMaxFormatOnlyCells = 2'000'000;
// Merged areas and the spaces of text:s runs a whole document may produce:
// past these, merges are left out and runs of spaces stay short.
constexpr uint64_t kMaxMerges = 1'000'000;
// Counted through budget_.spaces, which the Budget carries across every cell and sheet of one
// read, so the cap is on the whole document rather than on one cell.
constexpr uint64_t kMaxSpaces = 64u << 20;
// Runs of rich text one cell keeps; the rest of its text goes with the last.
constexpr size_t kMaxRuns = 1000;
// A run of empty formatted cells reaching this column formats the rest of
// its row: it is the row's format, not cells in use.
constexpr int32_t kRowEndColumn = 1024;

// Reads exactly `n` decimal characters starting at `at` into `out`, e.g. "2021" at 0 with n 4
// gives 2021; false when the text is too short or any of them is not a digit, in which case `out`
// may hold a partial value.
bool Digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "2021-01-31" or "2021-01-31T10:10:10.5" -> days since 1899-12-30; false
// when malformed. `has_time` tells whether a time of day was given.
bool DateSerial(std::string_view s, double& out, bool& has_time) {
  // The year is every digit before the first '-' after an optional sign, 4 to 6 of them; month and
  // day must then be exactly two digits each, as "-MM-DD".
  int y, m, d;
  size_t at = 0;
  bool neg = !s.empty() && s[0] == '-';
  if (neg) at = 1;
  size_t dash = s.find('-', at);
  if (dash == std::string_view::npos || dash - at < 4 || dash - at > 6) return false;
  // `s.size() < dash + 6` makes sure the day's two digits exist before the separator at dash + 3
  // is read.
  if (!Digits(s, at, dash - at, y) || !Digits(s, dash + 1, 2, m) || s.size() < dash + 6 || s[dash + 3] != '-' ||
      !Digits(s, dash + 4, 2, d) || m < 1 || m > 12 || d < 1 || d > 31)
    return false;
  // A leading '-' makes the year negative, so dates before year 0 still get a serial.
  if (neg) y = -y;
  // The serial is the day count between the date and 1899-12-30, so 1899-12-31 gives 1 and
  // 1900-01-01 gives 2.
  double serial = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) -
                                      DaysFromCivil(1899, 12, 30));
  // `t` is the index just after the day: anything there must be a time.
  size_t t = dash + 6;
  has_time = false;
  if (t < s.size()) {
    int hh, mm;
    // A time needs 'T', two hour digits, ':' and two minute digits; seconds are optional.
    if (s[t] != 'T' || !Digits(s, t + 1, 2, hh) || s.size() < t + 6 || s[t + 3] != ':' || !Digits(s, t + 4, 2, mm))
      return false;
    double sec = 0;
    // Seconds come after a second ':' and may carry a fraction such as "10.5".
    if (s.size() > t + 6) {
      if (s[t + 6] != ':') return false;
      std::string_view rest = s.substr(t + 7);
      // Drop a zone ("Z", "+01:00"): the value is local to the document.
      size_t zone = rest.find_first_of("Z+-");
      if (zone != std::string_view::npos) rest = rest.substr(0, zone);
      // The whole remainder must parse as one number; trailing junk makes the date malformed.
      auto r = std::from_chars(rest.data(), rest.data() + rest.size(), sec);
      if (r.ec != std::errc() || r.ptr != rest.data() + rest.size()) return false;
    }
    // A time of exactly midnight counts as no time, so "2021-01-31T00:00:00" is shown as a date
    // alone.
    has_time = hh || mm || sec;
    // The day fraction: "T10:10:10.5" adds (36000 + 600 + 10.5) / 86400, about 0.4237.
    serial += (hh * 3600.0 + mm * 60.0 + sec) / 86400.0;
  }
  out = serial;
  // An overflowing result is refused so no infinite serial reaches a cell.
  return std::isfinite(out);
}

// "PT10H10M10.5S", "P1DT2H", "-PT1H" -> days; false when malformed.
bool Duration(std::string_view s, double& out) {
  // An optional leading '-' negates the whole duration after it is summed.
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  // After the sign the text must begin with 'P'.
  if (s.empty() || s[0] != 'P') return false;
  s.remove_prefix(1);
  double days = 0;
  bool in_time = false, any = false;
  // Each component is a non-negative number followed by its unit letter; a 'T' switches units to
  // hours, minutes and seconds.
  while (!s.empty()) {
    if (s[0] == 'T') {
      in_time = true;
      s.remove_prefix(1);
      continue;
    }
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number with no unit letter after it, or a negative one, makes the duration malformed.
    if (r.ec != std::errc() || r.ptr == s.data() + s.size() || v < 0) return false;
    char unit = *r.ptr;
    // Drops the number and its unit letter so the next component starts at the front.
    s.remove_prefix(static_cast<size_t>(r.ptr - s.data()) + 1);
    any = true;
    // 'M' means months (taken as 30 days) before 'T' and minutes after it; years are taken as 365
    // days. Example: "P1DT2H" gives 1 + 2/24, about 1.0833.
    if (!in_time && unit == 'D') days += v;
    else if (!in_time && unit == 'Y') days += v * 365;
    else if (!in_time && unit == 'M') days += v * 30;
    else if (in_time && unit == 'H') days += v / 24;
    else if (in_time && unit == 'M') days += v / 1440;
    else if (in_time && unit == 'S') days += v / 86400;
    else return false;
  }
  out = neg ? -days : days;
  // "P" or "PT" with no component is refused.
  return any && std::isfinite(out);
}

// Parses an office:value attribute; a null value is refused.
bool Number(const char* v, double& out) {
  if (!v) return false;
  std::string_view s(v);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // `from_chars` takes no '+', so a leading one is dropped after the spaces are trimmed.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole trimmed text must be one finite number, so "12abc" or "inf" fails.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

// Column width in characters of the default font from points.
double WidthChars(double pt) {
  // Points to pixels at 96 per inch, then characters of 7 pixels after 5 pixels of padding,
  // rounded to hundredths. Example: 72pt gives 96px, (96 - 5) / 7 = 13.00.
  const double px = pt * 96.0 / 72.0;
  return std::max(0.0, std::min(kMaxColumnWidth, std::floor((px - 5) / 7 * 100 + 0.5) / 100));
}

// Rounds to hundredths of a point and caps at kMaxRowHeight.
double HeightPt(double pt) { return std::min(kMaxRowHeight, std::round(pt * 100) / 100); }

// A cell's attributes with their names resolved once.
struct SplitAtts {
  // Attributes past the 24th are never resolved, so Get returns null for them.
  static constexpr int kMax = 24;
  QName names[kMax];
  const char* values[kMax];
  int n = 0;
  // Holds pointers into expat's attribute array, which lives only for the start callback; it is
  // built and used inside StartCell alone.
  explicit SplitAtts(const XML_Char** atts) {
    for (int i = 0; atts[i] && n < kMax; i += 2, ++n) {
      names[n] = Split(atts[i], true);
      values[n] = atts[i + 1];
    }
  }
  // A linear scan, cheap for the few attributes a cell carries.
  const char* Get(Ns ns, std::string_view local) const {
    for (int i = 0; i < n; ++i)
      if (names[i].ns == ns && names[i].local == local) return values[i];
    return nullptr;
  }
};

// Columns `first`..`last` from one table:table-column, with their default cell style name and its
// format index; kept in column order so ColumnDefault can walk them forward.
struct ColumnRun {
  int32_t first, last;
  std::string default_style;
  uint32_t xf;
};

// A row without cells but with attributes of its own, over `count` rows.
struct RowRun {
  // Built by EndRow for rows that hold no cells; EndTable turns them into rows of the sheet.
  int32_t first, last;
  double height;
  uint32_t style;
  uint8_t flags;
};

// Routes expat events for one XML part: style sections go to Styles, table structure builds Sheets
// in the Book, cell contents become Cells, strings and notes, and every cell and row is counted
// against the shared Budget.
class ContentReader : public XmlBase {
 public:
  ContentReader(Styles& styles, Book& book, Budget& budget) : styles_(styles), book_(book), budget_(budget) {}

  // Prefixes are entered before Start, with the depth Start is about to give the element, so the
  // element's own declarations are in place while it is handled.
  static void XMLCALL OnStart(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<ContentReader*>(u);
    self->prefixes.Enter(atts, self->depth_ + 1);
    self->Start(Split(name), atts);
  }
  // The depth is taken before End decrements it, so Leave drops just the prefixes declared on the
  // element being closed.
  static void XMLCALL OnEnd(void* u, const XML_Char* name) {
    auto* self = static_cast<ContentReader*>(u);
    const int depth = self->depth_;
    self->End(Split(name));
    self->prefixes.Leave(depth);
  }
  static void XMLCALL OnChars(void* u, const XML_Char* s, int len) {
    static_cast<ContentReader*>(u)->Chars(std::string_view(s, static_cast<size_t>(len)));
  }

  // Set by ReadCommonStyles before parsing: automatic styles and everything outside office:styles
  // are then ignored.
  bool only_styles = false;  // styles.xml: its common styles only
  Prefixes prefixes;
  // Set from table:null-date, which comes before the tables; StartCell reads it for each later
  // date cell.
  bool date1904 = false;

 private:
  void Start(const QName& q, const XML_Char** atts);
  void End(const QName& q);
  void Chars(std::string_view s);
  void StartTable(const XML_Char** atts);
  void EndTable();
  void StartColumn(const XML_Char** atts);
  void StartRow(const XML_Char** atts);
  void EndRow();
  void StartCell(const QName& q, const XML_Char** atts);
  void EndCell();
  void Spend(uint64_t cells, uint64_t rows);
  [[noreturn]] void TooBig(const std::string& what);
  const std::string& ColumnDefault(int32_t col);

  Styles& styles_;
  Book& book_;
  Budget& budget_;
  int depth_ = 0;
  int skip_ = 0;  // depth of a subtree being skipped, 0 when none
  int style_section_ = 0;  // depth of office:automatic-styles or office:styles
  int font_faces_ = 0;     // depth of office:font-face-decls
  bool style_automatic_ = false;
  int spreadsheet_ = 0;    // depth of office:spreadsheet

  // The table being read.
  Sheet* sheet_ = nullptr;
  // Depth of the open table:table, so End can tell its closing tag from that of any inner element.
  int table_depth_ = 0;
  // 1-based column the next table:table-column declaration starts at.
  int32_t next_col_decl_ = 1;
  std::vector<ColumnRun> col_runs_;
  // Cursor into col_runs_ that only moves forward within a row; StartRow rewinds it to 0.
  size_t col_run_at_ = 0;
  std::vector<RowRun> row_runs_;
  // Cells of this sheet kept only for their format, checked against kMaxFormatOnlyCells.
  uint64_t format_only_ = 0;
  // 1-based row the next table:table-row starts at; repeats advance it by their count.
  int32_t next_row_ = 1;

  // The row being read.
  bool in_row_ = false;
  // Copies of this row given by table:number-rows-repeated.
  int32_t row_repeat_ = 1;
  std::string row_default_;
  double row_height_ = 0;
  uint8_t row_flags_ = 0;
  uint32_t row_style_ = 0;
  std::vector<Cell> cells_;
  // Gathered for one copy of the row; EndRow records them for every copy.
  std::vector<std::pair<int32_t, std::string>> formulas_;  // column, A1 text
  // True once any cell in the row holds a value, which exempts the row from the format-only cap.
  bool row_has_values_ = false;
  // 1-based column the next cell of this row starts at.
  int32_t next_col_ = 1;

  // The cell being read.
  bool in_cell_ = false;
  // A covered cell gets no merge and no note of its own.
  bool covered_ = false;
  int32_t cell_repeat_ = 1;
  enum class Kind : uint8_t { None, Number, Boolean, String, Error } kind_ = Kind::None;
  double number_ = 0;
  // The number format used when the cell's style gives none, e.g. Percentage or Date.
  Fallback fallback_ = Fallback::None;
  std::string style_name_;
  // Set when table:formula is present, already turned into A1 form.
  std::optional<std::string> formula_;
  // Set when office:string-value is given: that text wins and the element's paragraphs are ignored
  // for the cell text.
  bool has_string_value_ = false;
  std::string text_;
  // Paragraphs started at the top level, so a '\n' goes between them.
  int paragraphs_ = 0;
  // Nesting depth of open text:p or text:h; character data counts only while this is non-zero.
  int in_p_ = 0;
  // Its annotation: a note.
  int annotation_ = 0;  // depth of office:annotation, 0 outside
  // The cell's paragraph depth while an annotation is open, restored when it closes.
  int saved_in_p_ = 0;
  // Depth of the table:table-cell element, so End knows when the cell itself closes.
  int cell_depth_ = 0;
  bool in_author_ = false, note_visible_ = false, has_note_ = false;
  std::string note_text_, note_author_;
  int note_paragraphs_ = 0;
  // Rich text: the properties of the spans open, and where each run of the
  // cell's text starts with its properties (none while no span has any).
  std::vector<const CellProps*> spans_;
  // Each entry is an offset into text_ and the span properties from there on.
  std::vector<std::pair<size_t, const CellProps*>> runs_;
  // Maps an author name to its index in the sheet's comment authors; cleared with each table, so
  // each sheet stores every distinct name once.
  std::unordered_map<std::string, uint32_t> author_index_;  // of the sheet's notes
  void AddNote(int32_t col);
  std::string RichText() const;
  void MarkRun();

  // The format of the style last asked for: most cells repeat it.
  uint32_t XfOf(const std::string& style, Fallback fallback) {
    // One-entry cache: a run of cells with the same style and fallback asks styles_ only once,
    // e.g. 1000 cells of one style make one Xf call.
    if (!have_last_ || fallback != last_fallback_ || style != last_style_) {
      last_style_ = style;
      last_fallback_ = fallback;
      last_xf_ = styles_.Xf(style, fallback);
      have_last_ = true;
    }
    return last_xf_;
  }
  std::string last_style_;
  Fallback last_fallback_ = Fallback::None;
  uint32_t last_xf_ = 0;
  bool have_last_ = false;
};

// Counts are added to totals shared across all sheets of the read, and the limit is checked before
// the cells or rows are kept.
void ContentReader::Spend(uint64_t cells, uint64_t rows) {
  budget_.cells += cells;
  budget_.rows += rows;
  if (budget_.cells > budget_.bounds.cells) TooBig("hold more than " + Grouped(budget_.bounds.cells) + " cells in all");
  if (budget_.rows > budget_.bounds.rows) TooBig("hold more than " + Grouped(budget_.bounds.rows) + " rows in all");
}

// Never returns: the Error it throws aborts the whole parse.
void ContentReader::TooBig(const std::string& what) {
  throw Error("'" + budget_.path + "' is too big to open: its sheets " + what);
}

void ContentReader::Start(const QName& q, const XML_Char** atts) {
  // Depth rises for every element, even skipped ones, so End's depth matches keep working.
  ++depth_;
  // Inside a skipped subtree nothing is read; only its depth is tracked.
  if (skip_) return;
  // Within a style section every element goes to Styles unchanged.
  if (style_section_) {
    styles_.Start(q, atts, style_automatic_);
    return;
  }
  if (font_faces_) {
    // Only direct children style:font-face are passed on; deeper elements are ignored.
    if (depth_ == font_faces_ + 1 && q.Is(Ns::Style, "font-face")) styles_.FontFace(atts);
    return;
  }
  if (q.Is(Ns::Office, "font-face-decls")) {
    font_faces_ = depth_;
    return;
  }
  if (q.ns == Ns::Office && (q.local == "automatic-styles" || q.local == "styles")) {
    // Reading styles alone, automatic styles are skipped so only office:styles is read.
    if (only_styles && q.local != "styles") {
      skip_ = depth_;
      return;
    }
    style_section_ = depth_;
    style_automatic_ = q.local == "automatic-styles";
    return;
  }
  if (only_styles) return;
  if (in_cell_) {
    // Only the first annotation of a non-covered cell becomes its note; a second one, or one in a
    // covered cell, falls to the skip below.
    if (q.Is(Ns::Office, "annotation") && !annotation_ && !covered_) {
      annotation_ = depth_;
      saved_in_p_ = in_p_;  // an annotation inside a paragraph: the paragraph goes on after it
      in_p_ = 0;
      note_text_.clear();
      note_author_.clear();
      note_paragraphs_ = 0;
      const char* shown = AttrOf(atts, Ns::Office, "display");
      note_visible_ = shown && std::strcmp(shown, "true") == 0;
      return;
    }
    // Drawings, notes, ruby text and nested tables are skipped whole so their text never joins the
    // cell's.
    if (q.ns == Ns::Draw || q.Is(Ns::Office, "annotation") || q.Is(Ns::Text, "note") ||
        q.Is(Ns::Text, "ruby-text") || q.Is(Ns::Table, "table")) {
      skip_ = depth_;
      return;
    }
    // A creator element in any namespace, directly under the annotation, gives the note's author.
    if (annotation_ && depth_ == annotation_ + 1 && q.local == "creator") {
      in_author_ = true;
      return;
    }
    // Only text-namespace elements shape the text; with office:string-value the cell's body text
    // is ignored while note text is still gathered.
    if (q.ns != Ns::Text || (has_string_value_ && !annotation_)) return;  // the attribute's text wins
    std::string& text = annotation_ ? note_text_ : text_;
    int& paragraphs = annotation_ ? note_paragraphs_ : paragraphs_;
    if (q.local == "p" || q.local == "h") {
      // Post-increment inside the short-circuit counts only top-level paragraphs; a newline goes
      // before each but the first, so two paragraphs "a" and "b" give "a\nb".
      if (in_p_ == 0 && paragraphs++ > 0 && text.size() < kMaxCellText) text += '\n';
      ++in_p_;
    } else if (q.local == "span" && !annotation_) {
      const char* name = AttrOf(atts, Ns::Text, "style-name");
      const CellProps* props = name ? styles_.TextStyle(name) : nullptr;
      // One entry per span so End can pop it; a span with no properties of its own keeps those of
      // the span around it.
      spans_.push_back(props ? props : spans_.empty() ? nullptr : spans_.back());
    } else if (in_p_ && text.size() < kMaxCellText) {
      // Spaces, tabs and breaks belong to the run of the span they are in.
      if (!annotation_ && (q.local == "s" || q.local == "tab" || q.local == "line-break")) MarkRun();
      if (q.local == "s") {
        int64_t n = CountOf(AttrOf(atts, Ns::Text, "c"), 1, static_cast<int64_t>(kMaxCellText));
        // The smallest of the requested count, the room left in the cell and the room left in the
        // document's space budget. Example: 3 characters of room and text:c 10 add 3 spaces.
        const size_t k = std::min<size_t>({static_cast<size_t>(n), kMaxCellText - text.size(),
                                           static_cast<size_t>(kMaxSpaces - std::min(kMaxSpaces, budget_.spaces))});
        budget_.spaces += k;
        text.append(k, ' ');
      } else if (q.local == "tab") {
        text += '\t';
      } else if (q.local == "line-break") {
        text += '\n';
      }
    }
    return;
  }
  if (q.ns != Ns::Table) {
    if (q.Is(Ns::Office, "spreadsheet")) {
      spreadsheet_ = depth_;
      styles_.Xf("");  // cells of no style of their own take the first format
    }
    return;
  }
  // Table elements outside office:spreadsheet are ignored.
  if (!spreadsheet_) return;
  if (q.local == "table") {
    if (sheet_) {
      skip_ = depth_;  // a table inside a table
      return;
    }
    table_depth_ = depth_;
    StartTable(atts);
  } else if (q.local == "null-date" && !sheet_) {
    double serial = 0;
    bool has_time = false;
    // 1462 is the serial of 1904-01-01 counted from 1899-12-30, which marks the 1904 date system.
    if (const char* v = AttrOf(atts, Ns::Table, "date-value"); v && DateSerial(v, serial, has_time))
      date1904 = serial == 1462;
  } else if (!sheet_) {
    return;
  } else if (q.local == "table-column" && !in_row_) {
    StartColumn(atts);
  } else if (q.local == "table-row" && !in_row_) {
    StartRow(atts);
  } else if ((q.local == "table-cell" || q.local == "covered-table-cell") && in_row_) {
    cell_depth_ = depth_;
    StartCell(q, atts);
  }
}

void ContentReader::End(const QName& q) {
  // The depth before the decrement is the one Start gave this element.
  const int depth = depth_--;
  if (skip_) {
    // The skip ends at the closing tag of the element that started it.
    if (depth == skip_) skip_ = 0;
    return;
  }
  if (font_faces_) {
    if (depth == font_faces_) font_faces_ = 0;
    return;
  }
  if (style_section_) {
    // The closing tag of the section itself is not passed to Styles.
    if (depth == style_section_) style_section_ = 0;
    else styles_.End(q);
    return;
  }
  if (in_cell_) {
    // Closing the annotation restores the cell's paragraph depth and marks the note for EndCell.
    if (annotation_ && depth == annotation_) {
      annotation_ = 0;
      in_p_ = saved_in_p_;
      has_note_ = true;
    } else if (in_author_) {
      in_author_ = false;
    } else if (depth == cell_depth_) {
      EndCell();
    } else if (q.ns == Ns::Text && (q.local == "p" || q.local == "h") && in_p_) {
      --in_p_;
    } else if (q.Is(Ns::Text, "span") && !annotation_ && !spans_.empty()) {
      spans_.pop_back();
    }
    return;
  }
  // A row is closed only by its table-row tag, and the table only at its recorded depth.
  if (in_row_ && q.Is(Ns::Table, "table-row")) EndRow();
  else if (sheet_ && depth == table_depth_) EndTable();
  else if (depth == spreadsheet_) spreadsheet_ = 0;
}

void ContentReader::Chars(std::string_view s) {
  // expat may deliver one text node in several pieces; each is appended in turn.
  if (skip_) return;
  if (style_section_) {
    styles_.Chars(s);
    return;
  }
  // Author names are kept to 256 bytes.
  if (in_author_ && note_author_.size() < 256) {
    note_author_.append(s.substr(0, 256 - note_author_.size()));
    return;
  }
  std::string& text = annotation_ ? note_text_ : text_;
  // Whitespace between elements, outside any paragraph, is dropped, as is text past kMaxCellText.
  if (!in_p_ || text.size() >= kMaxCellText) return;
  if (!annotation_) MarkRun();
  text.append(s.substr(0, kMaxCellText - text.size()));
}

void ContentReader::MarkRun() {
  // A run starts where the span's properties change.
  const CellProps* props = spans_.empty() ? nullptr : spans_.back();
  // A run starts only where the properties differ from the last run's, and the first run appears
  // only once some span has properties.
  if (runs_.empty() ? props != nullptr : runs_.back().second != props) {
    // The text before the first styled span becomes a plain run at offset 0. Example: "ab" plain
    // then a bold span "cd" gives runs (0, none) and (2, bold).
    if (runs_.empty()) runs_.emplace_back(0, nullptr);
    // Past kMaxRuns changes start no run, so the rest of the text keeps the last run's properties.
    if (runs_.size() < kMaxRuns) runs_.emplace_back(text_.size(), props);
  }
}

void ContentReader::StartTable(const XML_Char** atts) {
  // More than 65535 tables make the document too big.
  if (book_.sheets.size() >= 65535) TooBig("number more than 65535");
  auto sheet = std::make_unique<Sheet>();
  const char* name = AttrOf(atts, Ns::Table, "name");
  // A table with no name or an empty one is named by its position, e.g. "Sheet3".
  sheet->name = name && *name ? name : "Sheet" + std::to_string(book_.sheets.size() + 1);
  if (const char* style = AttrOf(atts, Ns::Table, "style-name")) sheet->hidden = styles_.TableHidden(style);
  sheet_ = sheet.get();
  // The Book owns the sheet; sheet_ points into it until EndTable.
  book_.sheets.push_back(std::move(sheet));
  // State of the previous table is reset; col_run_at_ is reset per row in StartRow.
  next_col_decl_ = 1;
  next_row_ = 1;
  col_runs_.clear();
  row_runs_.clear();
  author_index_.clear();
  format_only_ = 0;
}

void ContentReader::StartColumn(const XML_Char** atts) {
  // Columns declared past kMaxColumns are dropped, and a repeat is cut at the last column.
  // Example: starting at 3 with 5 repeats covers 3..7 and the next declaration starts at 8.
  const int64_t n = CountOf(AttrOf(atts, Ns::Table, "number-columns-repeated"), 1, kMaxColumns);
  if (next_col_decl_ > kMaxColumns) return;
  const int32_t first = next_col_decl_;
  const int32_t last = static_cast<int32_t>(std::min<int64_t>(kMaxColumns, first + n - 1));
  next_col_decl_ = last + 1;
  ColumnInfo ci;
  ci.min = first;
  ci.max = last;
  if (const char* s = AttrOf(atts, Ns::Table, "style-name"))
    if (const ColumnStyle* cs = styles_.Column(s); cs && cs->has_width) {
      ci.width = WidthChars(cs->width_pt);
      ci.has_width = ci.custom_width = true;
    }
  if (const char* v = AttrOf(atts, Ns::Table, "visibility"))
    ci.hidden = std::strcmp(v, "collapse") == 0 || std::strcmp(v, "filter") == 0;
  const char* def = AttrOf(atts, Ns::Table, "default-cell-style-name");
  // The run is kept even when no ColumnInfo is, so cells can find their column's default style.
  ColumnRun run{first, last, def ? def : "", 0};
  run.xf = styles_.Xf(run.default_style);
  ci.style = run.xf;
  col_runs_.push_back(std::move(run));
  // A ColumnInfo is kept only when it sets a width, hides the columns or gives a format other than
  // index 0.
  if (ci.has_width || ci.hidden || ci.style) sheet_->cols.push_back(ci);
}

const std::string& ContentReader::ColumnDefault(int32_t col) {
  // Static, so the empty name returned for columns outside any run stays valid.
  static const std::string none;
  while (col_run_at_ < col_runs_.size() && col_runs_[col_run_at_].last < col) ++col_run_at_;
  if (col_run_at_ < col_runs_.size() && col_runs_[col_run_at_].first <= col) return col_runs_[col_run_at_].default_style;
  return none;
}

void ContentReader::StartRow(const XML_Char** atts) {
  in_row_ = true;
  // Repeated rows share everything read below; EndRow turns them into copies.
  row_repeat_ = static_cast<int32_t>(CountOf(AttrOf(atts, Ns::Table, "number-rows-repeated"), 1, kMaxRows));
  const char* def = AttrOf(atts, Ns::Table, "default-cell-style-name");
  row_default_ = def ? def : "";
  row_height_ = 0;
  row_flags_ = 0;
  row_style_ = 0;
  if (const char* s = AttrOf(atts, Ns::Table, "style-name"))
    if (const RowStyle* rs = styles_.Row(s); rs && rs->has_height) {
      row_height_ = HeightPt(rs->height_pt);
      row_flags_ |= kRowHasHeight;
      // A row of optimal height keeps its height without being marked as the user's.
      if (!rs->optimal) row_flags_ |= kRowCustomHeight;
    }
  if (const char* v = AttrOf(atts, Ns::Table, "visibility"))
    if (std::strcmp(v, "collapse") == 0 || std::strcmp(v, "filter") == 0) row_flags_ |= kRowHidden;
  if (!row_default_.empty()) {
    // The row's default cell style becomes its format only when that format is not index 0.
    row_style_ = styles_.Xf(row_default_);
    if (row_style_) row_flags_ |= kRowCustomFormat;
  }
  cells_.clear();
  formulas_.clear();
  row_has_values_ = false;
  next_col_ = 1;
  // Rewinds the column-run cursor, since cells start again at column 1.
  col_run_at_ = 0;
}

void ContentReader::StartCell(const QName& q, const XML_Char** atts) {
  in_cell_ = true;
  // Names are resolved once here, then looked up several times below.
  const SplitAtts a(atts);
  covered_ = q.local == "covered-table-cell";
  cell_repeat_ = static_cast<int32_t>(CountOf(a.Get(Ns::Table, "number-columns-repeated"), 1, kMaxColumns));
  kind_ = Kind::None;
  fallback_ = Fallback::None;
  text_.clear();
  paragraphs_ = 0;
  in_p_ = 0;
  has_string_value_ = false;
  has_note_ = false;
  spans_.clear();
  runs_.clear();
  const char* style = a.Get(Ns::Table, "style-name");
  style_name_ = style ? style : "";
  // A covered cell keeps its value, as the cells under an xlsx merge do.
  formula_.reset();
  if (const char* f = a.Get(Ns::Table, "formula")) formula_ = OpenFormulaToA1(f);
  const char* type = a.Get(Ns::Office, "value-type");
  const char* ext_type = a.Get(Ns::Calcext, "value-type");
  // A calcext error type wins over office:value-type.
  if (ext_type && std::strcmp(ext_type, "error") == 0) {
    kind_ = Kind::Error;
  } else if (type) {
    std::string_view t(type);
    if (t == "float" || t == "percentage" || t == "currency") {
      // An unreadable value leaves the kind None, so the cell is read as text or as a format
      // alone.
      if (Number(a.Get(Ns::Office, "value"), number_)) kind_ = Kind::Number;
      if (t == "percentage") fallback_ = Fallback::Percentage;
    } else if (t == "date") {
      bool has_time = false;
      const char* v = a.Get(Ns::Office, "date-value");
      if (v && DateSerial(v, number_, has_time)) {
        kind_ = Kind::Number;
        // Shifts to the 1904 system, where 1904-01-01 is 0.
        if (date1904) number_ -= 1462;
        fallback_ = has_time ? Fallback::DateTime : Fallback::Date;
      }
    } else if (t == "time") {
      const char* v = a.Get(Ns::Office, "time-value");
      if (v && Duration(v, number_)) {
        kind_ = Kind::Number;
        fallback_ = Fallback::Time;
      }
    } else if (t == "boolean") {
      if (const char* v = a.Get(Ns::Office, "boolean-value")) {
        kind_ = Kind::Boolean;
        // Only "true" or "1" give 1; any other text gives 0.
        number_ = std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0 ? 1 : 0;
      }
    } else if (t == "string") {
      kind_ = Kind::String;
      if (const char* v = a.Get(Ns::Office, "string-value")) {
        has_string_value_ = true;
        // The attribute's text is cut to kMaxCellText bytes.
        text_.assign(v, std::min(std::strlen(v), kMaxCellText));
      }
    }
  }
  // Merged areas start at this cell.
  const int64_t cs = CountOf(a.Get(Ns::Table, "number-columns-spanned"), 1, kMaxColumns);
  const int64_t rs = CountOf(a.Get(Ns::Table, "number-rows-spanned"), 1, kMaxRows);
  // A merge is kept only from a cell that is not covered, that lies within the sheet's bounds, and
  // while the document-wide count allows it.
  if ((cs > 1 || rs > 1) && !covered_ && next_col_ <= kMaxColumns && next_row_ <= kMaxRows &&
      budget_.merges < kMaxMerges) {
    ++budget_.merges;
    // The area starts at this cell, whose column next_col_ still holds before EndCell advances it.
    // Example: row 2, column 3 with 2 columns and 3 rows spanned gives rows 2..4 and columns 3..4.
    Rect r{next_row_, next_col_, static_cast<int32_t>(std::min<int64_t>(kMaxRows, next_row_ + rs - 1)),
           static_cast<int32_t>(std::min<int64_t>(kMaxColumns, next_col_ + cs - 1))};
    sheet_->merges.push_back(r);
  }
}

// Notes past this many in a sheet are left out.
constexpr size_t kMaxNotes = 65536;

void ContentReader::AddNote(int32_t col) {
  // A sheet's comment holder is made only for its first note.
  if (!sheet_->comments) sheet_->comments = std::make_shared<SheetComments>();
  SheetComments& c = *sheet_->comments;
  if (c.notes.size() >= kMaxNotes) return;
  SheetComments::Note note;
  note.row = next_row_;
  note.col = col;
  note.visible = note_visible_;
  // Finds the author's index or adds the name at the end, so notes with the same author, even an
  // empty one, share one entry.
  auto [at, fresh] = author_index_.emplace(note_author_, static_cast<uint32_t>(c.authors.size()));
  if (fresh) c.authors.push_back(note_author_);
  note.author = at->second;
  // Stores the note as a <t> element with spaces kept and its text escaped.
  note.text_xml = "<t xml:space=\"preserve\">";
  AppendEscaped(note.text_xml, note_text_);
  note.text_xml += "</t>";
  c.notes.push_back(std::move(note));
}

std::string ContentReader::RichText() const {
  // One run means one format throughout, so no rich text; with office:string-value the runs do not
  // describe the text.
  if (runs_.size() < 2 || has_string_value_) return "";
  std::string xml;
  for (size_t i = 0; i < runs_.size(); ++i) {
    const size_t from = runs_[i].first;
    const size_t to = i + 1 < runs_.size() ? runs_[i + 1].first : text_.size();
    // Runs that start at the same offset hold no text and are skipped. Example: "abcd" with runs
    // (0, none) and (2, bold) gives a plain run "ab" then one "cd" with bold properties.
    if (to <= from) continue;
    xml += "<r>";
    if (runs_[i].second) xml += Styles::RunProperties(*runs_[i].second);
    xml += "<t xml:space=\"preserve\">";
    AppendEscaped(xml, std::string_view(text_).substr(from, to - from));
    xml += "</t></r>";
  }
  return xml;
}

void ContentReader::EndCell() {
  in_cell_ = false;
  const int32_t first = next_col_;
  // Cells past the sheet's bounds are dropped, with their notes.
  if (first > kMaxColumns || next_row_ > kMaxRows) return;
  // A note goes on the first column of a repeated cell only.
  if (has_note_) AddNote(first);
  // A repeated cell is cut at the last column.
  const int32_t last = static_cast<int32_t>(std::min<int64_t>(kMaxColumns, int64_t{first} + cell_repeat_ - 1));
  next_col_ = last + 1;
  if (kind_ == Kind::None && !text_.empty()) kind_ = Kind::String;  // text without a value type
  // The cell's style: its own, else its row's, else its column's.
  const std::string* style = &style_name_;
  // The column's default is chosen per column inside the loops below, since one repeated cell may
  // span several column runs.
  if (style->empty()) style = &row_default_;
  if (kind_ == Kind::None) {
    // A styled empty cell from column 1 out to kRowEndColumn or beyond is taken as the row's
    // format. Example: a cell repeated over columns 1..16384 gives no cells.
    if (first == 1 && last >= kRowEndColumn && !style_name_.empty()) {
      // One format over the whole row: the row's format, not cells in use.
      row_style_ = styles_.Xf(style_name_);
      if (row_style_) row_flags_ |= kRowCustomFormat;
      return;
    }
    // No value: kept only for a format that differs from its column's.
    for (int32_t c = first; c <= last;) {
      const std::string& col_default = ColumnDefault(c);  // also moves to c's column run
      const std::string& name = style->empty() ? col_default : *style;
      const uint32_t xf = XfOf(name, Fallback::None);
      const ColumnRun* run = col_run_at_ < col_runs_.size() && col_runs_[col_run_at_].first <= c ? &col_runs_[col_run_at_] : nullptr;
      const int32_t run_last = run ? std::min(last, run->last) : last;
      const uint32_t col_xf = run ? run->xf : 0;
      const uint32_t row_xf = row_style_;
      // A cell is kept only where its format differs from the one the row, or failing that the
      // column, already gives.
      if (xf != (row_xf ? row_xf : col_xf)) {
        if (run_last >= kRowEndColumn && last == run_last) {
          // Formats the rest of the row: not cells in use.
        } else {
          // Keeps as many as fit under the sheet's format-only cap; once it is reached, no more
          // are kept.
          const int32_t take = static_cast<int32_t>(
              std::min<uint64_t>(static_cast<uint64_t>(run_last - c + 1), kMaxFormatOnlyCells - format_only_));
          Spend(static_cast<uint64_t>(take), 0);
          for (int32_t k = c; k < c + take; ++k, ++format_only_) {
            Cell cell;
            cell.col = static_cast<uint16_t>(k);
            cell.style = xf;
            cells_.push_back(cell);
          }
        }
      }
      // Moves on to the column after this run, or past `last` when no run covers c.
      c = run_last + 1;
    }
    return;
  }
  Fallback fb = fallback_;
  Cell cell;
  switch (kind_) {
    case Kind::Number: cell.type = CellType::Number; cell.number = number_; break;
    // Booleans and strings drop the number format fallback.
    case Kind::Boolean: cell.type = CellType::Boolean; cell.number = number_; fb = Fallback::None; break;
    case Kind::String:
    case Kind::Error:
      cell.type = kind_ == Kind::Error ? CellType::Error : CellType::String;
      // Text is pooled in the book's strings; only String cells get rich text.
      cell.index = book_.strings.Add(text_, kind_ == Kind::String ? RichText() : std::string());
      fb = Fallback::None;
      break;
    case Kind::None: break;
  }
  // Counts one copy of the cells; EndRow counts the copies made by a repeated row.
  Spend(static_cast<uint64_t>(last - first + 1), 0);
  row_has_values_ = true;
  if (formula_) cell.flags |= kCellHasFormula;
  for (int32_t c = first; c <= last; ++c) {
    const std::string& name = style->empty() ? ColumnDefault(c) : *style;
    cell.col = static_cast<uint16_t>(c);
    // The same Cell is copied to each column, with its style resolved for that column.
    cell.style = XfOf(name, fb);
    cells_.push_back(cell);
    // Each column of a repeated cell carries the formula text.
    if (formula_) formulas_.emplace_back(c, *formula_);
  }
}

void ContentReader::EndRow() {
  in_row_ = false;
  // Rows past kMaxRows are dropped.
  if (next_row_ > kMaxRows) return;
  const int32_t first = next_row_;
  const int32_t last = static_cast<int32_t>(std::min<int64_t>(kMaxRows, int64_t{first} + row_repeat_ - 1));
  next_row_ = last + 1;
  const uint64_t count = static_cast<uint64_t>(last - first + 1);
  // A repeated row of formats alone adds cells_.size() * (count - 1) format-only cells. Example:
  // 10 cells over 1000 rows add 9990; past the cap the cells go and only the row's attributes
  // stay.
  if (!row_has_values_ && !cells_.empty()) {
    // Formats alone: kept while they stay few, else only as the row's attributes.
    if (format_only_ + cells_.size() * (count - 1) > kMaxFormatOnlyCells) cells_.clear();
    else format_only_ += cells_.size() * (count - 1);
  }
  if (cells_.empty()) {
    // A row with no cells is kept only for a custom height, hiding or a format.
    if (row_flags_ & (kRowCustomHeight | kRowHidden | kRowCustomFormat))
      row_runs_.push_back({first, last, row_height_, row_style_, row_flags_});
    return;
  }
  // The first copy was counted as its cells were read.
  Spend(cells_.size() * (count - 1), count);
  for (int32_t r = first; r <= last; ++r) {
    // Formulas are keyed by row and column for every copy of the row.
    for (const auto& [col, text] : formulas_) sheet_->formulas[CellKey(r, col)] = Formula{FormulaKind::Normal, text, 0, {}};
    Row row;
    row.r = r;
    row.height = row_height_;
    row.flags = row_flags_;
    row.style = row_style_;
    // The last copy takes the vector itself; the others copy it.
    row.cells = r == last ? std::move(cells_) : cells_;
    sheet_->rows.push_back(std::move(row));
  }
  cells_.clear();
}

void ContentReader::EndTable() {
  // Rows that carry only attributes count up to the last row in use; past
  // it, hidden rows and rows of the user's height are kept while their runs
  // stay short (the run repeated to the sheet's end carries a format, not
  // rows the user set).
  constexpr int32_t kMaxTrailingRun = 1024;
  // Rows are appended in rising order, so the last one is the last row in use.
  const int32_t used = sheet_->rows.empty() ? 0 : sheet_->rows.back().r;
  // A sheet with no cells in use keeps none of its attribute-only rows.
  if (!row_runs_.empty() && used) {
    for (const RowRun& run : row_runs_) {
      int32_t last = std::min(run.last, used);
      if (run.first > used) {
        // Runs come in row order, so the first long or unflagged run past the last used row ends
        // the loop. Example: with 50 rows used, a hidden run 51..60 is kept and a format run
        // 61..1048576 stops it.
        if (run.last - run.first >= kMaxTrailingRun || !(run.flags & (kRowHidden | kRowCustomHeight))) break;
        last = run.last;
      }
      Spend(0, static_cast<uint64_t>(last - run.first + 1));
      for (int32_t r = run.first; r <= last; ++r) {
        Row row;
        row.r = r;
        row.height = run.height;
        row.flags = run.flags;
        row.style = run.style;
        sheet_->rows.push_back(std::move(row));
      }
    }
    // Attribute-only rows were appended after the rows with cells, so the sheet is put back in row
    // order.
    std::sort(sheet_->rows.begin(), sheet_->rows.end(), [](const Row& a, const Row& b) { return a.r < b.r; });
  }
  row_runs_.clear();
  // With no open sheet, later table elements start a new one.
  sheet_ = nullptr;
}

}  // namespace

namespace {
// Parts of at least this stated size go through ParseWithOrcus, read in pieces of g_orcus_piece
// bytes; SetOrcusFloor sets both.
uint64_t g_orcus_floor = 8u << 20;
size_t g_orcus_piece = 1 << 20;
// Counts content parts read fully through ParseWithOrcus; OrcusReads returns it.
std::atomic<uint64_t> g_orcus_reads{0};
}  // namespace

bool ReadContent(ZipIn& zip, uint64_t index, Styles& styles, Book& book, Budget& budget) {
  // The count before this part, so a second pass can skip bytes already counted.
  const uint64_t counted = zip.Counted();
  bool again = false;
  if (zip.StatedSize(index) >= g_orcus_floor) {
    // What the content adds, taken back if expat must read the part after all.
    const Styles styles_before = styles;
    const Budget budget_before = budget;
    try {
      ContentReader reader(styles, book, budget);
      PrefixScope scope(&reader.prefixes);
      ParseWithOrcus(zip, index, {&reader, ContentReader::OnStart, ContentReader::OnEnd, ContentReader::OnChars},
                     g_orcus_piece);
      ++g_orcus_reads;
      // The 1904 flag found while reading is the result.
      return reader.date1904;
    } catch (const NeedsExpat&) {
      styles = styles_before;
      budget = budget_before;
      book.sheets.clear();
      book.strings = StringPool();
      again = true;
    }
  }
  // The expat path, for smaller parts or after the first pass gave up.
  ContentReader reader(styles, book, budget);
  ParserHolder ph(&reader);
  PrefixScope scope(&reader.prefixes);
  XML_SetElementHandler(ph.p, ContentReader::OnStart, ContentReader::OnEnd);
  XML_SetCharacterDataHandler(ph.p, ContentReader::OnChars);
  // Again from the part's start, its bytes counted once.
  if (again) zip.ParseSkipping(index, ph.p, 0, counted);
  else zip.Parse(index, ph.p);
  return reader.date1904;
}

bool ReadFlat(const std::string& path, Styles& styles, Book& book, Budget& budget) {
  // Reads the whole document from one XML file at `path` through expat.
  ContentReader reader(styles, book, budget);
  ParserHolder ph(&reader);
  PrefixScope scope(&reader.prefixes);
  XML_SetElementHandler(ph.p, ContentReader::OnStart, ContentReader::OnEnd);
  XML_SetCharacterDataHandler(ph.p, ContentReader::OnChars);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw Error("Cannot open '" + path + "': " + std::strerror(errno));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
  // The file is fed to expat in pieces of 256 KiB.
  constexpr size_t kStep = 1 << 18;
  for (;;) {
    // expat hands out its own buffer, and the file is read straight into it.
    void* buf = XML_GetBuffer(ph.p, kStep);
    if (!buf) throw Error("Out of memory");
    const size_t n = std::fread(buf, 1, kStep, f);
    // A short read is taken as the end of the file and tells expat so.
    const bool last = n < kStep;
    if (XML_ParseBuffer(ph.p, static_cast<int>(n), last) == XML_STATUS_ERROR) {
      const std::string head = "'" + path + "' is damaged: ";
      // An aborted parse was stopped by a handler: a DTD, or a reason the reader recorded.
      if (XML_GetErrorCode(ph.p) == XML_ERROR_ABORTED) {
        if (reader.doctype) throw Error(head + "it declares a DTD, which is refused");
        if (!reader.stop_reason.empty()) throw Error(reader.stop_reason);
      }
      // Any other error means the XML is not well-formed; expat's message and line number are
      // reported.
      throw Error(head + "it is not well-formed XML (" + XML_ErrorString(XML_GetErrorCode(ph.p)) + ", line " +
                  std::to_string(XML_GetCurrentLineNumber(ph.p)) + ")");
    }
    if (last) break;
  }
  return reader.date1904;
}

void SetOrcusFloor(uint64_t bytes, size_t piece) {
  g_orcus_floor = bytes;
  g_orcus_piece = piece;
}
uint64_t OrcusReads() { return g_orcus_reads; }

void ReadCommonStyles(ZipIn& zip, uint64_t index, Styles& styles) {
  // Cells are never built here, so the Book and Budget are thrown away; only `styles` is filled.
  Book unused;
  Budget budget;
  ContentReader reader(styles, unused, budget);
  // Set before parsing, so Start skips everything but office:styles and font faces.
  reader.only_styles = true;
  ParserHolder ph(&reader);
  PrefixScope scope(&reader.prefixes);
  XML_SetElementHandler(ph.p, ContentReader::OnStart, ContentReader::OnEnd);
  XML_SetCharacterDataHandler(ph.p, ContentReader::OnChars);
  zip.Parse(index, ph.p);
}

}  // namespace cleavora::engine::detail::ods
