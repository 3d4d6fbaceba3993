// Writes a workbook as an OpenDocument spreadsheet package: mimetype first
// and stored, the manifest, minimal common styles and content.xml with the
// automatic styles the cells use. Runs of empty cells and rows are written
// once with a repeat count.
#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "engine/a1.h"
#include "engine/beside.h"
#include "engine/comments.h"
#include "engine/model.h"
#include "engine/row_stream.h"
#include "engine/ods/ods.h"
#include "engine/ods/ods_styles_out.h"
#include "engine/save_file.h"
#include "engine/stylesheet_nodes.h"
#include "engine/xml_text.h"
#include "engine/xlsx/deflate.h"
#include "engine/xlsx/zip_bytes.h"

namespace cleavora::engine::detail {

namespace {

// Namespace declarations and the ODF version attribute shared by the root element of content.xml,
// styles.xml and the flat document.
constexpr char kNs[] =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\""
    " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " office:version=\"1.2\"";

// The shortest text that reads back as the same number.
std::string Num(double v) {
  // Thirty-two characters hold the shortest form of any double, sign and exponent included, so
  // to_chars cannot run out of room.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void AppendNum(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Only letters, digits and underscores may stand unquoted before a reference's dot. Any other
// name, the empty one included, is wrapped in single quotes by the caller.
bool PlainSheetName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// A1 formula text (without "=") as OpenFormula: references in brackets,
// ';' between arguments, array rows split by '|'.
std::string ToOpenFormula(std::string_view f) {
  // Worked example: SUM(A1:B2,Sheet2!C3) becomes of:=SUM([.A1:.B2];[Sheet2.C3]). Function names,
  // operators and quoted strings are copied unchanged.
  std::string out = "of:=";
  bool in_array = false;
  // Tries to read a reference starting at `at`. On success it appends it with the `sheet` prefix,
  // sets `end` past it and returns true. On false nothing has been written, so the caller copies
  // the text as it is.
  auto reference = [&](size_t at, std::string sheet, size_t& end) -> bool {
    auto first = ReadA1Part(f, at, 7);
    if (!first) return false;
    size_t stop = first->end;
    std::optional<A1Part> second;
    if (stop < f.size() && f[stop] == ':') second = ReadA1Part(f, stop + 1, 7);
    // A range joins two parts of the same kind only. A lone part counts only when it is a cell, so
    // a row or column part without a matching partner is not treated as a reference.
    if (second && second->kind != first->kind) second.reset();
    if (!second && first->kind != A1Part::Kind::kCell) return false;
    size_t last = second ? second->end : first->end;
    // A part followed by a letter, digit, underscore, '(' or '.' belongs to a longer name. For
    // example LOG10( stays a function call rather than becoming cell LOG10.
    if (last < f.size() && (std::isalnum(static_cast<unsigned char>(f[last])) || f[last] == '_' || f[last] == '(' ||
                            f[last] == '.'))
      return false;
    // The sheet goes only before the first part. Both parts get a dot, so A1:B2 with no sheet
    // reads [.A1:.B2].
    out += '[';
    out += sheet;
    out += '.';
    out.append(f.substr(at, first->end - at));
    if (second) {
      out += ":.";
      out.append(f.substr(stop + 1, second->end - stop - 1));
    }
    out += ']';
    end = last;
    return true;
  };
  for (size_t i = 0; i < f.size();) {
    const char c = f[i];
    // String literals are copied whole. A doubled quote inside counts as text, so commas and
    // semicolons in strings are not translated.
    if (c == '"') {
      size_t j = i + 1;
      while (j < f.size() && !(f[j] == '"' && (j + 1 >= f.size() || f[j + 1] != '"'))) j += f[j] == '"' ? 2 : 1;
      out.append(f.substr(i, std::min(f.size(), j + 1) - i));
      i = j + 1;
    } else if (c == '{') {
      in_array = true, out += c, ++i;
    } else if (c == '}') {
      in_array = false, out += c, ++i;
    } else if (c == ',') {
      out += ';', ++i;  // between arguments, and between columns of an array
    } else if (c == ';' && in_array) {
      out += '|', ++i;
    } else if (c == '\'') {
      size_t j = i + 1;
      while (j < f.size() && !(f[j] == '\'' && (j + 1 >= f.size() || f[j + 1] != '\''))) j += f[j] == '\'' ? 2 : 1;
      size_t end = 0;
      // A quoted sheet name, with its quotes kept, is a prefix only when '!' and a valid reference
      // follow it. Otherwise the quoted text is copied literally.
      if (j + 1 < f.size() && f[j + 1] == '!' && reference(j + 2, std::string(f.substr(i, j + 1 - i)), end)) {
        i = end;
      } else {
        out.append(f.substr(i, std::min(f.size(), j + 1) - i));
        i = j + 1;
      }
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '_') {
      size_t j = i;
      // Dots and dollars are included so that a name such as a.b or $A$1 is taken, or copied, as
      // one token.
      while (j < f.size() && (std::isalnum(static_cast<unsigned char>(f[j])) || f[j] == '_' || f[j] == '.' || f[j] == '$'))
        ++j;
      size_t end = 0;
      if (j < f.size() && f[j] == '!') {
        // A plain word before '!' is a sheet name. It is quoted if it has characters beyond
        // letters, digits and underscore.
        std::string sheet(f.substr(i, j - i));
        if (!PlainSheetName(sheet)) sheet = "'" + sheet + "'";
        if (reference(j + 1, sheet, end)) {
          i = end;
          continue;
        }
      }
      // A token with no sheet prefix, or whose prefix failed, may still be a reference on the
      // current sheet, written with an empty sheet as [.A1].
      if (reference(i, "", end)) {
        i = end;
        continue;
      }
      out.append(f.substr(i, j - i));
      i = j;
    } else {
      out += c, ++i;
    }
  }
  return out;
}

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  // The shift moves day 0 to 0000-03-01 so that leap days fall at the end of each year. 146097 is
  // the number of days in a 400-year Gregorian cycle. The division is floored for negative day
  // counts.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

// `v` (not negative) as at least `width` digits, zeros ahead.
void AppendPadded(std::string& out, int64_t v, int width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  // Zeros are added only up to `width`. Longer numbers are written in full, so year 12345 stays
  // five digits.
  if (r.ptr - buf < width) out.append(static_cast<size_t>(width - (r.ptr - buf)), '0');
  out.append(buf, r.ptr);
}

// Seconds of a minute with their fraction, to the microsecond: "05", "05.12".
void AppendSeconds(std::string& out, int64_t us) {
  AppendPadded(out, us / 1000000 % 60, 2);
  // The fraction is written as six digits with trailing zeros removed. For example, 5,120,000 µs
  // gives "05" then ".120000", which is trimmed to "05.12".
  if (int64_t frac = us % 1000000) {
    out += '.';
    AppendPadded(out, frac, 6);
    while (out.back() == '0') out.pop_back();
  }
}

std::string Seconds(int64_t us) {
  std::string out;
  AppendSeconds(out, us);
  return out;
}

constexpr int64_t kDayUs = 86400LL * 1000000;

// The ISO date and time of a serial; 1900 serials count from 1899-12-30
// (from 1899-12-31 before the fictitious 29 February 1900).
void AppendIsoDate(std::string& out, double serial, bool date1904) {
  // 1462 days separate the two date systems, so a 1904 serial is moved onto the 1900 count before
  // conversion.
  if (date1904) serial += 1462;
  int64_t days = static_cast<int64_t>(std::floor(serial));
  // Rounding to the microsecond can reach a whole day, as with serial 0.99999999999. The next line
  // carries that into the day count so the time never reads 24:00.
  int64_t us = std::llround((serial - static_cast<double>(days)) * static_cast<double>(kDayUs));
  if (us >= kDayUs) ++days, us -= kDayUs;
  // Serials 1 to 60 are moved one day later. Serial 1 thus counts two days from 1899-12-30, giving
  // 1900-01-01, and serial 61 gives 1900-03-01.
  if (days < 61 && days > 0) ++days;  // before 1 March 1900
  int y;
  unsigned m, d;
  // 25569 is the serial of 1970-01-01, the day CivilFromDays counts from.
  CivilFromDays(days - 25569, y, m, d);
  // Negative years go through snprintf so the sign is written. AppendPadded expects values that
  // are not negative.
  if (y < 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", y);
    out += buf;
  } else {
    AppendPadded(out, y, 4);
  }
  out += '-';
  AppendPadded(out, m, 2);
  out += '-';
  AppendPadded(out, d, 2);
  // A serial with no time of day is written as a date only, for example 2024-01-01 without a T
  // part.
  if (us == 0) return;
  const int64_t secs = us / 1000000;
  out += 'T';
  AppendPadded(out, secs / 3600, 2);
  out += ':';
  AppendPadded(out, secs / 60 % 60, 2);
  out += ':';
  AppendSeconds(out, us);
}

std::string IsoDuration(double serial) {
  const bool neg = serial < 0;
  // Hours are not wrapped at 24. For example, 1.5 days gives PT36H00M00S, and -0.25 gives
  // -PT06H00M00S.
  const int64_t us = std::llround(std::fabs(serial) * static_cast<double>(kDayUs));
  const int64_t secs = us / 1000000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%sPT%lldH%02dM", neg ? "-" : "", static_cast<long long>(secs / 3600),
                static_cast<int>(secs / 60 % 60));
  return buf + Seconds(us) + "S";
}

// One line of text inside a paragraph: runs of spaces and tabs kept.
void AppendLine(std::string& out, std::string_view line) {
    // Tabs become text:tab. A space that starts or ends the line, or that is part of a run of two
    // or more, becomes text:s, because XML readers collapse such spaces.
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\t') {
        out += "<text:tab/>";
        ++i;
      } else if (line[i] == ' ' && (i == 0 || (i + 1 < line.size() && line[i + 1] == ' ') || i + 1 == line.size())) {
        // The whole run is counted. For example, "a  b" is written as a, then text:s with
        // text:c="2", then b.
        size_t n = 0;
        while (i + n < line.size() && line[i + n] == ' ') ++n;
        out += n == 1 ? "<text:s/>" : "<text:s text:c=\"" + std::to_string(n) + "\"/>";
        i += n;
      } else {
        size_t j = i;
        // Ordinary text runs until a tab, a double space or a final space, so single spaces
        // between words stay as plain characters.
        while (j < line.size() && line[j] != '\t' && !(line[j] == ' ' && j + 1 < line.size() && line[j + 1] == ' ') &&
               !(line[j] == ' ' && j + 1 == line.size()))
          ++j;
        // This guarantees that each pass moves forward by at least one character.
        if (j == i) ++j;
        // Control characters XML cannot carry are left out; the runs
        // between them are escaped whole.
        size_t from = i;
        // Bytes below 0x20 are dropped, because XML 1.0 cannot carry them. Tabs have already been
        // turned into elements before this point.
        for (size_t k = i; k < j; ++k) {
          if (static_cast<unsigned char>(line[k]) >= 0x20) continue;
          AppendXmlEscaped(out, line.substr(from, k - from));
          from = k + 1;
        }
        AppendXmlEscaped(out, line.substr(from, j - from));
        i = j;
      }
    }
}

