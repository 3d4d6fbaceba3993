// The binary workbook writer: records of each part, then the package.
#include "engine/xlsb/write_xlsb.h"

#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/comments.h"
#include "engine/xlsx/comments.h"
#include "engine/model.h"
#include "engine/row_stream.h"
#include "engine/sheet_extras.h"
#include "engine/xlsx/extras.h"
#include "engine/save_file.h"
#include "engine/value_entry.h"
#include "engine/xlsb/formula_bin.h"
#include "engine/stylesheet_nodes.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"
#include "engine/xlsx/zip_bytes.h"

namespace cleavora::engine::xlsb {

using detail::AttrNamed;
using detail::ChildNamed;

using detail::Cell;
using detail::CellType;
using detail::Row;

namespace {

// ---- record bytes -----------------------------------------------------------

void P8(std::string& b, uint8_t v) { b.push_back(static_cast<char>(v)); }
// Values are written little-endian: the low byte first, so 0x1234 becomes the bytes 0x34 then
// 0x12.
void P16(std::string& b, uint16_t v) {
  P8(b, static_cast<uint8_t>(v));
  P8(b, static_cast<uint8_t>(v >> 8));
}
void P32(std::string& b, uint32_t v) {
  P16(b, static_cast<uint16_t>(v));
  P16(b, static_cast<uint16_t>(v >> 16));
}
// The eight bytes of the double are copied as the host holds them, which matches the record layout
// only on a little-endian host.
void PF64(std::string& b, double d) {
  char buf[8];
  std::memcpy(buf, &d, 8);
  b.append(buf, 8);
}

// An XLWideString of UTF-8 text (bytes that are not UTF-8 become U+FFFD).
void PWide(std::string& b, std::string_view s) {
  // The UTF-16 code units are collected first because the length prefix counts units, not bytes,
  // and that count is known only after decoding.
  std::vector<uint16_t> units;
  units.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
      n = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
      n = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
      n = 4;
    }
    i += n;
    // A code point above the basic plane becomes a surrogate pair, e.g. U+1F600: 0xF600 after the
    // subtraction, so 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
  }
  // The prefix is the number of UTF-16 units, so a character outside the basic plane counts twice.
  P32(b, static_cast<uint32_t>(units.size()));
  for (uint16_t u : units) P16(b, u);
}

// A record: its type in one or two bytes, its size in one to four.
void Rec(std::string& out, uint16_t type, std::string_view body = {}) {
  // Types from 0x80 up take two bytes, the low seven bits with the high bit set and then the rest,
  // e.g. 0x0116 gives 0x96 then 0x02.
  if (type < 0x80) {
    P8(out, static_cast<uint8_t>(type));
  } else {
    P8(out, static_cast<uint8_t>((type & 0x7F) | 0x80));
    P8(out, static_cast<uint8_t>(type >> 7));
  }
  // The size is written seven bits at a time, lowest first, with the high bit marking that more
  // follow: a 300-byte body gives 0xAC then 0x02, and an empty body gives one zero byte.
  uint32_t n = static_cast<uint32_t>(body.size());
  do {
    uint8_t b = n & 0x7F;
    n >>= 7;
    P8(out, n ? (b | 0x80) : b);
  } while (n);
  out.append(body);
}

// ---- styles ---------------------------------------------------------------

std::string_view Local(const char* name) { return detail::LocalName(name); }

// A flag element counts as on when it is present with no val attribute or with a val that reads
// true; an absent element is off.
bool On(pugi::xml_node n, std::string_view local) {
  pugi::xml_node c = ChildNamed(n, local);
  if (!c) return false;
  pugi::xml_attribute v = AttrNamed(c, "val");
  return !v || v.as_bool();
}

// A colour element (absent: automatic).
void PColor(std::string& b, pugi::xml_node c) {
  // Each field starts as the automatic colour, which is what is written when the node is null or
  // carries none of rgb, theme or indexed.
  uint8_t type = 0, index = 0, red = 0, green = 0, blue = 0, alpha = 0xFF;
  if (c) {
    if (pugi::xml_attribute a = AttrNamed(c, "rgb")) {
      uint32_t v = static_cast<uint32_t>(std::strtoul(a.value(), nullptr, 16));
      type = 2;
      // An eight-digit ARGB value carries its own alpha, e.g. "FF00B050" gives alpha 0xFF, red
      // 0x00, green 0xB0, blue 0x50; a six-digit value gets alpha 0xFF.
      alpha = static_cast<uint8_t>(std::strlen(a.value()) > 6 ? v >> 24 : 0xFF);
      red = static_cast<uint8_t>(v >> 16);
      green = static_cast<uint8_t>(v >> 8);
      blue = static_cast<uint8_t>(v);
    } else if (pugi::xml_attribute t = AttrNamed(c, "theme")) {
      type = 3;
      index = static_cast<uint8_t>(t.as_uint());
    } else if (pugi::xml_attribute i = AttrNamed(c, "indexed")) {
      type = 1;
      index = static_cast<uint8_t>(i.as_uint());
    }
  }
  double tint = c ? AttrNamed(c, "tint").as_double() : 0;
  // The colour type sits above the lowest bit, and the lowest bit is set only for an rgb colour.
  P8(b, static_cast<uint8_t>((type << 1) | (type == 2 ? 1 : 0)));
  P8(b, index);
  // The tint is clamped to -1..1, scaled by 32767 and written as a signed 16-bit value, e.g. -0.25
  // becomes -8192.
  P16(b, static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(tint, -1.0, 1.0) * 32767))));
  P8(b, red);
  P8(b, green);
  P8(b, blue);
  P8(b, alpha);
}

// Returns the position of `v` in the name table, so the tables' order is the encoded value; an
// unknown or empty name gives `fallback`.
int IndexOf(const char* const* names, size_t n, std::string_view v, int fallback) {
  for (size_t i = 0; i < n; ++i)
    if (v == names[i]) return static_cast<int>(i);
  return fallback;
}

const char* const kPatterns[] = {"none",         "solid",        "mediumGray",     "darkGray",      "lightGray",
                                 "darkHorizontal", "darkVertical", "darkDown",     "darkUp",        "darkGrid",
                                 "darkTrellis",  "lightHorizontal", "lightVertical", "lightDown",   "lightUp",
                                 "lightGrid",    "lightTrellis", "gray125",        "gray0625"};
