// Stylesheet (xlsx styles part and theme) to BIFF8 format records.
#include "engine/xls/formats_out.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "engine/model.h"
#include "engine/xls/globals.h"
#include "engine/stylesheet_nodes.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::xls {

using detail::AttrNamed;
using detail::ChildNamed;

std::vector<uint16_t> Utf16Units(std::string_view utf8, size_t max) {
  std::vector<uint16_t> u;
  for (size_t i = 0; i < utf8.size() && u.size() < max;) {
    unsigned char ch = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = ch;
    size_t len = 1;
    if (ch >= 0xF0) cp = ch & 7, len = 4;
    else if (ch >= 0xE0) cp = ch & 15, len = 3;
    else if (ch >= 0xC0) cp = ch & 31, len = 2;
    for (size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      u.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      u.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      u.push_back(static_cast<uint16_t>(cp));
    }
  }
  if (u.size() > max) u.resize(max);
  return u;
}

namespace {

std::string_view Local(const char* name) { return detail::LocalName(name); }

bool True(pugi::xml_node n, std::string_view local, bool missing = false) {
  pugi::xml_attribute a = AttrNamed(n, local);
  if (!a) return missing;
  std::string_view v = a.value();
  return v == "1" || v == "true";
}

// A colour as a stylesheet names it.
struct Color {
  enum Kind : uint8_t { kNone, kAuto, kIndexed, kRgb } kind = kNone;
  uint32_t value = 0;
};

std::string W16(uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string W32(uint32_t v) { return W16(v & 0xFFFF) + W16(v >> 16); }
std::string Rec(uint16_t id, const std::string& body) { return W16(id) + W16(static_cast<uint32_t>(body.size())) + body; }

// BIFF8 text with a 16-bit (or 8-bit) count, as UTF-16 when any character needs it.
std::string BiffText(std::string_view utf8, bool short_count) {
  std::vector<uint16_t> u = Utf16Units(utf8, short_count ? 255 : 32767);
  bool high = false;
  for (uint16_t x : u) high = high || x > 0xFF;
  std::string out = short_count ? std::string(1, static_cast<char>(u.size())) : W16(static_cast<uint32_t>(u.size()));
  out.push_back(high ? 1 : 0);
  for (uint16_t x : u) {
    if (high) out += W16(x);
    else out.push_back(static_cast<char>(x));
  }
  return out;
}

struct Reader {
  std::vector<uint32_t> theme;  // colours by theme index
  uint32_t palette[64];
  bool custom_palette = false;

  Color ColorOf(pugi::xml_node n) const {
    Color c;
    if (!n) return c;
    if (True(n, "auto")) {
      c.kind = Color::kAuto;
    } else if (pugi::xml_attribute a = AttrNamed(n, "rgb")) {
      std::string v = a.value();
      if (v.size() == 8) v = v.substr(2);
      c.kind = Color::kRgb;
      c.value = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 16)) & 0xFFFFFF;
    } else if (pugi::xml_attribute a = AttrNamed(n, "indexed")) {
      c.kind = Color::kIndexed;
      c.value = a.as_uint();
    } else if (pugi::xml_attribute a = AttrNamed(n, "theme")) {
      uint32_t t = a.as_uint();
      if (t < theme.size()) {
        c.kind = Color::kRgb;
        c.value = detail::Tint(theme[t], AttrNamed(n, "tint").as_double(0));
      }
    }
    if (c.kind == Color::kRgb && AttrNamed(n, "tint") && !AttrNamed(n, "theme"))
      c.value = detail::Tint(c.value, AttrNamed(n, "tint").as_double(0));
    return c;
  }