// True when AppendLine would write `line` as it is: no tab, line break or
// other control character, nothing to escape, no space first, last or
// beside another.
bool PlainLine(std::string_view line) {
  // This is the fast path check for AppendParagraphs. Any character that needs escaping, a control
  // byte or a newline, or space trouble sends the text through the line-by-line path.
  if (!line.empty() && (line.front() == ' ' || line.back() == ' ')) return false;
  char before = 0;
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '&' || c == '<' || c == '>' || c == '"' ||
        (c == ' ' && before == ' '))
      return false;
    before = c;
  }
  return true;
}

// Displayed text as paragraphs: lines split, runs of spaces and tabs kept.
void AppendParagraphs(std::string& out, std::string_view text) {
  // An empty text passes PlainLine and gives one empty paragraph.
  if (PlainLine(text)) {  // most texts: one paragraph of the text as it is
    out += "<text:p>";
    out += text;
    out += "</text:p>";
    return;
  }
  // Each '\n' starts a new paragraph. A trailing empty line still yields an empty paragraph, so
  // "a\n" gives two.
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    // Windows line ends are removed, so "a\r\nb" gives the paragraphs a and b.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "<text:p>";
    AppendLine(out, line);
    out += "</text:p>";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// Rich text (the <r> runs of a shared string) as paragraphs of spans, each
// run's properties a text style of `styles`; false when `rich` is not runs.
bool AppendRichParagraphs(std::string& out, std::string_view rich, ods::CellStylesOut& styles) {
  pugi::xml_document doc;
  // The runs are siblings with no common parent, so they are wrapped in one root to be parsed as a
  // single document.
  const std::string wrapped = "<x>" + std::string(rich) + "</x>";
  // parse_ws_pcdata keeps text nodes that are only whitespace, so a run holding just a space is
  // not lost. Input that fails to parse returns false, and the caller falls back to plain text.
  if (!doc.load_buffer(wrapped.data(), wrapped.size(), pugi::parse_default | pugi::parse_ws_pcdata)) return false;
  std::string para = "<text:p>";
  bool any = false;
  for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
    if (LocalName(r.name()) != "r") continue;
    std::string rpr;
    if (pugi::xml_node p = ChildNamed(r, "rPr")) {
      struct Sink : pugi::xml_writer {
        std::string text;
        void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
      } sink;
      // The properties are printed raw, with no indentation, so that equal <rPr> elements give the
      // same key for RunStyle's table.
      p.print(sink, "", pugi::format_raw);
      rpr = std::move(sink.text);
    }
    // Runs with no <rPr> are written without a span. RunStyle may also return "" when the
    // properties set nothing.
    const std::string& style = rpr.empty() ? rpr : styles.RunStyle(rpr);
    std::string text;
    for (pugi::xml_node t = r.first_child(); t; t = t.next_sibling())
      if (LocalName(t.name()) == "t") text += t.text().get();
    size_t start = 0;
    while (true) {
      const size_t nl = text.find('\n', start);
      std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Empty lines get no span, so a run that starts or ends with '\n' only closes and opens
      // paragraphs.
      if (!line.empty()) {
        if (!style.empty()) para += "<text:span text:style-name=\"" + style + "\">";
        AppendLine(para, line);
        if (!style.empty()) para += "</text:span>";
      }
      if (nl == std::string::npos) break;
      // A line break inside a run ends the shared paragraph. The following runs continue in the
      // new one.
      para += "</text:p><text:p>";
      start = nl + 1;
    }
    any = true;
  }
  // With no <r> child, for example plain <t> content, the caller writes the cell's displayed text
  // instead.
  if (!any) return false;
  out += para;
  out += "</text:p>";
  return true;
}