const char* const kBorderStyles[] = {"none",   "thin",          "medium",          "dashed",           "dotted",
                                     "thick",  "double",        "hair",            "mediumDashed",     "dashDot",
                                     "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
const char* const kHorizontal[] = {"general", "left", "center", "right", "fill", "justify", "centerContinuous", "distributed"};
const char* const kVertical[] = {"top", "center", "bottom", "justify", "distributed"};

std::string FontBody(pugi::xml_node f) {
  std::string b;
  double sz = AttrNamed(ChildNamed(f, "sz"), "val").as_double(11);
  // The size is stored in twentieths of a point and kept between 20 and 8191, so the default 11
  // gives 220.
  P16(b, static_cast<uint16_t>(std::clamp(std::lround(sz * 20), 20l, 8191l)));
  uint16_t grbit = 0;
  if (On(f, "i")) grbit |= 0x02;
  if (On(f, "strike")) grbit |= 0x08;
  if (On(f, "outline")) grbit |= 0x10;
  if (On(f, "shadow")) grbit |= 0x20;
  if (On(f, "condense")) grbit |= 0x40;
  if (On(f, "extend")) grbit |= 0x80;
  P16(b, grbit);
  // Bold is written as a weight: 700 when on, 400 otherwise.
  P16(b, On(f, "b") ? 700 : 400);
  std::string_view va = AttrNamed(ChildNamed(f, "vertAlign"), "val").value();
  P16(b, va == "superscript" ? 1 : va == "subscript" ? 2 : 0);
  uint8_t uls = 0;
  if (pugi::xml_node u = ChildNamed(f, "u")) {
    std::string_view v = AttrNamed(u, "val").value();
    // Any underline value not named here, including a bare <u/>, is written as a single underline
    // (1).
    uls = v == "double" ? 2 : v == "singleAccounting" ? 0x21 : v == "doubleAccounting" ? 0x22 : v == "none" ? 0 : 1;
  }
  P8(b, uls);
  P8(b, static_cast<uint8_t>(AttrNamed(ChildNamed(f, "family"), "val").as_uint(0)));
  P8(b, static_cast<uint8_t>(AttrNamed(ChildNamed(f, "charset"), "val").as_uint(0)));
  P8(b, 0);
  PColor(b, ChildNamed(f, "color"));
  std::string_view scheme = AttrNamed(ChildNamed(f, "scheme"), "val").value();
  P8(b, scheme == "major" ? 1 : scheme == "minor" ? 2 : 0);
  pugi::xml_node name = ChildNamed(f, "name");
  // A run's properties carry the face in <rFont> instead of <name>, so that element is read when
  // <name> is absent.
  PWide(b, AttrNamed(name ? name : ChildNamed(f, "rFont"), "val").value());  // <rFont> in a text run's properties
  return b;
}

std::string FillBody(pugi::xml_node f) {
  std::string b;
  pugi::xml_node p = ChildNamed(f, "patternFill");
  // Without a <patternFill>, or with an unknown pattern name, the fill is written as pattern 0;
  // the colour lookups on the null node then write automatic colours.
  int pattern = p ? IndexOf(kPatterns, std::size(kPatterns), AttrNamed(p, "patternType").value(), 0) : 0;
  P32(b, static_cast<uint32_t>(pattern));
  PColor(b, ChildNamed(p, "fgColor"));
  PColor(b, ChildNamed(p, "bgColor"));
  // The gradient fields that follow are all zero.
  P32(b, 0);  // no gradient
  for (int i = 0; i < 5; ++i) PF64(b, 0);
  P32(b, 0);
  return b;
}

std::string BorderBody(pugi::xml_node x) {
  std::string b;
  uint8_t flags = 0;
  if (AttrNamed(x, "diagonalDown").as_bool()) flags |= 1;
  if (AttrNamed(x, "diagonalUp").as_bool()) flags |= 2;
  P8(b, flags);
  // The five sides are written in this fixed order, each as a style byte, a zero byte and a
  // colour; a missing side writes style 0 and an automatic colour.
  for (const char* side : {"top", "bottom", "left", "right", "diagonal"}) {
    pugi::xml_node s = ChildNamed(x, side);
    P8(b, static_cast<uint8_t>(IndexOf(kBorderStyles, std::size(kBorderStyles), AttrNamed(s, "style").value(), 0)));
    P8(b, 0);
    PColor(b, ChildNamed(s, "color"));
  }
  return b;
}

std::string XfBody(pugi::xml_node x, bool cell_xf) {
  std::string b;
  // Only cell formats name a parent style format; a style format writes 0xFFFF in that place.
  P16(b, cell_xf ? static_cast<uint16_t>(AttrNamed(x, "xfId").as_uint(0)) : 0xFFFF);
  P16(b, static_cast<uint16_t>(AttrNamed(x, "numFmtId").as_uint(0)));
  P16(b, static_cast<uint16_t>(AttrNamed(x, "fontId").as_uint(0)));
  P16(b, static_cast<uint16_t>(AttrNamed(x, "fillId").as_uint(0)));
  P16(b, static_cast<uint16_t>(AttrNamed(x, "borderId").as_uint(0)));
  pugi::xml_node al = ChildNamed(x, "alignment"), pr = ChildNamed(x, "protection");
  P8(b, static_cast<uint8_t>(AttrNamed(al, "textRotation").as_uint(0)));
  P8(b, static_cast<uint8_t>(AttrNamed(al, "indent").as_uint(0)));
  uint16_t flags = static_cast<uint16_t>(IndexOf(kHorizontal, std::size(kHorizontal), AttrNamed(al, "horizontal").value(), 0));
  // Horizontal alignment takes bits 0-2 and vertical bits 3-5; a missing or unknown vertical value
  // gives index 2, "bottom".
  flags |= static_cast<uint16_t>(IndexOf(kVertical, std::size(kVertical), AttrNamed(al, "vertical").value(), 2) << 3);
  if (AttrNamed(al, "wrapText").as_bool()) flags |= 0x40;
  if (AttrNamed(al, "justifyLastLine").as_bool()) flags |= 0x80;
  if (AttrNamed(al, "shrinkToFit").as_bool()) flags |= 0x100;
  flags |= static_cast<uint16_t>((AttrNamed(al, "readingOrder").as_uint(0) & 3) << 10);
  // The locked bit is set unless protection explicitly says locked="0", since an absent attribute
  // reads as true.
  if (AttrNamed(pr, "locked").as_bool(true)) flags |= 0x1000;
  if (AttrNamed(pr, "hidden").as_bool()) flags |= 0x2000;
  P16(b, flags);
  uint8_t applied = 0;
  // The apply flags are taken only for cell formats; style formats write them as zero.
  if (cell_xf) {
    if (AttrNamed(x, "applyNumberFormat").as_bool()) applied |= 0x01;
    if (AttrNamed(x, "applyFont").as_bool()) applied |= 0x02;
    if (AttrNamed(x, "applyAlignment").as_bool()) applied |= 0x04;
    if (AttrNamed(x, "applyBorder").as_bool()) applied |= 0x08;
    if (AttrNamed(x, "applyFill").as_bool()) applied |= 0x10;
    if (AttrNamed(x, "applyProtection").as_bool()) applied |= 0x20;
  }
  P8(b, applied);
  P8(b, 0);
  return b;
}

}  // namespace

