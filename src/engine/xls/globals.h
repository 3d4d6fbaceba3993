// The workbook globals of a BIFF5/BIFF8 stream: the sheets in tab order, the
// shared strings, the code page, the date system, and the formats (fonts,
// number formats, XF records, cell styles, palette), which become an xlsx
// stylesheet so that every later step treats the workbook as it treats one
// read from a package.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/xls/biff.h"

namespace cleavora::engine::detail {
class StringPool;
}

namespace cleavora::engine::xls {

// The colours of palette indices 0..63 when a workbook has no PALETTE record.
inline constexpr uint32_t kDefaultPalette[64] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};

enum class SheetKind : uint8_t { Worksheet, Chart, Macro, Module };

struct SheetEntry {
  std::string name;
  uint32_t offset = 0;  // of its BOF record in the stream
  bool hidden = false;
  SheetKind kind = SheetKind::Worksheet;
};

struct Font {
  double height = 10;  // points
  bool bold = false, italic = false, strike = false, outline = false, shadow = false;
  uint16_t color = 0x7FFF;  // palette index; 0x7FFF automatic
  uint8_t script = 0;       // 1 superscript, 2 subscript
  uint8_t underline = 0;    // 1 single, 2 double, 0x21/0x22 accounting
  uint8_t family = 0, charset = 0;
  std::string name;
};

struct Xf {
  uint16_t font = 0, format = 0, parent = 0;
  bool is_style = false, locked = true, hidden = false, wrap = false, shrink = false;
  uint8_t halign = 0, valign = 2, rotation = 0, indent = 0, read_order = 0;
  uint8_t border[5] = {};           // left, right, top, bottom, diagonal line styles
  uint8_t border_color[5] = {};     // palette indices
  bool diag_down = false, diag_up = false;
  uint8_t pattern = 0;
  uint16_t pattern_fg = 64, pattern_bg = 65;
};

struct CellStyle {
  uint16_t xf = 0;
  bool builtin = false;
  uint8_t builtin_id = 0, level = 0;
  std::string name;
};

struct Globals {
  int biff = 8;  // 5 (Excel 5 and 95) or 8 (Excel 97 to 2003)
  CodePage codepage;
  bool date1904 = false;
  uint16_t active_tab = 0;
  std::vector<SheetEntry> sheets;
  std::vector<Font> fonts;  // as numbered in the file, without the missing index 4
  std::map<uint16_t, std::string> formats;
  std::vector<Xf> xfs;
  std::vector<CellStyle> styles;
  std::vector<uint32_t> palette;  // 0xRRGGBB of indices 8..63, when the file has its own
  uint32_t sst_count = 0;         // shared strings are the first entries of the pool
};

// Reads the globals substream (the stream's first). Strings of the SST go
// into `pool` in their order. Throws Damage; FILEPASS throws Encrypted.
struct Encrypted {};
// A BIFF2-4 stream, or a BOF of a version before Excel 5.
struct OldFormat {};
void ReadGlobals(std::string_view stream, Globals& g, detail::StringPool& pool);

// The font of index `i` as the file numbers them (index 4 does not exist);
// nullptr when out of range.
const Font* FontAt(const Globals& g, uint16_t i);

// The stylesheet (styles.xml) equivalent to the globals' formats; cell style
// i is the file's XF i.
std::string StylesXml(const Globals& g);

// The <si> content of a string with formatting runs ("" when it has none).
std::string RichXml(const Globals& g, const BiffString& s);

// 0xRRGGBB of a palette index (8..63, or 0..7), or -1 for system colours.
int64_t PaletteColor(const Globals& g, uint16_t index);

}  // namespace cleavora::engine::xls
