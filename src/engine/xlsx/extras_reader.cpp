// Reads the conditional formats, data validations, hyperlinks and page setup
// of a sheet part.
#include "engine/xlsx/extras.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/xlsx/xml_names.h"

namespace cleavora::engine::detail {

namespace {

// Everything kept from one sheet part: far more than any real sheet holds.
constexpr size_t kMaxKeptBytes = 32u << 20;
// Caps the areas in one reference list and the hyperlinks kept per sheet.
constexpr size_t kMaxAreas = 100000;

// "A1:B2 D4" -> its areas; false when any is not a reference.
bool ParseSqref(std::string_view text, std::vector<Rect>& out) {
  // Areas are split on spaces, runs of spaces skipped: "A1:B2  D4" gives two. Empty or all-space
  // text answers false, and areas parsed before a failure stay in `out`.
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t e = text.find(' ', i);
    if (e == std::string_view::npos) e = text.size();
    if (e > i) {
      Rect r{};
      if (!ParseRangeRef(text.substr(i, e - i), r) || out.size() >= kMaxAreas) return false;
      out.push_back(r);
    }
    i = e;
  }
  return !out.empty();
}

}  // namespace

SheetExtras& SheetExtrasReader::X() {
  // Extras are created only when something is kept, so Any stays false for a sheet without any.
  if (!extras_) extras_ = std::make_shared<SheetExtras>();
  return *extras_;
}

void SheetExtrasReader::Append(std::string_view s) {
  // bytes_ counts the text even when neither target is set and the text is dropped.
  bytes_ += s.size();
  // The text goes into the last part, after the most recent formula.
  if (body_) body_->parts.back().append(s);
  else if (page_target_) page_target_->append(s);
}

void SheetExtrasReader::AppendElementStart(std::string_view local, const XML_Char** atts, std::string_view drop) {
  std::string s;
  AppendUnprefixedStart(s, local, atts, {"xmlns", drop});
  Append(s);
}

