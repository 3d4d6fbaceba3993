// The BIFF8 writer: workbook globals, one substream per sheet, the container.
#include "engine/xls/write_xls.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <pugixml.hpp>

#include <algorithm>
#include <sstream>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "engine/model.h"
#include "engine/row_stream.h"
#include "engine/save_file.h"
#include "engine/comments.h"
#include "engine/sheet_extras.h"
#include "engine/value_entry.h"
#include "engine/xls/formats_out.h"
#include "engine/xls/formula_encode.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::xls {

namespace {

// Both limits are 1-based maximums and are compared with the 1-based rows and columns of the
// model, so row 65536 and column 256 are still written. Notes, merges, links and array formulas
// past them are dropped, while cells past them make WriteSheet throw.
constexpr size_t kMaxRecord = 8224;  // bytes of data in one BIFF8 record
constexpr int32_t kXlsRows = 65536, kXlsColumns = 256;

// Little-endian, low byte first, with only the low 16 bits kept: 0x1234 becomes the bytes 0x34
// 0x12.
void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, then high half: 0x00010002 becomes 02 00 01 00.
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
// Copies the double's bytes in host order, so the record is only little-endian on little-endian
// hosts.
void PutF64(std::string& s, double d) {
  char b[8];
  std::memcpy(b, &d, 8);
  s.append(b, 8);
}
// The header is the 16-bit id and then the body length in 16 bits, so a body's size must fit in 16
// bits.
void Record(std::string& out, uint16_t id, std::string_view body) {
  Put16(out, id);
  Put16(out, static_cast<uint32_t>(body.size()));
  out.append(body);
}
// A record with room for its header, filled in by the caller.
size_t Begin(std::string& out, uint16_t id) {
  // Returns the offset of the header so that End can patch the length once the body has been
  // appended after it.
  size_t at = out.size();
  Put16(out, id);
  Put16(out, 0);
  return at;
}
void End(std::string& out, size_t at) {
  // The length counts everything appended after the 4-byte header: with at = 100 and a size of
  // 130, it is 26, stored low byte first at at + 2.
  size_t len = out.size() - at - 4;
  out[at + 2] = static_cast<char>(len & 0xFF);
  out[at + 3] = static_cast<char>(len >> 8);
}

void PutText(std::string& out, std::string_view utf8, bool short_count) {
  // With short_count the text is cut to 255 units behind an 8-bit count, otherwise to 32767 units
  // behind a 16-bit count. The flags byte is 1 when any unit exceeds 0xFF, and then every unit
  // takes two bytes. Otherwise each unit takes one byte, so "abc" with a 16-bit count gives 03 00
  // 00 'a' 'b' 'c'.
  std::vector<uint16_t> u = Utf16Units(utf8, short_count ? 255 : 32767);
  bool high = false;
  for (uint16_t x : u) high = high || x > 0xFF;
  if (short_count) out.push_back(static_cast<char>(u.size()));
  else Put16(out, static_cast<uint32_t>(u.size()));
  out.push_back(high ? 1 : 0);
  for (uint16_t x : u) {
    if (high) Put16(out, x);
    else out.push_back(static_cast<char>(x));
  }
}

// The SST and its EXTSST: strings split over CONTINUE records where they
// do not fit, each continuation starting with its own flags byte.
class SstWriter {
 public:
  // Opens the SST record with the total number of references and the number of unique strings.
  // bucket_ is the number of strings per EXTSST entry, at least 8: 2000 unique strings give (2000
  // + 127) / 128 = 16, while 100 give 1, raised to 8.
  SstWriter(std::string& out, uint32_t total, uint32_t unique) : out_(out) {
    at_ = Begin(out_, 0x00FC);
    Put32(out_, total);
    Put32(out_, unique);
    bucket_ = std::max<uint32_t>(8, (unique + 127) / 128);
  }
  void Add(std::string_view text, const std::vector<std::pair<uint16_t, uint16_t>>& runs) {
    std::vector<uint16_t> u = Utf16Units(text, 32767);
    bool high = false;
    for (uint16_t x : u) high = high || x > 0xFF;
    // The header and a first character go together.
    const size_t head = runs.empty() ? 3 : 5;
    // Opens a CONTINUE when the header and the first character would not both fit, so that a
    // string's header never ends a record.
    if (Room() < head + (high ? 2u : 1u)) Continue();
    // For every bucket_-th string, records its offset in out_ and its offset from the start of the
    // current record's header; Finish turns these into EXTSST entries.
    if (count_ % bucket_ == 0) {
      ext_.push_back({static_cast<uint32_t>(out_.size()), static_cast<uint16_t>(out_.size() - at_)});
    }
    ++count_;
    Put16(out_, static_cast<uint32_t>(u.size()));
    // Bit 1 marks two-byte characters and bit 8 marks formatting runs; `high` is decided for the
    // whole string, so every piece of it has the same width.
    out_.push_back(static_cast<char>((high ? 1 : 0) | (runs.empty() ? 0 : 8)));
    if (!runs.empty()) Put16(out_, static_cast<uint32_t>(runs.size()));
    size_t i = 0;
    while (i < u.size()) {
      // Counts how many whole characters still fit, so a two-byte character is never split across
      // records.
      size_t fit = Room() / (high ? 2 : 1);
      if (fit == 0) {
        // A continuation that carries string characters must start with its own flags byte, which
        // here repeats the string's width.
        Continue();
        out_.push_back(high ? 1 : 0);
        continue;
      }
      size_t n = std::min(fit, u.size() - i);
      for (size_t k = 0; k < n; ++k) {
        if (high) Put16(out_, u[i + k]);
        else out_.push_back(static_cast<char>(u[i + k]));
      }
      i += n;
    }
    // Formatting runs go on in a CONTINUE record without a flags byte.
    for (const auto& [ich, font] : runs) {
      // Each run is 4 bytes (start unit, font), and a run is never split across two records.
      if (Room() < 4) Continue();
      Put16(out_, ich);
      Put16(out_, font);
    }
  }
  // Closes the last SST or CONTINUE record and then writes EXTSST: the bucket size, then 8 bytes
  // per bucket. stream_base shifts the recorded offsets when out_ does not begin at the stream's
  // start; WriteXls passes 0 because its buffer is the start of the stream.
  void Finish(size_t stream_base) {
    End(out_, at_);
    std::string ext;
    Put16(ext, bucket_);
    for (auto& [pos, off] : ext_) {
      Put32(ext, static_cast<uint32_t>(stream_base + pos));
      Put16(ext, off);
      Put16(ext, 0);
    }
    Record(out_, 0x00FF, ext);
  }