  void ReadTheme(const std::string& xml) {
    pugi::xml_document doc;
    if (xml.empty() || !doc.load_buffer(xml.data(), xml.size())) return;
    pugi::xml_node scheme;
    for (pugi::xpath_node n : doc.select_nodes("//*[local-name()='clrScheme']")) {
      scheme = n.node();
      break;
    }
    if (!scheme) return;
    std::vector<uint32_t> by_name;
    for (pugi::xml_node c = scheme.first_child(); c; c = c.next_sibling()) {
      pugi::xml_node v = c.first_child();
      uint32_t rgb = 0;
      if (Local(v.name()) == "srgbClr") rgb = static_cast<uint32_t>(std::strtoul(AttrNamed(v, "val").value(), nullptr, 16));
      else if (Local(v.name()) == "sysClr") rgb = static_cast<uint32_t>(std::strtoul(AttrNamed(v, "lastClr").value(), nullptr, 16));
      by_name.push_back(rgb);
    }
    if (by_name.size() < 4) return;
    // Theme indices: light 1, dark 1, light 2, dark 2, then the accents and links.
    theme = {by_name[1], by_name[0], by_name[3], by_name[2]};
    for (size_t i = 4; i < by_name.size(); ++i) theme.push_back(by_name[i]);
  }
};

struct FontRec {
  double sz = 11;
  bool b = false, i = false, strike = false, outline = false, shadow = false;
  uint8_t u = 0, script = 0, family = 0, charset = 0;
  Color color;
  std::string name = "Calibri";
};
struct FillRec {
  uint8_t pattern = 0;
  Color fg, bg;
};
struct BorderRec {
  uint8_t line[5] = {};
  Color color[5];
  bool up = false, down = false;
};
struct XfRec {
  uint32_t numfmt = 0, font = 0, fill = 0, border = 0, parent = 0;
  uint8_t halign = 0, valign = 2, rotation = 0, indent = 0, order = 0;
  bool wrap = false, shrink = false, locked = true, hidden = false;
};

uint8_t IndexOf(std::string_view v, std::initializer_list<const char*> names, uint8_t missing) {
  uint8_t i = 0;
  for (const char* n : names) {
    if (v == n) return i;
    ++i;
  }
  return missing;
}

// A <font> of the stylesheet, or the <rPr> of a text run.
FontRec ReadFont(pugi::xml_node f, const Reader& rd) {
  FontRec r;
  for (pugi::xml_node p : f.children()) {
    std::string_view n = Local(p.name());
    pugi::xml_attribute val = AttrNamed(p, "val");
    std::string_view v = val ? val.value() : "";
    bool on = !val || v == "1" || v == "true";
    if (n == "b") r.b = on;
    else if (n == "i") r.i = on;
    else if (n == "strike") r.strike = on;
    else if (n == "outline") r.outline = on;
    else if (n == "shadow") r.shadow = on;
    else if (n == "u") r.u = !val ? 1 : v == "single" ? 1 : v == "double" ? 2 : v == "singleAccounting" ? 0x21 : v == "doubleAccounting" ? 0x22 : 0;
    else if (n == "vertAlign") r.script = IndexOf(v, {"baseline", "superscript", "subscript"}, 0);
    else if (n == "sz") r.sz = val.as_double(11);
    else if (n == "color") r.color = rd.ColorOf(p);
    else if (n == "name" || n == "rFont") r.name = v;
    else if (n == "family") r.family = static_cast<uint8_t>(val.as_uint(0));
    else if (n == "charset") r.charset = static_cast<uint8_t>(val.as_uint(0));
  }
  return r;
}

std::string FontBody(const FontRec& f, uint16_t color) {
  std::string body = W16(static_cast<uint32_t>(std::lround(std::clamp(f.sz, 1.0, 409.0) * 20)));
  uint16_t grbit = (f.b ? 1 : 0) | (f.i ? 2 : 0) | (f.strike ? 8 : 0) | (f.outline ? 16 : 0) | (f.shadow ? 32 : 0);
  body += W16(grbit) + W16(color) + W16(f.b ? 700 : 400) + W16(f.script);
  body.push_back(static_cast<char>(f.u));
  body.push_back(static_cast<char>(f.family));
  body.push_back(static_cast<char>(f.charset));
  body.push_back(0);
  body += BiffText(f.name, true);
  return body;
}


