// Reads an OOXML spreadsheet package (transitional or strict, any namespace
// prefixes) into the cell store. Sheet parts are streamed through expat.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "engine/model.h"
#include "engine/xml_text.h"
#include "engine/comments.h"
#include "engine/sheet_extras.h"
#include "engine/zip_in.h"
#include "engine/xlsb/read_xlsb.h"

namespace cleavora::engine::detail {

namespace {

// Matches by local name only, so a prefixed attribute counts as well: "r:id" is found when asking
// for "id". The first match in document order wins, and the result is null when nothing matches.
const char* Attr(const XML_Char** atts, std::string_view local) {
  for (int i = 0; atts[i]; i += 2)
    if (LocalName(atts[i]) == local) return atts[i + 1];
  return nullptr;
}

// Only the exact texts "1" and "true" count as set. "TRUE", "0" and a missing attribute (null) all
// give false.
bool AttrTrue(const char* v) { return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0); }

// from_chars takes an optional '-' but no '+' or leading space, and it stops at the first
// non-digit without complaint: "12px" gives 12, while "px" or a value too large for int64 gives
// `fallback`.
int64_t ParseIntOr(const char* v, int64_t fallback) {
  if (!v) return fallback;
  int64_t out = 0;
  const char* end = v + std::strlen(v);
  auto r = std::from_chars(v, end, out);
  if (r.ec != std::errc()) return fallback;
  return out;
}

// Trims ASCII blanks at both ends and drops one leading '+', then requires from_chars to use up
// every remaining byte. It refuses infinities and NaN, which from_chars would otherwise accept.
// Example: " +1.5e3 " reads as 1500, while "1.5x" and "" fail.
bool ParseDouble(std::string_view s, double& out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

// `n` equals the literal `lit` (compared inline: these run for every element).
template <size_t N>
inline bool NameIs(std::string_view n, const char (&lit)[N]) {
  // The size is checked first, so memcmp never reads past `n`.
  return n.size() == N - 1 && std::memcmp(n.data(), lit, N - 1) == 0;
}

// A string of 1 to 15 ASCII digits: its value, exactly. Most cell values are
// such integers; anything else goes through ParseDouble.
inline bool ParseSmallInt(std::string_view s, double& out) {
  // 15 digits stay below 10^15, well inside the 2^53 range where every integer is exact in a
  // double. Example: "007" gives 7. A sign, a point or a 16th digit sends the text on to
  // ParseDouble.
  if (s.empty() || s.size() > 15) return false;
  uint64_t v = 0;
  for (char ch : s) {
    unsigned d = static_cast<unsigned char>(ch) - '0';
    if (d > 9) return false;
    v = v * 10 + d;
  }
  out = static_cast<double>(v);
  return true;
}

// The digit loop runs first because it is cheaper than from_chars. Both parsers agree on every
// text the loop accepts.
inline bool ParseNumber(std::string_view s, double& out) { return ParseSmallInt(s, out) || ParseDouble(s, out); }

// A style index as ParseIntOr reads it, without strlen for the usual short digits.
inline int64_t ParseStyle(const char* v) {
  // `v` must be NUL-terminated and non-null, because bytes are read until the first non-digit.
  // Example: "12" stops at the NUL and gives 12. A 10-digit text, "" or "-1" goes to ParseIntOr,
  // which gives 0 for "" and -1 for "-1"; the callers accept only values above 0.
  int64_t out = 0;
  int i = 0;
  for (; i < 10; ++i) {
    unsigned d = static_cast<unsigned char>(v[i]) - '0';
    if (d > 9) break;
    out = out * 10 + d;
  }
  if (i > 0 && i < 10 && v[i] == 0) return out;
  return ParseIntOr(v, 0);
}

// "AB12" as ParseCellRef reads it; the plain upper-case form without "$" is
// read here, everything else by ParseCellRef.
inline bool ParseCellRefFast(const char* t, int32_t& row, int32_t& col) {
  // Takes up to 3 upper-case letters as a base-26 column with A=1: "XFD" is (24*26+6)*26+4 =
  // 16384. Then it takes 1 to 7 digits as the row. Example: "B3" gives row 3 and column 2. "$A$1",
  // "a1" and "AAAA1" do not match here and are handed to ParseCellRef.
  int32_t c = 0;
  int i = 0;
  for (; i < 3; ++i) {
    unsigned d = static_cast<unsigned char>(t[i]) - 'A';
    if (d > 25) break;
    c = c * 26 + static_cast<int32_t>(d) + 1;
  }
  int32_t r = 0;
  int j = i;
  if (i > 0) {
    for (; j < i + 7; ++j) {
      unsigned d = static_cast<unsigned char>(t[j]) - '0';
      if (d > 9) break;
      r = r * 10 + static_cast<int32_t>(d);
    }
  }
  // The text must end right after the digits, so a trailing byte also sends the reference to
  // ParseCellRef.
  if (i > 0 && j > i && t[j] == 0 && c <= kMaxColumns && r >= 1 && r <= kMaxRows) {
    row = r;
    col = c;
    return true;
  }
  return ParseCellRef(t, row, col);
}

// Days from 1970-01-01 for a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so the leap day falls at the end of the counted year. `era` is the
  // 400-year cycle of 146097 days and `doe` is the day within it. 719468 shifts the count from the
  // cycle's start to 1970, so DaysFromCivil(1970, 1, 1) is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// ISO 8601 date/time of a t="d" cell to a serial number.
bool IsoToSerial(std::string_view s, bool date1904, double& out) {
  // The date part is optional. A text with only "hh:mm[:ss]" is counted from the base day
  // (1899-12-30), so "06:00" gives 21600/86400 = 0.25. After the minutes, anything other than ":"
  // is ignored, a zone suffix included.
  int y = 0, mo = 1, d = 1, h = 0, mi = 0;
  double sec = 0;
  // Requires exactly `len` digits at `pos`: from_chars must stop at the field's end.
  auto num = [&](size_t pos, size_t len, int& v) {
    if (pos + len > s.size()) return false;
    auto r = std::from_chars(s.data() + pos, s.data() + pos + len, v);
    return r.ec == std::errc() && r.ptr == s.data() + pos + len;
  };
  size_t tpos = 0;
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d)) return false;
    tpos = 10;
    // After the date, either 'T' or a space introduces the time, or the text must end there.
    if (tpos < s.size() && (s[tpos] == 'T' || s[tpos] == ' ')) ++tpos;
    else if (tpos != s.size()) return false;
  } else {
    y = 1899; mo = 12; d = 30;
  }
  if (tpos < s.size()) {
    if (!num(tpos, 2, h) || tpos + 5 > s.size() || s[tpos + 2] != ':' || !num(tpos + 3, 2, mi)) return false;
    size_t p = tpos + 5;
    if (p < s.size() && s[p] == ':') {
      size_t e = p + 1;
      while (e < s.size() && (std::isdigit(static_cast<unsigned char>(s[e])) || s[e] == '.')) ++e;
      auto r = std::from_chars(s.data() + p + 1, s.data() + e, sec);
      if (r.ec != std::errc()) return false;
    }
  }
  // Only month and day are range-checked here. Hours, minutes and seconds are added as they were
  // read.
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  int64_t base = date1904 ? DaysFromCivil(1904, 1, 1) : DaysFromCivil(1899, 12, 30);
  double serial = static_cast<double>(days - base);
  // Serials from the 1900 base are one too high before the fictional leap day counted by the 1900
  // system. Real day counts 1 to 60 are therefore lowered by one, and from 61 on the two agree.
  if (!date1904 && serial < 61 && serial >= 1) serial -= 1;  // the 1900 leap-year fiction
  out = serial + (h * 3600 + mi * 60 + sec) / 86400.0;
  return true;
}

// Collects the content of <si> or <is>: its plain text and, for rich text
// (runs, phonetic parts), its child elements written out again without
// prefixes.
struct RichCollector {
  // Raised for every element below <si>/<is>. The enclosing element itself is handled by the
  // caller, which therefore sees depth 0 at its own end tag.
  int depth = 0;         // depth below the <si>/<is> element
  int skip_depth = 0;    // inside <rPh>: its text is not shown
  // Set between <t> and </t>; only text seen then goes into `text`.
  bool in_t = false;
  // Once set, it stays set until Reset: the rest of the string is kept as markup in `xml`.
  bool rich = false;
  std::string text;
  std::string xml;