 private:
  // The body bytes left in the current record; at_ points at its header, which is why 4 is
  // subtracted.
  size_t Room() const { return kMaxRecord - (out_.size() - at_ - 4); }
  // Patches the length of the record being filled, then opens a CONTINUE that becomes the new
  // current record.
  void Continue() {
    End(out_, at_);
    at_ = Begin(out_, 0x003C);
  }
  std::string& out_;
  // The offset of the header of the record being filled, SST at first and then each CONTINUE.
  size_t at_;
  uint32_t bucket_, count_ = 0;
  // Pairs of (offset in out_, offset within its record), one for each bucket.
  std::vector<std::pair<uint32_t, uint16_t>> ext_;
};

// BIFF8 version 0x0600 followed by the substream type; callers pass 0x0005 for the globals and
// 0x0010 for a worksheet.
std::string Bof(uint16_t type) {
  std::string b;
  Put16(b, 0x0600);
  Put16(b, type);
  Put16(b, 0x0DBB);  // build
  Put16(b, 0x07CC);  // year
  Put32(b, 0x000080C9);
  Put32(b, 0x00000206);
  return b;
}

// Each value becomes two little-endian bytes, so {1200} gives B0 04.
std::string U16s(std::initializer_list<uint32_t> v) {
  std::string s;
  for (uint32_t x : v) Put16(s, x);
  return s;
}

// Exact text match only. Unknown text still sets the same code as "#N/A" but returns null; the
// callers here use only the code.
const char* ErrorCodeName(std::string_view e, uint8_t& code) {
  static const std::pair<const char*, uint8_t> kCodes[] = {{"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F},
                                                           {"#REF!", 0x17},  {"#NAME?", 0x1D},  {"#NUM!", 0x24},
                                                           {"#N/A", 0x2A}};
  for (const auto& [n, c] : kCodes)
    if (e == n) {
      code = c;
      return n;
    }
  code = 0x2A;
  return nullptr;
}

// An RK value keeps 30 bits of value above two flag bits: bit 1 means an integer and bit 0 means
// divide by 100. Integers in [-2^29, 2^29-1] fit directly, so 5 becomes (5 << 2) | 2 = 22 and -1
// becomes 0xFFFFFFFE.
bool FitsRk(double d, uint32_t& rk) {
  if (d == std::floor(d) && d >= -536870912.0 && d <= 536870911.0) {
    rk = (static_cast<uint32_t>(static_cast<int32_t>(d)) << 2) | 2;
    return true;
  }
  // Hundredths: 1.25 gives h = 125, and the check i / 100 == d passes, so rk = (125 << 2) | 3 =
  // 503. A value whose hundredths do not convert back exactly goes on to the next test.
  double h = d * 100;
  if (h == std::floor(h) && h >= -536870912.0 && h <= 536870911.0 && std::fabs(d) < 5e6) {
    int32_t i = static_cast<int32_t>(h);
    if (static_cast<double>(i) / 100 == d) {
      rk = (static_cast<uint32_t>(i) << 2) | 3;
      return true;
    }
  }
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  if ((bits & 0xFFFFFFFFull) == 0) {
    rk = static_cast<uint32_t>(bits >> 32) & 0xFFFFFFFCu;
    return true;
  }
  return false;
}

// Reads the field's text as if it had been typed. This test is also applied when collecting SST
// strings, so a field that is written as a number never takes an SST slot.
bool FieldNumber(const detail::Book& book, const detail::Cell& c, double& d) {
  EnteredValue ev = InterpretEnteredText(book.strings.Text(c.index));
  if (ev.kind != EnteredValue::Kind::Number) return false;
  d = ev.number;
  return true;
}

// The runs of a rich string (the <si> content kept with it): where each run
// starts, in UTF-16 units, and its font. Nothing when the runs do not add up
// to the text.
std::vector<std::pair<uint16_t, uint16_t>> Runs(std::string_view rich, std::string_view text, const XlsFormats& fm,
                                                RunFonts& extra) {
  std::vector<std::pair<uint16_t, uint16_t>> runs;
  // The wrapper gives the fragment a single root element. parse_ws_pcdata keeps text that is only
  // whitespace, so its length still counts toward run positions.
  std::string xml = "<si>";
  xml.append(rich);
  xml.append("</si>");
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata)) return {};
  size_t at = 0;
  bool started = false;
  for (pugi::xml_node n : doc.document_element().children()) {
    std::string_view name = n.name();
    std::string_view t;
    pugi::xml_node rpr;
    if (name == "t") {
      t = n.text().get();
    } else if (name == "r") {
      t = n.child("t").text().get();
      rpr = n.child("rPr");
    } else {
      continue;  // phonetic text: not shown
    }
    // Lengths are counted in UTF-16 units of the decoded text, the same units SstWriter writes, so
    // the run starts line up with the stored characters.
    size_t len = Utf16Units(detail::DecodeEscapes(t), 32767).size();
    // Plain text before the first <r> with <rPr> gets no run. Once a run has started, later plain
    // text or rPr-less runs get a run with font 0.
    if (rpr || started) {
      uint16_t font = 0;
      if (rpr) {
        std::ostringstream s;
        rpr.print(s, "", pugi::format_raw);
        font = RunFont(fm, s.str(), extra);
      }
      // A run of zero length, or one starting at or beyond 32767 units, is left out, but its
      // length still advances `at`.
      if (at < 32767 && len > 0) runs.emplace_back(static_cast<uint16_t>(at), font);
      started = true;
    }
    at += len;
  }
  // When the run lengths do not add up to the cell's text, the string is written without runs
  // instead of with shifted ones.
  if (at != Utf16Units(text, 32767).size()) return {};
  return runs;
}

