// Writes what a whole-sheet copy carries into the package of the workbook
// that holds it: the kept sheet elements in the schema's places, the carried
// parts under names free in the package, their relationships and content
// types, and the defined names with the sheet's scope renumbered.
#include <algorithm>
#include <unordered_set>

#include "engine/comments.h"
#include "engine/sheet_extras.h"
#include "engine/xlsx/extras.h"
#include "engine/xlsx/sheet_package.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::detail {

namespace {

// Lowers ASCII letters only, so part names that differ just in ASCII case land on the same key in
// the set of taken names.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The relationships part sits in a "_rels" folder beside the part: "xl/drawings/drawing1.xml"
// gives "xl/drawings/_rels/drawing1.xml.rels", and a name with no folder, "a.xml", gives
// "_rels/a.xml.rels".
std::string RelsPartOf(const std::string& part) {
  size_t slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// The target of a relationship from the part `from` to the part `to`, relative to `from`'s folder.
std::string RelativeTarget(const std::string& from, const std::string& to) {
  // Only the segments before a slash count as folders, so the file name itself is never compared.
  auto folders = [](const std::string& p) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t slash; (slash = p.find('/', start)) != std::string::npos; start = slash + 1)
      out.push_back(p.substr(start, slash - start));
    return out;
  };
  std::vector<std::string> a = folders(from), b = folders(to);
  // From "xl/worksheets/sheet1.xml" to "xl/drawings/drawing1.xml": the folders are [xl,
  // worksheets] and [xl, drawings], one is shared, so the result is "../drawings/drawing1.xml".
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string out;
  for (size_t i = common; i < a.size(); ++i) out += "../";
  for (size_t i = common; i < b.size(); ++i) out += b[i] + "/";
  // When `to` has no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  return out + to.substr(to.rfind('/') + 1);
}

// `name`, or the first of name2, name3, ... (before the extension) that is free.
std::string FreeName(const std::string& name, std::unordered_set<std::string>& taken) {
  std::string candidate = name;
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // A dot that lies in a folder name, or no dot at all, puts the number at the end of the name
  // instead of before the extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = name.size();
  // The part and its relationships part must both be free, and each insert also reserves the name.
  // The suffix is "_n": "xl/drawings/drawing1.xml" becomes "xl/drawings/drawing1_2.xml", then
  // "_3", and so on.
  for (int n = 2; !taken.insert(Lower(candidate)).second || !taken.insert(Lower(RelsPartOf(candidate))).second;
       ++n) {
    candidate = name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
  }
  return candidate;
}

constexpr const char* kDocRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

}  // namespace

void AppendCarriedSheetPr(std::string& out, const Sheet& sheet) {
  if (sheet.package) out += sheet.package->sheet_pr;
}

// Answers false when nothing was kept, so the caller writes its own view. The capture leaves out
// tabSelected, so adding it after the first "<sheetView" cannot repeat the attribute. Only the
// first view gets it.
bool AppendCarriedViews(std::string& out, const Sheet& sheet, bool selected) {
  if (!sheet.package) return false;
  const std::string& v = sheet.package->views;
  static const std::string kHead = "<sheetViews><sheetView";
  if (v.compare(0, kHead.size(), kHead) != 0) return false;  // none kept: the usual view
  if (selected) out.append(kHead).append(" tabSelected=\"1\"").append(v, kHead.size());
  else out += v;
  return true;
}

// The protection elements come before autoFilter and sortState, the order the worksheet schema
// sets for them.
void AppendCarriedAfterData(std::string& out, const Sheet& sheet) {
  if (!sheet.package) return;
  out += sheet.package->protection;
  out += sheet.package->auto_filter;
}

void AppendCarriedBreaks(std::string& out, const Sheet& sheet) {
  if (sheet.package) out += sheet.package->breaks;
}

// The carried relationships are numbered after the sheet's others: one per link target, plus two
// when the sheet has comments, plus one because ids start at rId1. With three link targets and
// comments, the first is rId6.
int64_t CarriedFirstRel(const Sheet& sheet) {
  return static_cast<int64_t>(SheetLinkTargets(sheet.extras.get()).size()) + (HasComments(sheet) ? 2 : 0) + 1;
}

void AppendCarriedDrawing(std::string& out, const Sheet& sheet, int64_t first_rel) {
  if (!sheet.package || sheet.package->drawing < 0) return;
  XmlWriter(out).Start("drawing").NumberedAttr("r:id", "rId", first_rel).End();
}