  // Called by the owner at each new <si> or <is>, so nothing carries over from the previous
  // string.
  void Reset() {
    depth = 0;
    skip_depth = 0;
    in_t = false;
    rich = false;
    text.clear();
    xml.clear();
  }
  // Runs for each child element. The first run or phonetic element switches to rich mode. Element
  // names are written back without prefixes, and every prefixed attribute is dropped except
  // xml:space.
  void Start(std::string_view local, const XML_Char** atts) {
    ++depth;
    if (!rich && (NameIs(local, "r") || NameIs(local, "rPh") || NameIs(local, "phoneticPr"))) {
      // From here on the content is kept as XML; plain text before it
      // becomes a run of its own.
      rich = true;
      if (!text.empty()) {
        xml.append("<t xml:space=\"preserve\">");
        AppendXmlEscaped(xml, text);
        xml.append("</t>");
      }
    }
    // Only the outermost <rPh> is recorded, so <t> elements nested inside it add nothing to the
    // visible text.
    if (skip_depth == 0 && NameIs(local, "rPh")) skip_depth = depth;
    if (NameIs(local, "t")) in_t = true;
    if (!rich) return;
    xml.push_back('<');
    xml.append(local);
    for (int i = 0; atts[i]; i += 2) {
      std::string_view name(atts[i]);
      // Prefixed attributes belong to other namespaces and would need declarations that the
      // rewritten markup lacks.
      if (name.find(':') != std::string_view::npos && name != "xml:space") continue;
      xml.push_back(' ');
      xml.append(name);
      xml.append("=\"");
      AppendXmlEscaped(xml, atts[i + 1]);
      xml.push_back('"');
    }
    xml.push_back('>');
  }
  // skip_depth is compared before the decrement, so it is cleared exactly at the </rPh> that set
  // it.
  void End(std::string_view local) {
    if (NameIs(local, "t")) in_t = false;
    if (skip_depth == depth) skip_depth = 0;
    --depth;
    if (!rich) return;
    xml.append("</");
    xml.append(local);
    xml.push_back('>');
  }
  // Text directly inside <si>/<is> (depth 0) is ignored. `text` keeps the raw characters, leaving
  // the "_xHHHH_" escapes for the caller to decode. `xml` takes them XML-escaped.
  void Chars(const char* s, int len) {
    if (depth == 0) return;
    if (in_t && skip_depth == 0) text.append(s, static_cast<size_t>(len));
    if (rich) AppendXmlEscaped(xml, std::string_view(s, static_cast<size_t>(len)));
  }
};

// ---- relationships ------------------------------------------------------

struct Rel {
  // `target` is stored as written. ResolveTarget turns it into a part name later, and external
  // targets are left as they are.
  std::string type, target;
  bool external = false;
};

struct RelsReader : XmlBase {
  // Keyed by Id; `order` keeps the document order. A duplicated Id appears twice in `order`, but
  // the map holds only the last entry.
  std::unordered_map<std::string, Rel> rels;
  std::vector<std::string> order;
  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<RelsReader*>(u);
    // Any prefix is accepted. Elements other than <Relationship> and entries lacking Id, Type or
    // Target are skipped.
    if (LocalName(name) != "Relationship") return;
    const char* id = Attr(atts, "Id");
    const char* type = Attr(atts, "Type");
    const char* target = Attr(atts, "Target");
    const char* mode = Attr(atts, "TargetMode");
    if (!id || !type || !target) return;
    // Beyond 100000 entries, further relationships are ignored rather than treated as an error.
    if (self->rels.size() > 100000) return;
    Rel r{type, target, mode && std::strcmp(mode, "External") == 0};
    self->order.push_back(id);
    self->rels[id] = std::move(r);
  }
};

// True when `type` ends with "/" followed by `tail`. Example: ".../relationships/worksheet"
// matches "worksheet", while "xworksheet" and the bare "worksheet" do not.
bool TypeIs(const std::string& type, std::string_view tail) {
  return type.size() >= tail.size() && type.compare(type.size() - tail.size(), tail.size(), tail) == 0 &&
         type.size() > tail.size() && type[type.size() - tail.size() - 1] == '/';
}

// Resolves a relationship target against the folder of the part that holds it.
std::string ResolveTarget(const std::string& base_part, std::string target) {
  // Percent-escapes of plain characters are rare; decode the common ones.
  std::string decoded;
  // Decodes each "%" followed by two hex digits into its byte, and turns backslashes into slashes.
  // A decoded "%2F" becomes a real separator.
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size() && HexValue(target[i + 1]) >= 0 && HexValue(target[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(target[i + 1]) * 16 + HexValue(target[i + 2])));
      i += 2;
    } else {
      decoded.push_back(target[i] == '\\' ? '/' : target[i]);
    }
  }
  std::vector<std::string> parts;
  std::string path;
  // A leading '/' names a part from the package root. Otherwise the target is relative to the
  // folder of `base_part`.
  if (!decoded.empty() && decoded[0] == '/') {
    path = decoded.substr(1);
  } else {
    size_t slash = base_part.rfind('/');
    path = (slash == std::string::npos ? "" : base_part.substr(0, slash + 1)) + decoded;
  }
  size_t start = 0;
  // `<=` lets the last segment be read when the path ends without '/'. Empty and "." segments are
  // dropped, and ".." removes one folder but never goes above the root. Example: "../media/a.png"
  // from "xl/drawings/d.xml" gives "xl/media/a.png".
  while (start <= path.size()) {
    size_t e = path.find('/', start);
    if (e == std::string::npos) e = path.size();
    std::string seg = path.substr(start, e - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = e + 1;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('/');
    out += parts[i];
  }
  return out;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". The empty part name gives "_rels/.rels",
// the package's own relationships.
std::string RelsPartOf(const std::string& part) {
  size_t slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// A missing relationships part yields an empty reader, not an error. Callers then find no
// relationships.
RelsReader ReadRels(ZipIn& zip, const std::string& part) {
  RelsReader r;
  auto idx = zip.Find(RelsPartOf(part));
  if (!idx) return r;
  ParserHolder ph(&r);
  XML_SetStartElementHandler(ph.p, RelsReader::Start);
  zip.Parse(*idx, ph.p);
  return r;
}

// ---- workbook.xml -------------------------------------------------------

struct WorkbookReader : XmlBase {
  // `rid` is read from any attribute whose local name is "id", which is the prefixed relationship
  // id. "sheetId" has a different local name and is not matched.
  struct SheetRef {
    std::string name, rid;
    bool hidden = false;
  };
  std::vector<SheetRef> sheets;
  bool date1904 = false;
  uint32_t active_tab = 0;
  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<WorkbookReader*>(u);
    std::string_view local = LocalName(name);
    if (local == "sheet") {
      // Up to 65536 sheets are kept. The next <sheet> hands a message to Stop.
      if (self->sheets.size() > 65535) return self->Stop("it has too many sheets");
      SheetRef s;
      if (const char* n = Attr(atts, "name")) s.name = n;
      if (const char* id = Attr(atts, "id")) s.rid = id;
      const char* state = Attr(atts, "state");
      // A missing state means visible. Both "hidden" and "veryHidden", and any other value, mark
      // the sheet hidden.
      s.hidden = state && std::strcmp(state, "visible") != 0;
      self->sheets.push_back(std::move(s));
    } else if (local == "workbookPr") {
      self->date1904 = AttrTrue(Attr(atts, "date1904"));
    } else if (local == "workbookView") {
      int64_t t = ParseIntOr(Attr(atts, "activeTab"), 0);
      // Out-of-range values are ignored. When several <workbookView> elements are present, the
      // last valid activeTab wins.
      if (t >= 0 && t < 65536) self->active_tab = static_cast<uint32_t>(t);
    }
  }
};

// ---- sharedStrings.xml --------------------------------------------------

struct SharedStringsReader : XmlBase {
  // Strings are added in document order, so the pool index of each string equals its <si>
  // position, which is what cells of type "s" refer to.
  StringPool* pool = nullptr;
  RichCollector rc;
  bool in_si = false;
  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<SharedStringsReader*>(u);
    std::string_view local = LocalName(name);
    // Every element inside an <si>, a nested "si" included, goes to the collector.
    if (self->in_si) {
      self->rc.Start(local, atts);
    } else if (local == "si") {
      self->in_si = true;
      self->rc.Reset();
    }
  }
  static void XMLCALL End(void* u, const XML_Char* name) {
    auto* self = static_cast<SharedStringsReader*>(u);
    if (!self->in_si) return;
    std::string_view local = LocalName(name);
    // The collector's depth is 0 only at the end tag of the <si> itself, because every child's
    // start raised it.
    if (self->rc.depth == 0) {
      if (local == "si") {
        self->in_si = false;
        // Escapes are decoded in the plain text only; the rich markup keeps them as written.
        std::string text = DecodeEscapes(self->rc.text);
        try {
          self->pool->Add(text, self->rc.rich ? std::string_view(self->rc.xml) : std::string_view());
        } catch (const std::exception& e) {
          // An exception from the pool is turned into Stop so that it does not unwind through
          // expat's C callbacks.
          self->Stop(e.what());
        }
      }
      return;
    }
    self->rc.End(local);
  }
  static void XMLCALL Chars(void* u, const XML_Char* s, int len) {
    auto* self = static_cast<SharedStringsReader*>(u);
    if (self->in_si) self->rc.Chars(s, len);
  }
};