struct SheetPlan {
  const detail::Sheet* sheet;
  std::string bytes;  // BOF to EOF
};

// A FORMULA record with tokens `rgce` and the cell's cached value; `then`
// (an ARRAY record) follows it, and the STRING record of a text result last.
void FormulaRecord(const detail::Book& book, const detail::Cell& c, std::string b, const std::string& rgce,
                   const std::string& then, std::string& out) {
  // The 8-byte cached result holds either the raw double, or a type byte (1 boolean, 2 error, 0
  // string, 3 empty) with the value at byte 2 and 0xFFFF in the last two bytes.
  std::string result(8, '\0');
  std::string_view string_result;
  bool has_string = false;
  switch (c.type) {
    case detail::CellType::Number: std::memcpy(result.data(), &c.number, 8); break;
    case detail::CellType::Boolean: result = std::string("\x01\x00", 2) + (c.number != 0 ? "\x01" : std::string(1, '\0')) + std::string(3, '\0') + "\xFF\xFF"; break;
    case detail::CellType::Error: {
      uint8_t code;
      ErrorCodeName(book.strings.Text(c.index), code);
      result = std::string("\x02\x00", 2) + static_cast<char>(code) + std::string(3, '\0') + "\xFF\xFF";
      break;
    }
    case detail::CellType::String:
    case detail::CellType::Field:
      string_result = book.strings.Text(c.index);
      // An empty text result is written as the empty type, so no STRING record follows it.
      has_string = !string_result.empty();
      result = std::string(has_string ? "\x00" : "\x03", 1) + std::string(5, '\0') + "\xFF\xFF";
      break;
    case detail::CellType::Blank: result = std::string("\x03", 1) + std::string(5, '\0') + "\xFF\xFF"; break;
  }
  b += result;
  Put16(b, 0x0002);  // computed again when opened
  // Four reserved zero bytes sit between the flags and the token size.
  Put32(b, 0);
  Put16(b, static_cast<uint32_t>(rgce.size()));
  b += rgce;
  Record(out, 0x0006, b);
  // Order matters: the FORMULA record, then the ARRAY record when there is one, then the STRING
  // record holding a text result.
  out += then;
  if (has_string) {
    std::string str;
    PutText(str, string_result, false);
    Record(out, 0x0207, str);
  }
}

// Array formulas that can be written: their area and their tokens.
struct ArrayFormula {
  detail::Rect ref;
  std::string rgce;
};

// Keeps only array formulas keyed by their top-left cell, lying within the limits, and whose text
// encodes. The cells of any other array formula fall through WriteFormula and are written as plain
// values.
std::vector<ArrayFormula> ArraysOf(const detail::Sheet& s) {
  std::vector<ArrayFormula> out;
  for (const auto& [key, f] : s.formulas) {
    if (f.kind != detail::FormulaKind::Array) continue;
    const detail::Rect& a = f.ref;
    if (a.r2 > kXlsRows || a.c2 > kXlsColumns || detail::CellKey(a.r1, a.c1) != key) continue;
    if (std::optional<std::string> rgce = EncodeFormula(f.text)) out.push_back({a, std::move(*rgce)});
  }
  return out;
}

// The cell's formula record, when it has a formula that can be written or lies
// in a written array formula's area; false to write its value.
bool WriteFormula(const detail::Book& book, const detail::Sheet& s, const std::vector<ArrayFormula>& arrays,
                  int32_t r, const detail::Cell& c, const std::string& b, std::string& out) {
  // Every cell is checked against every array area. A cell inside one gets a token of type 0x01
  // that names the area's top-left cell, 0-based row then column.
  for (const ArrayFormula& a : arrays) {
    if (r < a.ref.r1 || r > a.ref.r2 || c.col < a.ref.c1 || c.col > a.ref.c2) continue;
    // Every cell of the area points at its top-left cell, which holds the ARRAY record.
    std::string exp(1, '\x01');
    Put16(exp, static_cast<uint32_t>(a.ref.r1 - 1));
    Put16(exp, static_cast<uint32_t>(a.ref.c1 - 1));
    std::string then;
    if (r == a.ref.r1 && c.col == a.ref.c1) {
      // The ARRAY record holds the first and last rows in 16 bits each, the first and last columns
      // in 8 bits each, then flags, 4 reserved bytes, the token size and the tokens. Only the
      // top-left cell emits it.
      std::string arr = U16s({static_cast<uint32_t>(a.ref.r1 - 1), static_cast<uint32_t>(a.ref.r2 - 1)});
      arr.push_back(static_cast<char>(a.ref.c1 - 1));
      arr.push_back(static_cast<char>(a.ref.c2 - 1));
      Put16(arr, 0);
      Put32(arr, 0);
      Put16(arr, static_cast<uint32_t>(a.rgce.size()));
      arr += a.rgce;
      Record(then, 0x0221, arr);
    }
    FormulaRecord(book, c, b, exp, then, out);
    return true;
  }
  // Outside the array areas, a cell needs the formula flag and a non-array formula entry. Any
  // failure to get or encode the text returns false, so the cached value is written as an ordinary
  // cell.
  if (!(c.flags & detail::kCellHasFormula)) return false;
  auto it = s.formulas.find(detail::CellKey(r, c.col));
  if (it == s.formulas.end() || it->second.kind == detail::FormulaKind::Array) return false;
  std::optional<std::string> text = s.FormulaText(r, c.col);
  if (!text) return false;
  std::optional<std::string> rgce = EncodeFormula(*text);
  if (!rgce) return false;
  FormulaRecord(book, c, b, *rgce, "", out);
  return true;
}

// Drawing records (Office Art) of notes: a header, then the body.
void Art(std::string& out, uint16_t ver, uint16_t inst, uint16_t type, uint32_t len) {
  // The first 16 bits hold the version in the low 4 bits and the instance in the upper 12; then
  // come the type and the length of what follows the header.
  Put16(out, static_cast<uint32_t>(ver | (inst << 4)));
  Put16(out, type);
  Put32(out, len);
}