// Tables take the ids right after the drawing's. SheetRelationships numbers them in the same
// order, so the two must stay in step.
void AppendCarriedTables(std::string& out, const Sheet& sheet, int64_t first_rel) {
  if (!sheet.package || sheet.package->tables.empty()) return;
  const auto& tables = sheet.package->tables;
  int64_t id = first_rel + (sheet.package->drawing >= 0 ? 1 : 0);
  XmlWriter x(out);
  x.Start("tableParts").Attr("count", static_cast<uint64_t>(tables.size())).Close();
  for (size_t i = 0; i < tables.size(); ++i) x.Start("tablePart").NumberedAttr("r:id", "rId", id++).End();
  x.EndTag("tableParts");
}

// `taken` seeds the names the workbook package already uses, so parts from several sheets never
// collide with it or with each other. placed_ has one entry for each sheet, even one with no
// package, so index i stays sheet i. Each names list runs parallel to its pkg->parts.
CarriedParts::CarriedParts(const std::vector<const Sheet*>& sheets, const std::vector<std::string>& taken)
    : sheets_(sheets) {
  std::unordered_set<std::string> names;
  for (const std::string& t : taken) names.insert(Lower(t));
  for (const Sheet* s : sheets) {
    Placed p{s->package.get(), {}};
    if (p.pkg) {
      any_ = true;
      for (const auto& part : p.pkg->parts) p.names.push_back(FreeName(part.name, names));
    }
    placed_.push_back(std::move(p));
  }
}

// Each carried part gets an Override under its new name. A part whose type was not found is
// declared as octet-stream.
std::string CarriedParts::ContentTypes() const {
  std::string s;
  XmlWriter x(s);
  for (const Placed& p : placed_) {
    if (!p.pkg) continue;
    for (size_t i = 0; i < p.names.size(); ++i) {
      const std::string& type = p.pkg->parts[i].content_type;
      x.Start("Override").Attr("PartName", "/" + p.names[i]);
      x.Attr("ContentType", type.empty() ? std::string_view("application/octet-stream") : std::string_view(type));
      x.End();
    }
  }
  return s;
}

std::string CarriedParts::SheetRelationships(size_t i) const {
  const Placed& p = placed_[i];
  if (!p.pkg) return "";
  // Assumes sheet i is written as sheet{i+1}.xml. The targets are made relative to that name.
  const std::string sheet_part = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
  std::string s;
  XmlWriter x(s);
  int64_t id = CarriedFirstRel(*sheets_[i]);
  auto link = [&](int32_t part, const char* type) {
    x.Start("Relationship").NumberedAttr("Id", "rId", id++).Raw(" Type=\"").Raw(kDocRel).Raw(type).Raw("\"");
    x.Attr("Target", RelativeTarget(sheet_part, p.names[static_cast<size_t>(part)])).End();
  };
  if (p.pkg->drawing >= 0) link(p.pkg->drawing, "drawing");
  for (int32_t t : p.pkg->tables) link(t, "table");
  return s;
}

std::string CarriedParts::DefinedNames() const {
  std::string s;
  XmlWriter x(s);
  for (size_t i = 0; i < placed_.size(); ++i) {
    if (!placed_[i].pkg) continue;
    for (const auto& d : placed_[i].pkg->names) {
      x.Start("definedName").Attr("name", d.name);
      // The scope becomes the sheet's position among the sheets written here, not its index in the
      // source workbook.
      if (d.local) x.Attr("localSheetId", static_cast<uint64_t>(i));
      x.Raw(d.attrs).Close().PlainText(d.formula).EndTag("definedName");
    }
  }
  // The wrapper is written only when at least one name was carried.
  return s.empty() ? s : "<definedNames>" + s + "</definedNames>";
}

// Gives each part's bytes under its new name, then its relationships part when it has links. The
// links keep their source ids. Internal targets are recomputed between the new names, and external
// ones stay as written with TargetMode External.
std::vector<std::pair<std::string, std::string>> CarriedParts::Parts() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Placed& p : placed_) {
    if (!p.pkg) continue;
    for (size_t i = 0; i < p.names.size(); ++i) {
      const SheetPackage::Part& part = p.pkg->parts[i];
      out.emplace_back(p.names[i], part.bytes);
      if (part.links.empty()) continue;
      std::string rels;
      XmlWriter x(rels);
      x.Raw(kXmlDecl).Start("Relationships").RawAttr("xmlns", kPkgRelNs).Close();
      for (const auto& l : part.links) {
        x.Start("Relationship").Attr("Id", l.id).Attr("Type", l.type);
        if (l.part >= 0) {
          x.Attr("Target", RelativeTarget(p.names[i], p.names[static_cast<size_t>(l.part)]));
        } else {
          x.Attr("Target", l.target).RawAttr("TargetMode", "External");
        }
        x.End();
      }
      x.EndTag("Relationships");
      out.emplace_back(RelsPartOf(p.names[i]), std::move(rels));
    }
  }
  return out;
}

}  // namespace cleavora::engine::detail
