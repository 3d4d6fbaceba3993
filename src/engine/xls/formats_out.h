// The formats of a workbook written as BIFF8 records: the stylesheet every
// workbook of the engine keeps (an xlsx styles part, whether it was read
// from a package or made from a legacy workbook) mapped to FONT, FORMAT, XF,
// STYLE and PALETTE records. Colours the palette lacks take free palette
// entries, and the nearest entry once it is full.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cleavora::engine::detail {
struct Stylesheet;
}

namespace cleavora::engine::xls {

struct XlsFormats {
  std::string records;  // FONT ... PALETTE, in the order a workbook keeps them
  // XFs 0-14 are styles and XF 15 is the engine's cell style 0 (the format of
  // cells that have no record); styles past the fifteenth follow it, then
  // the other cell styles.
  uint32_t extra_styles = 0;
  uint32_t cell_xfs = 1;  // cell styles written; others take the first
  std::vector<std::string> dropped;  // what BIFF8 cannot express
  // The XF index for an engine cell style.
  uint16_t Xf(uint32_t style) const {
    uint32_t s = style < cell_xfs ? style : 0;
    return static_cast<uint16_t>(s == 0 ? 15 : 15 + extra_styles + s);
  }
};

// Built once per stylesheet and kept while the stylesheet lives.
std::shared_ptr<const XlsFormats> FormatsFor(const std::shared_ptr<detail::Stylesheet>& styles);

}  // namespace cleavora::engine::xls