void SheetExtrasReader::Start(const XML_Char* name, std::string_view local, const XML_Char** atts) {
  // depth_ counts every element, skipped ones included, so End can find where a skip ends.
  ++depth_;
  if (depth_ == 1) {
    // IsMain compares later elements against the root's prefix.
    root_prefix_ = PrefixOf(name, local);
    return;
  }
  if (skip_depth_) return;
  if (depth_ == 2) {
    kind_ = kNone;
    body_ = nullptr;
    page_target_ = nullptr;
    // Once the cap is passed, no further top-level element is kept.
    if (!IsMain(name, local, root_prefix_) || bytes_ > kMaxKeptBytes) return;
    // The whole-sheet copy gets the first chance at each top-level element.
    if (carried_.Start(local, atts, depth_, true)) {
      kind_ = kCarried;
      return;
    }
    if (local == "conditionalFormatting") {
      const char* sq = Attr(atts, "sqref");
      std::vector<Rect> areas;
      const char* pivot = Attr(atts, "pivot");
      // Without a reference list, with a bad area or as a pivot format, the whole element is
      // skipped.
      if (!sq || !ParseSqref(sq, areas) || AttrTrue(pivot)) {
        kind_ = kSkip;
        return;
      }
      X().cond_formats.push_back({std::move(areas), {}});
      kind_ = kCondFormat;
    } else if (local == "dataValidations") {
      kind_ = kValidations;
      std::string attrs;
      // Prefixed attributes, count and xmlns are dropped; the rest are kept escaped as one string.
      for (int i = 0; atts[i]; i += 2) {
        std::string_view n(atts[i]);
        if (n.find(':') != std::string_view::npos || n == "count" || n == "xmlns") continue;
        attrs.append(" ").append(n).append("=\"");
        AppendXmlEscaped(attrs, atts[i + 1]);
        attrs.push_back('"');
      }
      X().validations_attrs = std::move(attrs);
    } else if (local == "hyperlinks") {
      X();
      kind_ = kLinks;
    } else if (local == "printOptions" || local == "pageMargins" || local == "pageSetup" || local == "headerFooter") {
      SheetExtras& e = X();
      page_target_ = local == "printOptions" ? &e.print_options
                     : local == "pageMargins" ? &e.page_margins
                     : local == "pageSetup"   ? &e.page_setup
                                              : &e.header_footer;
      // Clearing means a repeated element replaces the earlier one.
      page_target_->clear();
      kind_ = kPage;
      AppendElementStart(local, atts);
      Append(">");
    }
    return;
  }
  // Inside a kept element.
  if (kind_ == kCarried) {
    carried_.Start(local, atts, depth_, IsMain(name, local, root_prefix_));
    return;
  }
  if (kind_ == kNone || kind_ == kSkip) return;
  // Elements outside the main namespace, extLst, or anything past the cap are skipped with their
  // whole subtree.
  if (!IsMain(name, local, root_prefix_) || local == "extLst" || bytes_ > kMaxKeptBytes) {
    skip_depth_ = depth_;
    return;
  }
  if (depth_ == 3) {
    if (kind_ == kCondFormat && local == "cfRule") {
      SheetExtras::Rule rule;
      rule.priority = 0;
      // priority stays 0 when missing or not a number.
      if (const char* p = Attr(atts, "priority")) std::from_chars(p, p + std::strlen(p), rule.priority);
      auto& rules = extras_->cond_formats.back().rules;
      rules.push_back(std::move(rule));
      // body_ points into the rules vector. It stays valid because End at depth 3 clears it before
      // another rule can be pushed.
      body_ = &rules.back().body;
      AppendElementStart("", atts, "priority");
      body_->parts.back().erase(0, 1);  // the element's name is written with the priority
      Append(">");
    } else if (kind_ == kValidations && local == "dataValidation") {
      const char* sq = Attr(atts, "sqref");
      std::vector<Rect> areas;
      if (!sq || !ParseSqref(sq, areas)) {
        skip_depth_ = depth_;
        return;
      }
      extras_->validations.push_back({std::move(areas), {}});
      body_ = &extras_->validations.back().body;
      // As for cfRule: the "<" is dropped and the reference list is left out of the kept
      // attributes.
      AppendElementStart("", atts, "sqref");
      body_->parts.back().erase(0, 1);
      Append(">");
    } else if (kind_ == kLinks && local == "hyperlink") {
      SheetExtras::Link link;
      const char* ref = Attr(atts, "ref");
      std::vector<Rect> areas;
      if (!ref || !ParseSqref(ref, areas) || extras_->links.size() >= kMaxAreas) {
        skip_depth_ = depth_;
        return;
      }
      // Only the first area of a link's ref is kept.
      link.ref = areas.front();
      for (int i = 0; atts[i]; i += 2) {
        std::string_view n = LocalName(atts[i]);
        std::string_view full(atts[i]);
        // Only a prefixed id is taken as the relationship id.
        if (n == "id" && full.find(':') != std::string_view::npos) link.rid = atts[i + 1];
        else if (full == "location") link.location = atts[i + 1];
        else if (full == "display") link.display = atts[i + 1];
        else if (full == "tooltip") link.tooltip = atts[i + 1];
      }
      // A rough size of the link, with 16 bytes for its overhead.
      bytes_ += link.rid.size() + link.location.size() + link.display.size() + link.tooltip.size() + 16;
      // A link with neither a relationship id nor a location is not kept.
      if (link.rid.empty() && link.location.empty()) return;
      extras_->links.push_back(std::move(link));
    } else if (kind_ == kPage) {
      AppendElementStart(local, atts);
      Append(">");
    } else {
      skip_depth_ = depth_;
    }
    return;
  }
  // Depth 4 and below: the content of a rule, a validation or a page element.
  if (kind_ == kLinks || (!body_ && kind_ != kPage)) return;
  // The start tag ends the current part; then a new formula and a new part begin. Parts and
  // formulas thus alternate, the text going to the formula and the close tag to the new part.
  if (body_ && (local == "formula" || local == "formula1" || local == "formula2")) {
    AppendElementStart(local, atts);
    Append(">");
    body_->formulas.emplace_back();
    body_->parts.emplace_back();
    in_formula_ = true;
    return;
  }
  if (body_ && local == "cfvo") {
    const char* type = Attr(atts, "type");
    const char* val = Attr(atts, "val");
    // Example: for type="formula" val="A1", the part ends with ` val="`, the formula is "A1" and
    // the next part begins with `">`.
    if (type && val && std::strcmp(type, "formula") == 0) {
      AppendElementStart(local, atts, "val");
      Append(" val=\"");
      body_->formulas.emplace_back(val);
      body_->parts.emplace_back("\"");
      bytes_ += body_->formulas.back().size();
      Append(">");
      return;
    }
  }
  AppendElementStart(local, atts);
  Append(">");
}