// If `styles_xml` does not parse, `root` is null and each list below falls back to its single
// default body, while the number formats list is written empty.
std::string StylesBin(const std::string& styles_xml, uint32_t& xf_count, const std::vector<std::string>& more_fonts,
                      size_t* own_fonts) {
  pugi::xml_document doc;
  doc.load_buffer(styles_xml.data(), styles_xml.size());
  pugi::xml_node root = doc.document_element();
  std::string out;
  size_t font_count = 0;
  Rec(out, 0x0116);
  // Each list collects the bodies of the item elements, or `fallback` when there are none, appends
  // `more`, then writes a count record, one record per body and the end record, whose type is
  // always `begin + 1`; it returns the total including `more`.
  auto list = [&](const char* tag, const char* item, uint16_t begin, uint16_t rec, std::string (*body)(pugi::xml_node),
                  const std::string& fallback, const std::vector<std::string>& more = {}) {
    std::vector<std::string> bodies;
    // Only siblings that are elements with the item's local name are kept, so comments and other
    // elements between them are skipped.
    for (pugi::xml_node n = ChildNamed(ChildNamed(root, tag), item); n; n = n.next_sibling())
      if (n.type() == pugi::node_element && Local(n.name()) == item) bodies.push_back(body(n));
    if (bodies.empty() && !fallback.empty()) bodies.push_back(fallback);
    bodies.insert(bodies.end(), more.begin(), more.end());
    std::string count;
    P32(count, static_cast<uint32_t>(bodies.size()));
    Rec(out, begin, count);
    for (const std::string& b : bodies) Rec(out, rec, b);
    Rec(out, static_cast<uint16_t>(begin + 1));
    return bodies.size();
  };
  // Number formats.
  {
    std::vector<std::string> bodies;
    for (pugi::xml_node n = ChildNamed(ChildNamed(root, "numFmts"), "numFmt"); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element || Local(n.name()) != "numFmt") continue;
      std::string b;
      P16(b, static_cast<uint16_t>(AttrNamed(n, "numFmtId").as_uint(0)));
      PWide(b, AttrNamed(n, "formatCode").value());
      bodies.push_back(std::move(b));
    }
    std::string count;
    P32(count, static_cast<uint32_t>(bodies.size()));
    Rec(out, 0x0267, count);
    for (const std::string& b : bodies) Rec(out, 0x002C, b);
    Rec(out, 0x0268);
  }
  pugi::xml_document dflt;
  dflt.load_string("<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>");
  // `own_fonts` excludes the appended `more_fonts` but includes the fallback default font, so a
  // run font appended at position k always has index `own_fonts + k`.
  font_count = list("fonts", "font", 0x0263, 0x002B, FontBody, FontBody(dflt.first_child()), more_fonts) - more_fonts.size();
  if (own_fonts) *own_fonts = font_count;
  list("fills", "fill", 0x025B, 0x002D, FillBody, FillBody(pugi::xml_node()));
  list("borders", "border", 0x0265, 0x002E, BorderBody, BorderBody(pugi::xml_node()));
  list("cellStyleXfs", "xf", 0x0272, 0x002F, [](pugi::xml_node n) { return XfBody(n, false); },
       XfBody(pugi::xml_node(), false));
  // `xf_count` is the number of cell formats written, including the single fallback, and is the
  // bound later used to limit the style index of each cell.
  xf_count = static_cast<uint32_t>(list("cellXfs", "xf", 0x0269, 0x002F, [](pugi::xml_node n) { return XfBody(n, true); },
                                        XfBody(pugi::xml_node(), true)));
  {
    std::vector<std::string> bodies;
    for (pugi::xml_node n = ChildNamed(ChildNamed(root, "cellStyles"), "cellStyle"); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element || Local(n.name()) != "cellStyle") continue;
      std::string b;
      P32(b, AttrNamed(n, "xfId").as_uint(0));
      pugi::xml_attribute builtin = AttrNamed(n, "builtinId");
      // Bit 1 marks a built-in style and is set whenever builtinId is present; bit 2 marks hidden
      // and bit 4 marks a customised built-in.
      uint16_t grbit = (builtin ? 1 : 0) | (AttrNamed(n, "hidden").as_bool() ? 2 : 0) | (AttrNamed(n, "customBuiltin").as_bool() ? 4 : 0);
      P16(b, grbit);
      P8(b, static_cast<uint8_t>(builtin.as_uint(0)));
      // Without an iLevel attribute the level byte is 0xFF.
      P8(b, static_cast<uint8_t>(AttrNamed(n, "iLevel") ? AttrNamed(n, "iLevel").as_uint(0) : 0xFF));
      PWide(b, AttrNamed(n, "name").value());
      bodies.push_back(std::move(b));
    }
    // A workbook always gets at least one cell style: a built-in "Normal" on format 0.
    if (bodies.empty()) {
      std::string b;
      P32(b, 0);
      P16(b, 1);
      P8(b, 0);
      P8(b, 0xFF);
      PWide(b, "Normal");
      bodies.push_back(std::move(b));
    }
    std::string count;
    P32(count, static_cast<uint32_t>(bodies.size()));
    Rec(out, 0x026B, count);
    for (const std::string& b : bodies) Rec(out, 0x0030, b);
    Rec(out, 0x026C);
  }
  std::string zero;
  P32(zero, 0);
  Rec(out, 0x01F9, zero);  // no differential formats
  Rec(out, 0x01FA);
  // The table styles record starts with the same zero count as the differential formats record,
  // followed by the names of the default table and pivot styles.
  std::string table_styles = zero;  // no table styles of its own, the usual defaults
  PWide(table_styles, "TableStyleMedium2");
  PWide(table_styles, "PivotStyleLight16");
  Rec(out, 0x01FC, table_styles);
  Rec(out, 0x01FD);
  Rec(out, 0x0117);
  return out;
}

