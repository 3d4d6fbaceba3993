// Writes the conditional formats, data validations, hyperlinks and page
// setup of a sheet, and the relationships of its links.
#include <algorithm>
#include <utility>

#include "engine/xlsx/extras.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::detail {

namespace {

std::string SqrefText(const std::vector<Rect>& areas) {
  std::string s;
  for (const Rect& r : areas) {
    if (!s.empty()) s.push_back(' ');
    s += RectName(r);
  }
  return s;
}

// A kept element's XML with its formulas put back in their slots.
void AppendBody(XmlWriter& x, const SheetExtras::Body& b) {
  for (size_t i = 0; i < b.parts.size(); ++i) {
    x.Raw(b.parts[i]);
    if (i < b.formulas.size()) x.PlainText(b.formulas[i]);
  }
}

void AppendCondFormats(XmlWriter& x, const std::vector<SheetExtras::CondFormat>& formats) {
  // Priorities in the source's order, numbered afresh: a piece may hold
  // rules of several copies.
  std::vector<std::pair<int64_t, size_t>> order;
  for (const auto& cf : formats)
    for (const auto& r : cf.rules) order.push_back({r.priority, order.size()});
  std::stable_sort(order.begin(), order.end());
  std::vector<int64_t> rank(order.size());
  for (size_t i = 0; i < order.size(); ++i) rank[order[i].second] = static_cast<int64_t>(i + 1);
  size_t k = 0;
  for (const auto& cf : formats) {
    x.Start("conditionalFormatting").RawAttr("sqref", SqrefText(cf.sqref)).Close();
    for (const auto& r : cf.rules) {
      x.Start("cfRule").Attr("priority", rank[k++]);
      AppendBody(x, r.body);
    }
    x.EndTag("conditionalFormatting");
  }
}

void AppendValidations(XmlWriter& x, const SheetExtras& extras) {
  x.Start("dataValidations").Attr("count", static_cast<uint64_t>(extras.validations.size()));
  x.Raw(extras.validations_attrs).Close();
  for (const auto& v : extras.validations) {
    x.Start("dataValidation").RawAttr("sqref", SqrefText(v.sqref));
    AppendBody(x, v.body);
  }
  x.EndTag("dataValidations");
}

void AppendLinks(XmlWriter& x, const SheetExtras& extras) {
  std::vector<std::string> targets = SheetLinkTargets(&extras);
  x.Raw("<hyperlinks>");
  for (const auto& l : extras.links) {
    x.Start("hyperlink").RawAttr("ref", RectName(l.ref));
    if (!l.target.empty()) {
      size_t i = static_cast<size_t>(std::find(targets.begin(), targets.end(), l.target) - targets.begin());
      x.NumberedAttr("r:id", "rId", static_cast<int64_t>(i + 1));
    }
    if (!l.location.empty()) x.Attr("location", l.location);
    if (!l.display.empty()) x.Attr("display", l.display);
    if (!l.tooltip.empty()) x.Attr("tooltip", l.tooltip);
    x.End();
  }
  x.EndTag("hyperlinks");
}

}  // namespace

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
  XmlWriter w(out);
  if (!x->cond_formats.empty()) AppendCondFormats(w, x->cond_formats);
  if (!x->validations.empty()) AppendValidations(w, *x);
  if (!x->links.empty()) AppendLinks(w, *x);
  w.Raw(x->print_options);
  w.Raw(x->page_margins.empty() ? std::string_view(kDefaultMargins) : std::string_view(x->page_margins));
  w.Raw(x->page_setup);
  w.Raw(x->header_footer);
}

std::string SheetRelsXml(const std::vector<std::string>& targets, std::string_view more) {
  std::string s;
  XmlWriter x(s);
  x.Raw(kXmlDecl).Start("Relationships").RawAttr("xmlns", kPkgRelNs).Close();
  for (size_t i = 0; i < targets.size(); ++i) {
    x.Start("Relationship").NumberedAttr("Id", "rId", static_cast<int64_t>(i + 1));
    x.RawAttr("Type", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink");
    x.Attr("Target", targets[i]).RawAttr("TargetMode", "External").End();
  }
  x.Raw(more).EndTag("Relationships");
  return s;
}

}  // namespace cleavora::engine::detail