void SheetExtrasReader::End(std::string_view local) {
  int d = depth_--;
  if (skip_depth_) {
    // The skip ends when the element that began it closes.
    if (skip_depth_ == d) skip_depth_ = 0;
    return;
  }
  if (kind_ == kCarried) {
    carried_.End(local, d);
    if (d == 2) kind_ = kNone;
    return;
  }
  if (d <= 1 || kind_ == kNone || kind_ == kSkip) {
    if (d == 2) kind_ = kNone;
    return;
  }
  if (d == 2) {
    if (kind_ == kPage) {
      Append("</");
      Append(local);
      Append(">");
    }
    // A conditional format left with no rules is removed.
    if (kind_ == kCondFormat && extras_->cond_formats.back().rules.empty()) extras_->cond_formats.pop_back();
    kind_ = kNone;
    body_ = nullptr;
    page_target_ = nullptr;
    return;
  }
  if (kind_ == kLinks) return;
  // The close tag goes into the part after the formula.
  if (in_formula_) {
    in_formula_ = false;
    Append("</");
    Append(local);
    Append(">");
    return;
  }
  if (!body_ && kind_ != kPage) return;
  Append("</");
  Append(local);
  Append(">");
  // A rule or validation has ended, so body_ must not point into its vector any more.
  if (d == 3) body_ = nullptr;
}

void SheetExtrasReader::Chars(const char* s, int len) {
  if (kind_ == kCarried) return carried_.Chars(s, len);
  // Text directly inside a top-level element, in skipped or unkept elements, or past the cap is
  // ignored.
  if (skip_depth_ || (kind_ != kPage && !body_) || depth_ < 3 || bytes_ > kMaxKeptBytes) return;
  std::string_view t(s, static_cast<size_t>(len));
  if (in_formula_) {
    // Formula text is kept raw, appended while under 64 KiB; later chunks are dropped, though
    // bytes_ still counts them.
    if (body_->formulas.back().size() < (1u << 16)) body_->formulas.back().append(t);
    bytes_ += t.size();
    return;
  }
  std::string e;
  // Other text is escaped because it is stored as markup.
  AppendXmlEscaped(e, t);
  Append(e);
}

bool NeedsRelationships(const SheetExtras& extras) {
  // True while a link still holds a relationship id, that is, before ResolveLinks clears them.
  for (const auto& l : extras.links)
    if (!l.rid.empty()) return true;
  return false;
}

void ResolveLinks(SheetExtras& extras, const std::function<bool(const std::string&, std::string&)>& lookup) {
  auto& links = extras.links;
  for (auto& l : links) {
    if (l.rid.empty()) continue;
    std::string target;
    if (lookup(l.rid, target)) l.target = std::move(target);
    // The id is cleared whether or not the lookup succeeds; a failed lookup leaves the target
    // empty.
    l.rid.clear();
  }
  // Example: a link whose lookup failed is removed unless it has a location, which keeps it.
  links.erase(std::remove_if(links.begin(), links.end(),
                             [](const SheetExtras::Link& l) { return l.target.empty() && l.location.empty(); }),
              links.end());
}

}  // namespace cleavora::engine::detail
