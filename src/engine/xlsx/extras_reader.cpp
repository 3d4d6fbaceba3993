// Conditional formats, data validations, hyperlinks and page setup of a
// worksheet: read, clipped to a copy, written.
#include "engine/sheet_extras.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/formula.h"
#include "engine/xml_text.h"

namespace cleavora::engine::detail {

namespace {

// Everything kept from one sheet part: far more than any real sheet holds.
constexpr size_t kMaxKeptBytes = 32u << 20;
constexpr size_t kMaxAreas = 100000;

// The schema's attribute, unprefixed; a prefixed one of the same local name
// (another namespace's) only when the plain one is missing.
const char* AttrOf(const XML_Char** atts, std::string_view local) {
  const char* other = nullptr;
  for (int i = 0; atts[i]; i += 2) {
    if (local == atts[i]) return atts[i + 1];
    if (!other && LocalName(atts[i]) == local) other = atts[i + 1];
  }
  return other;
}

// "A1:B2 D4" -> its areas; false when any is not a reference.
bool ParseSqref(std::string_view text, std::vector<Rect>& out) {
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

std::string SqrefText(const std::vector<Rect>& areas) {
  std::string s;
  for (const Rect& r : areas) {
    if (!s.empty()) s.push_back(' ');
    s += RectName(r);
  }
  return s;
}

// The areas of `areas` inside `area`, moved by (dr, dc).
std::vector<Rect> Clip(const std::vector<Rect>& areas, const Rect& area, int32_t dr, int32_t dc) {
  std::vector<Rect> out;
  for (const Rect& m : areas) {
    Rect c{std::max(m.r1, area.r1), std::max(m.c1, area.c1), std::min(m.r2, area.r2), std::min(m.c2, area.c2)};
    if (c.r1 > c.r2 || c.c1 > c.c2) continue;
    out.push_back({c.r1 + dr, c.c1 + dc, c.r2 + dr, c.c2 + dc});
  }
  return out;
}

// Formulas of conditional formats and validations are written for the
// top-left cell of the first area and apply to every cell of the areas,
// relative parts moving along. `from` is that cell in the source, `clipped`
// the areas kept (still in source coordinates). Answers the formulas for the
// piece, relative to the first kept area's top-left cell, or nothing when
// one of them would compute something else in the piece for any kept cell.
std::optional<std::vector<std::string>> MoveFormulas(const std::vector<std::string>& formulas, int32_t from_r,
                                                     int32_t from_c, const std::vector<Rect>& clipped,
                                                     const Rect& area, int32_t dr, int32_t dc) {
  std::vector<std::string> out;
  if (formulas.empty()) return out;
  const int32_t to_r = clipped.front().r1, to_c = clipped.front().c1;
  Rect box = clipped.front();
  for (const Rect& r : clipped) {
    box.r1 = std::min(box.r1, r.r1);
    box.c1 = std::min(box.c1, r.c1);
    box.r2 = std::max(box.r2, r.r2);
    box.c2 = std::max(box.c2, r.c2);
  }
  const SourceBounds bounds{area.r1, area.c1, area.r2, area.c2};
  for (const std::string& f : formulas) {
    if (f.empty()) {
      out.emplace_back();
      continue;
    }
    // Where it reads for the kept anchor cell, in the source.
    std::optional<std::string> at = TranslateFormula(f, to_r - from_r, to_c - from_c);
    if (!at) return std::nullopt;
    if (at->find("#REF!") != std::string::npos && f.find("#REF!") == std::string::npos) return std::nullopt;
    // The corners of the kept cells read what the piece has, and so does
    // every cell between them.
    for (auto [r, c] : {std::pair{box.r1, box.c1}, std::pair{box.r2, box.c2}}) {
      std::optional<std::string> corner = TranslateFormula(*at, r - to_r, c - to_c);
      if (!corner || (corner->find("#REF!") != std::string::npos && f.find("#REF!") == std::string::npos))
        return std::nullopt;
      if (!TranslateFormulaWithin(*corner, dr, dc, bounds)) return std::nullopt;
    }
    std::optional<std::string> moved = TranslateFormulaWithin(*at, dr, dc, bounds);
    if (!moved) return std::nullopt;
    out.push_back(std::move(*moved));
  }
  return out;
}

void AppendBody(std::string& out, const SheetExtras::Body& b) {
  for (size_t i = 0; i < b.parts.size(); ++i) {
    out.append(b.parts[i]);
    if (i < b.formulas.size()) AppendXmlEscaped(out, b.formulas[i]);
  }
}

// 'Name' as a reference prefix wants it.
std::string QuotedSheet(const std::string& name) {
  std::string s = "'";
  for (char ch : name) {
    if (ch == '\'') s.push_back('\'');
    s.push_back(ch);
  }
  return s + "'";
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The location of a link inside the sheet `src_sheet` (a cell or an area,
// with or without the sheet's name) moved into the piece; nothing when it
// points elsewhere or outside the copied cells.
std::optional<std::string> MoveLocation(std::string_view loc, const std::string& src_sheet, const Rect& area,
                                        int32_t dr, int32_t dc, const std::string& dst_sheet) {
  std::string_view ref = loc;
  size_t bang = loc.rfind('!');
  if (bang != std::string_view::npos) {
    std::string_view sheet = loc.substr(0, bang);
    std::string name;
    if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
      for (size_t i = 1; i + 1 < sheet.size(); ++i) {
        name.push_back(sheet[i]);
        if (sheet[i] == '\'' && i + 2 < sheet.size() && sheet[i + 1] == '\'') ++i;
      }
    } else {
      name = std::string(sheet);
    }
    if (!SameNameNoCase(name, src_sheet)) return std::nullopt;
    ref = loc.substr(bang + 1);
  }
  Rect r{};
  if (!ParseRangeRef(ref, r)) return std::nullopt;  // a defined name, or nothing we know
  if (r.r1 < area.r1 || r.c1 < area.c1 || r.r2 > area.r2 || r.c2 > area.c2) return std::nullopt;
  return QuotedSheet(dst_sheet) + "!" + RectName({r.r1 + dr, r.c1 + dc, r.r2 + dr, r.c2 + dc});
}

}  // namespace

// ---- reading ----------------------------------------------------------------

SheetExtras& SheetExtrasReader::X() {
  if (!extras_) extras_ = std::make_shared<SheetExtras>();
  return *extras_;
}

void SheetExtrasReader::Append(std::string_view s) {
  bytes_ += s.size();
  if (body_) body_->parts.back().append(s);
  else if (page_target_) page_target_->append(s);
}

bool SheetExtrasReader::IsMain(const XML_Char* name) const {
  const char* colon = std::strchr(name, ':');
  std::string_view prefix = colon ? std::string_view(name, static_cast<size_t>(colon - name)) : std::string_view();
  return prefix == root_prefix_;
}

void SheetExtrasReader::AppendElementStart(std::string_view local, const XML_Char** atts, std::string_view drop1,
                                           std::string_view drop2) {
  std::string s = "<";
  s.append(local);
  for (int i = 0; atts[i]; i += 2) {
    std::string_view n(atts[i]);
    if (n.find(':') != std::string_view::npos && n != "xml:space") continue;  // r:id, namespaces, extensions
    if (n == "xmlns" || (!drop1.empty() && n == drop1) || (!drop2.empty() && n == drop2)) continue;
    s.push_back(' ');
    s.append(n);
    s.append("=\"");
    AppendXmlEscaped(s, atts[i + 1]);
    s.push_back('"');
  }
  Append(s);
}

void SheetExtrasReader::Start(const XML_Char* name, std::string_view local, const XML_Char** atts) {
  ++depth_;
  if (depth_ == 1) {
    const char* colon = std::strchr(name, ':');
    if (colon) root_prefix_.assign(name, static_cast<size_t>(colon - name));
    return;
  }
  if (skip_depth_) return;
  if (depth_ == 2) {
    kind_ = kNone;
    body_ = nullptr;
    page_target_ = nullptr;
    if (!IsMain(name) || bytes_ > kMaxKeptBytes) return;
    if (local == "conditionalFormatting") {
      const char* sq = AttrOf(atts, "sqref");
      std::vector<Rect> areas;
      const char* pivot = AttrOf(atts, "pivot");
      if (!sq || !ParseSqref(sq, areas) || (pivot && (std::strcmp(pivot, "1") == 0 || std::strcmp(pivot, "true") == 0))) {
        kind_ = kSkip;
        return;
      }
      X().cond_formats.push_back({std::move(areas), {}});
      kind_ = kCondFormat;
    } else if (local == "dataValidations") {
      kind_ = kValidations;
      std::string attrs;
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
      page_target_->clear();
      kind_ = kPage;
      AppendElementStart(local, atts);
      Append(">");
    }
    return;
  }
  // Inside a kept element.
  if (kind_ == kNone || kind_ == kSkip) return;
  if (!IsMain(name) || local == "extLst" || bytes_ > kMaxKeptBytes) {
    skip_depth_ = depth_;
    return;
  }
  if (depth_ == 3) {
    if (kind_ == kCondFormat && local == "cfRule") {
      SheetExtras::Rule rule;
      rule.priority = 0;
      if (const char* p = AttrOf(atts, "priority")) std::from_chars(p, p + std::strlen(p), rule.priority);
      auto& rules = extras_->cond_formats.back().rules;
      rules.push_back(std::move(rule));
      body_ = &rules.back().body;
      AppendElementStart("", atts, "priority");
      body_->parts.back().erase(0, 1);  // the element's name is written with the priority
      Append(">");
    } else if (kind_ == kValidations && local == "dataValidation") {
      const char* sq = AttrOf(atts, "sqref");
      std::vector<Rect> areas;
      if (!sq || !ParseSqref(sq, areas)) {
        skip_depth_ = depth_;
        return;
      }
      extras_->validations.push_back({std::move(areas), {}});
      body_ = &extras_->validations.back().body;
      AppendElementStart("", atts, "sqref");
      body_->parts.back().erase(0, 1);
      Append(">");
    } else if (kind_ == kLinks && local == "hyperlink") {
      SheetExtras::Link link;
      const char* ref = AttrOf(atts, "ref");
      std::vector<Rect> areas;
      if (!ref || !ParseSqref(ref, areas) || extras_->links.size() >= kMaxAreas) {
        skip_depth_ = depth_;
        return;
      }
      link.ref = areas.front();
      for (int i = 0; atts[i]; i += 2) {
        std::string_view n = LocalName(atts[i]);
        std::string_view full(atts[i]);
        if (n == "id" && full.find(':') != std::string_view::npos) link.rid = atts[i + 1];
        else if (full == "location") link.location = atts[i + 1];
        else if (full == "display") link.display = atts[i + 1];
        else if (full == "tooltip") link.tooltip = atts[i + 1];
      }
      bytes_ += link.rid.size() + link.location.size() + link.display.size() + link.tooltip.size() + 16;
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
  if (body_ && (local == "formula" || local == "formula1" || local == "formula2")) {
    AppendElementStart(local, atts);
    Append(">");
    body_->formulas.emplace_back();
    body_->parts.emplace_back();
    in_formula_ = true;
    return;
  }
  if (body_ && local == "cfvo") {
    const char* type = AttrOf(atts, "type");
    const char* val = AttrOf(atts, "val");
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
    if (skip_depth_ == d) skip_depth_ = 0;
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
    if (kind_ == kCondFormat && extras_->cond_formats.back().rules.empty()) extras_->cond_formats.pop_back();
    kind_ = kNone;
    body_ = nullptr;
    page_target_ = nullptr;
    return;
  }
  if (kind_ == kLinks) return;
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
  if (d == 3) body_ = nullptr;
}

void SheetExtrasReader::Chars(const char* s, int len) {
  if (skip_depth_ || (kind_ != kPage && !body_) || depth_ < 3 || bytes_ > kMaxKeptBytes) return;
  std::string_view t(s, static_cast<size_t>(len));
  if (in_formula_) {
    if (body_->formulas.back().size() < (1u << 16)) body_->formulas.back().append(t);
    bytes_ += t.size();
    return;
  }
  std::string e;
  AppendXmlEscaped(e, t);
  Append(e);
}

bool NeedsRelationships(const SheetExtras& extras) {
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
    l.rid.clear();
  }
  links.erase(std::remove_if(links.begin(), links.end(),
                             [](const SheetExtras::Link& l) { return l.target.empty() && l.location.empty(); }),
              links.end());
}

// ---- copying ----------------------------------------------------------------

void CopyExtras(const SheetExtras& src, const std::string& src_sheet, const Rect& area, int32_t dr, int32_t dc,
                const std::string& dst_sheet, std::shared_ptr<SheetExtras>& dst) {
  auto out = [&]() -> SheetExtras& {
    if (!dst) dst = std::make_shared<SheetExtras>();
    return *dst;
  };
  for (const auto& cf : src.cond_formats) {
    std::vector<Rect> kept = Clip(cf.sqref, area, 0, 0);
    if (kept.empty()) continue;
    SheetExtras::CondFormat n;
    for (const auto& rule : cf.rules) {
      auto moved = MoveFormulas(rule.body.formulas, cf.sqref.front().r1, cf.sqref.front().c1, kept, area, dr, dc);
      if (!moved) continue;  // it would read cells the piece does not have
      SheetExtras::Rule r = rule;
      r.body.formulas = std::move(*moved);
      n.rules.push_back(std::move(r));
    }
    if (n.rules.empty()) continue;
    n.sqref = Clip(kept, {1, 1, kMaxRows, kMaxColumns}, dr, dc);
    out().cond_formats.push_back(std::move(n));
  }
  for (const auto& v : src.validations) {
    std::vector<Rect> kept = Clip(v.sqref, area, 0, 0);
    if (kept.empty()) continue;
    auto moved = MoveFormulas(v.body.formulas, v.sqref.front().r1, v.sqref.front().c1, kept, area, dr, dc);
    if (!moved) continue;
    SheetExtras::Validation n;
    n.sqref = Clip(kept, {1, 1, kMaxRows, kMaxColumns}, dr, dc);
    n.body = v.body;
    n.body.formulas = std::move(*moved);
    SheetExtras& o = out();
    if (o.validations.empty()) o.validations_attrs = src.validations_attrs;
    o.validations.push_back(std::move(n));
  }
  for (const auto& l : src.links) {
    Rect c{std::max(l.ref.r1, area.r1), std::max(l.ref.c1, area.c1), std::min(l.ref.r2, area.r2),
           std::min(l.ref.c2, area.c2)};
    if (c.r1 > c.r2 || c.c1 > c.c2) continue;
    SheetExtras::Link n = l;
    n.ref = {c.r1 + dr, c.c1 + dc, c.r2 + dr, c.c2 + dc};
    if (l.target.empty()) {
      // A place in this workbook: only this sheet's copied cells are in the piece.
      auto loc = MoveLocation(l.location, src_sheet, area, dr, dc, dst_sheet);
      if (!loc) continue;
      n.location = std::move(*loc);
    }
    out().links.push_back(std::move(n));
  }
  if (src.HasPageSetup() && !(dst && dst->HasPageSetup())) {
    SheetExtras& o = out();
    o.print_options = src.print_options;
    o.page_margins = src.page_margins;
    o.page_setup = src.page_setup;
    o.header_footer = src.header_footer;
  }
}

// ---- writing ----------------------------------------------------------------

std::vector<std::string> SheetLinkTargets(const SheetExtras* extras) {
  std::vector<std::string> targets;
  if (!extras) return targets;
  for (const auto& l : extras->links) {
    if (l.target.empty()) continue;
    if (std::find(targets.begin(), targets.end(), l.target) == targets.end()) targets.push_back(l.target);
  }
  return targets;
}

void AppendSheetExtras(std::string& out, const SheetExtras* x) {
  static const char kDefaultMargins[] =
      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
  if (!x) {
    out.append(kDefaultMargins);
    return;
  }
  if (!x->cond_formats.empty()) {
    // Priorities in the source's order, numbered afresh: a piece may hold
    // rules of several copies.
    std::vector<std::pair<int64_t, size_t>> order;
    for (const auto& cf : x->cond_formats)
      for (const auto& r : cf.rules) order.push_back({r.priority, order.size()});
    std::stable_sort(order.begin(), order.end());
    std::vector<int64_t> rank(order.size());
    for (size_t i = 0; i < order.size(); ++i) rank[order[i].second] = static_cast<int64_t>(i + 1);
    size_t k = 0;
    for (const auto& cf : x->cond_formats) {
      out.append("<conditionalFormatting sqref=\"").append(SqrefText(cf.sqref)).append("\">");
      for (const auto& r : cf.rules) {
        out.append("<cfRule priority=\"");
        AppendInt(out, rank[k++]);
        out.append("\"");
        AppendBody(out, r.body);
      }
      out.append("</conditionalFormatting>");
    }
  }
  if (!x->validations.empty()) {
    out.append("<dataValidations count=\"");
    AppendInt(out, static_cast<int64_t>(x->validations.size()));
    out.append("\"").append(x->validations_attrs).append(">");
    for (const auto& v : x->validations) {
      out.append("<dataValidation sqref=\"").append(SqrefText(v.sqref)).append("\"");
      AppendBody(out, v.body);
    }
    out.append("</dataValidations>");
  }
  if (!x->links.empty()) {
    std::vector<std::string> targets = SheetLinkTargets(x);
    out.append("<hyperlinks>");
    for (const auto& l : x->links) {
      out.append("<hyperlink ref=\"").append(RectName(l.ref)).append("\"");
      if (!l.target.empty()) {
        size_t i = static_cast<size_t>(std::find(targets.begin(), targets.end(), l.target) - targets.begin());
        out.append(" r:id=\"rId");
        AppendInt(out, static_cast<int64_t>(i + 1));
        out.append("\"");
      }
      for (auto [name, value] : {std::pair{" location=\"", &l.location}, std::pair{" display=\"", &l.display},
                                 std::pair{" tooltip=\"", &l.tooltip}}) {
        if (value->empty()) continue;
        out.append(name);
        AppendXmlEscaped(out, *value);
        out.append("\"");
      }
      out.append("/>");
    }
    out.append("</hyperlinks>");
  }
  out.append(x->print_options);
  out.append(x->page_margins.empty() ? std::string_view(kDefaultMargins) : std::string_view(x->page_margins));
  out.append(x->page_setup);
  out.append(x->header_footer);
}

std::string SheetRelsXml(const std::vector<std::string>& targets, std::string_view more) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < targets.size(); ++i) {
    s.append("<Relationship Id=\"rId");
    AppendInt(s, static_cast<int64_t>(i + 1));
    s.append(
        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" Target=\"");
    AppendXmlEscaped(s, targets[i]);
    s.append("\" TargetMode=\"External\"/>");
  }
  s.append(more);
  s.append("</Relationships>");
  return s;
}

}  // namespace cleavora::engine::detail
