// What a worksheet holds besides its cells that decides how a piece looks or
// behaves: conditional formats, data validations, hyperlinks and the page
// setup. Read from the sheet part outside <sheetData> and written back in the
// schema's order (xlsx/extras.h), clipped to the cells a copy takes and moved
// with them (here).
//
// Elements are kept as their XML (written again without prefixes); only the
// areas they apply to and the formulas inside them are understood.
// Extension lists (x14 conditional formats and validations) are left out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/model.h"

namespace cleavora::engine::detail {

struct SheetExtras {
  // XML of a kept element with the formulas inside it (element text or a
  // cfvo's val) left as slots: parts[0] formula[0] parts[1] ... parts[n].
  struct Body {
    std::vector<std::string> parts{std::string()};
    std::vector<std::string> formulas;
  };
  struct Rule {  // <cfRule>: its attributes except priority, then its content
    int64_t priority = 0;
    Body body;
  };
  struct CondFormat {
    std::vector<Rect> sqref;
    std::vector<Rule> rules;
  };
  struct Validation {  // <dataValidation>: attributes except sqref, then content
    std::vector<Rect> sqref;
    Body body;
  };
  struct Link {
    Rect ref{};
    std::string rid;     // while reading: the relationship still to resolve
    std::string target;  // an external target, "" for none
    std::string location, display, tooltip;
  };

  std::vector<CondFormat> cond_formats;
  std::string validations_attrs;  // of <dataValidations>, count left out
  std::vector<Validation> validations;
  std::vector<Link> links;
  // Page setup, each element whole or "".
  std::string print_options, page_margins, page_setup, header_footer;

  bool Empty() const {
    return cond_formats.empty() && validations.empty() && links.empty() && print_options.empty() &&
           page_margins.empty() && page_setup.empty() && header_footer.empty();
  }
  bool HasPageSetup() const {
    return !print_options.empty() || !page_margins.empty() || !page_setup.empty() || !header_footer.empty();
  }
};

// Adds to `dst` what of `src` applies to the cells of `area`, moved by
// (dr, dc); `src_sheet` and `dst_sheet` name the sheets for links inside them.
void CopyExtras(const SheetExtras& src, const std::string& src_sheet, const Rect& area, int32_t dr, int32_t dc,
                const std::string& dst_sheet, std::shared_ptr<SheetExtras>& dst);

}  // namespace cleavora::engine::detail