namespace {

// ---- sheets ---------------------------------------------------------------

uint8_t ErrorCode(std::string_view e) {
  // Each error text maps to its code, and any text not listed is written as the code of "#N/A".
  static const std::pair<const char*, uint8_t> kCodes[] = {{"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F},
                                                           {"#REF!", 0x17},  {"#NAME?", 0x1D},  {"#NUM!", 0x24},
                                                           {"#N/A", 0x2A},   {"#GETTING_DATA", 0x2B}};
  for (const auto& [text, code] : kCodes)
    if (e == text) return code;
  return 0x2A;
}

// The first entry of the sheet's format properties with this name is parsed as a number; a missing
// name gives `fallback`.
double FormatPr(const detail::Sheet& s, std::string_view name, double fallback) {
  for (const auto& [k, v] : s.format_pr)
    if (k == name) return std::strtod(v.c_str(), nullptr);
  return fallback;
}

// Points become twentieths of a point, kept between 0 and 8190, so 15 pt gives 300.
uint16_t Twips(double points) { return static_cast<uint16_t>(std::clamp(std::lround(points * 20), 0l, 8190l)); }

class SheetWriter {
 public:
  // The string map, order and reference count are owned by the caller and shared by every sheet
  // written with this writer, so shared string numbers run across the whole workbook.
  SheetWriter(const detail::Book& book, uint32_t style_limit, std::vector<int64_t>& sst_map,
              std::vector<uint32_t>& sst_order, size_t& refs)
      : book_(book), limit_(style_limit), sst_map_(sst_map), sst_order_(sst_order), refs_(refs) {}

  std::string Write(const detail::Sheet& s);

 private:
  // A style index at or past the number of cell formats written becomes 0, so no cell points past
  // the format list.
  uint32_t Style(uint32_t s) const { return s < limit_ ? s : 0; }
  // A pool index gets its shared string number on first use: indices 7, 3, 7 give 0, 1, 0, leave
  // the order as [7, 3] and raise the reference count to 3.
  uint32_t Shared(uint32_t pool_index) {
    int64_t& slot = sst_map_[pool_index];
    if (slot < 0) {
      slot = static_cast<int64_t>(sst_order_.size());
      sst_order_.push_back(pool_index);
    }
    ++refs_;
    return static_cast<uint32_t>(slot);
  }
  void CellHead(uint32_t col, uint32_t style) {
    // The body is reused for each record, so it is cleared here; columns are written zero-based
    // from the 1-based cell column.
    body_.clear();
    P32(body_, col);
    P32(body_, Style(style));
  }
  void Number(std::string& out, const Cell& c, double v) {
    CellHead(c.col - 1u, c.style);
    double i = std::nearbyint(v);
    // A whole number below 2^29 in magnitude is stored shifted left two bits with bit 1 set, e.g.
    // 5 gives 22; negative zero, fractions and larger values go to the eight-byte record.
    if (i == v && std::fabs(v) < (1 << 29) && !(v == 0 && std::signbit(v))) {
      P32(body_, (static_cast<uint32_t>(static_cast<int32_t>(i)) << 2) | 2);
      Rec(out, 0x0002, body_);
    } else {
      PF64(body_, v);
      Rec(out, 0x0005, body_);
    }
  }
  void WriteCell(std::string& out, const Cell& c);
  // A formula cell with its cached value; false when its formula is not encoded.
  bool WriteFormula(std::string& out, const detail::Sheet& s, int32_t row, const Cell& c);
  // A formula cell: the cached value, then `rgce` and the data after it.
  void FormulaRecord(std::string& out, const Cell& c, std::string_view rgce, std::string_view extra);
  // A cell inside an array formula's area other than its first: the
  // formula's tokens point at the first. False when it lies in none.
  bool WriteArrayPart(std::string& out, int32_t row, const Cell& c);

  // Array formulas of the sheet being written, with their tokens.
  struct Array {
    // The formula's area, 1-based as the sheet holds it; the start is its first cell.
    detail::Rect ref;
    std::string rgce;
  };
  std::vector<Array> arrays_;

  const detail::Book& book_;
  uint32_t limit_;
  std::vector<int64_t>& sst_map_;
  std::vector<uint32_t>& sst_order_;
  size_t& refs_;
  std::string body_;
  // Column spans of the row being written, zero-based, reused from row to row.
  std::vector<std::pair<uint32_t, uint32_t>> spans_;
};

void SheetWriter::WriteCell(std::string& out, const Cell& c) {
  switch (c.type) {
    case CellType::Blank:
      CellHead(c.col - 1u, c.style);
      Rec(out, 0x0001, body_);
      break;
    case CellType::Number: Number(out, c, c.number); break;
    case CellType::Boolean:
      CellHead(c.col - 1u, c.style);
      P8(body_, c.number != 0 ? 1 : 0);
      Rec(out, 0x0004, body_);
      break;
    case CellType::String: {
      uint32_t i = Shared(c.index);
      CellHead(c.col - 1u, c.style);
      P32(body_, i);
      Rec(out, 0x0007, body_);
      break;
    }
    case CellType::Error:
      CellHead(c.col - 1u, c.style);
      P8(body_, ErrorCode(book_.strings.Text(c.index)));
      Rec(out, 0x0003, body_);
      break;
    case CellType::Field: {
      // A field of delimited text: a number when it reads as one, as in xlsx pieces.
      EnteredValue ev = InterpretEnteredText(book_.strings.Text(c.index));
      if (ev.kind == EnteredValue::Kind::Number) {
        Number(out, c, ev.number);
        break;
      }
      uint32_t i = Shared(c.index);
      CellHead(c.col - 1u, c.style);
      P32(body_, i);
      Rec(out, 0x0007, body_);
      break;
    }
  }
}

void SheetWriter::FormulaRecord(std::string& out, const Cell& c, std::string_view rgce, std::string_view extra) {
  CellHead(c.col - 1u, c.style);
  uint16_t type;
  switch (c.type) {
    case CellType::Number:
      // A cached number that is infinite or NaN is written as 0.
      PF64(body_, std::isfinite(c.number) ? c.number : 0);
      type = 0x0009;
      break;
    case CellType::Boolean:
      P8(body_, c.number != 0 ? 1 : 0);
      type = 0x000A;
      break;
    case CellType::Error:
      P8(body_, ErrorCode(book_.strings.Text(c.index)));
      type = 0x000B;
      break;
    case CellType::String:
    case CellType::Field:
      PWide(body_, book_.strings.Text(c.index));
      type = 0x0008;
      break;
    // A blank cached value is written as an empty string.
    default:
      PWide(body_, "");
      type = 0x0008;
      break;
  }
  // Two bytes of zero flags follow the cached value, then the token bytes and the trailing data,
  // each preceded by its length in bytes.
  P16(body_, 0);
  P32(body_, static_cast<uint32_t>(rgce.size()));
  body_.append(rgce);
  P32(body_, static_cast<uint32_t>(extra.size()));
  body_.append(extra);
  Rec(out, type, body_);
}

// The tokens of a cell that belongs to the array formula whose first cell is
// (row, col): its row, then its column in the data after the tokens.
void ArrayPointer(int32_t row, int32_t col, std::string& rgce, std::string& extra) {
  rgce.clear();
  extra.clear();
  // The token is the byte 0x01 and the first cell's zero-based row; its zero-based column goes
  // into the trailing data.
  P8(rgce, 0x01);
  P32(rgce, static_cast<uint32_t>(row - 1));
  P32(extra, static_cast<uint32_t>(col - 1));
}

bool SheetWriter::WriteFormula(std::string& out, const detail::Sheet& s, int32_t row, const Cell& c) {
  auto f = s.formulas.find(detail::CellKey(row, c.col));
  if (f == s.formulas.end()) return false;
  // An array formula is written only at its first cell and only when it was collected into
  // `arrays_` with encoded tokens; otherwise the result is false and the caller writes the cached
  // value alone.
  if (f->second.kind == detail::FormulaKind::Array) {
    for (const Array& a : arrays_) {
      if (a.ref.r1 != row || a.ref.c1 != c.col) continue;
      std::string rgce, extra;
      ArrayPointer(row, c.col, rgce, extra);
      FormulaRecord(out, c, rgce, extra);
      std::string b;
      // The array's record follows the first cell's record: its area zero-based as first row, last
      // row, first column, last column, a zero flag byte, then the token bytes with their length
      // and an empty trailing block.
      P32(b, static_cast<uint32_t>(a.ref.r1 - 1));
      P32(b, static_cast<uint32_t>(a.ref.r2 - 1));
      P32(b, static_cast<uint32_t>(a.ref.c1 - 1));
      P32(b, static_cast<uint32_t>(a.ref.c2 - 1));
      P8(b, 0);
      P32(b, static_cast<uint32_t>(a.rgce.size()));
      b += a.rgce;
      P32(b, 0);
      Rec(out, 0x01AA, b);
      return true;
    }
    return false;
  }
  // A formula with no text or whose text the encoder cannot turn into tokens also gives false, so
  // the cell falls back to its plain value.
  std::optional<std::string> text = s.FormulaText(row, c.col);
  if (!text) return false;
  std::optional<std::string> rgce = EncodeFormula(*text);
  if (!rgce) return false;
  FormulaRecord(out, c, *rgce, {});
  return true;
}

bool SheetWriter::WriteArrayPart(std::string& out, int32_t row, const Cell& c) {
  for (const Array& a : arrays_) {
    if (row < a.ref.r1 || row > a.ref.r2 || c.col < a.ref.c1 || c.col > a.ref.c2) continue;
    // The first cell is left to WriteFormula; returning false here makes it a plain value when it
    // was not written as a formula.
    if (row == a.ref.r1 && c.col == a.ref.c1) return false;
    std::string rgce, extra;
    ArrayPointer(a.ref.r1, a.ref.c1, rgce, extra);
    FormulaRecord(out, c, rgce, extra);
    return true;
  }
  return false;
}

std::string SheetWriter::Write(const detail::Sheet& s) {
  std::string out;
  size_t cells = 0;
  for (const Row& r : s.rows) cells += r.cells.size();
  // The reserve is an estimate from the row and cell counts, capped at 1 GiB.
  out.reserve(std::min<size_t>(256 + s.rows.size() * 32 + cells * 16, size_t{1} << 30));
  Rec(out, 0x0081);
  detail::Rect e = detail::CellExtent(s);
  std::string b;
  // Extent bounds of 0, as for an empty sheet, are written as 0 in place of a zero-based index.
  P32(b, e.r1 ? static_cast<uint32_t>(e.r1 - 1) : 0);
  P32(b, e.r2 ? static_cast<uint32_t>(e.r2 - 1) : 0);
  P32(b, e.c1 ? static_cast<uint32_t>(e.c1 - 1) : 0);
  P32(b, e.c2 ? static_cast<uint32_t>(e.c2 - 1) : 0);
  Rec(out, 0x0094, b);
  // Default sizes.
  const double default_height = FormatPr(s, "defaultRowHeight", 15);
  const uint16_t default_twips = Twips(default_height);
  b.clear();
  double dcw = FormatPr(s, "defaultColWidth", -1);
  // A default column width of -1 marks it as absent and is written as 0xFFFFFFFF; otherwise the
  // width is in 256ths of a character.
  P32(b, dcw >= 0 ? static_cast<uint32_t>(std::lround(std::min(dcw, detail::kMaxColumnWidth) * 256)) : 0xFFFFFFFFu);
  P16(b, static_cast<uint16_t>(std::clamp(FormatPr(s, "baseColWidth", 8), 0.0, 255.0)));
  P16(b, default_twips);
  uint16_t fflags = 0;
  if (FormatPr(s, "customHeight", 0) != 0) fflags |= 1;
  if (FormatPr(s, "zeroHeight", 0) != 0) fflags |= 2;
  if (FormatPr(s, "thickTop", 0) != 0) fflags |= 4;
  if (FormatPr(s, "thickBottom", 0) != 0) fflags |= 8;
  P16(b, fflags);
  P8(b, 0);
  P8(b, 0);
  Rec(out, 0x01E5, b);
  if (!s.cols.empty()) {
    Rec(out, 0x0186);
    for (const detail::ColumnInfo& ci : s.cols) {
      b.clear();
      P32(b, static_cast<uint32_t>(ci.min - 1));
      P32(b, static_cast<uint32_t>(ci.max - 1));
      // A column without its own width takes the sheet's default, or 8.43 when there is none; 8.43
      // is stored as 2158.
      double w = ci.has_width ? ci.width : (dcw >= 0 ? dcw : 8.43);
      P32(b, static_cast<uint32_t>(std::lround(std::clamp(w, 0.0, detail::kMaxColumnWidth) * 256)));
      P32(b, Style(ci.style));
      uint16_t f = 0;
      if (ci.hidden) f |= 1;
      if (ci.custom_width) f |= 2;
      if (ci.best_fit) f |= 4;
      f |= static_cast<uint16_t>((ci.outline & 7) << 8);
      if (ci.collapsed) f |= 0x1000;
      P16(b, f);
      Rec(out, 0x003C, b);
    }
    Rec(out, 0x0187);
  }
  // Array formulas whose first cell holds a value and whose area lies on the sheet.
  arrays_.clear();
  for (const auto& [key, f] : s.formulas) {
    // Only array formulas whose first cell exists, carries the formula flag, and is the key the
    // formula is stored under are kept, and only when their text encodes.
    if (f.kind != detail::FormulaKind::Array || f.ref.r1 < 1 || f.ref.c1 < 1) continue;
    const Cell* first = s.FindCell(f.ref.r1, f.ref.c1);
    if (!first || !(first->flags & detail::kCellHasFormula) || detail::CellKey(f.ref.r1, f.ref.c1) != key) continue;
    if (std::optional<std::string> rgce = EncodeFormula(f.text)) arrays_.push_back({f.ref, std::move(*rgce)});
  }
  Rec(out, 0x0091);
  for (const Row& r : s.rows) {
    // Rows with neither cells nor attributes of their own are not written.
    if (r.cells.empty() && !r.HasAttributes()) continue;
    b.clear();
    P32(b, static_cast<uint32_t>(r.r - 1));
    // The row's style is written only when it is marked as custom-formatted and its style is
    // nonzero.
    const bool custom_format = (r.flags & detail::kRowCustomFormat) && r.style;
    P32(b, custom_format ? Style(r.style) : 0);
    P16(b, (r.flags & detail::kRowHasHeight) ? Twips(r.height) : default_twips);
    uint16_t f = static_cast<uint16_t>((r.outline & 7) << 8);
    if (r.flags & detail::kRowCollapsed) f |= 0x0800;
    if (r.flags & detail::kRowHidden) f |= 0x1000;
    if (r.flags & detail::kRowCustomHeight) f |= 0x2000;
    if (custom_format) f |= 0x4000;
    P16(b, f);
    P8(b, 0);
    // The columns the row's cells span, one span for each block of 1024 columns that has cells.
    spans_.clear();
    for (const Cell& c : r.cells) {
      const uint32_t col = c.col - 1u;
      // A new span starts whenever a cell's column falls in another 1024-column block than the
      // last span's: columns 0, 4 and 1029 in that order give spans (0, 4) and (1029, 1029).
      if (spans_.empty() || spans_.back().first / 1024 != col / 1024) spans_.emplace_back(col, col);
      else spans_.back().second = col;
    }
    P32(b, static_cast<uint32_t>(spans_.size()));
    for (const auto& [first, last] : spans_) {
      P32(b, first);
      P32(b, last);
    }
    Rec(out, 0x0000, b);
    for (const Cell& c : r.cells) {
      // Each cell is tried as a formula, then as a non-first cell of an array area, and only then
      // written as a plain value.
      if ((c.flags & detail::kCellHasFormula) && WriteFormula(out, s, r.r, c)) continue;
      if (!arrays_.empty() && WriteArrayPart(out, r.r, c)) continue;
      WriteCell(out, c);
    }
  }
  Rec(out, 0x0092);
  if (!s.merges.empty()) {
    b.clear();
    // The merge list is a count record, one record per merged area and an end record, and is left
    // out when the sheet has no merges.
    P32(b, static_cast<uint32_t>(s.merges.size()));
    Rec(out, 0x00B1, b);
    for (const detail::Rect& m : s.merges) {
      b.clear();
      P32(b, static_cast<uint32_t>(m.r1 - 1));
      P32(b, static_cast<uint32_t>(m.r2 - 1));
      P32(b, static_cast<uint32_t>(m.c1 - 1));
      P32(b, static_cast<uint32_t>(m.c2 - 1));
      Rec(out, 0x00B0, b);
    }
    Rec(out, 0x00B2);
  }
  if (s.extras) {
    // Links: targets outside the workbook through the sheet's relationships, numbered as SheetLinkTargets answers them.
    const std::vector<std::string> targets = detail::SheetLinkTargets(s.extras.get());
    for (const auto& l : s.extras->links) {
      b.clear();
      P32(b, static_cast<uint32_t>(l.ref.r1 - 1));
      P32(b, static_cast<uint32_t>(l.ref.r2 - 1));
      P32(b, static_cast<uint32_t>(l.ref.c1 - 1));
      P32(b, static_cast<uint32_t>(l.ref.c2 - 1));
      auto t = std::find(targets.begin(), targets.end(), l.target);
      // A link with no target, or one not in the relationship list, writes 0xFFFFFFFF in place of
      // a relationship id; a found target at position k is "rId" k+1.
      if (l.target.empty() || t == targets.end()) P32(b, 0xFFFFFFFFu);
      else PWide(b, "rId" + std::to_string(t - targets.begin() + 1));
      PWide(b, l.location);
      PWide(b, l.tooltip);
      PWide(b, l.display);
      Rec(out, 0x01EE, b);
    }
  }
  if (s.extras && !s.extras->page_margins.empty()) {
    pugi::xml_document doc;
    doc.load_string(s.extras->page_margins.c_str());
    pugi::xml_node m = doc.first_child();
    b.clear();
    const std::pair<const char*, double> sides[] = {{"left", 0.7},  {"right", 0.7}, {"top", 0.75},
                                                    {"bottom", 0.75}, {"header", 0.3}, {"footer", 0.3}};
    // Each margin missing from the stored element takes the default given beside its name.
    for (const auto& [side, fallback] : sides) PF64(b, AttrNamed(m, side).as_double(fallback));
    Rec(out, 0x01DC, b);
  }
  if (detail::HasComments(s)) {
    // The legacy drawing that shows the notes: its relationship follows the links' and the comments'.
    b.clear();
    // This id must match the drawing relationship that WriteXlsb writes for the same sheet: one
    // past the comments' id, which is one past the last link target's.
    PWide(b, "rId" + std::to_string(detail::SheetLinkTargets(s.extras.get()).size() + 2));
    Rec(out, 0x0227, b);
  }
  Rec(out, 0x0082);
  return out;
}

// ---- package ----------------------------------------------------------------

const char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The bytes of a zip package holding `parts` in their order.
std::string Package(const std::vector<std::pair<std::string, std::string>>& parts, const std::string& path) {
  // Parts are added in the order given, so the content types part is first when it is first in
  // `parts`.
  detail::MemoryZip zip(path);
  for (const auto& [name, data] : parts) zip.Add(name, data);
  return zip.Finish();
}

}  // namespace

namespace {

// styles.bin of the last stylesheet written: the pieces of one source share
// theirs, so it is made once rather than once a piece.
struct StylesCache {
  // Guards the cached fields, since saves on other threads share this one entry.
  std::mutex m;
  std::string xml, bin;
  uint32_t xf_count = 0;
  size_t fonts = 0;
};

// Only the last stylesheet is kept: a call with the same XML returns the stored bytes and counts,
// while other XML is converted outside the lock and then replaces the entry.
std::string CachedStylesBin(const std::string& styles_xml, uint32_t& xf_count, size_t& fonts) {
  static StylesCache cache;
  {
    std::lock_guard<std::mutex> lock(cache.m);
    // The empty check tells an unfilled cache from a hit, since StylesBin always writes at least
    // its opening record.
    if (!cache.bin.empty() && cache.xml == styles_xml) {
      xf_count = cache.xf_count;
      fonts = cache.fonts;
      return cache.bin;
    }
  }
  std::string bin = StylesBin(styles_xml, xf_count, {}, &fonts);
  std::lock_guard<std::mutex> lock(cache.m);
  cache.xml = styles_xml;
  cache.bin = bin;
  cache.xf_count = xf_count;
  cache.fonts = fonts;
  return bin;
}

size_t Utf16Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Counting lead bytes gives one unit per character, and a four-byte lead adds a second for its
    // surrogate pair: "é😀" gives 3, as PWide writes it.
    if ((c & 0xC0) != 0x80) ++n;   // a lead byte or ASCII
    if ((c & 0xF8) == 0xF0) ++n;   // four bytes: a surrogate pair
  }
  return n;
}