// The text of a note's <text> content: its runs' <t> text, phonetic runs left out.
std::string NoteText(const std::string& text_xml) {
  pugi::xml_document doc;
  // Notes that fail to parse give an empty text, and are written as one empty paragraph.
  const std::string wrapped = "<x>" + text_xml + "</x>";
  if (!doc.load_buffer(wrapped.data(), wrapped.size())) return "";
  std::string out;
  struct Walk : pugi::xml_tree_walker {
    std::string* out;
    bool for_each(pugi::xml_node& n) override {
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
        pugi::xml_node t = n.parent();
        const char* name = t.name();
        const char* colon = std::strrchr(name, ':');
        // Text counts when its element's local name is t, unless that element sits directly in
        // rPh. This leaves out phonetic readings.
        if (std::strcmp(colon ? colon + 1 : name, "t") == 0 && std::strcmp(t.parent().name(), "rPh") != 0)
          *out += n.value();
      }
      return true;
    }
  } walk;
  walk.out = &out;
  doc.traverse(walk);
  return out;
}

// Smallest cell count of a sheet written in two halves. When g_later_first is set, the second half
// is finished before the first half starts. g_halves counts the sheets written that way.
size_t g_halves_floor = 4096;
bool g_later_first = false;
std::atomic<uint64_t> g_halves{0};