XfRec ReadXf(pugi::xml_node x) {
  XfRec r;
  r.numfmt = AttrNamed(x, "numFmtId").as_uint(0);
  r.font = AttrNamed(x, "fontId").as_uint(0);
  r.fill = AttrNamed(x, "fillId").as_uint(0);
  r.border = AttrNamed(x, "borderId").as_uint(0);
  r.parent = AttrNamed(x, "xfId").as_uint(0);
  if (pugi::xml_node a = ChildNamed(x, "alignment")) {
    r.halign = IndexOf(AttrNamed(a, "horizontal").value(),
                       {"general", "left", "center", "right", "fill", "justify", "centerContinuous", "distributed"}, 0);
    r.valign = IndexOf(AttrNamed(a, "vertical").value(), {"top", "center", "bottom", "justify", "distributed"}, 2);
    uint32_t rot = AttrNamed(a, "textRotation").as_uint(0);
    r.rotation = static_cast<uint8_t>(rot <= 180 || rot == 255 ? rot : 0);
    r.indent = static_cast<uint8_t>(std::min(AttrNamed(a, "indent").as_uint(0), 15u));
    r.order = static_cast<uint8_t>(std::min(AttrNamed(a, "readingOrder").as_uint(0), 2u));
    r.wrap = True(a, "wrapText");
    r.shrink = True(a, "shrinkToFit");
  }
  if (pugi::xml_node p = ChildNamed(x, "protection")) {
    r.locked = True(p, "locked", true);
    r.hidden = True(p, "hidden");
  }
  return r;
}

// The palette entry (8-63) nearest to a colour.
uint16_t Nearest(const uint32_t* palette, uint32_t rgb) {
  uint16_t best = 8;
  int64_t best_d = INT64_MAX;
  for (uint16_t i = 8; i < 64; ++i) {
    int64_t dr = static_cast<int64_t>((palette[i] >> 16) & 255) - ((rgb >> 16) & 255);
    int64_t dg = static_cast<int64_t>((palette[i] >> 8) & 255) - ((rgb >> 8) & 255);
    int64_t db = static_cast<int64_t>(palette[i] & 255) - (rgb & 255);
    int64_t d = dr * dr + dg * dg + db * db;
    if (d < best_d) best_d = d, best = i;
  }
  return best;
}

// Palette entries: those the stylesheet names by index keep their colour;
// other colours take an entry with their exact colour, a free entry, or the nearest.
class PaletteMap {
 public:
  explicit PaletteMap(const uint32_t* base) { std::copy(base, base + 64, rgb_); }
  void Lock(const Color& c) {
    if (c.kind == Color::kIndexed && c.value >= 8 && c.value < 64) locked_[c.value] = true;
  }
  uint16_t Index(const Color& c, uint16_t missing) {
    switch (c.kind) {
      case Color::kNone: return missing;
      case Color::kAuto: return missing;
      case Color::kIndexed: return static_cast<uint16_t>(c.value <= 65 ? c.value : missing);
      case Color::kRgb: break;
    }
    for (uint16_t i = 8; i < 64; ++i)
      if (rgb_[i] == c.value && (locked_[i] || taken_[i])) return i;
    for (uint16_t i = 8; i < 64; ++i)
      if (rgb_[i] == c.value) {
        taken_[i] = true;
        return i;
      }
    for (uint16_t i = 63; i >= 8; --i)
      if (!locked_[i] && !taken_[i]) {
        rgb_[i] = c.value;
        taken_[i] = true;
        changed_ = true;
        return i;
      }
    return Nearest(rgb_, c.value);
  }
  bool changed_ = false;
  uint32_t rgb_[64];
  bool locked_[64] = {}, taken_[64] = {};
};