// The formatting runs of a rich string (the <si> content the pool keeps):
// (first character, font index), fonts past the stylesheet's own appended to
// `fonts` (as font record bodies, each once). False when the runs do not
// spell the string's text.
bool RichRuns(std::string_view rich, std::string_view text, size_t own_fonts, std::vector<std::string>& fonts,
              std::unordered_map<std::string, size_t>& font_index, std::vector<std::pair<uint16_t, uint16_t>>& runs) {
  pugi::xml_document doc;
  std::string wrapped = "<si>" + std::string(rich) + "</si>";
  if (!doc.load_buffer(wrapped.data(), wrapped.size())) return false;
  std::string spelled;
  size_t at = 0;
  // Only <r> children count; text outside runs is not added to `spelled`, so a string with such
  // text fails the final comparison and gets no runs.
  for (pugi::xml_node r = doc.first_child().first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || Local(r.name()) != "r") continue;
    std::string t = detail::DecodeEscapes(ChildNamed(r, "t").child_value());
    // Run start offsets are stored in 16 bits, so a run starting past 0xFFFF gives false.
    if (at > 0xFFFF) return false;
    if (pugi::xml_node props = ChildNamed(r, "rPr")) {
      std::string body = FontBody(props);
      // Identical run fonts share one appended body: the first use adds it, later uses reuse its
      // position, and the index written is `own_fonts` plus that position.
      auto [it, fresh] = font_index.try_emplace(body, fonts.size());
      if (fresh) fonts.push_back(body);
      if (own_fonts + it->second > 0xFFFF) return false;
      runs.emplace_back(static_cast<uint16_t>(at), static_cast<uint16_t>(own_fonts + it->second));
    } else if (at > 0) {
      runs.emplace_back(static_cast<uint16_t>(at), 0);
    }
    // The offset advances in UTF-16 units so that it matches the character positions PWide writes,
    // e.g. runs "ab" bold then "c" plain give (0, own_fonts + k) and (2, 0).
    at += Utf16Length(t);
    spelled += t;
  }
  return spelled == text;
}