// ---- sheet parts --------------------------------------------------------

struct SheetReader : XmlBase {
  // The reader fills `sheet` and adds strings through `book`. `sst_size` is the shared string
  // count that "s" cells are checked against.
  Sheet* sheet = nullptr;
  Book* book = nullptr;
  size_t sst_size = 0;
  std::string sheet_label;

  // Decides which element's character data Chars collects.
  enum { kNone, kV, kF, kIs } capture = kNone;
  bool in_sheet_data = false, in_row = false, in_c = false;
  // Cleared when a row number does not rise. Finish then sorts the rows and merges duplicates.
  bool rows_sorted = true;
  int32_t row_num = 0, col_num = 0;
  // The row being read. Its cells gather in `scratch` until EndRow copies them into it.
  Row row;
  std::vector<Cell> scratch;
  bool cells_sorted = true;

  // current cell
  Cell cell;
  enum CellKind : uint8_t { kPlain, kShared, kStr, kBool, kErr, kDate, kInline } ctype = kPlain;
  std::string v, f;
  bool has_v = false, has_f = false, has_is = false;
  Formula formula;
  bool formula_data_table = false;
  RichCollector rc;
  bool in_is = false;
  SheetExtrasReader extras;  // what lies outside <sheetData>

  // Reading in halves: the second half's reader adds strings to a pool of
  // its own and marks their indices with string_base; both readers note
  // where they are in the part (`track`).
  uint32_t string_base = 0;
  bool track = false, second_half = false, rows_seen = false, unsure = false;
  // `depth` counts open elements. `sheet_data_depth` is that count inside <sheetData>, which the
  // halves check uses to confirm the reader stopped between rows.
  int depth = 0, sheet_data_depth = -1;
  int32_t first_row = 0;
  uint64_t sheet_data_head_end = 0;                  // just past the <sheetData> start tag
  uint64_t last_row_end = 0;                         // just past the last </row> of sheetData
  uint64_t sheet_data_end_at = UINT64_MAX;           // at the </sheetData> end tag

  // In the second half's reader, indices are marked with kLocalStrings (0x80000000) so they can be
  // moved past the main pool's strings when the halves are joined.
  uint32_t AddString(std::string_view text, std::string_view rich = {}) {
    return book->strings.Add(text, rich) + string_base;
  }
  // The byte offset, in the parser's input, just past the current event's bytes. In a start
  // handler it is the offset after the tag's '>'.
  uint64_t EventEnd() const {
    return static_cast<uint64_t>(XML_GetCurrentByteIndex(parser)) +
           static_cast<uint64_t>(XML_GetCurrentByteCount(parser));
  }

  [[noreturn]] void Bad(const std::string& what) {
    throw Error("'" + book->path + "' is damaged: " + what + " in the sheet '" + sheet_label + "'");
  }

  // A row without "r" takes the previous number plus one. In the second half this number depends
  // on rows that reader never saw, so it marks itself unsure and stops.
  void StartRow(const XML_Char** atts) {
    in_row = true;
    const char* r_attr = Attr(atts, "r");
    if (second_half && !rows_seen && !r_attr) {
      // Its number follows the rows before the split, which this reader has not seen.
      unsure = true;
      return Stop("a row without a number");
    }
    int64_t r = ParseIntOr(r_attr, row_num + 1);
    // The row has already been marked open (`in_row`) when the bad number is handed to Stop.
    if (r < 1 || r > kMaxRows) {
      Stop("'" + book->path + "' is damaged: row " + std::to_string(r) + " lies beyond row 1048576 in the sheet '" +
           sheet_label + "'");
      return;
    }
    // An equal number also counts as out of order, so Finish merges the two rows.
    if (r <= row_num) rows_sorted = false;
    row_num = static_cast<int32_t>(r);
    if (!rows_seen) first_row = row_num;
    rows_seen = true;
    col_num = 0;
    row = Row{};
    row.r = row_num;
    if (const char* ht = Attr(atts, "ht")) {
      // Taller than a spreadsheet allows: as tall as it allows. Negative or
      // not a number: no height, and so no custom height either.
      double h = 0;
      // The customHeight flag is kept only together with a usable height.
      if (ParseDouble(ht, h) && h >= 0) {
        row.height = std::min(h, kMaxRowHeight);
        row.flags |= kRowHasHeight;
        if (AttrTrue(Attr(atts, "customHeight"))) row.flags |= kRowCustomHeight;
      }
    }
    if (AttrTrue(Attr(atts, "hidden"))) row.flags |= kRowHidden;
    if (AttrTrue(Attr(atts, "collapsed"))) row.flags |= kRowCollapsed;
    if (AttrTrue(Attr(atts, "customFormat"))) {
      // Style 0 is the default and is not recorded, so customFormat without a positive style has
      // no effect.
      int64_t s = ParseIntOr(Attr(atts, "s"), 0);
      if (s > 0 && s < 0x7FFFFFFF) {
        row.style = static_cast<uint32_t>(s);
        row.flags |= kRowCustomFormat;
      }
    }
    int64_t ol = ParseIntOr(Attr(atts, "outlineLevel"), 0);
    // Outline levels outside 1 to 7 are ignored.
    if (ol > 0 && ol <= 7) row.outline = static_cast<uint8_t>(ol);
    scratch.clear();
    cells_sorted = true;
  }

  void EndRow() {
    in_row = false;
    // The sort is stable, so the last of duplicated columns stays last and wins. Example: columns
    // 3, 1, 3 sort to 1, 3, 3 and keep 1 and the second 3.
    if (!cells_sorted) {
      std::stable_sort(scratch.begin(), scratch.end(), [](const Cell& a, const Cell& b) { return a.col < b.col; });
      // Keep the last of duplicated cells.
      std::vector<Cell> dedup;
      for (const Cell& c : scratch) {
        if (!dedup.empty() && dedup.back().col == c.col) dedup.back() = c;
        else dedup.push_back(c);
      }
      scratch.swap(dedup);
    }
    // A row with neither cells nor attributes of its own (as Row::HasAttributes tells) is not
    // stored.
    if (scratch.empty() && !row.HasAttributes()) return;
    row.cells.assign(scratch.begin(), scratch.end());
    sheet->rows.push_back(std::move(row));
  }

