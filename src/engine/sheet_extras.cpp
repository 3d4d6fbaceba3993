// Conditional formats, data validations, hyperlinks and page setup clipped
// to the cells a copy takes and moved with them.
#include "engine/sheet_extras.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "engine/formula.h"

namespace cleavora::engine::detail {

namespace {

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

}  // namespace cleavora::engine::detail