// The plain text of a note's <text> content, and the part of it each run spells.
std::string NoteText(const std::string& text_xml) {
  pugi::xml_document doc;
  std::string wrapped = "<text>" + text_xml + "</text>";
  // Text that does not parse as XML gives an empty note text.
  if (!doc.load_buffer(wrapped.data(), wrapped.size())) return "";
  std::string text;
  for (pugi::xml_node n = doc.first_child().first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (Local(n.name()) == "t") text += detail::DecodeEscapes(n.child_value());
    else if (Local(n.name()) == "r") text += detail::DecodeEscapes(ChildNamed(n, "t").child_value());
  }
  return text;
}

// comments<n>.bin: the authors, then each note with its cell and its text
// (runs name fonts appended to the stylesheet's, as shared strings' do).
std::string CommentsBin(const detail::SheetComments& c, size_t own_fonts, std::vector<std::string>& fonts,
                        std::unordered_map<std::string, size_t>& font_index) {
  std::string out, b;
  Rec(out, 0x0274);
  Rec(out, 0x0276);
  for (const std::string& a : c.authors) {
    b.clear();
    PWide(b, a);
    Rec(out, 0x0278, b);
  }
  Rec(out, 0x0277);
  Rec(out, 0x0279);
  std::vector<std::pair<uint16_t, uint16_t>> runs;
  for (const auto& n : c.notes) {
    b.clear();
    // An author index past the author list is written as the first author.
    P32(b, n.author < c.authors.size() ? n.author : 0);
    // The note's area is a single cell, so its first and last rows, and its first and last
    // columns, are the same zero-based values.
    P32(b, static_cast<uint32_t>(n.row - 1));
    P32(b, static_cast<uint32_t>(n.row - 1));
    P32(b, static_cast<uint32_t>(n.col - 1));
    P32(b, static_cast<uint32_t>(n.col - 1));
    b.append(16, '\0');  // no identifier outside shared workbooks
    Rec(out, 0x027B, b);
    const std::string text = NoteText(n.text_xml);
    runs.clear();
    // Runs are written only when they spell the note's plain text and there is at least one;
    // otherwise the note has text alone.
    const bool with_runs = RichRuns(n.text_xml, text, own_fonts, fonts, font_index, runs) && !runs.empty();
    b.clear();
    P8(b, with_runs ? 1 : 0);
    PWide(b, text);
    if (with_runs) {
      P32(b, static_cast<uint32_t>(runs.size()));
      for (const auto& [ich, ifnt] : runs) {
        P16(b, ich);
        P16(b, ifnt);
      }
    }
    Rec(out, 0x027D, b);
    Rec(out, 0x027C);
  }
  Rec(out, 0x027A);
  Rec(out, 0x0275);
  return out;
}

}  // namespace