struct Writer {
  const Book& book;
  // own_styles must be declared before styles. The main constructor binds styles to *own_styles,
  // so reordering these members would bind it before the optional is built.
  std::optional<ods::CellStylesOut> own_styles;
  ods::CellStylesOut& styles;
  std::string columns_xml;  // column and row styles
  std::unordered_map<std::string, std::string> size_styles;  // properties -> name
  std::string body;

  // The main writer owns the style table. Every automatic style name is made through it while the
  // tables are written.
  explicit Writer(const Book& b) : book(b), own_styles(std::in_place, *b.styles), styles(*own_styles) {}
  // A writer of rows beside `main`, on another thread: only looks up the
  // styles, which must all be named (and the row styles made) already.
  struct LaterRows {};
  // The copy keeps no styles of its own and refers to the main writer's. Row size styles are
  // copied, so lookups find them without adding to columns_xml, which this copy never hands on.
  Writer(const Writer& main, LaterRows) : book(main.book), styles(main.styles), size_styles(main.size_styles) {}

  // The notes of the sheet being written, by cell.
  const SheetComments* notes = nullptr;
  std::unordered_map<uint64_t, size_t> note_at;
  // Looks up the note for row `r`, column `c` by CellKey. When the sheet has no notes the map is
  // empty, and the lookup is skipped.
  const SheetComments::Note* NoteOf(int32_t r, int32_t c) const {
    if (note_at.empty()) return nullptr;
    auto it = note_at.find(CellKey(r, c));
    return it == note_at.end() ? nullptr : &notes->notes[it->second];
  }
  void Annotation(const SheetComments::Note& n) {
    // Visible notes are marked for display. An author index that is out of range, or an empty
    // name, leaves out the creator.
    body += n.visible ? "<office:annotation office:display=\"true\">" : "<office:annotation>";
    if (n.author < notes->authors.size() && !notes->authors[n.author].empty()) {
      body += "<dc:creator>";
      AppendXmlEscaped(body, notes->authors[n.author]);
      body += "</dc:creator>";
    }
    AppendParagraphs(body, NoteText(n.text_xml));
    body += "</office:annotation>";
  }

  std::string SizeStyle(const char* family, const std::string& props) {
    auto it = size_styles.find(std::string(family) + props);
    if (it != size_styles.end()) return it->second;
    const bool column = std::strcmp(family, "table-column") == 0;
    // Column and row styles share one counter. If the first style made is a column and the second
    // a row, they are named co1 and ro2. The family is part of the key, so equal properties in the
    // two families stay distinct.
    std::string name = (column ? "co" : "ro") + std::to_string(size_styles.size() + 1);
    columns_xml += "<style:style style:name=\"" + name + "\" style:family=\"" + family + "\"><style:" + family +
                   "-properties" + props + "/></style:style>";
    size_styles.emplace(std::string(family) + props, name);
    return name;
  }

  void Columns(const Sheet& sh) {
    int32_t next = 1;
    auto plain = [&](int32_t n) {
      if (n <= 0) return;
      // Columns with no entry get the default width. Equal runs share one element with a repeat
      // count.
      body += "<table:table-column table:style-name=\"" + SizeStyle("table-column", " style:column-width=\"0.8925in\"") + "\"";
      if (n > 1) body += " table:number-columns-repeated=\"" + std::to_string(n) + "\"";
      body += "/>";
    };
    for (const ColumnInfo& c : sh.cols) {
      // An entry that starts inside one already written, or whose max is below its min, is
      // skipped. This keeps columns in order and written only once.
      if (c.min < next || c.max < c.min) continue;
      plain(c.min - next);
      const double width = c.has_width ? c.width : 8.43;
      // Width in characters is turned into pixels (7 per character plus 5), then into points at 96
      // dpi, rounded to hundredths. The default 8.43 gives 64.01 px, which is 48.01pt.
      const double pt = (width * 7 + 5) * 72.0 / 96.0;
      body += "<table:table-column table:style-name=\"" +
              SizeStyle("table-column", " style:column-width=\"" + Num(std::round(pt * 100) / 100) + "pt\"") + "\"";
      if (c.max > c.min) body += " table:number-columns-repeated=\"" + std::to_string(c.max - c.min + 1) + "\"";
      if (c.hidden) body += " table:visibility=\"collapse\"";
      body += "/>";
      next = c.max + 1;
    }
    const Rect e = CellExtent(sh);
    // Columns are written up to the last used column or the last merged column, and at least one.
    // A last entry already past that point makes plain() a no-op.
    int32_t last = std::max(e.c2, 1);
    for (const Rect& m : sh.merges) last = std::max(last, m.c2);
    plain(last - next + 1);
  }