std::shared_ptr<XlsFormats> Build(const detail::Stylesheet& ss) {
  auto out = std::make_shared<XlsFormats>();
  Reader rd;
  std::copy(kDefaultPalette, kDefaultPalette + 64, rd.palette);
  rd.ReadTheme(ss.theme_xml);
  pugi::xml_document doc;
  if (!doc.load_buffer(ss.styles_xml.data(), ss.styles_xml.size())) {
    doc.load_string(detail::DefaultStylesheet()->styles_xml.c_str());
  }
  pugi::xml_node root = doc.document_element();
  if (pugi::xml_node colors = ChildNamed(root, "colors")) {
    if (pugi::xml_node ic = ChildNamed(colors, "indexedColors")) {
      uint32_t i = 0;
      for (pugi::xml_node c = ic.first_child(); c && i < 64; c = c.next_sibling(), ++i) {
        std::string v = AttrNamed(c, "rgb").value();
        if (v.size() == 8) v = v.substr(2);
        rd.palette[i] = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 16)) & 0xFFFFFF;
      }
      rd.custom_palette = true;
    }
  }
  std::vector<FontRec> fonts;
  for (pugi::xml_node f : ChildNamed(root, "fonts").children()) fonts.push_back(ReadFont(f, rd));
  if (fonts.empty()) fonts.emplace_back();
  std::vector<FillRec> fills;
  for (pugi::xml_node f : ChildNamed(root, "fills").children()) {
    FillRec r;
    if (pugi::xml_node p = ChildNamed(f, "patternFill")) {
      pugi::xml_attribute t = AttrNamed(p, "patternType");
      r.pattern = IndexOf(t ? t.value() : (ChildNamed(p, "fgColor") ? "solid" : "none"),
                          {"none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal", "darkVertical",
                           "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical",
                           "lightDown", "lightUp", "lightGrid", "lightTrellis", "gray125", "gray0625"},
                          0);
      r.fg = rd.ColorOf(ChildNamed(p, "fgColor"));
      r.bg = rd.ColorOf(ChildNamed(p, "bgColor"));
    } else if (pugi::xml_node g = ChildNamed(f, "gradientFill")) {
      // A gradient is drawn as its first colour.
      r.pattern = 1;
      if (pugi::xml_node stop = ChildNamed(g, "stop")) r.fg = rd.ColorOf(ChildNamed(stop, "color"));
    }
    fills.push_back(r);
  }
  std::vector<BorderRec> borders;
  for (pugi::xml_node b : ChildNamed(root, "borders").children()) {
    BorderRec r;
    static const char* const kSides[5] = {"left", "right", "top", "bottom", "diagonal"};
    for (int s = 0; s < 5; ++s) {
      pugi::xml_node side = ChildNamed(b, kSides[s]);
      if (!side) side = ChildNamed(b, s == 0 ? "start" : s == 1 ? "end" : "-");
      if (!side) continue;
      r.line[s] = IndexOf(AttrNamed(side, "style").value(),
                          {"none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed",
                           "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"},
                          0);
      r.color[s] = rd.ColorOf(ChildNamed(side, "color"));
    }
    r.up = True(b, "diagonalUp");
    r.down = True(b, "diagonalDown");
    borders.push_back(r);
  }
  std::vector<XfRec> style_xfs, cell_xfs;
  for (pugi::xml_node x : ChildNamed(root, "cellStyleXfs").children()) style_xfs.push_back(ReadXf(x));
  for (pugi::xml_node x : ChildNamed(root, "cellXfs").children()) cell_xfs.push_back(ReadXf(x));
  if (style_xfs.empty()) style_xfs.emplace_back();
  if (cell_xfs.empty()) cell_xfs.emplace_back();
  // Excel keeps XFs 0-14 for styles and allows about 4000 in all.
  const size_t nstyle = std::max<size_t>(style_xfs.size(), 15);
  if (nstyle + cell_xfs.size() > 4000) {
    cell_xfs.resize(4000 - std::min<size_t>(nstyle, 3999));
  }
  out->extra_styles = static_cast<uint32_t>(nstyle - 15);
  out->cell_xfs = static_cast<uint32_t>(cell_xfs.size());

  PaletteMap pal(rd.palette);
  for (const FontRec& f : fonts) pal.Lock(f.color);
  for (const FillRec& f : fills) pal.Lock(f.fg), pal.Lock(f.bg);
  for (const BorderRec& b : borders)
    for (const Color& c : b.color) pal.Lock(c);

  std::string& rec = out->records;
  auto add_font = [&](const FontRec& f) {
    std::string body = FontBody(f, pal.Index(f.color, 0x7FFF));
    uint16_t index = static_cast<uint16_t>(out->font_count < 4 ? out->font_count : out->font_count + 1);
    out->font_index.emplace(body, index);
    out->fonts += Rec(0x0031, body);
    ++out->font_count;
  };
  // Fonts: the file's index 4 does not exist, so a fifth font goes at 5.
  for (const FontRec& f : fonts) add_font(f);
  for (size_t i = fonts.size(); i < 4; ++i) add_font(fonts[0]);
  pugi::xml_node nf = ChildNamed(root, "numFmts");
  for (pugi::xml_node n : nf.children()) {
    uint32_t id = AttrNamed(n, "numFmtId").as_uint(0);
    if (id == 0 || id > 0xFFFF) continue;
    rec += Rec(0x041E, W16(id) + BiffText(AttrNamed(n, "formatCode").value(), false));
  }
  auto xf_rec = [&](const XfRec& x, bool style, uint32_t parent) {
    auto font_index = [&](uint32_t f) { return f < 4 ? f : f + 1; };
    uint32_t font = x.font < fonts.size() ? x.font : 0;
    const FillRec fill = x.fill < fills.size() ? fills[x.fill] : FillRec{};
    const BorderRec border = x.border < borders.size() ? borders[x.border] : BorderRec{};
    std::string b = W16(font_index(font)) + W16(x.numfmt > 0xFFFF ? 0 : x.numfmt);
    uint32_t type = (x.locked ? 1 : 0) | (x.hidden ? 2 : 0) | (style ? 4 : 0) | ((style ? 0xFFF : parent) << 4);
    b += W16(type);
    b.push_back(static_cast<char>(x.halign | (x.wrap ? 8 : 0) | (x.valign << 4)));
    b.push_back(static_cast<char>(x.rotation));
    b.push_back(static_cast<char>(x.indent | (x.shrink ? 16 : 0) | (x.order << 6)));
    b.push_back(static_cast<char>(style ? 0 : 0xFC));
    uint16_t col[5];
    for (int s = 0; s < 5; ++s) col[s] = border.line[s] ? pal.Index(border.color[s], 64) : 0;
    for (int s = 0; s < 5; ++s) col[s] = col[s] > 0x7F ? 64 : col[s];
    uint8_t diag = border.line[4] ? border.line[4] : 0;
    uint32_t b1 = border.line[0] | (border.line[1] << 4) | (border.line[2] << 8) | (border.line[3] << 12) |
                  (static_cast<uint32_t>(col[0]) << 16) | (static_cast<uint32_t>(col[1]) << 23) |
                  (diag && border.down ? 0x40000000u : 0) | (diag && border.up ? 0x80000000u : 0);
    uint32_t b2 = col[2] | (static_cast<uint32_t>(col[3]) << 7) | (static_cast<uint32_t>(col[4]) << 14) |
                  (static_cast<uint32_t>(diag) << 21) | (static_cast<uint32_t>(fill.pattern) << 26);
    uint16_t fg = fill.pattern ? pal.Index(fill.fg, 64) : 64, bg = fill.pattern ? pal.Index(fill.bg, 65) : 65;
    if (fg > 0x7F) fg = 64;
    if (bg > 0x7F) bg = 65;
    b += W32(b1) + W32(b2) + W16(fg | (bg << 7));
    return Rec(0x00E0, b);
  };
  // The BIFF index of style XF k.
  auto style_at = [](uint32_t k) { return k < 15 ? k : k + 1; };
  auto cell_xf = [&](const XfRec& x) { return xf_rec(x, false, x.parent < style_xfs.size() ? style_at(x.parent) : 0); };
  for (size_t i = 0; i < 15; ++i) rec += xf_rec(style_xfs[i < style_xfs.size() ? i : 0], true, 0);
  rec += cell_xf(cell_xfs[0]);
  for (size_t i = 15; i < nstyle; ++i) rec += xf_rec(style_xfs[i], true, 0);
  for (size_t i = 1; i < cell_xfs.size(); ++i) rec += cell_xf(cell_xfs[i]);
  // Cell styles; "Normal" always.
  bool normal = false;
  for (pugi::xml_node s : ChildNamed(root, "cellStyles").children()) {
    uint32_t xf = AttrNamed(s, "xfId").as_uint(0);
    if (xf >= style_xfs.size()) continue;
    if (pugi::xml_attribute id = AttrNamed(s, "builtinId")) {
      uint32_t b = id.as_uint(0);
      if (b > 9) continue;
      if (b == 0) {
        if (normal) continue;
        normal = true;
      }
      uint32_t level = (b == 1 || b == 2) ? AttrNamed(s, "iLevel").as_uint(0) : 0xFF;
      rec += Rec(0x0293, W16(0x8000 | style_at(xf)) + std::string(1, static_cast<char>(b)) +
                             std::string(1, static_cast<char>(level)));
    } else if (*AttrNamed(s, "name").value()) {
      rec += Rec(0x0293, W16(style_at(xf)) + BiffText(AttrNamed(s, "name").value(), false));
    }
  }
  if (!normal) rec += Rec(0x0293, W16(0x8000) + std::string(1, '\0') + std::string(1, '\xFF'));
  if (pal.changed_ || rd.custom_palette) {
    std::string p = W16(56);
    for (int i = 8; i < 64; ++i) {
      uint32_t c = pal.rgb_[i];
      p.push_back(static_cast<char>((c >> 16) & 255));
      p.push_back(static_cast<char>((c >> 8) & 255));
      p.push_back(static_cast<char>(c & 255));
      p.push_back(0);
    }
    rec += Rec(0x0092, p);
  }
  std::copy(pal.rgb_, pal.rgb_ + 64, out->palette);
  out->theme = rd.theme;
  return out;
}

}  // namespace