  void StartCell(const XML_Char** atts) {
    // The new row's number is the previous row's plus one, because StartRow is given no
    // attributes.
    if (!in_row) {  // a cell outside a row: give it a row of its own
      static const XML_Char* none[] = {nullptr};
      StartRow(none);
    }
    in_c = true;
    cell = Cell{};
    ctype = kPlain;
    has_v = has_f = has_is = false;
    formula_data_table = false;
    v.clear();
    f.clear();
    // Without an "r", a cell takes the next column after the previous cell in its row.
    int32_t r = row_num, c = col_num + 1;
    for (int i = 0; atts[i]; i += 2) {
      // Attribute names are one letter, nearly always without a prefix.
      const char* n = atts[i];
      // A one-letter name is used directly. Otherwise the local name after any prefix must be one
      // letter, so "x:r" also counts as 'r'.
      char key = n[1] == 0 ? n[0] : 0;
      if (n[0] && n[1]) {
        std::string_view local = LocalName(n);
        key = local.size() == 1 ? local[0] : 0;
      }
      const char* val = atts[i + 1];
      if (key == 'r') {
        if (!ParseCellRefFast(val, r, c)) {
          return Stop("'" + book->path + "' is damaged: the cell reference '" + std::string(val) +
                      "' is not valid (beyond XFD1048576?) in the sheet '" + sheet_label + "'");
        }
      } else if (key == 's') {
        int64_t s = ParseStyle(val);
        if (s > 0 && s < 0x7FFFFFFF) cell.style = static_cast<uint32_t>(s);
      } else if (key == 't') {
        // Each attribute is checked on its own, so a later duplicate overrides an earlier one.
        ctype = CellKindOf(val);
      }
    }
    if (c > kMaxColumns || c < 1)
      return Stop("'" + book->path + "' is damaged: a cell lies beyond column XFD in the sheet '" + sheet_label + "'");
    // Example: in <row r="5"> a cell "B7" ends row 5 and opens row 7. row_num is set to r - 1 so
    // that StartRow, given no "r", numbers the new row r. That same step keeps StartRow's own
    // order check from firing, which is why a lower r is marked here.
    if (r != row_num) {
      // A cell whose reference names another row than its <row>: trust the cell.
      if (r < row_num) rows_sorted = false;
      EndRow();
      static const XML_Char* none[] = {nullptr};
      int32_t keep = r - 1;
      row_num = keep;
      StartRow(none);
    }
    col_num = c;
    // The column is known to lie between 1 and the last column, so it fits in 16 bits.
    cell.col = static_cast<uint16_t>(c);
  }

  static CellKind CellKindOf(const char* t) {
    // Later bytes are read only after the earlier ones matched, so nothing past the NUL is read.
    // "n", a missing type and unknown values are all plain.
    switch (t[0]) {
      case 's':
        if (t[1] == 0) return kShared;
        if (t[1] == 't' && t[2] == 'r' && t[3] == 0) return kStr;
        break;
      case 'b': if (t[1] == 0) return kBool; break;
      case 'e': if (t[1] == 0) return kErr; break;
      case 'd': if (t[1] == 0) return kDate; break;
      case 'i': if (std::strcmp(t, "inlineStr") == 0) return kInline; break;
      default: break;
    }
    return kPlain;
  }

  void EndCell() {
    in_c = false;
    bool value = false;
    // An <is> child wins over the type attribute. A t="inlineStr" cell without <is> takes its <v>
    // text instead.
    if (has_is || ctype == kInline) {
      if (has_is) {
        std::string_view rich = rc.rich ? std::string_view(rc.xml) : std::string_view();
        // Text without "_xHHHH_" escapes is added as it is, sparing a decoded copy.
        cell.index = HasEscapes(rc.text) ? AddString(DecodeEscapes(rc.text), rich)
                                         : AddString(rc.text, rich);
        cell.type = CellType::String;
        value = true;
      } else if (has_v) {
        cell.index = AddString(DecodeEscapes(v));
        cell.type = CellType::String;
        value = true;
      }
    } else if (has_v) {
      if (ctype == kShared) {
        double d = 0;
        // The index must be a whole number in [0, sst_size): "3.0" refers to string 3. An empty
        // <v/> leaves the cell without a value rather than stopping.
        if (ParseNumber(v, d) && d >= 0 && d < static_cast<double>(sst_size) && d == std::floor(d)) {
          cell.index = static_cast<uint32_t>(d);
          cell.type = CellType::String;
          value = true;
        } else if (!v.empty()) {
          // The text of the cell is lost: the file is damaged, not empty there.
          return Stop("'" + book->path + "' is damaged: cell " + CellName(row_num, col_num) + " of the sheet '" +
                      sheet_label + "' refers to shared string " + v + ", but there are " +
                      std::to_string(sst_size));
        }
      } else if (ctype == kStr) {
        cell.index = AddString(DecodeEscapes(v));
        cell.type = CellType::String;
        value = true;
      } else if (ctype == kBool) {
        cell.type = CellType::Boolean;
        // Any other text, "0" included, reads as false.
        cell.number = (v == "1" || v == "true" || v == "TRUE") ? 1 : 0;
        value = true;
      } else if (ctype == kErr) {
        cell.type = CellType::Error;
        // Error codes such as "#N/A" are kept in the string pool as written, without decoding.
        cell.index = AddString(v);
        value = true;
      } else if (ctype == kDate) {
        double d = 0;
        // A date that IsoToSerial cannot read leaves the cell without a value.
        if (IsoToSerial(v, book->styles->date1904, d)) {
          cell.type = CellType::Number;
          cell.number = d;
          value = true;
        }
      } else {
        double d = 0;
        if (ParseNumber(v, d)) {
          cell.type = CellType::Number;
          cell.number = d;
          value = true;
        } else if (!v.empty()) {
          cell.index = AddString(DecodeEscapes(v));
          cell.type = CellType::String;
          value = true;
        }
      }
    }
    if (has_f && !formula_data_table) {
      // A shared formula with text is its group's master; without text it is a child of the master
      // with the same index.
      if (formula.kind == FormulaKind::SharedMaster && formula.text.empty())
        formula.kind = FormulaKind::SharedChild;
      if (formula.kind == FormulaKind::SharedMaster)
        sheet->shared_masters[formula.shared_index] = {row_num, col_num};
      // Only a shared child or a formula with text is kept, so an empty <f/> of another kind
      // leaves no formula. The map keyed by cell means a repeated cell's formula replaces the
      // earlier one.
      if (formula.kind == FormulaKind::SharedChild || !formula.text.empty()) {
        if (sheet->formulas.size() >= 50'000'000) return Stop("'" + book->path + "' holds too many formulas");
        sheet->formulas[CellKey(row_num, col_num)] = std::move(formula);
        cell.flags |= kCellHasFormula;
      }
    }
    // A cell with no value, no style and no formula is not stored at all.
    if (!value && cell.style == 0 && !(cell.flags & kCellHasFormula)) return;
    // Any column not above the previous cell's marks the row for sorting in EndRow.
    if (!scratch.empty() && scratch.back().col >= cell.col) cells_sorted = false;
    scratch.push_back(cell);
  }

  void StartFormula(const XML_Char** atts) {
    has_f = true;
    formula = Formula{};
    const char* t = Attr(atts, "t");
    if (t && std::strcmp(t, "shared") == 0) {
      formula.kind = FormulaKind::SharedMaster;  // a child when it has no text
      // A missing or out-of-range si drops the formula. The early return also skips `capture =
      // kF`, so its text is not collected.
      int64_t si = ParseIntOr(Attr(atts, "si"), -1);
      if (si < 0 || si > 0x7FFFFFFF) {
        has_f = false;
        return;
      }
      formula.shared_index = static_cast<uint32_t>(si);
    } else if (t && std::strcmp(t, "array") == 0) {
      formula.kind = FormulaKind::Array;
      const char* ref = Attr(atts, "ref");
      Rect rr{};
      // A missing or unreadable ref makes the array formula cover its own cell only.
      if (!ref || !ParseRangeRef(ref, rr)) rr = {row_num, col_num, row_num, col_num};
      formula.ref = rr;
    } else if (t && std::strcmp(t, "dataTable") == 0) {
      // The text of a data table formula is still collected, but EndCell never stores it.
      formula_data_table = true;
    }
    capture = kF;
  }