void WriteXlsb(const detail::Book& book, const std::string& path) {
  // This writer needs every row of a sheet at once.
  detail::CheckWorkbookRows(book, path);
  detail::HoldDeferredRows(book);
  const detail::Stylesheet& styles = *book.styles;
  uint32_t xf_count = 0;
  size_t own_fonts = 0;
  std::string styles_bin = CachedStylesBin(styles.styles_xml, xf_count, own_fonts);
  // Every pool string starts unnumbered (-1); a sheet that uses one gives it the next shared
  // string number.
  std::vector<int64_t> sst_map(book.strings.Size(), -1);
  std::vector<uint32_t> sst_order;
  size_t refs = 0;
  // The style limit is at least 1, so format 0 stays valid even when the count read back is 0.
  SheetWriter sw(book, std::max<uint32_t>(xf_count, 1), sst_map, sst_order, refs);

  std::vector<std::pair<std::string, std::string>> parts;
  std::string wb, rels, types;
  // Formatting runs of shared strings and notes name fonts appended to the stylesheet's own.
  std::vector<std::string> run_fonts;
  std::unordered_map<std::string, size_t> font_index;
  uint32_t shape_block = 1;
  bool any_notes = false;
  Rec(wb, 0x0083);
  {
    std::string b;
    P32(b, styles.date1904 ? 1 : 0);
    P32(b, 0);
    PWide(b, "");
    Rec(wb, 0x0099, b);
  }
  std::vector<uint32_t> written;
  uint32_t active = 0;
  // Chart sheets are skipped, and the active sheet's index is mapped to its position among the
  // sheets written; if it is a chart sheet, the first written sheet stays active.
  for (uint32_t i = 0; i < book.sheets.size(); ++i) {
    if (book.sheets[i]->is_chart) continue;
    if (i == book.active_sheet) active = static_cast<uint32_t>(written.size());
    written.push_back(i);
  }
  if (written.empty()) throw Error("Cannot save '" + path + "': the workbook has no worksheet");
  {
    Rec(wb, 0x0087);
    std::string b;
    // The window values are fixed; only the last is this workbook's own, the active sheet's
    // position.
    for (uint32_t v : {0u, 0u, 28800u, 17600u, 600u, 0u, active}) P32(b, v);
    P8(b, 0x78);
    Rec(wb, 0x009E, b);
    Rec(wb, 0x0088);
  }
  Rec(wb, 0x008F);
  rels = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  types = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  for (size_t n = 0; n < written.size(); ++n) {
    const detail::Sheet& s = *book.sheets[written[n]];
    std::string no = std::to_string(n + 1);
    std::string b;
    P32(b, s.hidden ? 1 : 0);
    // Sheets are numbered 1 up in the order written, and that number names the part, the
    // relationship id and the content type override.
    P32(b, static_cast<uint32_t>(n + 1));
    PWide(b, "rId" + no);
    PWide(b, s.name);
    Rec(wb, 0x009C, b);
    rels += "<Relationship Id=\"rId" + no + "\" Type=\"" + kRelNs + "worksheet\" Target=\"worksheets/sheet" + no +
            ".bin\"/>";
    types += "<Override PartName=\"/xl/worksheets/sheet" + no + ".bin\" ContentType=\"application/vnd.ms-excel.worksheet\"/>";
    // The sheet is written before the shared strings, since writing it numbers the strings it
    // uses.
    parts.emplace_back("xl/worksheets/sheet" + no + ".bin", sw.Write(s));
    std::vector<std::string> targets = detail::SheetLinkTargets(s.extras.get());
    std::string notes_rels;
    if (detail::HasComments(s)) {
      any_notes = true;
      parts.emplace_back("xl/comments" + no + ".bin", CommentsBin(*s.comments, own_fonts, run_fonts, font_index));
      parts.emplace_back("xl/drawings/vmlDrawing" + no + ".vml", detail::CommentsVml(*s.comments, shape_block, shape_block));
      types += "<Override PartName=\"/xl/comments" + no + ".bin\" ContentType=\"application/vnd.ms-excel.comments\"/>";
      // The comments take the id after the sheet's link targets and the drawing the one after
      // that, matching the id that SheetWriter writes for the drawing.
      notes_rels = "<Relationship Id=\"rId" + std::to_string(targets.size() + 1) + "\" Type=\"" + kRelNs +
                   "comments\" Target=\"../comments" + no + ".bin\"/><Relationship Id=\"rId" +
                   std::to_string(targets.size() + 2) + "\" Type=\"" + kRelNs + "vmlDrawing\" Target=\"../drawings/vmlDrawing" +
                   no + ".vml\"/>";
    }
    if (!targets.empty() || !notes_rels.empty())
      parts.emplace_back("xl/worksheets/_rels/sheet" + no + ".bin.rels", detail::SheetRelsXml(targets, notes_rels));
  }
  Rec(wb, 0x0090);
  Rec(wb, 0x0084);

  std::string sst;
  {
    std::string b;
    // The reference count is clamped to what 32 bits hold; the second count is the number of
    // distinct strings written.
    P32(b, static_cast<uint32_t>(std::min<size_t>(refs, 0xFFFFFFFFu)));
    P32(b, static_cast<uint32_t>(sst_order.size()));
    Rec(sst, 0x009F, b);
    std::vector<std::pair<uint16_t, uint16_t>> runs;
    for (uint32_t i : sst_order) {
      b.clear();
      runs.clear();
      std::string_view rich = book.strings.Rich(i);
      // Run fonts from the notes are already in `run_fonts`, so the strings' fonts are appended
      // after them and all share one index space.
      const bool with_runs = !rich.empty() &&
                             RichRuns(rich, book.strings.Text(i), own_fonts, run_fonts, font_index, runs) &&
                             !runs.empty();
      P8(b, with_runs ? 1 : 0);
      PWide(b, book.strings.Text(i));
      if (with_runs) {
        P32(b, static_cast<uint32_t>(runs.size()));
        for (const auto& [ich, ifnt] : runs) {
          P16(b, ich);
          P16(b, ifnt);
        }
      }
      Rec(sst, 0x0013, b);
    }
    Rec(sst, 0x00A0);
    // When any run names a font, the stylesheet is rebuilt with those fonts appended after its own
    // so the run indices point at them; this rebuilt form is not cached.
    if (!run_fonts.empty()) styles_bin = StylesBin(styles.styles_xml, xf_count, run_fonts);
  }
  // These ids are fixed and never clash with the sheets' "rId" n ids.
  rels += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRelNs + "styles\" Target=\"styles.bin\"/>";
  rels += std::string("<Relationship Id=\"rIdT\" Type=\"") + kRelNs + "sharedStrings\" Target=\"sharedStrings.bin\"/>";
  types += "<Override PartName=\"/xl/styles.bin\" ContentType=\"application/vnd.ms-excel.styles\"/>"
           "<Override PartName=\"/xl/sharedStrings.bin\" ContentType=\"application/vnd.ms-excel.sharedStrings\"/>";
  if (!styles.theme_xml.empty()) {
    rels += std::string("<Relationship Id=\"rIdH\" Type=\"") + kRelNs + "theme\" Target=\"theme/theme1.xml\"/>";
    types += "<Override PartName=\"/xl/theme/theme1.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>";
  }
  rels += "</Relationships>";
  // The vml default must come before the xml default, so it is inserted at that entry's position.
  if (any_notes)
    types.insert(types.find("<Default Extension=\"xml\""),
                 "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>");
  types += "</Types>";
  std::vector<std::pair<std::string, std::string>> all = {
      {"[Content_Types].xml", types},
      {"_rels/.rels", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                  "<Relationship Id=\"rId1\" Type=\"") +
                          kRelNs + "officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>"},
      {"xl/workbook.bin", wb},
      {"xl/_rels/workbook.bin.rels", rels},
      {"xl/styles.bin", styles_bin},
      {"xl/sharedStrings.bin", sst},
  };
  if (!styles.theme_xml.empty()) all.emplace_back("xl/theme/theme1.xml", styles.theme_xml);
  for (auto& p : parts) all.push_back(std::move(p));
  // The whole package is built in memory and then handed to WriteFileAtomically.
  detail::WriteFileAtomically(path, Package(all, path));
}

}  // namespace cleavora::engine::xlsb