  // A cell, or with `covered` a cell under a merged area (which keeps its value).
  void CellElement(const Sheet& sh, int32_t r, const Cell* cell, int32_t rows_spanned, int32_t cols_spanned,
                   bool covered = false) {
    const char* tag = covered ? "table:covered-table-cell" : "table:table-cell";
    body += '<';
    body += tag;
    if (cell) {
      // Boolean cells ask for a style of their own, so that a General format can show TRUE or
      // FALSE in the document's language.
      const std::string& name = styles.Name(cell->style, cell->type == CellType::Boolean);
      if (!name.empty()) {
        body += " table:style-name=\"";
        body += name;
        body += '"';
      }
    }
    if (cols_spanned > 1 || rows_spanned > 1) {
      body += " table:number-columns-spanned=\"";
      AppendInt(body, cols_spanned);
      body += "\" table:number-rows-spanned=\"";
      AppendInt(body, rows_spanned);
      body += '"';
    }
    // Without a cell the column is 0. No note is stored there, because notes outside
    // 1..kMaxColumns are never indexed.
    const SheetComments::Note* note = NoteOf(r, cell ? cell->col : 0);
    // Empty cells carry only their style and any note. They get no value type and no paragraph.
    if (!cell || cell->type == CellType::Blank) {
      if (!note) {
        body += "/>";
        return;
      }
      body += ">";
      Annotation(*note);
      body += "</";
      body += tag;
      body += '>';
      return;
    }
    if (cell->flags & kCellHasFormula) {
      // The formula is written before the value attributes. An empty formula text writes none and
      // leaves only the cached value.
      if (std::optional<std::string> f = sh.FormulaText(r, cell->col); f && !f->empty()) {
        body += " table:formula=\"";
        AppendXmlEscaped(body, ToOpenFormula(*f));
        body += "\"";
      }
    }
    switch (cell->type) {
      case CellType::Number:
        // The value type comes from the style's number format, so a date code stores the serial as
        // an ISO date rather than a number.
        switch (styles.Kind(cell->style)) {
          case ods::ValueKind::Date:
            body += " office:value-type=\"date\" office:date-value=\"";
            AppendIsoDate(body, cell->number, book.styles->date1904);
            body += '"';
            break;
          case ods::ValueKind::Time:
            body += " office:value-type=\"time\" office:time-value=\"";
            body += IsoDuration(cell->number);
            body += '"';
            break;
          case ods::ValueKind::Percentage:
            body += " office:value-type=\"percentage\" office:value=\"";
            AppendNum(body, cell->number);
            body += '"';
            break;
          case ods::ValueKind::Currency:
          // Currency values are written as plain floats. The data style still formats their
          // display.
          case ods::ValueKind::Float:
            body += " office:value-type=\"float\" office:value=\"";
            AppendNum(body, cell->number);
            body += '"';
            break;
        }
        break;
      case CellType::Boolean:
        body += cell->number != 0 ? " office:value-type=\"boolean\" office:boolean-value=\"true\""
                                  : " office:value-type=\"boolean\" office:boolean-value=\"false\"";
        break;
      case CellType::Error:
        // No OpenDocument value type is an error; the extension says so.
        body += " office:value-type=\"string\" calcext:value-type=\"error\"";
        break;
      default:
        body += " office:value-type=\"string\"";
        break;
    }
    body += ">";
    if (note) Annotation(*note);
    // Only string cells with rich runs try the span form. If those runs cannot be used, the
    // displayed text is written as plain paragraphs.
    if (cell->type != CellType::String || book.strings.Rich(cell->index).empty() ||
        !AppendRichParagraphs(body, book.strings.Rich(cell->index), styles))
      AppendParagraphs(body, CellText(book, *cell));
    body += "</";
    body += tag;
    body += '>';
  }

  void Table(const Sheet& sh) {
    body += "<table:table table:name=\"";
    AppendXmlEscaped(body, sh.name);
    body += "\"";
    if (sh.hidden) body += " table:style-name=\"taHidden\"";
    body += ">";
    Columns(sh);
    // Notes go in their cells: cells and rows that hold only a note are added.
    notes = HasComments(sh) ? sh.comments.get() : nullptr;
    note_at.clear();
    std::vector<Row> noted;
    if (notes) {
      // Rows and cells are copied so that each note has a cell to be written in. Blank cells and
      // rows are inserted without changing the sheet.
      noted = sh.rows;
      for (size_t i = 0; i < notes->notes.size(); ++i) {
        const SheetComments::Note& n = notes->notes[i];
        // Notes outside the sheet's limits are ignored, both here and in NoteOf.
        if (n.row < 1 || n.row > kMaxRows || n.col < 1 || n.col > kMaxColumns) continue;
        note_at.emplace(CellKey(n.row, n.col), i);
        // The binary searches assume that rows are sorted by row and cells by column.
        auto row = std::lower_bound(noted.begin(), noted.end(), n.row, [](const Row& a, int32_t r) { return a.r < r; });
        if (row == noted.end() || row->r != n.row) {
          row = noted.insert(row, Row{});
          row->r = n.row;
        }
        auto cell = std::lower_bound(row->cells.begin(), row->cells.end(), n.col,
                                     [](const Cell& a, int32_t c) { return a.col < c; });
        if (cell == row->cells.end() || cell->col != n.col) {
          Cell blank;
          blank.col = static_cast<uint16_t>(n.col);
          row->cells.insert(cell, blank);
        }
      }
    }
    const std::vector<Row>& rows = notes ? noted : sh.rows;
    // Splitting into two halves applies only when there are neither notes nor merged areas.
    // TwoHalves also checks row and cell order itself.
    if (!notes && sh.merges.empty() && TwoHalves(sh, rows)) {
      body += "</table:table>";
      return;
    }
    std::vector<Rect> merges = sh.merges;
    // Merges are sorted by first row, so they become active in row order as the loop moves down.
    std::sort(merges.begin(), merges.end(), [](const Rect& a, const Rect& b) { return a.r1 < b.r1; });
    size_t next_merge = 0;
    std::vector<Rect> active;
    int32_t r = 1;
    size_t ri = 0;
    // The loop walks rows in order. Each step writes any skipped rows as one repeated empty row,
    // then one row. The row is either real, inside an active merge, or the first row of a pending
    // merge.
    while (ri < rows.size() || next_merge < merges.size() || !active.empty()) {
      std::erase_if(active, [&](const Rect& m) { return m.r2 < r; });
      // The next row with something to write.
      int32_t target = ri < rows.size() ? rows[ri].r : kMaxRows + 1;
      if (next_merge < merges.size()) target = std::min(target, merges[next_merge].r1);
      // While a merge is active every row is written, because each of its rows needs covered
      // cells.
      if (!active.empty()) target = r;
      target = std::max(target, r);
      // Nothing is written past the sheet's last row, even for rows or merges that reach beyond
      // it.
      if (target > kMaxRows) break;
      EmptyRows(target - r);
      r = target;
      while (next_merge < merges.size() && merges[next_merge].r1 <= r) active.push_back(merges[next_merge++]);
      std::erase_if(active, [&](const Rect& m) { return m.r2 < r; });
      // A sheet row is used only when it is the current row. An out-of-order or duplicate row
      // number is then never matched and is skipped.
      const Row* row = ri < rows.size() && rows[ri].r == r ? &rows[ri] : nullptr;
      if (row) ++ri;
      WriteRow(sh, r, row, active);
      ++r;
    }
    body += "</table:table>";
  }

