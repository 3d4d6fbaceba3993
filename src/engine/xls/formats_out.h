// The formats of a workbook written as BIFF8 records: the stylesheet every
// workbook of the engine keeps (an xlsx styles part, whether it was read
// from a package or made from a legacy workbook) mapped to FONT, FORMAT, XF,
// STYLE and PALETTE records. Colours the palette lacks take free palette
// entries, and the nearest entry once it is full; gradients become solid
// fills of their first colour; cell formats past 4000 take the default.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cleavora::engine::detail {
struct Stylesheet;
}

namespace cleavora::engine::xls {

struct XlsFormats {
  std::string fonts;    // the FONT records
  std::string records;  // FORMAT ... PALETTE, which follow the fonts and any a write adds
  // XFs 0-14 are styles and XF 15 is the engine's cell style 0 (the format of
  // cells that have no record); styles past the fifteenth follow it, then
  // the other cell styles.
  uint32_t extra_styles = 0;
  uint32_t cell_xfs = 1;  // cell styles written; others take the first
  // For fonts of text runs: FONT record bodies to their index, the final
  // palette and the theme's colours.
  std::unordered_map<std::string, uint16_t> font_index;
  uint16_t font_count = 0;
  uint32_t palette[64] = {};
  std::vector<uint32_t> theme;
  // The XF index for an engine cell style.
  uint16_t Xf(uint32_t style) const {
    uint32_t s = style < cell_xfs ? style : 0;
    return static_cast<uint16_t>(s == 0 ? 15 : 15 + extra_styles + s);
  }
};

// Fonts a write adds for the runs of rich text, after the stylesheet's.
struct RunFonts {
  std::string records;
  std::unordered_map<std::string, uint16_t> index;
  uint16_t count = 0;
};

// The FONT index of a text run whose properties are `rpr` (the XML of an
// <rPr> element), adding a FONT record to `extra` when no font matches.
uint16_t RunFont(const XlsFormats& fm, std::string_view rpr, RunFonts& extra);

// Built once per stylesheet and kept while the stylesheet lives.
std::shared_ptr<const XlsFormats> FormatsFor(const std::shared_ptr<detail::Stylesheet>& styles);

// UTF-8 text as the UTF-16 units BIFF8 text is written in, cut to `max`
// units; bytes that are not UTF-8 are read leniently rather than refused.
std::vector<uint16_t> Utf16Units(std::string_view utf8, size_t max = SIZE_MAX);

}  // namespace cleavora::engine::xls