// The plain text of a note (the <text> content it keeps).
std::string NoteText(const std::string& text_xml) {
  // Text comes from top-level <t> elements and from <t> inside <r>; other children are ignored. A
  // parse failure yields an empty note text, and escapes are decoded after the parts are joined.
  std::string xml = "<text>" + text_xml + "</text>";
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata)) return "";
  std::string out;
  for (pugi::xml_node n : doc.document_element().children()) {
    if (std::string_view(n.name()) == "t") out += n.text().get();
    else if (std::string_view(n.name()) == "r") out += n.child("t").text().get();
  }
  return detail::DecodeEscapes(out);
}

// A sheet's notes: the drawing that holds their boxes (shape ids from
// `drawing` * 1024 on), each box's object and text, then the NOTE records.
void WriteNotes(const detail::SheetComments& cm, uint32_t drawing, std::string& out) {
  // The filter (within the limits, at most 1000 notes) must match the count in WriteXls, which
  // sizes the drawing group and numbers the shape ids from it.
  std::vector<const detail::SheetComments::Note*> notes;
  for (const auto& n : cm.notes)
    if (n.row <= kXlsRows && n.col <= kXlsColumns && notes.size() < 1000) notes.push_back(&n);
  if (notes.empty()) return;
  const uint32_t kNoteShape = 8 + 8 + (8 + 2 * 6) + (8 + 18) + 8;  // FSP, FOPT, anchor, client data
  const uint32_t group = 8 + (8 + 16) + (8 + 8);                  // the group shape
  // Each note adds its 8-byte container header, kNoteShape (70) bytes and the 8-byte text-box
  // record written after its OBJ. With the 48-byte group, two notes give 48 + 2 × 86 = 220.
  const uint32_t spgr = group + static_cast<uint32_t>(notes.size()) * (8 + kNoteShape + 8);
  std::string first;
  // The lengths declared here cover the drawing bytes of every note, even though those bytes are
  // spread over one record per note, with OBJ and TXO records between them.
  Art(first, 0xF, 0, 0xF002, 8 + 8 + 8 + spgr);  // the drawing
  Art(first, 0, static_cast<uint16_t>(drawing), 0xF008, 8);
  // The shape count includes the group shape. The last id used is drawing × 1024 + the number of
  // notes: drawing 1 with 3 notes ends at 1027.
  Put32(first, static_cast<uint32_t>(notes.size() + 1));
  Put32(first, drawing * 1024 + static_cast<uint32_t>(notes.size()));
  Art(first, 0xF, 0, 0xF003, spgr);
  Art(first, 0xF, 0, 0xF004, group - 8);
  Art(first, 1, 0, 0xF009, 16);
  first.append(16, '\0');
  Art(first, 2, 0, 0xF00A, 8);
  Put32(first, drawing * 1024);
  Put32(first, 0x00000005);  // the group that holds them all
  for (size_t k = 0; k < notes.size(); ++k) {
    const detail::SheetComments::Note& n = *notes[k];
    // Only the first note's drawing record carries the drawing, container and group headers in
    // front of its own shape.
    std::string d = k == 0 ? first : std::string();
    Art(d, 0xF, 0, 0xF004, kNoteShape + 8);
    Art(d, 2, 202, 0xF00A, 8);  // a text box
    // Shape ids follow the group's id, drawing × 1024, so the note at index k gets id + k + 1.
    Put32(d, drawing * 1024 + static_cast<uint32_t>(k) + 1);
    Put32(d, 0x00000A00);
    Art(d, 3, 2, 0xF00B, 12);
    Put16(d, 0x0080);  // its text id
    Put32(d, 0);
    Put16(d, 0x03BF);  // shown or hidden
    // Only the last bit differs between a shown note and a hidden one.
    Put32(d, n.visible ? 0x00020000 : 0x00020002);
    Art(d, 0, 0, 0xF010, 18);
    // A stored anchor supplies its even entries (columns and rows); its offsets are written as 0.
    // Without one, the 1-based column is used as a 0-based index, so the box starts one column to
    // the right, one row above the cell, 2 columns wide and 4 rows high. A note in row 1 gets r1 =
    // max(-1, 0) = 0.
    uint32_t c1 = n.has_anchor ? static_cast<uint32_t>(n.anchor[0]) : static_cast<uint32_t>(n.col);
    uint32_t r1 = n.has_anchor ? static_cast<uint32_t>(n.anchor[2]) : static_cast<uint32_t>(std::max(n.row - 2, 0));
    uint32_t c2 = n.has_anchor ? static_cast<uint32_t>(n.anchor[4]) : c1 + 2;
    uint32_t r2 = n.has_anchor ? static_cast<uint32_t>(n.anchor[6]) : r1 + 4;
    // The anchor's flags word 3, then each corner's column or row clamped to the sheet, each
    // followed by a zero offset.
    d += U16s({3, std::min(c1, 255u), 0, std::min(r1, 65535u), 0, std::min(c2, 255u), 0, std::min(r2, 65535u), 0});
    Art(d, 0, 0, 0xF011, 0);
    Record(out, 0x00EC, d);
    // The object: a note, its id, then its note part and the end.
    std::string obj = U16s({0x15, 0x12, 0x19, static_cast<uint32_t>(k + 1), 0x4011});
    obj.append(12, '\0');
    obj += U16s({0x0D, 0x16});
    obj.append(22, '\0');
    obj += U16s({0, 0});
    Record(out, 0x005D, obj);
    d.clear();
    // The text-box record starts the MSODRAWING that the TXO and its text follow.
    Art(d, 0, 0, 0xF00D, 0);
    Record(out, 0x00EC, d);
    std::vector<uint16_t> u = Utf16Units(NoteText(n.text_xml), 4000);
    // The text length in units and, when there is text, 16 bytes of formatting runs. These go in
    // two CONTINUE records: the text with flag 1 (two bytes per unit), then two 8-byte runs, the
    // second starting at the end of the text.
    std::string txo = U16s({0x0212, 0, 0, 0, 0, static_cast<uint32_t>(u.size()), u.empty() ? 0u : 16u, 0, 0});
    Record(out, 0x01B6, txo);
    if (!u.empty()) {
      std::string text(1, '\x01');
      for (uint16_t x : u) Put16(text, x);
      Record(out, 0x003C, text);
      Record(out, 0x003C, U16s({0, 0, 0, 0, static_cast<uint32_t>(u.size()), 0, 0, 0}));
    }
  }
  // NOTE records come after every note's drawing, OBJ and TXO. Each holds the 0-based row and
  // column, 2 when shown, the object id and the author; an author index out of range gives an
  // empty name.
  for (size_t k = 0; k < notes.size(); ++k) {
    const detail::SheetComments::Note& n = *notes[k];
    std::string b = U16s({static_cast<uint32_t>(n.row - 1), static_cast<uint32_t>(n.col - 1),
                          n.visible ? 2u : 0u, static_cast<uint32_t>(k + 1)});
    PutText(b, n.author < cm.authors.size() ? cm.authors[n.author] : std::string(), false);
    b.push_back(0);
    Record(out, 0x001C, b);
  }
}

