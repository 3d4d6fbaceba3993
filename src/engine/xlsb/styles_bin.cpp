// styles.bin into the stylesheet an xlsx package would carry: number
// formats, fonts, fills, borders, cell style XFs, cell XFs and cell styles,
// so that every later step treats the workbook as one read from XML parts.
#include <cstdio>
#include <map>
#include <vector>

#include "engine/xlsb/read_xlsb.h"
#include "engine/xlsb/records.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::xlsb {

namespace {

// A colour as its XML attributes (" rgb=\"FF102030\""), empty for none.
std::string ColorAttrs(Fields& f) {
  // Always reads eight bytes, so the fields after a colour stay in step even when its kind is
  // unknown. The kind is head >> 1: 0 auto, 1 indexed, 2 rgb in alpha-first order, 3 theme; any
  // other kind gives empty with no tint. Tint is scaled by 32767, so -16384 gives about -0.5.
  uint8_t head = f.U8();
  uint8_t index = f.U8();
  int16_t tint = f.I16();
  uint8_t red = f.U8(), green = f.U8(), blue = f.U8(), alpha = f.U8();
  std::string out;
  switch (head >> 1) {
    case 0: out = " auto=\"1\""; break;
    case 1: out = " indexed=\"" + std::to_string(index) + "\""; break;
    case 2: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", alpha, red, green, blue);
      out = std::string(" rgb=\"") + buf + "\"";
      break;
    }
    case 3: out = " theme=\"" + std::to_string(index) + "\""; break;
    default: return "";
  }
  if (tint != 0) {
    out += " tint=\"";
    detail::AppendDouble(out, tint / 32767.0);
    out += "\"";
  }
  return out;
}

// Indexed by the stored codes; every lookup is bounded by std::size first.
const char* kPatterns[] = {"none",         "solid",       "mediumGray",     "darkGray",     "lightGray",
                           "darkHorizontal", "darkVertical", "darkDown",     "darkUp",       "darkGrid",
                           "darkTrellis",  "lightHorizontal", "lightVertical", "lightDown",  "lightUp",
                           "lightGrid",    "lightTrellis", "gray125",        "gray0625"};
