// Workbook globals: sheets, shared strings, code page, date system, and the
// formats turned into an xlsx stylesheet.
#include "engine/xls/globals.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "engine/model.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::xls {

using detail::AppendEscaped;
using detail::AppendInt;
using detail::AppendXmlEscaped;

namespace {

// Collects the data of `first` and of every CONTINUE record that directly follows it, so that a
// Cursor can read one logical record across all the pieces. The CONTINUE records are consumed from
// `rs` here, so the caller's loop never sees them.
std::vector<std::string_view> Continued(RecordStream& rs, const Record& first) {
  std::vector<std::string_view> segs{first.data};
  Record r;
  while (rs.PeekId() == rec::kContinue && rs.Next(r)) segs.push_back(r.data);
  return segs;
}

// BIFF8 text is read as UTF-16 units and converted to UTF-8. BIFF5 text is read as bytes and
// decoded through the workbook's code page. `short_count` is true where the record stores a
// one-byte character count, as FONT and BOUNDSHEET always do and FORMAT and STYLE do in BIFF5.
std::string Text(const Globals& g, Cursor& c, bool short_count) {
  if (g.biff >= 8) {
    BiffString s;
    ReadBiff8String(c, short_count, s);
    return Utf8(s.units);
  }
  return ReadBiff5String(c, short_count, g.codepage);
}

// The height is stored in twentieths of a point, so 200 gives 10 pt. A weight of 700 or more
// counts as bold, so the usual 400 does not. The 15-byte minimum covers the fixed fields, the
// name's count at offset 14, and at least one byte after it.
void ReadFont(const Globals& g, std::string_view d, Font& f) {
  if (d.size() < 15) Damaged("a FONT record is too short");
  f.height = U16(d.data()) / 20.0;
  uint16_t grbit = U16(d.data() + 2);
  f.italic = grbit & 0x02;
  f.strike = grbit & 0x08;
  f.outline = grbit & 0x10;
  f.shadow = grbit & 0x20;
  f.color = U16(d.data() + 4);
  f.bold = U16(d.data() + 6) >= 700;
  f.script = static_cast<uint8_t>(U16(d.data() + 8));
  f.underline = static_cast<uint8_t>(d[10]);
  f.family = static_cast<uint8_t>(d[11]);
  f.charset = static_cast<uint8_t>(d[12]);
  // The name starts at offset 14; byte 13 is not read.
  Cursor c(d.substr(14));
  f.name = Text(g, c, true);
}

// The minimum sizes match the last field each branch reads: BIFF8 reads two bytes at offset 18 (20
// in all), and BIFF5 reads four bytes at offset 12 (16 in all).
void ReadXf(const Globals& g, std::string_view d, Xf& x) {
  if (d.size() < (g.biff >= 8 ? 20u : 16u)) Damaged("an XF record is too short");
  const char* p = d.data();
  x.font = U16(p);
  x.format = U16(p + 2);
  uint16_t type = U16(p + 4);
  x.locked = type & 1;
  x.hidden = type & 2;
  x.is_style = type & 4;
  // The parent XF index is the upper 12 bits of the type word; the low bits hold the locked,
  // hidden and style flags.
  x.parent = static_cast<uint16_t>(type >> 4);
  uint8_t a1 = static_cast<uint8_t>(p[6]);
  x.halign = a1 & 7;
  x.wrap = a1 & 8;
  x.valign = (a1 >> 4) & 7;
  // In BIFF8, rotation is already in degrees with 255 meaning stacked text. Borders are packed
  // across two 32-bit words and one 16-bit word, with sides indexed left, right, top, bottom,
  // diagonal as in Xf.
  if (g.biff >= 8) {
    x.rotation = static_cast<uint8_t>(p[7]);
    uint8_t a2 = static_cast<uint8_t>(p[8]);
    x.indent = a2 & 15;
    x.shrink = a2 & 16;
    x.read_order = (a2 >> 6) & 3;
    uint32_t b1 = U32(p + 10), b2 = U32(p + 14);
    uint16_t b3 = U16(p + 18);
    x.border[0] = b1 & 15;
    x.border[1] = (b1 >> 4) & 15;
    x.border[2] = (b1 >> 8) & 15;
    x.border[3] = (b1 >> 12) & 15;
    x.border_color[0] = (b1 >> 16) & 0x7F;
    x.border_color[1] = (b1 >> 23) & 0x7F;
    x.diag_down = b1 & 0x40000000u;
    x.diag_up = b1 & 0x80000000u;
    x.border_color[2] = b2 & 0x7F;
    x.border_color[3] = (b2 >> 7) & 0x7F;
    x.border_color[4] = (b2 >> 14) & 0x7F;
    x.border[4] = (b2 >> 21) & 15;
    x.pattern = (b2 >> 26) & 0x3F;
    x.pattern_fg = b3 & 0x7F;
    x.pattern_bg = (b3 >> 7) & 0x7F;
  } else {
    // BIFF5 has only a two-bit orientation, mapped onto the BIFF8 rotation values. For example,
    // orientation 2 gives 90 and orientation 1 gives 255.
    static const uint8_t kOrient[4] = {0, 255, 90, 180};
    x.rotation = kOrient[static_cast<uint8_t>(p[7]) & 3];
    // The BIFF5 layout puts the pattern colours first and uses three-bit line styles, so only
    // styles 0..7 occur. It has no diagonal, so border[4] and its colour keep their defaults.
    uint32_t b1 = U32(p + 8), b2 = U32(p + 12);
    x.pattern_fg = b1 & 0x7F;
    x.pattern_bg = (b1 >> 7) & 0x7F;
    x.pattern = (b1 >> 16) & 0x3F;
    x.border[3] = (b1 >> 22) & 7;
    x.border_color[3] = (b1 >> 25) & 0x7F;
    x.border[2] = b2 & 7;
    x.border[0] = (b2 >> 3) & 7;
    x.border[1] = (b2 >> 6) & 7;
    x.border_color[2] = (b2 >> 9) & 0x7F;
    x.border_color[0] = (b2 >> 16) & 0x7F;
    x.border_color[1] = (b2 >> 23) & 0x7F;
  }
}

// `segs` is the SST record with its CONTINUE pieces. The first count (total references) is
// skipped. The loop also stops when the data runs out, so a truncated SST yields fewer strings
// than `unique` says. `sst_count` records the pool size afterwards, and sheet LABELSST indices are
// checked against it.
void ReadSst(Globals& g, const std::vector<std::string_view>& segs, detail::StringPool& pool) {
  Cursor c(segs);
  c.U32v();  // references
  uint32_t unique = c.U32v();
  BiffString s;
  std::string rich;
  for (uint32_t i = 0; i < unique && !c.AtEnd(); ++i) {
    ReadBiff8String(c, false, s);
    // Strings without formatting runs carry an empty rich form, so only formatted strings get run
    // XML.
    rich = s.runs.empty() ? std::string() : RichXml(g, s);
    pool.Add(Utf8(s.units), rich);
  }
  g.sst_count = static_cast<uint32_t>(pool.Size());
}

// These are xlsx pattern names indexed by the BIFF fill pattern number 0..18. xf_xml falls back to
// "solid" for larger numbers.
const char* const kPatterns[19] = {
    "none",       "solid",          "mediumGray",    "darkGray",   "lightGray",  "darkHorizontal", "darkVertical",
    "darkDown",   "darkUp",         "darkGrid",      "darkTrellis", "lightHorizontal", "lightVertical", "lightDown",
    "lightUp",    "lightGrid",      "lightTrellis",  "gray125",    "gray0625"};
// These are xlsx line styles indexed by the BIFF line style 1..13. Entry 0 is never written,
// because xf_xml emits an empty side for style 0.
const char* const kLines[14] = {"",       "thin",         "medium",       "dashed",     "dotted",
                                "thick",  "double",       "hair",         "mediumDashed", "dashDot",
                                "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
// This is indexed by Xf::halign. Zero (general) is left out of the output, as are values of 8 or
// more.
const char* const kHAlign[8] = {"general", "left", "center", "right", "fill", "justify", "centerContinuous",
                                "distributed"};
// This is indexed by Xf::valign. The default 2 (bottom) is left out of the output, as are values
// of 5 or more.
const char* const kVAlign[5] = {"top", "center", "bottom", "justify", "distributed"};

// Writes a palette index as an indexed colour, with no RGB lookup. For example, icv 10 gives
// <color indexed="10"/>.
void AppendColor(std::string& out, const char* element, uint16_t icv) {
  out.append("<").append(element).append(" indexed=\"");
  AppendInt(out, icv);
  out.append("\"/>");
}

// The same properties serve run formatting (run true, font name as rFont) and stylesheet fonts
// (name). Automatic colour 0x7FFF is omitted. Underline kinds other than the four listed produce
// no element. Family is written only for 1..14, and charset only when nonzero.
void AppendFontProps(std::string& out, const Font& f, bool run) {
  if (f.bold) out.append("<b/>");
  if (f.italic) out.append("<i/>");
  if (f.strike) out.append("<strike/>");
  if (f.outline) out.append("<outline/>");
  if (f.shadow) out.append("<shadow/>");
  switch (f.underline) {
    case 1: out.append("<u/>"); break;
    case 2: out.append("<u val=\"double\"/>"); break;
    case 0x21: out.append("<u val=\"singleAccounting\"/>"); break;
    case 0x22: out.append("<u val=\"doubleAccounting\"/>"); break;
    default: break;
  }
  if (f.script == 1) out.append("<vertAlign val=\"superscript\"/>");
  if (f.script == 2) out.append("<vertAlign val=\"subscript\"/>");
  out.append("<sz val=\"");
  detail::AppendDouble(out, f.height);
  out.append("\"/>");
  if (f.color != 0x7FFF) AppendColor(out, "color", f.color);
  out.append(run ? "<rFont val=\"" : "<name val=\"");
  AppendXmlEscaped(out, f.name);
  out.append("\"/>");
  if (f.family && f.family <= 14) {
    out.append("<family val=\"");
    AppendInt(out, f.family);
    out.append("\"/>");
  }
  if (f.charset) {
    out.append("<charset val=\"");
    AppendInt(out, f.charset);
    out.append("\"/>");
  }
}

// Index of `xml` in a deduplicated list of elements.
uint32_t Intern(std::vector<std::string>& list, std::unordered_map<std::string, uint32_t>& index, std::string xml) {
  // try_emplace inserts only a new string. Its value is the list size before the push, so each
  // index equals the element's position. Duplicates return the first copy's index.
  auto [it, added] = index.try_emplace(xml, static_cast<uint32_t>(list.size()));
  if (added) list.push_back(std::move(xml));
  return it->second;
}

}  // namespace

// The file's font numbering skips 4, so file indices 0..3 map to positions 0..3 and 5 onward map
// to one less. For example, font 6 is g.fonts[5]. Index 4 falls back to position 0. A null result
// lets callers report a dangling reference as damage.
const Font* FontAt(const Globals& g, uint16_t i) {
  uint32_t k = i < 4 ? i : i - 1u;  // the file's font 4 does not exist
  if (i == 4) k = 0;
  return k < g.fonts.size() ? &g.fonts[k] : nullptr;
}

// Indices 0..7 always use the default colours. Indices 8..63 use the file's palette when it is
// long enough and the default otherwise. For example, index 10 with a 56-entry palette gives
// palette[2]. Higher indices, such as the Xf defaults 64 and 65, give -1.
int64_t PaletteColor(const Globals& g, uint16_t index) {
  if (index < 8) return kDefaultPalette[index];
  if (index < 64) {
    size_t k = index - 8u;
    return k < g.palette.size() ? g.palette[k] : kDefaultPalette[index];
  }
  return -1;
}

// The first record must be a BOF. BIFF2-4 BOF ids raise OldFormat. Version 0x0600 is BIFF8; 0x0500
// or 0 is BIFF5; lower versions are old; anything higher is read as BIFF8. The BOF type must be
// 0x0005 (workbook globals).
void ReadGlobals(std::string_view stream, Globals& g, detail::StringPool& pool) {
  RecordStream rs(stream);
  Record r;
  if (!rs.Next(r)) Damaged("its workbook stream is empty");
  if (r.id == rec::kBof2 || r.id == rec::kBof3 || r.id == rec::kBof4) throw OldFormat{};
  if (r.id != rec::kBof || r.data.size() < 4) Damaged("its workbook stream does not start with a BOF record");
  uint16_t vers = U16(r.data.data()), dt = U16(r.data.data() + 2);
  if (vers == 0x0600) g.biff = 8;
  else if (vers == 0x0500 || vers == 0) g.biff = 5;  // Excel 5 and 95 (some writers leave it 0)
  else if (vers < 0x0500) throw OldFormat{};
  else g.biff = 8;
  if (dt != 0x0005) Damaged("its workbook stream does not start with the workbook globals");
  // BIFF5 strings are decoded as code page 1252 until a CODEPAGE record sets another.
  if (g.biff < 8) g.codepage.Set(1252);
  // The loop stops at the globals' EOF, or when the records run out if there is no EOF. Sheet
  // substreams are read later from their BOUNDSHEET offsets.
  while (rs.Next(r)) {
    std::string_view d = r.data;
    switch (r.id) {
      case rec::kEof: return;
      // Nothing after FILEPASS is read; the caller turns this into a password-protected error.
      case rec::kFilePass: throw Encrypted{};
      case rec::kCodePage:
        if (d.size() >= 2) g.codepage.Set(U16(d.data()));
        break;
      case rec::kDateMode:
        // A value of 1 selects the 1904 date system; any other value keeps 1900.
        if (d.size() >= 2) g.date1904 = U16(d.data()) == 1;
        break;
      case rec::kWindow1:
        if (d.size() >= 12) g.active_tab = U16(d.data() + 10);
        break;
      // BOUNDSHEET holds the offset of the sheet's BOF, a visibility byte (any of its low two bits
      // set counts as hidden), and a kind byte (unknown kinds read as Module). Sheets are pushed
      // in record order, which is the tab order that active_tab refers to.
      case rec::kBoundSheet: {
        if (d.size() < 7) Damaged("a BOUNDSHEET record is too short");
        SheetEntry e;
        e.offset = U32(d.data());
        e.hidden = (static_cast<uint8_t>(d[4]) & 3) != 0;
        switch (static_cast<uint8_t>(d[5])) {
          case 0: e.kind = SheetKind::Worksheet; break;
          case 1: e.kind = SheetKind::Macro; break;
          case 2: e.kind = SheetKind::Chart; break;
          default: e.kind = SheetKind::Module; break;
        }
        Cursor c(d.substr(6));
        e.name = Text(g, c, true);
        g.sheets.push_back(std::move(e));
        break;
      }
      case rec::kFont: {
        Font f;
        ReadFont(g, d, f);
        g.fonts.push_back(std::move(f));
        break;
      }
      case rec::kFormat: {
        if (d.size() < 3) Damaged("a FORMAT record is too short");
        Cursor c(d.substr(2));
        // A FORMAT record with an index already seen replaces the earlier code.
        g.formats[U16(d.data())] = Text(g, c, g.biff < 8);
        break;
      }
      case rec::kXf: {
        Xf x;
        ReadXf(g, d, x);
        // XFs are kept in file order, because a cell's ixfe is an index into this list.
        g.xfs.push_back(x);
        break;
      }
      // The low 12 bits of the first word name the style's XF, and the top bit marks a built-in
      // style. A built-in style carries an id and an outline level; a user style carries a name.
      case rec::kStyle: {
        if (d.size() < 4) Damaged("a STYLE record is too short");
        CellStyle s;
        uint16_t ixfe = U16(d.data());
        s.xf = ixfe & 0x0FFF;
        s.builtin = ixfe & 0x8000;
        if (s.builtin) {
          s.builtin_id = static_cast<uint8_t>(d[2]);
          s.level = static_cast<uint8_t>(d[3]);
        } else {
          Cursor c(d.substr(2));
          s.name = Text(g, c, g.biff < 8);
        }
        g.styles.push_back(std::move(s));
        break;
      }
      case rec::kPalette: {
        if (d.size() < 2) Damaged("a PALETTE record is too short");
        uint16_t n = U16(d.data());
        // After the count come n four-byte entries of red, green, blue and one ignored byte,
        // packed as 0xRRGGBB. For example, bytes 12 34 56 give 0x123456. Clearing first makes a
        // later PALETTE replace an earlier one, and only 56 entries (indices 8..63) are kept.
        if (d.size() < 2 + 4u * n) Damaged("a PALETTE record is too short");
        g.palette.clear();
        for (uint16_t i = 0; i < n && i < 56; ++i) {
          const char* p = d.data() + 2 + 4 * i;
          g.palette.push_back((static_cast<uint32_t>(static_cast<uint8_t>(p[0])) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8) | static_cast<uint8_t>(p[2]));
        }
        break;
      }
      case rec::kSst:
        // The SST is read only in BIFF8. Continued consumes its CONTINUE records so the loop
        // resumes after them.
        if (g.biff >= 8) ReadSst(g, Continued(rs, r), pool);
        break;
      default: break;
    }
  }
}

// Sorting by first character keeps runs with equal starts in their file order. `at` only moves
// forward, so overlapping starts never repeat text, and starts past the end are clamped. For
// example, "Hello" with runs (2,f6) and (0,f5) gives "He" in f5, then "llo" in f6. A run naming a
// missing font is damage.
std::string RichXml(const Globals& g, const BiffString& s) {
  std::string out;
  // Runs in order of their first character; text before the first run has
  // the cell's own font, and so no run properties.
  auto runs = s.runs;
  std::stable_sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.first < b.first; });
  size_t n = s.units.size();
  auto piece = [&](size_t from, size_t to, const Font* f) {
    if (to <= from) return;
    out.append("<r>");
    if (f) {
      out.append("<rPr>");
      AppendFontProps(out, *f, true);
      out.append("</rPr>");
    }
    out.append("<t xml:space=\"preserve\">");
    std::string text;
    AppendUtf16(text, s.units.data() + from, to - from);
    AppendEscaped(out, text);
    out.append("</t></r>");
  };
  size_t at = 0;
  const Font* font = nullptr;
  for (const auto& [ich, ifnt] : runs) {
    size_t to = std::min<size_t>(ich, n);
    piece(at, to, font);
    at = std::max(at, to);
    font = FontAt(g, ifnt);
    if (!font) Damaged("a text run names font " + std::to_string(ifnt) + ", but there are " + std::to_string(g.fonts.size()));
  }
  piece(at, n, font);
  return out;
}