  // The checks go from the innermost context outward: inside <is> everything goes to the
  // collector, inside <c> only <v>, <f> and <is> matter, and inside <sheetData> only <row> and
  // <c>. Other elements inside a cell or sheetData are skipped.
  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<SheetReader*>(u);
    std::string_view local = LocalName(name);
    ++self->depth;
    if (self->in_is) {
      self->rc.Start(local, atts);
      return;
    }
    if (self->in_c) {
      if (NameIs(local, "v")) {
        self->capture = kV;
        self->has_v = true;
        self->v.clear();
      } else if (NameIs(local, "f")) {
        self->StartFormula(atts);
      } else if (NameIs(local, "is")) {
        self->in_is = true;
        self->has_is = true;
        self->rc.Reset();
      }
      return;
    }
    if (self->in_sheet_data) {
      if (NameIs(local, "c")) self->StartCell(atts);
      else if (NameIs(local, "row")) self->StartRow(atts);
      return;
    }
    if (NameIs(local, "sheetData")) {
      // sheet_data_end_at is set once a </sheetData> has been seen, so this start is a second
      // <sheetData>.
      if (self->second_half && self->sheet_data_end_at != UINT64_MAX) {
        // Rows of a second sheetData: what they do depends on the first half.
        self->unsure = true;
        return self->Stop("a second sheetData");
      }
      self->in_sheet_data = true;
      self->sheet_data_depth = self->depth;
      // Recorded so the halves check can compare it with the start tag that FindSheetDataHead
      // guessed.
      if (self->track) self->sheet_data_head_end = self->EventEnd();
      return;
    }
    self->extras.Start(name, local, atts);
    // Elements that the extras reader is collecting are not looked at here.
    if (self->extras.capturing()) {
      return;
    } else if (NameIs(local, "col")) {
      self->ReadCol(atts);
    } else if (NameIs(local, "mergeCell")) {
      const char* ref = Attr(atts, "ref");
      Rect r{};
      if (ref && ParseRangeRef(ref, r)) {
        // Merges of a single cell are not kept, and beyond 10000000 merges further ones are
        // dropped.
        if (self->sheet->merges.size() < 10'000'000 && (r.r1 != r.r2 || r.c1 != r.c2)) self->sheet->merges.push_back(r);
      } else if (ref) {
        self->Stop("'" + self->book->path + "' is damaged: the merged area '" + std::string(ref) +
                   "' is not valid in the sheet '" + self->sheet_label + "'");
      }
    } else if (NameIs(local, "dimension")) {
      const char* ref = Attr(atts, "ref");
      Rect r{};
      // The dimension is only checked, never stored. A missing ref is accepted.
      if (ref && !ParseRangeRef(ref, r))
        self->Stop("'" + self->book->path + "' is damaged: its dimension '" + std::string(ref) +
                   "' lies beyond XFD1048576 or is not a reference, in the sheet '" + self->sheet_label + "'");
    } else if (NameIs(local, "sheetFormatPr")) {
      for (int i = 0; atts[i]; i += 2) {
        std::string_view n(atts[i]);
        // Prefixed attributes are left out; the others are kept as name and value pairs in their
        // order.
        if (n.find(':') != std::string_view::npos) continue;
        self->sheet->format_pr.emplace_back(atts[i], atts[i + 1]);
      }
    }
  }

  void ReadCol(const XML_Char** atts) {
    ColumnInfo ci;
    // A missing min or max reads as 0 and so counts as damage.
    int64_t mn = ParseIntOr(Attr(atts, "min"), 0), mx = ParseIntOr(Attr(atts, "max"), 0);
    if (mn < 1 || mx < mn || mx > kMaxColumns) {
      // Example: min 16380 and max 20000 become 16380 to XFD. When min itself lies past XFD, the
      // entry is damage.
      if (mn >= 1 && mx > kMaxColumns && mn <= kMaxColumns) {
        mx = kMaxColumns;  // some producers run the last entry past XFD
      } else {
        return Stop("'" + book->path + "' is damaged: a column entry lies beyond column XFD in the sheet '" +
                    sheet_label + "'");
      }
    }
    ci.min = static_cast<int32_t>(mn);
    ci.max = static_cast<int32_t>(mx);
    if (const char* w = Attr(atts, "width")) {
      // As with row heights: clamped to the widest column, or dropped.
      double d = 0;
      if (ParseDouble(w, d) && d >= 0) {
        ci.width = std::min(d, kMaxColumnWidth);
        ci.has_width = true;
        ci.custom_width = AttrTrue(Attr(atts, "customWidth"));
      }
    }
    int64_t s = ParseIntOr(Attr(atts, "style"), 0);
    if (s > 0 && s < 0x7FFFFFFF) ci.style = static_cast<uint32_t>(s);
    ci.hidden = AttrTrue(Attr(atts, "hidden"));
    ci.best_fit = AttrTrue(Attr(atts, "bestFit"));
    ci.collapsed = AttrTrue(Attr(atts, "collapsed"));
    int64_t ol = ParseIntOr(Attr(atts, "outlineLevel"), 0);
    if (ol > 0 && ol <= 7) ci.outline = static_cast<uint8_t>(ol);
    // At most 16384 entries are kept; further ones are dropped.
    if (sheet->cols.size() < 16384) sheet->cols.push_back(ci);
  }

  static void XMLCALL End(void* u, const XML_Char* name) {
    auto* self = static_cast<SheetReader*>(u);
    std::string_view local = LocalName(name);
    --self->depth;
    if (self->in_is) {
      // The collector's depth is 0 only at the end tag of the <is> itself.
      if (self->rc.depth == 0) {
        self->in_is = false;  // </is>
      } else {
        self->rc.End(local);
      }
      return;
    }
    if (self->in_c) {
      if (NameIs(local, "v")) {
        self->capture = kNone;
      } else if (NameIs(local, "c")) {
        try {
          self->EndCell();
        } catch (const std::exception& e) {
          self->Stop(e.what());
        }
      } else if (NameIs(local, "f")) {
        self->capture = kNone;
        // The text is copied only at </f>, and only when StartFormula kept the formula.
        if (self->has_f) self->formula.text = self->f;
      }
      return;
    }
    if (!self->in_sheet_data) {
      // Outside <sheetData> every end tag goes to the extras reader, which pairs it with the start
      // tags it took.
      self->extras.End(local);
    } else if (self->in_row && NameIs(local, "row")) {
      self->EndRow();
      if (self->track) self->last_row_end = self->EventEnd();
    } else if (NameIs(local, "sheetData")) {
      // A row opened by a cell outside any <row> is still open here and must be ended.
      if (self->in_row) self->EndRow();
      self->in_sheet_data = false;
      if (self->track && self->sheet_data_end_at == UINT64_MAX)
        self->sheet_data_end_at = static_cast<uint64_t>(XML_GetCurrentByteIndex(self->parser));
    }
  }

  static void XMLCALL Chars(void* u, const XML_Char* s, int len) {
    auto* self = static_cast<SheetReader*>(u);
    if (self->in_is) {
      self->rc.Chars(s, len);
    } else if (self->capture == kV) {
      // Collection stops once 1 MiB is held. A piece that arrives while below the cap is still
      // appended whole.
      if (self->v.size() < (1u << 20)) self->v.append(s, static_cast<size_t>(len));
    } else if (self->capture == kF) {
      if (self->f.size() < (1u << 20)) self->f.append(s, static_cast<size_t>(len));
    } else if (self->extras.capturing()) {
      self->extras.Chars(s, len);
    }
  }

  // Must run after the whole part has been parsed. It relies on each row's cells being sorted by
  // EndRow, which lower_bound needs.
  void Finish() {
    auto& rows = sheet->rows;
    if (!rows_sorted) {
      // Stable, so rows with the same number stay in document order and the later one is applied
      // last.
      std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.r < b.r; });
      std::vector<Row> merged;
      merged.reserve(rows.size());
      for (Row& r : rows) {
        if (!merged.empty() && merged.back().r == r.r) {
          Row& m = merged.back();
          // A later duplicate row with attributes of its own replaces height, flags, style and
          // outline. Its cells replace same-column cells and are inserted in column order.
          if (r.HasAttributes()) {
            m.height = r.height;
            m.flags = r.flags;
            m.style = r.style;
            m.outline = r.outline;
          }
          for (const Cell& c : r.cells) {
            auto it = std::lower_bound(m.cells.begin(), m.cells.end(), c.col,
                                       [](const Cell& x, int32_t v) { return x.col < v; });
            if (it != m.cells.end() && it->col == c.col) *it = c;
            else m.cells.insert(it, c);
          }
        } else {
          merged.push_back(std::move(r));
        }
      }
      rows.swap(merged);
    }
    auto& cols = sheet->cols;
    // Sorted by first column. Each entry is then cut to end before the next one starts: [1,5]
    // followed by [3,4] leaves [1,2] and [3,4].
    std::stable_sort(cols.begin(), cols.end(), [](const ColumnInfo& a, const ColumnInfo& b) { return a.min < b.min; });
    // Overlapping entries: the later start wins from its first column on.
    for (size_t i = 0; i + 1 < cols.size(); ++i)
      if (cols[i].max >= cols[i + 1].min) cols[i].max = cols[i + 1].min - 1;
    // Entries cut to nothing are removed: [2,4] followed by [2,6] leaves only [2,6].
    cols.erase(std::remove_if(cols.begin(), cols.end(), [](const ColumnInfo& c) { return c.max < c.min; }), cols.end());
    rows.shrink_to_fit();
  }
};

// ---- big sheet parts in two halves --------------------------------------