// The drawing group of the workbook: one drawing (with its shapes) per sheet with notes.
std::string DrawingGroup(const std::vector<std::pair<uint32_t, uint32_t>>& drawings) {
  // Each drawing holds its notes plus its group shape. max_id is one past the highest id, so
  // drawing 1 with 3 notes gives shapes 4 and max_id 1028.
  uint32_t shapes = 0, max_id = 0;
  for (const auto& [dg, n] : drawings) {
    shapes += n + 1;
    max_id = std::max(max_id, dg * 1024 + n + 1);
  }
  std::string d;
  // The container holds the 16-byte header of the following record plus 8 bytes per drawing, and
  // that record's own 8-byte header.
  Art(d, 0xF, 0, 0xF000, 8 + 16 + 8 * static_cast<uint32_t>(drawings.size()));
  Art(d, 0, 0, 0xF006, 16 + 8 * static_cast<uint32_t>(drawings.size()));
  Put32(d, max_id);
  Put32(d, static_cast<uint32_t>(drawings.size()) + 1);
  Put32(d, shapes);
  Put32(d, static_cast<uint32_t>(drawings.size()));
  for (const auto& [dg, n] : drawings) {
    Put32(d, dg);
    // Each drawing's entry is its number and n + 2.
    Put32(d, n + 2);
  }
  std::string out;
  Record(out, 0x00EB, d);
  return out;
}