  // Only rows with a height or a hidden flag get a row style. Other rows keep the optimal height.
  static bool HasRowStyle(const Row& row) { return row.flags & (kRowHasHeight | kRowCustomHeight | kRowHidden); }
  static std::string RowStyleProps(const Row& row) {
    std::string props;
    // The height is in points. A custom-height flag turns off optimal height, so the application
    // keeps the stored size.
    if (row.height > 0) props += " style:row-height=\"" + Num(row.height) + "pt\"";
    props += (row.flags & kRowCustomHeight) ? " style:use-optimal-row-height=\"false\""
                                           : " style:use-optimal-row-height=\"true\"";
    return props;
  }

  void EmptyRows(int32_t n) {
    if (n <= 0) return;
    body += "<table:table-row";
    if (n > 1) body += " table:number-rows-repeated=\"" + std::to_string(n) + "\"";
    // Blank rows still hold one empty cell, so that every table row has content.
    body += "><table:table-cell/></table:table-row>";
  }

  // rows[from, to) of a sheet without merged areas or notes, the row before
  // them `r` - 1.
  void PlainRows(const Sheet& sh, const std::vector<Row>& rows, size_t from, size_t to, int32_t r) {
    // No merged areas apply here. One shared empty list serves every call.
    static const std::vector<Rect> none;
    for (size_t i = from; i < to; ++i) {
      EmptyRows(rows[i].r - r);
      WriteRow(sh, rows[i].r, &rows[i], none);
      r = rows[i].r + 1;
    }
  }

  // The rows of a big sheet without merged areas or notes in two halves,
  // the later written on a second thread while this one writes the first.
  // Every style the rows use is named first, in the order writing them one
  // after another would name them, so the text is the same. False (nothing
  // written) when the sheet does not qualify.
  bool TwoHalves(const Sheet& sh, const std::vector<Row>& rows) {
    // The two halves need rows strictly increasing within the sheet and cells strictly increasing
    // by column. With that order, writing the rows one at a time is the same as writing them in
    // two separate ranges.
    size_t cells = 0;
    int32_t last_r = 0;
    for (const Row& row : rows) {
      if (row.r <= last_r || row.r > kMaxRows) return false;
      last_r = row.r;
      int32_t last_c = 0;
      for (const Cell& c : row.cells) {
        if (c.col <= last_c) return false;
        last_c = c.col;
        // A rich string would make new run styles while it is written, and the second thread must
        // not add styles, so such sheets are written in one pass.
        if (c.type == CellType::String && !book.strings.Rich(c.index).empty()) return false;
      }
      cells += row.cells.size();
    }
    // Small sheets, and any below two cells, are written in one pass. Two cells also make sure the
    // split below has a row before it.
    if (cells < g_halves_floor || cells < 2) return false;
    // Each style is looked up once per kind of use. Those first lookups, taken in row order, name
    // the styles exactly as writing the rows one after another would.
    std::vector<uint8_t> seen;  // by style: 1 named, 2 named for a boolean, 4 kind known
    for (const Row& row : rows) {
      if (HasRowStyle(row)) SizeStyle("table-row", RowStyleProps(row));
      for (const Cell& c : row.cells) {
        uint8_t spare = 0;  // for a style past any real stylesheet's
        // The table grows only for styles below 2^20. Higher numbers use a local byte, and their
        // lookups are simply repeated.
        if (c.style >= seen.size() && c.style < (1u << 20)) seen.resize(c.style + 1);
        uint8_t& done = c.style < seen.size() ? seen[c.style] : spare;
        const uint8_t name = c.type == CellType::Boolean ? 2 : 1;
        if (!(done & name)) styles.Name(c.style, c.type == CellType::Boolean);
        if (c.type == CellType::Number && !(done & 4)) styles.Kind(c.style);
        done |= name | (c.type == CellType::Number ? 4 : 0);
      }
    }
    // mid is the first row at which the cells before it reach half. With four rows of three cells,
    // half is 6, so mid is 2. It is at least 1, because half is at least 1.
    size_t mid = 0;
    for (size_t before = 0; mid < rows.size() && before < cells / 2; ++mid) before += rows[mid].cells.size();
    // The second writer must be created after every style is named, because from then on it only
    // reads the style table.
    Writer later(*this, LaterRows{});
    bool failed = false;
    Beside beside;
    const bool started = beside.Start([&] {
      try {
        // The later half starts counting gaps after the last row of the first half, exactly as a
        // single pass would.
        later.PlainRows(sh, rows, mid, rows.size(), rows[mid - 1].r + 1);
      } catch (...) {
        failed = true;
      }
    });
    // Joining here makes the second half complete before the first half is written.
    if (g_later_first) beside.Join();
    PlainRows(sh, rows, 0, mid, 1);
    beside.Join();
    // The second half's text follows the first only when the thread ran and threw nothing. The
    // Join above makes its body and the failed flag readable.
    if (started && !failed) {
      body += later.body;
      ++g_halves;
    } else {
      // When the thread did not start or threw an exception, the second half is written again on
      // this thread. Its partial text is discarded.
      PlainRows(sh, rows, mid, rows.size(), rows[mid - 1].r + 1);
    }
    return true;
  }

