// What a worksheet holds besides its cells that decides how a piece looks or
// behaves: conditional formats, data validations, hyperlinks and the page
// setup. Read from the sheet part outside <sheetData>, clipped to the cells a
// copy takes and moved with them, and written back in the schema's order.
//
// Elements are kept as their XML (written again without prefixes); only the
// areas they apply to and the formulas inside them are understood.
// Extension lists (x14 conditional formats and validations) are left out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <expat.h>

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

// Streams the top-level elements of a sheet part other than <sheetData> (the
// sheet reader hands them over) and keeps the ones above.
class SheetExtrasReader {
 public:
  // Every element outside <sheetData> and cells, <sheetData> itself excluded.
  void Start(const XML_Char* name, std::string_view local, const XML_Char** atts);
  void End(std::string_view local);
  void Chars(const char* s, int len);
  bool capturing() const { return kind_ != kNone; }

  // Whether anything was kept; the relationships of links are still to resolve.
  bool Any() const { return extras_ && !extras_->Empty(); }
  std::shared_ptr<SheetExtras> Take() { return std::move(extras_); }

 private:
  enum Kind : uint8_t { kNone, kSkip, kCondFormat, kValidations, kLinks, kPage };
  SheetExtras& X();
  void Append(std::string_view s);
  void AppendElementStart(std::string_view local, const XML_Char** atts, std::string_view drop1 = {},
                          std::string_view drop2 = {});
  bool IsMain(const XML_Char* name) const;

  std::shared_ptr<SheetExtras> extras_;
  std::string root_prefix_;
  int depth_ = 0;          // 1 for <worksheet>
  Kind kind_ = kNone;
  int skip_depth_ = 0;     // inside an element left out, from this depth
  bool in_formula_ = false;
  std::string* page_target_ = nullptr;
  SheetExtras::Body* body_ = nullptr;
  size_t bytes_ = 0;       // kept so far: bounded
};

// Resolves the relationship ids of links (`lookup(id, target)` answers the
// external target of a hyperlink relationship); links left with neither a
// target nor a location are dropped.
void ResolveLinks(SheetExtras& extras, const std::function<bool(const std::string&, std::string&)>& lookup);
bool NeedsRelationships(const SheetExtras& extras);

// Adds to `dst` what of `src` applies to the cells of `area`, moved by
// (dr, dc); `src_sheet` and `dst_sheet` name the sheets for links inside them.
void CopyExtras(const SheetExtras& src, const std::string& src_sheet, const Rect& area, int32_t dr, int32_t dc,
                const std::string& dst_sheet, std::shared_ptr<SheetExtras>& dst);

// The part of a sheet from <conditionalFormatting> to <headerFooter>
// (default margins when the sheet has none); hyperlink targets get the ids
// rId1, rId2, ... in the order SheetLinkTargets answers them.
void AppendSheetExtras(std::string& out, const SheetExtras* extras);
std::vector<std::string> SheetLinkTargets(const SheetExtras* extras);
// The relationships part of a sheet with those targets, then the
// <Relationship> elements of `more`.
std::string SheetRelsXml(const std::vector<std::string>& targets, std::string_view more = {});

}  // namespace cleavora::engine::detail