constexpr uint32_t kLocalStrings = 0x80000000u;
// Parts stated smaller than this (8 MiB unless set) are read in one pass. A second half must hold
// at least an eighth of it.
std::atomic<uint64_t> g_split_floor{8u << 20};
// When set, the first reader waits for the plan before reading, so the split lands in the same
// place on every run.
std::atomic<bool> g_split_waits{false};
// Counts of parts joined from halves and of splits given up, reported by SheetSplitStats.
std::atomic<uint64_t> g_halves{0}, g_given_up{0};

// Bytes allowed in a prefix. Every byte from 0x80 up counts, so multi-byte UTF-8 names pass.
bool IsNameByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
         u == '.' || u >= 0x80;
}

// Just past the <sheetData> start tag (any prefix) in the first chunk, or 0.
// Only a guess: the reader of the first half confirms it.
uint64_t FindSheetDataHead(const PartChunks& pc, uint64_t total) {
  // Only the first chunk is searched. A head past it yields 0 and therefore no split.
  if (pc.chunks.empty()) return 0;
  std::string_view s(pc.chunks[0]->data, static_cast<size_t>(std::min<uint64_t>(total, PartChunks::kChunk)));
  for (size_t pos = 0; (pos = s.find("sheetData", pos)) != std::string_view::npos; pos += 9) {
    bool open = pos > 0 && s[pos - 1] == '<';
    // A prefixed "<x:sheetData" is recognised by scanning back over at most 63 name bytes to a
    // '<'. "</x:sheetData" finds '/' there and is skipped.
    if (!open && pos > 0 && s[pos - 1] == ':') {
      size_t k = pos - 1;
      while (k > 0 && pos - k < 64 && IsNameByte(s[k - 1])) --k;
      open = k + 1 < pos && k > 0 && s[k - 1] == '<';
    }
    size_t after = pos + 9;
    if (!open || after >= s.size()) continue;
    char c = s[after];
    // The name must end here, so "sheetDataX" is not taken for it.
    if (c != '>' && c != ' ' && c != '\t' && c != '\r' && c != '\n') continue;
    size_t gt = s.find('>', after);
    // A self-closing <sheetData/> has no rows to split, so 0 is returned.
    if (gt == std::string_view::npos || s[gt - 1] == '/') return 0;
    return gt + 1;
  }
  return 0;
}

// Just past the first "</row>" or "</p:row>" at or after `from`, or 0.
uint64_t FindRowEnd(const PartChunks& pc, uint64_t from, uint64_t total) {
  constexpr uint64_t kC = PartChunks::kChunk;
  // Searches chunk by chunk from `from`. pc.At looks back across a chunk edge for the "</" or the
  // prefix.
  for (uint64_t c = from / kC; c * kC < total; ++c) {
    uint64_t base = c * kC;
    std::string_view s(pc.chunks[c]->data, static_cast<size_t>(std::min(kC, total - base)));
    size_t pos = c == from / kC ? static_cast<size_t>(from - base) : 0;
    for (; (pos = s.find("row>", pos)) != std::string_view::npos; pos += 4) {
      uint64_t at = base + pos;
      // "</arrow>" has 'r' before "row>" and is skipped. An opening "<row>" has no '/' and is
      // skipped too.
      if (at >= 2 && pc.At(at - 1) == '/' && pc.At(at - 2) == '<') return at + 4;
      if (at >= 1 && pc.At(at - 1) == ':') {
        uint64_t j = at - 1;
        while (j > 0 && at - j < 64 && IsNameByte(pc.At(j - 1))) --j;
        if (j + 1 < at && j >= 2 && pc.At(j - 1) == '/' && pc.At(j - 2) == '<') return at + 4;
      }
    }
  }
  return 0;
}

void SetSheetHandlers(XML_Parser p) {
  // Both halves' parsers get the same handlers, so each reads its bytes as one pass would.
  XML_SetElementHandler(p, SheetReader::Start, SheetReader::End);
  XML_SetCharacterDataHandler(p, SheetReader::Chars);
}