  void WriteRow(const Sheet& sh, int32_t r, const Row* row, const std::vector<Rect>& active) {
    body += "<table:table-row";
    if (row && HasRowStyle(*row)) {
      body += " table:style-name=\"" + SizeStyle("table-row", RowStyleProps(*row)) + "\"";
      if (row->flags & kRowHidden) body += " table:visibility=\"collapse\"";
    }
    body += ">";
    // Merged areas crossing this row, by first column.
    std::vector<const Rect*> spans;
    // Merges that cross this row are taken in column order. They are merged into the walk through
    // the row's cells.
    for (const Rect& m : active) spans.push_back(&m);
    std::sort(spans.begin(), spans.end(), [](const Rect* a, const Rect* b) { return a->c1 < b->c1; });
    const std::vector<Cell> none;
    const std::vector<Cell>& cells = row ? row->cells : none;
    size_t ci = 0, si = 0;
    int32_t col = 1;
    auto gap = [&](int32_t n) {
      if (n <= 0) return;
      body += "<table:table-cell";
      if (n > 1) body += " table:number-columns-repeated=\"" + std::to_string(n) + "\"";
      body += "/>";
    };
    while (ci < cells.size() || si < spans.size()) {
      const int32_t cell_col = ci < cells.size() ? cells[ci].col : kMaxColumns + 1;
      const int32_t span_col = si < spans.size() ? spans[si]->c1 : kMaxColumns + 1;
      if (span_col <= cell_col) {
        const Rect& m = *spans[si++];
        if (m.c1 < col) continue;  // overlapping areas: the first wins
        gap(m.c1 - col);
        // The merge's top-left cell gets the spans when the sheet holds it. Otherwise an empty
        // cell carries them.
        const Cell* first = ci < cells.size() && cells[ci].col == m.c1 ? &cells[ci] : nullptr;
        int32_t covered_from = m.c1;
        // Only the merge's first row has the spanning cell. Every cell of its later rows,
        // including the first column, is written as covered.
        if (m.r1 == r) {
          CellElement(sh, r, first, m.r2 - m.r1 + 1, m.c2 - m.c1 + 1);
          if (first) ++ci;
          covered_from = m.c1 + 1;
        }
        // The covered cells: those the sheet holds keep their values.
        int32_t at = covered_from;
        auto empty = [&](int32_t n) {
          if (n <= 0) return;
          body += "<table:covered-table-cell";
          if (n > 1) body += " table:number-columns-repeated=\"" + std::to_string(n) + "\"";
          body += "/>";
        };
        // Cells under the merge are written as covered cells with their values. Gaps between them
        // become repeated empty covered cells.
        for (; ci < cells.size() && cells[ci].col <= m.c2; ++ci) {
          if (cells[ci].col < at) continue;
          empty(cells[ci].col - at);
          CellElement(sh, r, &cells[ci], 1, 1, true);
          at = cells[ci].col + 1;
        }
        // The rest of the merged area, up to its last column, is filled out with covered cells.
        empty(m.c2 - at + 1);
        col = m.c2 + 1;
      } else {
        const Cell& c = cells[ci++];
        if (c.col < col) continue;
        gap(c.col - col);
        // Styled empty cells in a run are written once.
        if (c.type == CellType::Blank && !NoteOf(r, c.col)) {
          // Blank cells at consecutive columns share one element when they have the same style and
          // no notes. The run stops before the next merge. For example, blanks at columns 3, 4 and
          // 5 are written as one cell repeated 3 times.
          size_t k = ci;
          while (k < cells.size() && cells[k].type == CellType::Blank && cells[k].style == c.style &&
                 !NoteOf(r, cells[k].col) &&
                 cells[k].col == c.col + static_cast<int32_t>(k - ci + 1) &&
                 (si >= spans.size() || cells[k].col < spans[si]->c1))
            ++k;
          const std::string& name = styles.Name(c.style);
          body += "<table:table-cell";
          if (!name.empty()) body += " table:style-name=\"" + name + "\"";
          // k is one past the run, and ci has already moved past the first blank, so k - ci + 1 is
          // the run's length.
          if (k > ci) body += " table:number-columns-repeated=\"" + std::to_string(k - ci + 1) + "\"";
          body += "/>";
          col = c.col + static_cast<int32_t>(k - ci) + 1;
          ci = k;
          continue;
        }
        CellElement(sh, r, &c, 1, 1);
        col = c.col + 1;
      }
    }
    // A row that wrote nothing still gets one empty cell.
    if (col == 1) gap(1);
    body += "</table:table-row>";
  }
};