uint16_t RunFont(const XlsFormats& fm, std::string_view rpr, RunFonts& extra) {
  pugi::xml_document doc;
  if (!doc.load_buffer(rpr.data(), rpr.size())) return 0;
  Reader rd;
  rd.theme = fm.theme;
  FontRec f = ReadFont(doc.document_element(), rd);
  uint16_t color = 0x7FFF;
  if (f.color.kind == Color::kIndexed && f.color.value <= 65) color = static_cast<uint16_t>(f.color.value);
  else if (f.color.kind == Color::kRgb) color = Nearest(fm.palette, f.color.value);
  std::string body = FontBody(f, color);
  if (auto it = fm.font_index.find(body); it != fm.font_index.end()) return it->second;
  if (auto it = extra.index.find(body); it != extra.index.end()) return it->second;
  uint32_t n = fm.font_count + extra.count;
  if (n >= 500) return 0;  // a workbook holds a few hundred fonts at most
  uint16_t index = static_cast<uint16_t>(n < 4 ? n : n + 1);
  extra.index.emplace(body, index);
  extra.records += Rec(0x0031, body);
  ++extra.count;
  return index;
}

std::shared_ptr<const XlsFormats> FormatsFor(const std::shared_ptr<detail::Stylesheet>& styles) {
  // Every piece of a split shares its source's stylesheet: build once.
  struct Entry {
    std::weak_ptr<detail::Stylesheet> key;
    std::shared_ptr<const XlsFormats> value;
  };
  static std::mutex mu;
  static std::vector<Entry> cache;
  std::lock_guard<std::mutex> lock(mu);
  cache.erase(std::remove_if(cache.begin(), cache.end(), [](const Entry& e) { return e.key.expired(); }), cache.end());
  for (const Entry& e : cache)
    if (e.key.lock() == styles) return e.value;
  std::shared_ptr<const XlsFormats> built = Build(styles ? *styles : *detail::DefaultStylesheet());
  if (styles && cache.size() < 64) cache.push_back({styles, built});
  return built;
}

}  // namespace cleavora::engine::xls