// Reads a big worksheet part: a second thread inflates it into memory while
// this one parses the first bytes; once it is all in, the second thread
// parses the rows after a split point and this one those before. The split
// is a guess checked afterwards: the first reader must stop right after a
// </row> of sheetData, the second must read its half (headed by the bytes up
// to the <sheetData> start tag) to the end with every row numbered. Else the
// second half's work is dropped and this thread reads on from the split, so
// the outcome (values, errors) is always that of one sequential pass.
void ParseSheetInHalves(ZipIn& zip, uint64_t index, SheetReader& sr, XML_Parser parser, uint64_t stated) {
  const std::string name = zip.NameOf(index);
  // Handed on to ParseSkipping when the part turns out larger than stated.
  const uint64_t counted = zip.Counted();
  // With the 8 MiB default this is 1 MiB: a split leaving less after it is dropped.
  const uint64_t min_second = g_split_floor.load() / 8;
  const bool wait_plan = g_split_waits.load();
  PartChunks pc;
  // Under pc.m: how far this thread has gone, and the plan made once the part is in.
  uint64_t claimed = 0;
  bool decided = false;
  uint64_t split = 0, head_end = 0;
  // Set to make the second half stop feeding between chunks.
  std::atomic<bool> drop{false};

  // A Book of its own gives the second half a separate string pool. The shared stylesheet pointer
  // gives it the same 1904 setting.
  struct Second {
    Book book;
    Sheet sheet;
    SheetReader reader;
    bool ok = false;
    uint64_t tail = 0;  // where </sheetData> starts in the part
  } sec;
  sec.book.path = sr.book->path;
  sec.book.styles = sr.book->styles;
  sec.reader.sheet = &sec.sheet;
  sec.reader.book = &sec.book;
  sec.reader.sst_size = sr.sst_size;
  sec.reader.sheet_label = sr.sheet_label;
  sec.reader.string_base = kLocalStrings;
  sec.reader.track = true;
  sec.reader.second_half = true;
  // The first reader must record where its rows end so the split can be checked.
  sr.track = true;

  // Errors from inflating are stored in pc.error and rethrown by the first thread, since an
  // exception escaping a thread function would end the program.
  auto work = [&] {
    try {
      zip.ReadChunks(index, pc, stated);
    } catch (...) {
      std::lock_guard lock(pc.m);
      pc.error = std::current_exception();
    }
    uint64_t total = 0;
    {
      std::lock_guard lock(pc.m);
      pc.finished = true;
      total = pc.size;
      if (!pc.error && !pc.cancelled && !pc.overflow) {
        head_end = FindSheetDataHead(pc, total);
        // The split must lie past what the first parser has already claimed. Example: with 100 MiB
        // in total and 20 MiB claimed, the search for a </row> starts at 60 MiB.
        uint64_t from = std::max(claimed, head_end);
        if (head_end && total > from) {
          split = FindRowEnd(pc, from + (total - from) / 2, total);
          if (split && total - split < min_second) split = 0;
        }
      }
      decided = true;
      pc.cv.notify_all();
    }
    // Without a split the worker is done, and the first thread reads the whole part.
    if (!split) return;
    try {
      ParserHolder ph(&sec.reader);
      SetSheetHandlers(ph.p);
      // Chunk 0 is never given back, so the head can still be copied from it here.
      std::string head(pc.chunks[0]->data, static_cast<size_t>(head_end));
      zip.Feed(ph.p, name, head.data(), head.size(), false);
      for (uint64_t pos = split; pos < total;) {
        if (drop.load(std::memory_order_relaxed)) return;
        uint64_t end = std::min(total, (pos / PartChunks::kChunk + 1) * PartChunks::kChunk);
        zip.Feed(ph.p, name, pc.chunks[pos / PartChunks::kChunk]->data + pos % PartChunks::kChunk,
                 static_cast<size_t>(end - pos), false);
        pos = end;
      }
      zip.Feed(ph.p, name, nullptr, 0, true);
      const SheetReader& r = sec.reader;
      // The half counts only when its reader was never unsure and reached a </sheetData>. Its
      // position is mapped back into the part: with a 500-byte head, a split at 60000000 and the
      // end tag at 40000500 in this stream, `tail` is 100000000.
      if (!r.unsure && r.sheet_data_end_at != UINT64_MAX && r.sheet_data_end_at >= head.size()) {
        sec.tail = r.sheet_data_end_at - head.size() + split;
        sec.ok = true;
      }
    } catch (...) {
      // A failing half is only dropped. The first thread's one pass then meets the same fault and
      // reports it.
      sec.ok = false;
    }
  };
  std::thread worker;
  try {
    worker = std::thread(work);
  } catch (const std::system_error&) {
    // Without a thread the part is read once, from the zip, as for small parts.
    return zip.Parse(index, parser);  // no second thread to be had
  }
  // Stops both the inflating (`cancelled`) and the half's feeding (`drop`) before joining. It runs
  // on the normal path and on the exception path.
  auto finish_worker = [&] {
    drop = true;
    {
      std::lock_guard lock(pc.m);
      pc.cancelled = true;
      pc.cv.notify_all();
    }
    if (worker.joinable()) worker.join();
  };

  try {
    uint64_t fed = 0;
    // Starts at 1 because chunk 0, which holds the head, is kept.
    size_t freed = 1;  // chunks [1, freed) are given back
    bool one_pass = false;  // the split was given up: read on to the end
    for (;;) {
      const char* data = nullptr;
      size_t n = 0;
      bool at_split = false;
      uint64_t total = 0;
      {
        std::unique_lock lock(pc.m);
        // (When told to, the first half waits for the plan: the split falls in the same place each time.)
        pc.cv.wait(lock, [&] { return wait_plan ? decided : (pc.size > fed || pc.finished); });
        // Reading stops at the split only while a split is planned and has not been given up.
        uint64_t stop = (!one_pass && decided && split) ? split : UINT64_MAX;
        if (fed == stop) {
          at_split = true;
          total = pc.size;
        } else if (pc.size > fed) {
          // A feed never crosses a chunk's end, the split or the inflated size. `claimed` is set
          // under the lock, so the plan, made under the same lock, never puts the split before
          // bytes this thread is about to read.
          uint64_t end = std::min({pc.size, stop, (fed / PartChunks::kChunk + 1) * PartChunks::kChunk});
          data = pc.chunks[fed / PartChunks::kChunk]->data + fed % PartChunks::kChunk;
          n = static_cast<size_t>(end - fed);
          claimed = end;
        } else if (!decided) {
          // Finished but not yet planned: wait for the plan.
          pc.cv.wait(lock, [&] { return decided; });
          continue;
        } else {
          break;  // all in and all read
        }
      }
      if (n) {
        // Fed outside the lock, so the worker can go on inflating meanwhile.
        zip.Feed(parser, name, data, n, false);
        fed += n;
        // Chunks read here are not needed again (the first, with the head,
        // and the one before the split's search are kept).
        std::lock_guard lock(pc.m);
        // Example: with `fed` inside chunk 5, chunks 1 to 3 are released and chunks 4 and 5 are
        // kept.
        for (; freed + 1 < fed / PartChunks::kChunk; ++freed) pc.chunks[freed].reset();
        continue;
      }
      // No data and not at the split: woken up by a change, so the state is checked again.
      if (!at_split) continue;
      // The first reader must sit in sheetData at row level with nothing open. Its last </row>
      // must end exactly at the split, and its <sheetData> must end where the guess put it.
      // Together these prove the split falls between rows.
      bool valid = sr.in_sheet_data && !sr.in_row && !sr.in_c && !sr.in_is && sr.capture == SheetReader::kNone &&
                   sr.depth == sr.sheet_data_depth && sr.last_row_end == split && sr.sheet_data_head_end == head_end;
      if (valid) {
        worker.join();
        // The checks keep the second half's marked indices below kLocalStrings, the formula count
        // under the limit EndCell enforces, and the joined pool below its limit.
        valid = sec.ok && sr.sst_size < kLocalStrings && sec.book.strings.Size() < kLocalStrings &&
                sr.sheet->formulas.size() + sec.sheet.formulas.size() < 50'000'000 &&
                sr.book->strings.Size() + sec.book.strings.Size() < 0xFFFFFFF0u;
      }
      if (!valid) {
        // The second half's work is dropped; its thread is let go before
        // this one reads (and gives back) the chunks it was reading.
        drop = true;
        if (worker.joinable()) worker.join();
        // The first thread now reads on past the split by itself. The chunks are all in, since the
        // plan was made only after inflating ended.
        one_pass = true;
        g_given_up.fetch_add(1);
        continue;
      }
      // Join the halves as one pass would have left them.
      SheetReader& r2 = sec.reader;
      // `base` is where the second pool's strings start in the joined pool. A cell index of
      // 0x80000002 with base 1000 becomes 1002.
      uint32_t base = sr.book->strings.Append(sec.book.strings);
      // When the second half's first row is not above the first half's last, the rows are marked
      // for Finish to sort and merge, as one pass would have done.
      if (r2.rows_seen && r2.first_row <= sr.row_num) sr.rows_sorted = false;
      if (!r2.rows_sorted) sr.rows_sorted = false;
      sr.row_num = r2.row_num;
      sr.col_num = r2.col_num;
      auto& rows = sr.sheet->rows;
      rows.reserve(rows.size() + sec.sheet.rows.size());
      for (Row& row : sec.sheet.rows) {
        for (Cell& c : row.cells)
          if ((c.type == CellType::String || c.type == CellType::Error) && c.index >= kLocalStrings)
            c.index = c.index - kLocalStrings + base;
        rows.push_back(std::move(row));
      }
      // The second half's entries replace the first's, as later cells would in one pass.
      for (auto& [key, f] : sec.sheet.formulas) sr.sheet->formulas.insert_or_assign(key, std::move(f));
      for (auto& [si, at] : sec.sheet.shared_masters) sr.sheet->shared_masters.insert_or_assign(si, at);
      // The second sheet's rows are moved out, and whatever the head put into it (columns, format
      // attributes) is dropped rather than counted twice.
      sec.sheet = Sheet{};
      g_halves.fetch_add(1);
      // The rest of the part, from the </sheetData> end tag on.
      for (uint64_t pos = sec.tail; pos < total;) {
        uint64_t end = std::min(total, (pos / PartChunks::kChunk + 1) * PartChunks::kChunk);
        zip.Feed(parser, name, pc.chunks[pos / PartChunks::kChunk]->data + pos % PartChunks::kChunk,
                 static_cast<size_t>(end - pos), false);
        pos = end;
      }
      break;
    }
    finish_worker();
    if (pc.error) std::rethrow_exception(pc.error);
    // More than the package stated: read on from a second pass over the part.
    if (pc.overflow) return zip.ParseSkipping(index, parser, fed, counted);
    zip.Feed(parser, name, nullptr, 0, true);
  } catch (...) {
    finish_worker();
    throw;
  }
}

}  // namespace

void SetSheetSplitFloor(uint64_t bytes, bool wait_for_plan) {
  // Read at the start of each later part split in halves. A part already being read keeps the
  // values it loaded.
  g_split_floor = bytes;
  g_split_waits = wait_for_plan;
}
uint64_t SheetSplitFloor() { return g_split_floor.load(); }
SheetSplitCounts SheetSplitStats() { return {g_halves.load(), g_given_up.load()}; }