// Writes one worksheet substream from BOF to EOF in this order: default sizes, column info,
// dimensions, blocks of rows and cells, notes, window, merges, hyperlinks. Cells past the limits
// throw, while other items past them are skipped.
void WriteSheet(const detail::Book& book, const detail::Sheet& s, const XlsFormats& fm,
                const std::unordered_map<uint32_t, uint32_t>& sst_index, bool selected, uint32_t drawing,
                const std::string& path, std::string& out) {
  auto too_far = [&](int32_t r, int32_t c) {
    throw Error("Cannot save '" + path + "': cell " + detail::CellName(r, c) + " of the sheet '" + s.name +
                "' lies beyond the 65536 rows and 256 columns of an .xls workbook");
  };
  Record(out, 0x0809, Bof(0x0010));
  std::string b;
  // Default sizes.
  double default_height = 12.75, default_width = -1;
  std::string base_width;
  uint32_t row_flags = 0;
  // Sheet format attributes come as text; a flag counts as set for "1" or "true" only.
  for (const auto& [k, v] : s.format_pr) {
    const bool on = v == "1" || v == "true";
    if (k == "defaultRowHeight") default_height = std::strtod(v.c_str(), nullptr);
    else if (k == "baseColWidth") base_width = v;
    else if (k == "defaultColWidth") default_width = std::strtod(v.c_str(), nullptr);
    else if (k == "customHeight" && on) row_flags |= 1;
    else if (k == "zeroHeight" && on) row_flags |= 2;
    else if (k == "thickTop" && on) row_flags |= 4;
    else if (k == "thickBottom" && on) row_flags |= 8;
  }
  // Points are turned into twips, clamped to 0–409.5 points: the default 12.75 gives 255.
  uint32_t twips = static_cast<uint32_t>(std::lround(std::clamp(default_height, 0.0, 409.5) * 20));
  Record(out, 0x0225, U16s({row_flags, twips}));
  // The base column width defaults to 8 and is clamped to 0–255.
  Record(out, 0x0055, U16s({base_width.empty() ? 8u : static_cast<uint32_t>(std::clamp(std::atoi(base_width.c_str()), 0, 255))}));
  if (default_width >= 0)
    Record(out, 0x0099, U16s({static_cast<uint32_t>(std::lround(std::min(default_width, 255.0) * 256))}));
  for (const detail::ColumnInfo& ci : s.cols) {
    // Column ranges starting past column 256 are skipped; ranges crossing it are cut at 256.
    if (ci.min > kXlsColumns) continue;
    int32_t last = std::min(ci.max, kXlsColumns);
    double w = ci.has_width ? ci.width : 8.43;
    // Bits 1, 2 and 4 are hidden, custom width and best fit, the outline level sits in bits 8–10,
    // and 0x1000 marks collapsed.
    uint32_t grbit = (ci.hidden ? 1 : 0) | (ci.custom_width ? 2 : 0) | (ci.best_fit ? 4 : 0) |
                     (static_cast<uint32_t>(ci.outline & 7) << 8) | (ci.collapsed ? 0x1000 : 0);
    Record(out, 0x007D,
           U16s({static_cast<uint32_t>(ci.min - 1), static_cast<uint32_t>(last - 1),
                 static_cast<uint32_t>(std::lround(std::clamp(w, 0.0, 255.0) * 256)), fm.Xf(ci.style), grbit, 0}));
  }
  const detail::Rect e = detail::CellExtent(s);
  b.clear();
  // The first row and first column are 0-based, while the last of each is one past, capped at the
  // limits: cells A1:C10 give 0, 10, 0, 3. An empty sheet (r1 is 0) writes all zeros.
  Put32(b, e.r1 ? static_cast<uint32_t>(e.r1 - 1) : 0);
  Put32(b, e.r1 ? static_cast<uint32_t>(std::min(e.r2, kXlsRows)) : 0);
  Put16(b, e.r1 ? static_cast<uint32_t>(e.c1 - 1) : 0);
  Put16(b, e.r1 ? static_cast<uint32_t>(std::min(e.c2, kXlsColumns)) : 0);
  Put16(b, 0);
  Record(out, 0x0200, b);
  const std::vector<ArrayFormula> arrays = ArraysOf(s);
  // Rows in blocks of 32: their ROW records, then their cells.
  for (size_t start = 0; start < s.rows.size();) {
    size_t stop = start;
    while (stop < s.rows.size() && s.rows[stop].r <= ((s.rows[start].r - 1) / 32) * 32 + 32) ++stop;
    for (size_t i = start; i < stop; ++i) {
      const detail::Row& row = s.rows[i];
      // A row past the limit throws, naming its first cell, or column 1 when it has none.
      if (row.r > kXlsRows) too_far(row.r, row.cells.empty() ? 1 : row.cells.front().col);
      // The first column is 0-based and the last is one past: cells in columns 2–4 give 1 and 4.
      // An empty row gives 0 and 0.
      uint32_t first = row.cells.empty() ? 0 : row.cells.front().col - 1u;
      uint32_t last = row.cells.empty() ? 0 : std::min<uint32_t>(row.cells.back().col, kXlsColumns);
      // An explicit height is written in twips; otherwise the default twips with 0x8000 set.
      uint32_t height = (row.flags & detail::kRowHasHeight)
                            ? static_cast<uint32_t>(std::lround(std::clamp(row.height, 0.0, 409.5) * 20))
                            : (twips | 0x8000);
      uint32_t grbit = 0x0100 | (row.outline & 7) | ((row.flags & detail::kRowCollapsed) ? 0x10 : 0) |
                       ((row.flags & detail::kRowHidden) ? 0x20 : 0) |
                       ((row.flags & detail::kRowCustomHeight) ? 0x40 : 0) |
                       ((row.flags & detail::kRowCustomFormat) ? 0x80 : 0);
      // A row without a custom format writes XF 15.
      uint32_t ixfe = (row.flags & detail::kRowCustomFormat) ? fm.Xf(row.style) : 15;
      Record(out, 0x0208, U16s({static_cast<uint32_t>(row.r - 1), first, last, height, 0, 0, grbit, ixfe}));
    }
    for (size_t i = start; i < stop; ++i) {
      const detail::Row& row = s.rows[i];
      const uint32_t r = static_cast<uint32_t>(row.r - 1);
      for (const detail::Cell& c : row.cells) {
        if (c.col > kXlsColumns) too_far(row.r, c.col);
        // Row, column and XF start every kind of cell record; b is rebuilt for each cell.
        const uint32_t col = c.col - 1u, xf = fm.Xf(c.style);
        b = U16s({r, col, xf});
        // The formula path is tried when the cell has a formula, or when any array area might
        // cover it; when it writes a record, the value records below are skipped.
        if (((c.flags & detail::kCellHasFormula) || !arrays.empty()) && WriteFormula(book, s, arrays, row.r, c, b, out))
          continue;
        switch (c.type) {
          case detail::CellType::Blank:
            Record(out, 0x0201, b);
            break;
          case detail::CellType::Number: {
            uint32_t rk;
            // An RK record with 4 bytes of value when the number fits, otherwise a NUMBER record
            // with the full double.
            if (FitsRk(c.number, rk)) {
              Put32(b, rk);
              Record(out, 0x027E, b);
            } else {
              PutF64(b, c.number);
              Record(out, 0x0203, b);
            }
            break;
          }
          case detail::CellType::Boolean:
            // A BOOLERR record holds the value and then 0 for a boolean, or the error code and
            // then 1 for an error.
            b.push_back(c.number != 0 ? 1 : 0);
            b.push_back(0);
            Record(out, 0x0205, b);
            break;
          case detail::CellType::Error: {
            uint8_t code;
            ErrorCodeName(book.strings.Text(c.index), code);
            b.push_back(static_cast<char>(code));
            b.push_back(1);
            Record(out, 0x0205, b);
            break;
          }
          case detail::CellType::Field:
            // A field of a delimited-text source: a number when it reads as one, as typing it would.
            if (double d; FieldNumber(book, c, d)) {
              uint32_t rk;
              if (FitsRk(d, rk)) {
                Put32(b, rk);
                Record(out, 0x027E, b);
              } else {
                PutF64(b, d);
                Record(out, 0x0203, b);
              }
              break;
            }
            [[fallthrough]];
          case detail::CellType::String: {
            auto it = sst_index.find(c.index);
            // The index into the SST written with the globals, looked up through the map WriteXls
            // built over the same cells.
            Put32(b, it == sst_index.end() ? 0 : it->second);
            Record(out, 0x00FD, b);
            break;
          }
        }
      }
    }
    start = stop;
  }
  // WriteXls assigns a drawing number only to sheets that have a note within the limits, so a zero
  // skips the notes.
  if (s.comments && drawing) WriteNotes(*s.comments, drawing, out);
  // The window: gridlines, headers, zeros; the first sheet selected.
  b = U16s({0x00B6u | (selected ? 0x0600u : 0u), 0, 0, 64, 0, 0, 0, 0, 0});
  Record(out, 0x023E, b);
  // Merged areas, at most 1026 to a record.
  std::vector<detail::Rect> merges;
  for (const detail::Rect& m : s.merges)
    if (m.r2 <= kXlsRows && m.c2 <= kXlsColumns) merges.push_back(m);
  for (size_t i = 0; i < merges.size(); i += 1026) {
    size_t n = std::min<size_t>(1026, merges.size() - i);
    b.clear();
    Put16(b, static_cast<uint32_t>(n));
    for (size_t k = i; k < i + n; ++k) {
      const detail::Rect& m = merges[k];
      Put16(b, m.r1 - 1);
      Put16(b, m.r2 - 1);
      Put16(b, m.c1 - 1);
      Put16(b, m.c2 - 1);
    }
    Record(out, 0x00E5, b);
  }
  // Hyperlinks: an address (a URL moniker) and or a place in the workbook.
  if (s.extras) {
    for (const detail::SheetExtras::Link& l : s.extras->links) {
      if (l.ref.r2 > kXlsRows || l.ref.c2 > kXlsColumns) continue;
      // A 32-bit count that includes the terminating null, then the UTF-16 units and the null.
      auto hstring = [](std::string& out, std::string_view text) {
        std::vector<uint16_t> u = Utf16Units(text, 32767);
        Put32(out, static_cast<uint32_t>(u.size() + 1));
        for (uint16_t x : u) Put16(out, x);
        Put16(out, 0);
      };
      // The area as first row, last row, first column, last column, all 0-based, then a fixed
      // 16-byte class id and version 2.
      b = U16s({static_cast<uint32_t>(l.ref.r1 - 1), static_cast<uint32_t>(l.ref.r2 - 1),
                static_cast<uint32_t>(l.ref.c1 - 1), static_cast<uint32_t>(l.ref.c2 - 1)});
      b.append("\xD0\xC9\xEA\x79\xF9\xBA\xCE\x11\x8C\x82\x00\xAA\x00\x4B\xA9\x0B", 16);
      Put32(b, 2);
      // The flags say which parts follow: 0x03 for a target, 0x08 for a place in the workbook,
      // 0x14 for display text. The parts are written in the order display, target, place.
      uint32_t flags = (l.target.empty() ? 0 : 0x03) | (l.location.empty() ? 0 : 0x08) | (l.display.empty() ? 0 : 0x14);
      Put32(b, flags);
      if (!l.display.empty()) hstring(b, l.display);
      if (!l.target.empty()) {
        b.append("\xE0\xC9\xEA\x79\xF9\xBA\xCE\x11\x8C\x82\x00\xAA\x00\x4B\xA9\x0B", 16);
        std::vector<uint16_t> u = Utf16Units(l.target, 32767);
        // The URL's length in bytes, including the null: "ab" gives (2 + 1) × 2 = 6.
        Put32(b, static_cast<uint32_t>((u.size() + 1) * 2));
        for (uint16_t x : u) Put16(b, x);
        Put16(b, 0);
      }
      if (!l.location.empty()) hstring(b, l.location);
      // A link whose record would exceed one BIFF8 record is skipped, along with its tooltip.
      if (b.size() > kMaxRecord) continue;
      Record(out, 0x01B8, b);
      if (!l.tooltip.empty()) {
        // The tooltip record repeats its own id, then the area, up to 255 units of text and a
        // null.
        b = U16s({0x0800, static_cast<uint32_t>(l.ref.r1 - 1), static_cast<uint32_t>(l.ref.r2 - 1),
                  static_cast<uint32_t>(l.ref.c1 - 1), static_cast<uint32_t>(l.ref.c2 - 1)});
        for (uint16_t x : Utf16Units(l.tooltip, 255)) Put16(b, x);
        Put16(b, 0);
        Record(out, 0x0800, b);
      }
    }
  }
  Record(out, 0x000A, "");
}

}  // namespace