const char* kBorderStyles[] = {"none",    "thin",          "medium",           "dashed",      "dotted",
                               "thick",   "double",        "hair",             "mediumDashed", "dashDot",
                               "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
// A 3-bit horizontal code always falls within these eight names. The five vertical names need the
// check made in Xf.
const char* kHorizontal[] = {"general", "left", "center", "right", "fill", "justify", "centerContinuous", "distributed"};
const char* kVertical[] = {"top", "center", "bottom", "justify", "distributed"};

// A font's properties as the children of <font>, or of a text run's <rPr>
// (where the name is <rFont>).
std::string FontProps(Fields& f, bool run) {
  // Every field is read, used or not, so the name that ends the record lands at the right offset.
  // Height is in twips, so 220 gives 11. A weight of 700 or more is bold, and the byte after the
  // charset is skipped.
  uint16_t height = f.U16(), grbit = f.U16(), weight = f.U16(), script = f.U16();
  uint8_t underline = f.U8(), family = f.U8(), charset = f.U8();
  f.U8();
  std::string color = ColorAttrs(f);
  uint8_t scheme = f.U8();
  std::string name = f.WideString();
  std::string x;
  if (weight >= 700) x += "<b/>";
  if (grbit & 0x02) x += "<i/>";
  if (grbit & 0x08) x += "<strike/>";
  if (grbit & 0x10) x += "<outline/>";
  if (grbit & 0x20) x += "<shadow/>";
  if (grbit & 0x40) x += "<condense/>";
  if (grbit & 0x80) x += "<extend/>";
  switch (underline) {
    case 0x01: x += "<u/>"; break;
    case 0x02: x += "<u val=\"double\"/>"; break;
    case 0x21: x += "<u val=\"singleAccounting\"/>"; break;
    case 0x22: x += "<u val=\"doubleAccounting\"/>"; break;
    default: break;
  }
  if (script == 1) x += "<vertAlign val=\"superscript\"/>";
  if (script == 2) x += "<vertAlign val=\"subscript\"/>";
  x += "<sz val=\"";
  detail::AppendDouble(x, height / 20.0);
  x += "\"/>";
  if (!color.empty()) x += "<color" + color + "/>";
  x += run ? "<rFont val=\"" : "<name val=\"";
  detail::AppendXmlEscaped(x, name);
  x += "\"/>";
  if (family) x += "<family val=\"" + std::to_string(family) + "\"/>";
  if (charset) x += "<charset val=\"" + std::to_string(charset) + "\"/>";
  if (scheme == 1) x += "<scheme val=\"major\"/>";
  if (scheme == 2) x += "<scheme val=\"minor\"/>";
  return x;
}

// Both colours are read even when the pattern is none or unknown. Pattern 0 is written with no
// colours.
std::string Fill(Fields& f) {
  uint32_t pattern = f.U32();
  std::string fg = ColorAttrs(f), bg = ColorAttrs(f);
  // Gradients are kept as no fill.
  if (pattern >= std::size(kPatterns)) return "<fill><patternFill patternType=\"none\"/></fill>";
  std::string x = std::string("<fill><patternFill patternType=\"") + kPatterns[pattern] + "\"";
  if (pattern == 0) return x + "/></fill>";
  x += ">";
  if (!fg.empty()) x += "<fgColor" + fg + "/>";
  if (!bg.empty()) x += "<bgColor" + bg + "/>";
  return x + "</patternFill></fill>";
}

// Each side is a style byte, one skipped byte and an 8-byte colour. An unknown or zero style
// leaves the side as an empty element. Sides are stored top, bottom, left, right, diagonal, and
// written in the order the XML wants.
std::string Border(Fields& f) {
  uint8_t flags = f.U8();
  std::string sides[5];  // top, bottom, left, right, diagonal as stored
  for (std::string& s : sides) {
    uint8_t style = f.U8();
    f.U8();
    std::string color = ColorAttrs(f);
    if (style == 0 || style >= std::size(kBorderStyles)) continue;
    s = std::string(" style=\"") + kBorderStyles[style] + "\"><color" + color + "/>";
    if (color.empty()) s = std::string(" style=\"") + kBorderStyles[style] + "\">";
  }
  std::string x = "<border";
  if (flags & 1) x += " diagonalDown=\"1\"";
  if (flags & 2) x += " diagonalUp=\"1\"";
  x += ">";
  auto side = [&](const char* tag, const std::string& s) {
    if (s.empty()) x += std::string("<") + tag + "/>";
    else x += std::string("<") + tag + s + "</" + tag + ">";
  };
  side("left", sides[2]);
  side("right", sides[3]);
  side("top", sides[0]);
  side("bottom", sides[1]);
  side("diagonal", sides[4]);
  return x + "</border>";
}

// Table sizes after defaults are filled in, used to clamp the indices in each XF.
struct Counts {
  size_t fonts = 0, fills = 0, borders = 0, style_xfs = 0;
};

// Font, fill and border indices are clamped, but the number format id is written as given. Only
// cell XFs get an xfId, clamped to the style XF count, and the apply flags. Vertical 2, bottom, is
// left unwritten. The locked bit clear gives locked="0". With no alignment or protection the
// element closes itself.
std::string Xf(Fields& f, bool cell_xf, const Counts& n) {
  uint16_t parent = f.U16(), fmt = f.U16(), font = f.U16(), fill = f.U16(), border = f.U16();
  uint8_t rotation = f.U8(), indent = f.U8();
  uint16_t flags = f.U16();
  uint8_t applied = f.U8();
  // Indices past their tables fall back to the first entry.
  if (font >= n.fonts) font = 0;
  if (fill >= n.fills) fill = 0;
  if (border >= n.borders) border = 0;
  std::string x = "<xf numFmtId=\"" + std::to_string(fmt) + "\" fontId=\"" + std::to_string(font) + "\" fillId=\"" +
                  std::to_string(fill) + "\" borderId=\"" + std::to_string(border) + "\"";
  if (cell_xf) {
    x += " xfId=\"" + std::to_string(parent < n.style_xfs ? parent : 0) + "\"";
    if (applied & 0x01) x += " applyNumberFormat=\"1\"";
    if (applied & 0x02) x += " applyFont=\"1\"";
    if (applied & 0x04) x += " applyAlignment=\"1\"";
    if (applied & 0x08) x += " applyBorder=\"1\"";
    if (applied & 0x10) x += " applyFill=\"1\"";
    if (applied & 0x20) x += " applyProtection=\"1\"";
  }
  std::string align;
  uint8_t h = flags & 7, v = (flags >> 3) & 7;
  if (h) align += std::string(" horizontal=\"") + kHorizontal[h] + "\"";
  if (v != 2 && v < std::size(kVertical)) align += std::string(" vertical=\"") + kVertical[v] + "\"";
  if (rotation) align += " textRotation=\"" + std::to_string(rotation) + "\"";
  if (flags & 0x40) align += " wrapText=\"1\"";
  if (indent) align += " indent=\"" + std::to_string(indent) + "\"";
  if (flags & 0x80) align += " justifyLastLine=\"1\"";
  if (flags & 0x100) align += " shrinkToFit=\"1\"";
  if ((flags >> 10) & 3) align += " readingOrder=\"" + std::to_string((flags >> 10) & 3) + "\"";
  std::string prot;
  if (!(flags & 0x1000)) prot += " locked=\"0\"";
  if (flags & 0x2000) prot += " hidden=\"1\"";
  if (align.empty() && prot.empty()) return x + "/>";
  x += ">";
  if (!align.empty()) x += "<alignment" + align + "/>";
  if (!prot.empty()) x += "<protection" + prot + "/>";
  return x + "</xf>";
}

}  // namespace