std::string StylesXml(const Globals& g) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // Number formats the file defines (built-in numbers it redefines included).
  size_t nfmt = 0;
  // Id 0 (General) is neither counted nor written, so the count always matches the numFmt elements
  // emitted.
  for (const auto& [id, code] : g.formats) nfmt += id != 0;
  if (nfmt) {
    out.append("<numFmts count=\"");
    AppendInt(out, static_cast<int64_t>(nfmt));
    out.append("\">");
    for (const auto& [id, code] : g.formats) {
      if (id == 0) continue;
      out.append("<numFmt numFmtId=\"");
      AppendInt(out, id);
      out.append("\" formatCode=\"");
      AppendEscaped(out, code);
      out.append("\"/>");
    }
    out.append("</numFmts>");
  }
  // Fonts: in the file's order, so a font's index is the file's less one past 4.
  out.append("<fonts count=\"");
  AppendInt(out, static_cast<int64_t>(std::max<size_t>(g.fonts.size(), 1)));
  out.append("\">");
  // With no FONT records, one default font is written so that fontId 0 still exists and the count
  // stays at least 1.
  if (g.fonts.empty()) out.append("<font><sz val=\"10\"/><name val=\"Arial\"/></font>");
  for (const Font& f : g.fonts) {
    out.append("<font>");
    AppendFontProps(out, f, false);
    out.append("</font>");
  }
  out.append("</fonts>");

  // Fill 0 (none) and fill 1 (gray125) are always present, so interned fills start at 2 unless
  // they repeat these. Border 0 is the empty border.
  std::vector<std::string> fills{"<fill><patternFill patternType=\"none\"/></fill>",
                                 "<fill><patternFill patternType=\"gray125\"/></fill>"};
  std::unordered_map<std::string, uint32_t> fill_index{{fills[0], 0}, {fills[1], 1}};
  std::vector<std::string> borders{"<border><left/><right/><top/><bottom/><diagonal/></border>"};
  std::unordered_map<std::string, uint32_t> border_index{{borders[0], 0}};

  // Style XFs become cellStyleXfs, in order; every XF becomes a cellXfs entry of the same index.
  std::vector<int32_t> style_pos(g.xfs.size(), -1);
  int32_t nstyles = 0;
  for (size_t i = 0; i < g.xfs.size(); ++i)
    if (g.xfs[i].is_style) style_pos[i] = nstyles++;
  // Builds one <xf>, interning its fill and border so identical ones share an id. Diagonal flags
  // are written only when the diagonal has a line style. Alignment attributes appear only when
  // they differ from the defaults, and rotations 181..254 are dropped. Protection is written only
  // when unlocked or hidden.
  auto xf_xml = [&](const Xf& x, int32_t parent_pos) {
    std::string fill;
    if (x.pattern == 0) {
      fill = fills[0];
    } else {
      fill = "<fill><patternFill patternType=\"";
      fill.append(x.pattern < 19 ? kPatterns[x.pattern] : "solid");
      fill.append("\">");
      AppendColor(fill, "fgColor", x.pattern_fg);
      AppendColor(fill, "bgColor", x.pattern_bg);
      fill.append("</patternFill></fill>");
    }
    uint32_t fill_id = Intern(fills, fill_index, fill);
    std::string border = "<border";
    if (x.border[4] && x.diag_up) border.append(" diagonalUp=\"1\"");
    if (x.border[4] && x.diag_down) border.append(" diagonalDown=\"1\"");
    border.push_back('>');
    static const char* const kSides[5] = {"left", "right", "top", "bottom", "diagonal"};
    for (int s = 0; s < 5; ++s) {
      uint8_t line = x.border[s];
      if (line == 0 || line > 13) {
        border.append("<").append(kSides[s]).append("/>");
        continue;
      }
      border.append("<").append(kSides[s]).append(" style=\"").append(kLines[line]).append("\">");
      AppendColor(border, "color", x.border_color[s]);
      border.append("</").append(kSides[s]).append(">");
    }
    border.append("</border>");
    uint32_t border_id = Intern(borders, border_index, border);
    std::string s = "<xf numFmtId=\"";
    AppendInt(s, x.format);
    s.append("\" fontId=\"");
    // This is the same file-to-position font mapping as FontAt.
    AppendInt(s, x.font < 4 ? x.font : (x.font == 4 ? 0 : x.font - 1));
    s.append("\" fillId=\"");
    AppendInt(s, fill_id);
    s.append("\" borderId=\"");
    AppendInt(s, border_id);
    s.append("\"");
    if (parent_pos >= 0) {
      s.append(" xfId=\"");
      AppendInt(s, parent_pos);
      s.append("\"");
    }
    s.append(" applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\""
             " applyProtection=\"1\">");
    std::string align;
    if (x.halign && x.halign < 8) align.append(" horizontal=\"").append(kHAlign[x.halign]).append("\"");
    if (x.valign != 2 && x.valign < 5) align.append(" vertical=\"").append(kVAlign[x.valign]).append("\"");
    if (x.rotation && (x.rotation <= 180 || x.rotation == 255)) {
      align.append(" textRotation=\"");
      AppendInt(align, x.rotation);
      align.append("\"");
    }
    if (x.wrap) align.append(" wrapText=\"1\"");
    if (x.indent) {
      align.append(" indent=\"");
      AppendInt(align, x.indent);
      align.append("\"");
    }
    if (x.shrink) align.append(" shrinkToFit=\"1\"");
    if (x.read_order && x.read_order < 3) {
      align.append(" readingOrder=\"");
      AppendInt(align, x.read_order);
      align.append("\"");
    }
    if (!align.empty()) s.append("<alignment").append(align).append("/>");
    if (!x.locked || x.hidden) {
      s.append("<protection");
      if (!x.locked) s.append(" locked=\"0\"");
      if (x.hidden) s.append(" hidden=\"1\"");
      s.append("/>");
    }
    s.append("</xf>");
    return s;
  };
  std::string style_xfs, cell_xfs;
  // Every XF is checked against the fonts first. Style XFs also go into cellStyleXfs without an
  // xfId. Every XF, style or not, goes into cellXfs, so cellXfs entry i is the file's XF i. A cell
  // XF points at its parent's style position, or at 0 when the parent is not a style XF.
  for (size_t i = 0; i < g.xfs.size(); ++i) {
    const Xf& x = g.xfs[i];
    if (!FontAt(g, x.font))
      Damaged("format " + std::to_string(i) + " names font " + std::to_string(x.font) + ", but there are " +
              std::to_string(g.fonts.size()));
    if (x.is_style) style_xfs.append(xf_xml(x, -1));
    int32_t parent = x.is_style ? style_pos[i] : (x.parent < style_pos.size() ? style_pos[x.parent] : -1);
    cell_xfs.append(xf_xml(x, parent < 0 ? 0 : parent));
  }
  // These fallbacks keep both lists non-empty, in step with the counts written below: max(size, 1)
  // for cellXfs, and nstyles set to 1.
  if (g.xfs.empty()) {
    cell_xfs = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
  }
  if (nstyles == 0) {
    style_xfs = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>";
    nstyles = 1;
  }
  out.append("<fills count=\"");
  AppendInt(out, static_cast<int64_t>(fills.size()));
  out.append("\">");
  for (const std::string& f : fills) out.append(f);
  out.append("</fills><borders count=\"");
  AppendInt(out, static_cast<int64_t>(borders.size()));
  out.append("\">");
  for (const std::string& b : borders) out.append(b);
  out.append("</borders><cellStyleXfs count=\"");
  AppendInt(out, nstyles);
  out.append("\">").append(style_xfs).append("</cellStyleXfs><cellXfs count=\"");
  AppendInt(out, static_cast<int64_t>(std::max<size_t>(g.xfs.size(), 1)));
  out.append("\">").append(cell_xfs).append("</cellXfs>");

  // Cell styles: "Normal" always, then the others the file names.
  static const char* const kBuiltin[10] = {"Normal",   "RowLevel_", "ColLevel_", "Comma",     "Currency",
                                           "Percent",  "Comma [0]", "Currency [0]", "Hyperlink", "Followed Hyperlink"};
  std::string cs;
  size_t ncs = 0;
  bool normal = false;
  std::unordered_map<std::string, bool> seen;
  // Styles whose XF is out of range or not a style XF are skipped, as are unknown built-in ids and
  // empty names. A repeated name keeps only its first occurrence.
  for (const CellStyle& st : g.styles) {
    if (st.xf >= style_pos.size() || style_pos[st.xf] < 0) continue;
    std::string name;
    if (st.builtin) {
      if (st.builtin_id >= 10) continue;
      name = kBuiltin[st.builtin_id];
      if (st.builtin_id == 1 || st.builtin_id == 2) name += std::to_string(st.level + 1);
    } else {
      name = st.name;
    }
    if (name.empty() || !seen.emplace(name, true).second) continue;
    if (st.builtin && st.builtin_id == 0) normal = true;
    cs.append("<cellStyle name=\"");
    AppendXmlEscaped(cs, name);
    cs.append("\" xfId=\"");
    AppendInt(cs, style_pos[st.xf]);
    cs.append("\"");
    if (st.builtin) {
      cs.append(" builtinId=\"");
      AppendInt(cs, st.builtin_id);
      cs.append("\"");
      if (st.builtin_id == 1 || st.builtin_id == 2) {
        cs.append(" iLevel=\"");
        AppendInt(cs, st.level);
        cs.append("\"");
      }
    }
    cs.append("/>");
    ++ncs;
  }
  // When no style is named Normal, one is put first, pointing at style XF 0, which the fallbacks
  // above guarantee exists.
  if (!normal && !seen.count("Normal")) {
    cs.insert(0, "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>");
    ++ncs;
  }
  out.append("<cellStyles count=\"");
  AppendInt(out, static_cast<int64_t>(ncs));
  out.append("\">").append(cs).append("</cellStyles><dxfs count=\"0\"/>");
  // The table is written only when the file has a PALETTE. All 64 entries are written, so
  // PaletteColor never returns -1 here. Each colour is prefixed with an opaque FF alpha, so
  // 0x123456 becomes FF123456.
  if (!g.palette.empty()) {
    // The workbook's own palette: indexed colours above name its entries.
    out.append("<colors><indexedColors>");
    char buf[32];
    for (uint16_t i = 0; i < 64; ++i) {
      std::snprintf(buf, sizeof buf, "<rgbColor rgb=\"FF%06X\"/>", static_cast<unsigned>(PaletteColor(g, i)));
      out.append(buf);
    }
    out.append("</indexedColors></colors>");
  }
  out.append("</styleSheet>");
  return out;
}

}  // namespace cleavora::engine::xls