namespace {

// Parts of unknown size (0), parts below the floor, parts over 1 GiB and parts stated larger than
// their compressed size allows are read in one pass. With the default floor, a 5 MiB part goes to
// zip.Parse.
void ParseSheetPart(ZipIn& zip, uint64_t index, SheetReader& sr, XML_Parser parser) {
  // Parts past the ratio Read allows fail there as before; the bytes of a
  // part read in halves are all in memory at once, so not past 1 GiB.
  uint64_t stated = zip.StatedSize(index);
  uint64_t bound = std::max<uint64_t>(kInflateFloor, zip.CompressedSize(index) * kMaxInflateRatio);
  if (stated == 0 || stated < g_split_floor.load() || stated > (1ull << 30) || stated > bound)
    return zip.Parse(index, parser);
  ParseSheetInHalves(zip, index, sr, parser, stated);
}

// Plain text replacement of the strict namespace URIs with the transitional ones, over the whole
// text. Moving `pos` past the inserted text keeps a replacement from being searched again.
std::string StrictToTransitional(std::string xml) {
  static const std::pair<const char*, const char*> kMap[] = {
      {"http://purl.oclc.org/ooxml/spreadsheetml/main", "http://schemas.openxmlformats.org/spreadsheetml/2006/main"},
      {"http://purl.oclc.org/ooxml/officeDocument/relationships",
       "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
      {"http://purl.oclc.org/ooxml/drawingml/main", "http://schemas.openxmlformats.org/drawingml/2006/main"},
  };
  for (auto& [from, to] : kMap) {
    size_t pos = 0;
    std::string_view f(from);
    while ((pos = xml.find(f, pos)) != std::string::npos) {
      xml.replace(pos, f.size(), to);
      pos += std::strlen(to);
    }
  }
  return xml;
}

}  // namespace

// In document order. Internal targets are resolved against `part`, external ones are kept as
// written. A duplicated Id is listed twice with the values of its last entry.
std::vector<PartRel> ReadPartRels(ZipIn& zip, const std::string& part) {
  RelsReader rr = ReadRels(zip, part);
  std::vector<PartRel> out;
  for (const auto& id : rr.order) {
    const Rel& r = rr.rels[id];
    out.push_back({id, r.type, r.external ? r.target : ResolveTarget(part, r.target), r.external});
  }
  return out;
}

bool RelTypeIs(const std::string& type, std::string_view tail) { return TypeIs(type, tail); }

// Order matters here. The workbook and its relationships come first, then styles, which give the
// 1904 setting, then shared strings, whose count bounds the cells' "s" indices, and then the
// sheets in workbook order.
void ReadXlsx(const std::string& path, Book& book) {
  ZipIn zip(path);
  // Packages that are not spreadsheets in this format.
  if (auto mt = zip.Find("mimetype")) {
    std::string m = zip.Read(*mt, 4096);
    if (m.find("opendocument") != std::string::npos)
      throw Error("'" + path + "' is an OpenDocument spreadsheet (.ods), which this version cannot read");
  }
  std::string wb_part;
  RelsReader root = ReadRels(zip, "");
  // The first internal officeDocument relationship names the workbook part. Without one, the usual
  // part names are tried.
  for (const auto& id : root.order) {
    const Rel& r = root.rels[id];
    if (TypeIs(r.type, "officeDocument") && !r.external) {
      wb_part = ResolveTarget("", r.target);
      break;
    }
  }
  if (wb_part.empty()) {
    if (zip.Find("xl/workbook.xml")) wb_part = "xl/workbook.xml";
    else if (zip.Find("xl/workbook.bin")) wb_part = "xl/workbook.bin";
  }
  if (wb_part.empty() || !zip.Find(wb_part)) {
    if (zip.Find("content.xml"))
      throw Error("'" + path + "' is an OpenDocument spreadsheet (.ods), which this version cannot read");
    throw Error("'" + path + "' is not a workbook");
  }
  // A binary workbook part is read by the xlsb reader instead, which fills `book` itself.
  if (wb_part.size() >= 4 && wb_part.compare(wb_part.size() - 4, 4, ".bin") == 0)
    return xlsb::ReadXlsb(zip, wb_part, book);

  WorkbookReader wb;
  {
    ParserHolder ph(&wb);
    XML_SetStartElementHandler(ph.p, WorkbookReader::Start);
    zip.Parse(*zip.Find(wb_part), ph.p);
  }
  RelsReader wrels = ReadRels(zip, wb_part);
  std::string styles_xml, theme_xml, sst_part;
  for (const auto& id : wrels.order) {
    const Rel& r = wrels.rels[id];
    if (r.external) continue;
    std::string target = ResolveTarget(wb_part, r.target);
    if (TypeIs(r.type, "styles")) {
      // When several styles relationships exist, the last one read is kept. For themes only the
      // first is.
      if (auto i = zip.Find(target)) styles_xml = StrictToTransitional(zip.Read(*i, 256u << 20));
    } else if (TypeIs(r.type, "theme") && theme_xml.empty()) {
      if (auto i = zip.Find(target)) theme_xml = StrictToTransitional(zip.Read(*i, 64u << 20));
    } else if (TypeIs(r.type, "sharedStrings")) {
      sst_part = target;
    }
  }
  if (styles_xml.empty()) {
    book.styles = DefaultStylesheet();
    // With no stylesheet part, the default's XML is rebuilt only when the 1904 setting or a theme
    // has to be applied to it.
    if (wb.date1904) book.styles = MakeStylesheet(book.styles->styles_xml, theme_xml, true);
    else if (!theme_xml.empty()) book.styles = MakeStylesheet(book.styles->styles_xml, theme_xml, false);
  } else {
    book.styles = MakeStylesheet(std::move(styles_xml), std::move(theme_xml), wb.date1904);
  }

  if (!sst_part.empty()) {
    if (auto i = zip.Find(sst_part)) {
      SharedStringsReader sr;
      sr.pool = &book.strings;
      ParserHolder ph(&sr);
      XML_SetElementHandler(ph.p, SharedStringsReader::Start, SharedStringsReader::End);
      XML_SetCharacterDataHandler(ph.p, SharedStringsReader::Chars);
      zip.Parse(*i, ph.p);
    }
  }
  // Taken before any sheet adds its own strings, so "s" cells can only refer to the shared strings
  // part.
  size_t sst_size = book.strings.Size();

  for (const auto& ref : wb.sheets) {
    auto sheet = std::make_unique<Sheet>();
    sheet->name = ref.name;
    sheet->hidden = ref.hidden;
    auto it = wrels.rels.find(ref.rid);
    // A sheet whose relationship id is missing is reported as damage through zip.Damaged.
    if (it == wrels.rels.end()) zip.Damaged("the sheet '" + ref.name + "' has no part");
    const Rel& rel = it->second;
    if (!TypeIs(rel.type, "worksheet")) {
      // Sheets of other relationship types keep their place in the order but are not parsed.
      sheet->is_chart = true;  // chartsheets, dialog sheets, macro sheets
      book.sheets.push_back(std::move(sheet));
      continue;
    }
    std::string part = ResolveTarget(wb_part, rel.target);
    auto idx = zip.Find(part);
    if (!idx) zip.Damaged("the part of the sheet '" + ref.name + "' is missing");
    SheetReader sr;
    sr.sheet = sheet.get();
    sr.book = &book;
    sr.sst_size = sst_size;
    sr.sheet_label = ref.name;
    ParserHolder ph(&sr);
    SetSheetHandlers(ph.p);
    ParseSheetPart(zip, *idx, sr, ph.p);
    // Runs after the whole part, halves included, has been parsed.
    sr.Finish();
    if (sr.extras.Any()) {
      sheet->extras = sr.extras.Take();
      if (NeedsRelationships(*sheet->extras)) {
        RelsReader links = ReadRels(zip, part);
        ResolveLinks(*sheet->extras, [&](const std::string& id, std::string& target) {
          auto l = links.rels.find(id);
          // Only external hyperlink relationships resolve a link. Any other id leaves it
          // unresolved.
          if (l == links.rels.end() || !l->second.external || !TypeIs(l->second.type, "hyperlink")) return false;
          target = l->second.target;
          return true;
        });
      }
    }
    // Notes: read only for a sheet whose relationships name a comments part;
    // then how its legacy drawings show them.
    RelsReader rels = ReadRels(zip, part);
    std::vector<uint64_t> vml;
    for (const auto& id : rels.order) {
      const Rel& r = rels.rels[id];
      // Only the first comments part is read. Legacy drawings are gathered to be applied
      // afterwards.
      if (r.external || !(TypeIs(r.type, "comments") || TypeIs(r.type, "vmlDrawing"))) continue;
      auto i = zip.Find(ResolveTarget(part, r.target));
      if (!i) continue;
      if (TypeIs(r.type, "vmlDrawing")) vml.push_back(*i);
      else if (!sheet->comments) sheet->comments = ReadComments(zip, *i);
    }
    // Note shapes are read only when the sheet has comments to attach them to.
    for (uint64_t i : sheet->comments ? vml : std::vector<uint64_t>()) ReadNoteShapes(zip, i, *sheet->comments);
    book.sheets.push_back(std::move(sheet));
  }
  if (book.sheets.empty()) throw Error("'" + path + "' is damaged: it holds no sheet");
  // The active sheet, when it is a worksheet; else the first worksheet.
  book.active_sheet = 0;
  // An active tab that is out of range or names a non-worksheet falls back to the first worksheet,
  // and to 0 when there is none.
  if (wb.active_tab < book.sheets.size() && !book.sheets[wb.active_tab]->is_chart) {
    book.active_sheet = wb.active_tab;
  } else {
    for (uint32_t i = 0; i < book.sheets.size(); ++i)
      if (!book.sheets[i]->is_chart) {
        book.active_sheet = i;
        break;
      }
  }
}

}  // namespace cleavora::engine::detail