// One pass gathers every table. Empty tables then get defaults, and only after that are XFs
// decoded, so their indices can be clamped against the final sizes. xf_count is set to the number
// of cell XFs, 0 when there are none, even though a default cellXfs is written. When run_fonts is
// given, it gets each font again as text-run properties, in the same order as fonts.
std::string StylesPartToXml(std::string_view bytes, const std::string& part, uint32_t& xf_count,
                            std::vector<std::string>* run_fonts) {
  std::map<uint16_t, std::string> formats;
  std::vector<std::string> fonts, fills, borders, style_xfs, cell_xfs, styles;
  // XF records are read once every table they point into is known.
  std::vector<std::pair<std::string_view, bool>> xfs;
  RecordReader rr(bytes, part);
  Record r;
  int xf_block = 0;  // 1 within the cell style XFs, 2 within the cell XFs
  while (rr.Next(r)) {
    switch (r.type) {
      case rec::kFmt: {
        Fields f(r.data, "a number format record");
        uint16_t id = f.U16();
        // A repeated id keeps the later code, and the map writes the ids in ascending order.
        formats[id] = f.WideString();
        break;
      }
      case rec::kFont: {
        if (fonts.size() >= 65536) break;
        Fields f(r.data, "a font record");
        fonts.push_back("<font>" + FontProps(f, false) + "</font>");
        if (run_fonts) {
          // A fresh Fields, since the first one has already been read to the end.
          Fields again(r.data, "a font record");
          run_fonts->push_back(FontProps(again, true));
        }
        break;
      }
      case rec::kFill: {
        Fields f(r.data, "a fill record");
        if (fills.size() < 65536) fills.push_back(Fill(f));
        break;
      }
      case rec::kBorder: {
        Fields f(r.data, "a border record");
        if (borders.size() < 65536) borders.push_back(Border(f));
        break;
      }
      case rec::kBeginCellStyleXfs: xf_block = 1; break;
      case rec::kBeginCellXfs: xf_block = 2; break;
      case rec::kEndCellStyleXfs:
      case rec::kEndCellXfs: xf_block = 0; break;
      case rec::kXf:
        // XF records outside a begin and end pair are ignored. The views point into bytes, which
        // outlives the loop. At most 1<<20 are kept.
        if (xf_block && xfs.size() < (1u << 20)) xfs.emplace_back(r.data, xf_block == 2);
        break;
      case rec::kStyle: {
        Fields f(r.data, "a cell style record");
        uint32_t xf = f.U32();
        uint16_t grbit = f.U16();
        uint8_t builtin = f.U8(), level = f.U8();
        std::string name = f.WideString();
        std::string x = "<cellStyle name=\"";
        detail::AppendXmlEscaped(x, name);
        x += "\" xfId=\"" + std::to_string(xf) + "\"";
        // builtinId is written only when bit 1 is set, and iLevel only for built-in styles 1 and
        // 2.
        if (grbit & 1) {
          x += " builtinId=\"" + std::to_string(builtin) + "\"";
          if (builtin == 1 || builtin == 2) x += " iLevel=\"" + std::to_string(level) + "\"";
        }
        if (grbit & 2) x += " hidden=\"1\"";
        if (grbit & 4) x += " customBuiltin=\"1\"";
        if (styles.size() < 65536) styles.push_back(std::move(x) + "/>");
        break;
      }
      default: break;
    }
  }
  // Each table gets one default entry, so index 0, the fallback in Xf, always exists.
  if (fonts.empty()) fonts.push_back("<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>");
  if (fills.empty()) fills.push_back("<fill><patternFill patternType=\"none\"/></fill>");
  if (borders.empty()) borders.push_back("<border><left/><right/><top/><bottom/><diagonal/></border>");
  Counts n{fonts.size(), fills.size(), borders.size(), 0};
  // Style XFs are counted before any XF is decoded, so cell XFs can clamp their xfId.
  for (const auto& [data, cell] : xfs) n.style_xfs += !cell;
  if (n.style_xfs == 0) {
    style_xfs.push_back("<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>");
    n.style_xfs = 1;
  }
  for (const auto& [data, cell] : xfs) {
    Fields f(data, "a cell format record");
    (cell ? cell_xfs : style_xfs).push_back(Xf(f, cell, n));
  }
  xf_count = static_cast<uint32_t>(cell_xfs.size());
  // Cell styles must name a cell style XF.
  for (std::string& s : styles) {
    // Every entry built above holds an xfId attribute, so the search finds it. An id at or past
    // the style XF count becomes 0.
    size_t at = s.find(" xfId=\"") + 7;
    size_t end = s.find('"', at);
    if (std::stoull(s.substr(at, end - at)) >= n.style_xfs) s.replace(at, end - at, "0");
  }
  if (styles.empty()) styles.push_back("<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>");

  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  if (!formats.empty()) {
    x += "<numFmts count=\"" + std::to_string(formats.size()) + "\">";
    for (const auto& [id, code] : formats) {
      x += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"";
      detail::AppendXmlEscaped(x, code);
      x += "\"/>";
    }
    x += "</numFmts>";
  }
  auto list = [&](const char* tag, const std::vector<std::string>& items) {
    x += std::string("<") + tag + " count=\"" + std::to_string(items.size()) + "\">";
    for (const std::string& s : items) x += s;
    x += std::string("</") + tag + ">";
  };
  list("fonts", fonts);
  list("fills", fills);
  list("borders", borders);
  list("cellStyleXfs", style_xfs);
  // With no cell XFs, one default entry is written while xf_count stays 0.
  if (!cell_xfs.empty()) list("cellXfs", cell_xfs);
  else x += "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>";
  list("cellStyles", styles);
  // The differential format list is always written empty.
  x += "<dxfs count=\"0\"/></styleSheet>";
  return x;
}

}  // namespace cleavora::engine::xlsb