std::string ManifestXml(std::string_view mime) {
  // The manifest lists the package root with its media type, and the two XML parts this writer
  // adds.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
         "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">"
         "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" manifest:media-type=\"" +
         std::string(mime) +
         "\"/><manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
         "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
         "</manifest:manifest>";
}

// The ods package: large parts deflated here, faster than libzip would.
class OdsZip {
 public:
  explicit OdsZip(const std::string& path) : zip_(path) {}
  // `data` must live until Finish.
  void Add(const char* name, const std::string& data, bool stored) {
    // Parts within the size window are deflated whole by DeflateWhole. When it returns nothing
    // they go to libzip. Stored parts are never compressed.
    if (!stored && data.size() >= kOwnDeflate && data.size() < kMaxOwnDeflate)
      if (std::unique_ptr<Deflated> d = DeflateWhole(data)) return zip_.AddDeflated(name, std::move(*d));
    zip_.Add(name, data, stored);
  }
  std::string Finish() { return zip_.Finish(); }

 private:
  MemoryZip zip_;
};

}  // namespace

// Sets the cell count at which sheets are split into two halves, and whether the second half is
// written first.
void SetOdsHalvesFloor(size_t cells, bool later_first) {
  g_halves_floor = cells;
  g_later_first = later_first;
}
uint64_t OdsHalvesWritten() { return g_halves; }

void WriteOds(const Book& book, const std::string& path, std::string_view extension) {
  // The target is checked before any work is done, so a bad path fails before the tables are
  // built.
  CheckSaveTarget(path);
  // This writer needs every row of a sheet at once.
  CheckWorkbookRows(book, path);
  // All of a sheet's rows must be in memory, because Table reads sh.rows whole.
  HoldDeferredRows(book);
  Writer w(book);
  bool any = false;
  // Chart sheets have no cells and are left out. Sheets are written in workbook order.
  for (const auto& sh : book.sheets) {
    if (sh->is_chart) continue;
    w.Table(*sh);
    any = true;
  }
  if (!any) {
    // A workbook with only chart sheets still gets one empty table named Sheet1.
    static const Sheet empty_sheet = [] {
      Sheet s;
      s.name = "Sheet1";
      return s;
    }();
    w.Table(empty_sheet);
  }
  const std::string mime =
      std::string("application/vnd.oasis.opendocument.spreadsheet") + (extension == "ots" ? "-template" : "");
  // The automatic styles are put together only after all tables are written, because cell styles
  // are named as the cells use them.
  const std::string automatic = "<office:automatic-styles>" + w.columns_xml +
                                "<style:style style:name=\"taHidden\" style:family=\"table\">"
                                "<style:table-properties table:display=\"false\"/></style:style>" +
                                w.styles.Xml() + "</office:automatic-styles>";
  std::string body_open = "<office:body><office:spreadsheet>";
  // 1904 workbooks record their null date. Cell dates are already written as ISO values, so they
  // do not depend on it.
  if (book.styles->date1904)
    body_open += "<table:calculation-settings><table:null-date table:date-value=\"1904-01-01\"/></table:calculation-settings>";
  const std::string_view body_close = "</office:spreadsheet></office:body>";
  // The tables are most of the part: they are copied once, into a string
  // sized for the whole.
  const auto document = [&](std::initializer_list<std::string_view> before, std::string_view after) {
    // The length is counted first so that the tables, the largest piece, are copied into one
    // buffer of the right size.
    size_t n = w.body.size() + body_open.size() + body_close.size() + after.size();
    for (std::string_view s : before) n += s.size();
    std::string out;
    out.reserve(n);
    for (std::string_view s : before) out += s;
    out += body_open;
    out += w.body;
    out += body_close;
    out += after;
    return out;
  };
  // The default cell style carries the workbook's default font, and a named Default style is given
  // as well.
  const std::string common = "<office:styles><style:default-style style:family=\"table-cell\"><style:text-properties" +
                             w.styles.DefaultTextProperties() +
                             "/></style:default-style><style:style style:name=\"Default\" style:family=\"table-cell\"/>"
                             "</office:styles>";
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The .fods form is a single uncompressed XML document with the mimetype as an attribute, so no
  // package is built.
  if (extension == "fods") {
    // The flat form: one document holding the common styles and the content.
    WriteFileAtomically(path, document({head, "<office:document", kNs, " office:mimetype=\"", mime, "\">", common, automatic},
                                       "</office:document>"));
    return;
  }
  // The automatic styles sit in content.xml ahead of the body, and the common styles go into
  // styles.xml.
  const std::string content = document({head, "<office:document-content", kNs, ">", automatic}, "</office:document-content>");
  const std::string styles = head + "<office:document-styles" + kNs + ">" + common + "</office:document-styles>";
  const std::string manifest = ManifestXml(mime);
  // The parts are locals that live until Finish, which Add requires.
  OdsZip zip(path);
  // The mimetype is added first and stored, as the OpenDocument package format requires.
  zip.Add("mimetype", mime, true);
  zip.Add("META-INF/manifest.xml", manifest, false);
  zip.Add("styles.xml", styles, false);
  zip.Add("content.xml", content, false);
  // The package is built in memory and then written to the target in one atomic step.
  WriteFileAtomically(path, zip.Finish());
}

}  // namespace cleavora::engine::detail