// Builds the string table, the globals and every worksheet substream into a single buffer, patches
// each sheet's offset into its BOUNDSHEET, wraps the buffer as the "Workbook" stream of an OLE
// file, and writes the file only when all of that succeeded.
void WriteXls(const detail::Book& book, const std::string& path) {
  // This writer needs every row of a sheet at once.
  detail::CheckWorkbookRows(book, path);
  detail::HoldDeferredRows(book);
  std::shared_ptr<const XlsFormats> fm = FormatsFor(book.styles);
  // The strings the cells use, each once, in the order of first use.
  std::unordered_map<uint32_t, uint32_t> sst_index;
  std::vector<uint32_t> sst_order;
  // Plain strings are deduplicated by their text, so two string indices with equal text share one
  // SST slot. The views point into book.strings, which outlives this map.
  std::unordered_map<std::string_view, uint32_t> by_text;
  uint32_t refs = 0;
  for (const auto& sp : book.sheets) {
    if (sp->is_chart) continue;
    for (const detail::Row& row : sp->rows)
      for (const detail::Cell& c : row.cells) {
        if (c.type != detail::CellType::String && c.type != detail::CellType::Field) continue;
        // This skip must match WriteSheet, which writes such fields as numbers.
        if (double d; c.type == detail::CellType::Field && FieldNumber(book, c, d)) continue;
        // Every reference counts, duplicates included; this is the SST's total.
        ++refs;
        if (sst_index.count(c.index)) continue;
        std::string_view t = book.strings.Text(c.index);
        if (!book.strings.Rich(c.index).empty()) {  // rich text is kept apart from plain text alike
          sst_index[c.index] = static_cast<uint32_t>(sst_order.size());
          sst_order.push_back(c.index);
          continue;
        }
        auto [it, added] = by_text.try_emplace(t, static_cast<uint32_t>(sst_order.size()));
        if (added) sst_order.push_back(c.index);
        sst_index[c.index] = it->second;
      }
  }
  // Formatting runs of rich text, with the fonts they add.
  RunFonts run_fonts;
  std::vector<std::vector<std::pair<uint16_t, uint16_t>>> sst_runs(sst_order.size());
  // Runs are computed before the globals are built because RunFont can add fonts, whose records go
  // out right after the base fonts.
  for (size_t k = 0; k < sst_order.size(); ++k) {
    std::string_view rich = book.strings.Rich(sst_order[k]);
    if (!rich.empty()) sst_runs[k] = Runs(rich, book.strings.Text(sst_order[k]), *fm, run_fonts);
  }

  // Worksheets only: chart sheets hold no cells here.
  std::vector<const detail::Sheet*> sheets;
  for (const auto& sp : book.sheets)
    if (!sp->is_chart) sheets.push_back(sp.get());
  if (sheets.empty()) throw Error("Cannot save '" + path + "': the workbook has no worksheet");
  uint32_t active = 0;
  // book.active_sheet counts chart sheets, while `active` counts worksheets only: with [chart,
  // sheet, sheet] and active 2, it becomes 1. A chart as the active sheet leaves 0.
  for (uint32_t i = 0, k = 0; i < book.sheets.size(); ++i) {
    if (book.sheets[i]->is_chart) continue;
    if (i == book.active_sheet) active = k;
    ++k;
  }

  std::string g;
  Record(g, 0x0809, Bof(0x0005));
  Record(g, 0x00E1, U16s({1200}));  // INTERFACEHDR
  Record(g, 0x00C1, U16s({0}));     // MMS
  Record(g, 0x00E2, "");            // INTERFACEEND
  {
    std::string wa;
    PutText(wa, "Cleavora", false);
    // The name is padded with spaces to the 112 bytes of the record.
    wa.resize(112, ' ');
    Record(g, 0x005C, wa);  // WRITEACCESS
  }
  Record(g, 0x0042, U16s({1200}));  // CODEPAGE: UTF-16
  Record(g, 0x0161, U16s({0}));     // DSF
  Record(g, 0x0019, U16s({0}));     // WINDOWPROTECT
  Record(g, 0x0012, U16s({0}));     // PROTECT
  Record(g, 0x0013, U16s({0}));     // PASSWORD
  Record(g, 0x0040, U16s({0}));     // BACKUP
  Record(g, 0x008D, U16s({0}));     // HIDEOBJ
  // The active worksheet's index also picks the selected sheet in WriteSheet.
  Record(g, 0x003D, U16s({0x0168, 0x001E, 0x3A5C, 0x2328, 0x0038, active, 0, 1, 0x0258}));  // WINDOW1
  Record(g, 0x0022, U16s({book.styles && book.styles->date1904 ? 1u : 0u}));            // DATEMODE
  Record(g, 0x000E, U16s({1}));     // PRECISION
  Record(g, 0x00DA, U16s({0}));     // BOOKBOOL
  // Order kept: the base fonts, then the fonts added for text runs, then the format and XF
  // records.
  g += fm->fonts;
  g += run_fonts.records;
  g += fm->records;
  Record(g, 0x0160, U16s({1}));  // USESELFS
  // Sheets with notes have a drawing each, numbered from 1.
  std::vector<uint32_t> drawing_of(sheets.size(), 0);
  std::vector<std::pair<uint32_t, uint32_t>> drawings;
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (!sheets[i]->comments) continue;
    uint32_t n = 0;
    for (const auto& note : sheets[i]->comments->notes)
      if (note.row <= kXlsRows && note.col <= kXlsColumns && n < 1000) ++n;
    if (n == 0) continue;
    drawing_of[i] = static_cast<uint32_t>(drawings.size()) + 1;
    drawings.emplace_back(drawing_of[i], n);
  }
  if (!drawings.empty()) g += DrawingGroup(drawings);
  std::vector<size_t> bound_at;
  for (const detail::Sheet* s : sheets) {
    std::string b;
    Put32(b, 0);  // the sheet's offset, set below
    b.push_back(s->hidden ? 1 : 0);
    b.push_back(0);
    PutText(b, s->name, true);
    // The offset of the record's body, whose first 4 bytes are patched with the sheet's stream
    // offset once it is known.
    bound_at.push_back(g.size() + 4);
    Record(g, 0x0085, b);
  }
  Record(g, 0x008C, U16s({1, 1}));  // COUNTRY
  {
    SstWriter sst(g, refs, static_cast<uint32_t>(sst_order.size()));
    for (size_t k = 0; k < sst_order.size(); ++k) sst.Add(book.strings.Text(sst_order[k]), sst_runs[k]);
    // Finish(0): g is the start of the stream, so its offsets are already stream offsets.
    sst.Finish(0);
  }
  Record(g, 0x000A, "");
  std::string stream = std::move(g);
  for (size_t i = 0; i < sheets.size(); ++i) {
    // Each sheet starts at the current end of the stream; sheets are written in the same order as
    // their BOUNDSHEET records.
    uint32_t at = static_cast<uint32_t>(stream.size());
    std::memcpy(stream.data() + bound_at[i], &at, 4);  // little-endian hosts only, as the engine is
    WriteSheet(book, *sheets[i], *fm, sst_index, i == active, drawing_of[i], path, stream);
  }
  // The padding follows the globals and sheets and changes no offset already written.
  if (stream.size() < 4096) stream.resize(4096, '\0');  // below this size a stream would go to the mini stream

  static std::once_flag once;
  // The library is initialised once per process, even when several saves run at once.
  std::call_once(once, [] { gsf_init(); });
  GsfOutput* mem = gsf_output_memory_new();
  GsfOutfile* ole = gsf_outfile_msole_new(mem);
  GsfOutput* child = gsf_outfile_new_child(ole, "Workbook", FALSE);
  // ok collects the write and both closes; the child is still closed and released after a failed
  // write.
  bool ok = child && gsf_output_write(child, stream.size(), reinterpret_cast<const guint8*>(stream.data()));
  if (child) {
    ok = gsf_output_close(child) && ok;
    g_object_unref(child);
  }
  ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
  g_object_unref(ole);
  std::string bytes;
  if (ok) {
    // The bytes are copied out before the memory output is released below.
    const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem));
    bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(gsf_output_size(mem)));
  }
  if (!gsf_output_is_closed(mem)) gsf_output_close(mem);
  g_object_unref(mem);
  // On failure nothing is written to path.
  if (!ok) throw Error("Cannot save '" + path + "': the compound file could not be made");
  detail::WriteFileAtomically(path, bytes);
}

}  // namespace cleavora::engine::xls
