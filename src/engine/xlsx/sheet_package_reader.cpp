// Keeps the sheet part's elements outside the model while it is read, and
// reads what a whole-sheet copy carries besides from the source package: the
// parts its drawing and tables lead to, and the defined names of the
// workbook part that read only that sheet.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>
#include <unordered_map>

#include "engine/formula.h"
#include "engine/sheet_copy.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/relationships.h"
#include "engine/xlsx/sheet_package.h"
#include "engine/xlsx/xml_names.h"

namespace cleavora::engine::detail {

namespace {

// Bounds on what one copy carries: far more than any real sheet shows.
constexpr uint64_t kMaxPartBytes = 256u << 20;
constexpr uint64_t kMaxCarriedBytes = 1ull << 30;
constexpr size_t kMaxCarriedParts = 20000;
constexpr size_t kMaxElementBytes = 16u << 20;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string_view Local(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Child(pugi::xml_node n, std::string_view local) {
  for (pugi::xml_node c : n.children())
    if (Local(c.name()) == local) return c;
  return {};
}

// The content type of each part: [Content_Types].xml's overrides by part
// name, its defaults by extension.
class ContentTypes {
 public:
  explicit ContentTypes(ZipIn& zip) {
    auto i = zip.Find("[Content_Types].xml");
    if (!i) return;
    std::string xml = zip.Read(*i, 64u << 20);
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return;
    for (pugi::xml_node n : doc.document_element().children()) {
      std::string_view local = Local(n.name());
      if (local == "Override")
        overrides_[Lower(std::string(n.attribute("PartName").value()))] = n.attribute("ContentType").value();
      else if (local == "Default")
        defaults_[Lower(n.attribute("Extension").value())] = n.attribute("ContentType").value();
    }
  }
  std::string Of(const std::string& part) const {
    auto o = overrides_.find("/" + Lower(part));
    if (o != overrides_.end()) return o->second;
    size_t dot = part.rfind('.');
    if (dot == std::string::npos) return "";
    auto d = defaults_.find(Lower(part.substr(dot + 1)));
    return d == defaults_.end() ? "" : d->second;
  }

 private:
  std::unordered_map<std::string, std::string> overrides_, defaults_;
};

// Parts a carried part may not take along: they belong to the workbook.
bool BelongsToWorkbook(const std::string& type) {
  for (const char* t : {"worksheet", "chartsheet", "sheet.main", "macroEnabled.main", "template.main", "styles",
                        "sharedStrings", "calcChain", "dialogsheet", "vbaProject", "externalLink", "pivotTable",
                        "pivotCacheDefinition"})
    if (type.find(t) != std::string::npos) return true;
  return type == "application/vnd.openxmlformats-officedocument.theme+xml";
}

// Copies the part `name` and every part its relationships lead to; answers
// its index in pkg.parts.
class PartCarrier {
 public:
  PartCarrier(ZipIn& zip, SheetPackage& pkg) : zip_(zip), pkg_(pkg), types_(zip) {}

  int32_t Carry(const std::string& first) {
    int32_t root = Add(first);
    // Breadth first, by index: parts are appended while they are walked.
    for (size_t i = static_cast<size_t>(root); root >= 0 && i < pkg_.parts.size(); ++i) {
      const std::string name = pkg_.parts[i].name;
      std::vector<SheetPackage::Part::Link> links;
      for (const PartRel& r : ReadPartRels(zip_, name)) {
        SheetPackage::Part::Link l{r.id, r.type, "", -1};
        if (r.external) {
          l.target = r.target;
        } else {
          l.part = Add(r.target);
          if (l.part < 0) continue;  // nothing to lead to in the copy
        }
        links.push_back(std::move(l));
      }
      pkg_.parts[i].links = std::move(links);
    }
    return root;
  }

 private:
  int32_t Add(const std::string& name) {
    auto seen = index_.find(Lower(name));
    if (seen != index_.end()) return seen->second;
    auto i = zip_.Find(name);
    if (!i) return -1;
    std::string type = types_.Of(name);
    if (BelongsToWorkbook(type)) return -1;
    if (pkg_.parts.size() >= kMaxCarriedParts) zip_.Damaged("its sheet's drawing leads to too many parts");
    std::string bytes = zip_.Read(*i, kMaxPartBytes);
    bytes_ += bytes.size();
    if (bytes_ > kMaxCarriedBytes) zip_.Damaged("its sheet's drawing leads to too many bytes");
    if (type.size() >= 3 && type.compare(type.size() - 3, 3, "xml") == 0) {
      // Carried as it is: it passes the checks of every part that is read.
      XmlBase base;
      ParserHolder ph(&base);
      zip_.Feed(ph.p, name, bytes.data(), bytes.size(), true);
    }
    auto at = static_cast<int32_t>(pkg_.parts.size());
    pkg_.parts.push_back({zip_.NameOf(*i), std::move(type), std::move(bytes), {}});
    index_[Lower(name)] = at;
    return at;
  }

  ZipIn& zip_;
  SheetPackage& pkg_;
  ContentTypes types_;
  std::unordered_map<std::string, int32_t> index_;
  uint64_t bytes_ = 0;
};

constexpr const char* kDrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/main";

bool IsChart(const SheetPackage::Part& p) {
  return p.content_type == "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
}

// Series data a chart reads from anything but the copied sheet keeps the
// values it showed: a numRef or strRef becomes the literal its cache holds,
// as a cell formula that reads another sheet gives way to its cached value.
void KeepForeignChartDataAsValues(SheetPackage::Part& chart, const std::string& sheet, const CarriedNames& carried) {
  pugi::xml_document doc;
  if (!doc.load_buffer(chart.bytes.data(), chart.bytes.size(), pugi::parse_default | pugi::parse_declaration)) return;
  std::vector<pugi::xml_node> refs;
  struct Walker : pugi::xml_tree_walker {
    std::vector<pugi::xml_node>* out;
    bool for_each(pugi::xml_node& n) override {
      std::string_view l = Local(n.name());
      if (l == "numRef" || l == "strRef") out->push_back(n);
      return true;
    }
  } walker;
  walker.out = &refs;
  doc.traverse(walker);
  bool changed = false;
  for (pugi::xml_node ref : refs) {
    std::string_view name(ref.name());
    std::string prefix(name.substr(0, name.size() - Local(name).size()));
    pugi::xml_node f = Child(ref, "f");
    if (!f || FormulaReadsOnlySheet(f.text().get(), sheet, carried)) continue;
    const bool num = Local(name) == "numRef";
    pugi::xml_node cache = Child(ref, num ? "numCache" : "strCache");
    pugi::xml_node parent = ref.parent();
    if (Local(parent.name()) == "tx") {
      if (num) continue;
      pugi::xml_node pt = cache ? Child(cache, "pt") : pugi::xml_node();
      const char* text = pt ? Child(pt, "v").text().get() : "";
      if (Local(parent.parent().name()) == "ser") {
        // A series' name becomes its text.
        parent.insert_child_before((prefix + "v").c_str(), ref).text().set(text);
      } else {
        // A title's, which has no such form, becomes a run of rich text,
        // under the prefix the chart gives drawing markup.
        pugi::xml_node rich = parent.insert_child_before((prefix + "rich").c_str(), ref);
        std::string a;
        for (pugi::xml_attribute at : doc.document_element().attributes())
          if (std::string_view(at.name()).substr(0, 6) == "xmlns:" && std::string_view(at.value()) == kDrawingNs)
            a = std::string(at.name() + 6) + ":";
        if (a.empty()) {
          a = "a:";
          rich.append_attribute("xmlns:a") = kDrawingNs;
        }
        rich.append_child((a + "bodyPr").c_str());
        rich.append_child((a + "p").c_str()).append_child((a + "r").c_str()).append_child((a + "t").c_str()).text().set(
            text);
      }
    } else {
      // formatCode (numbers only), ptCount, the points: the cache's own order.
      pugi::xml_node lit = parent.insert_child_before((prefix + (num ? "numLit" : "strLit")).c_str(), ref);
      if (cache)
        for (pugi::xml_node c : cache.children())
          if (Local(c.name()) != "extLst") lit.append_copy(c);
      if (!Child(lit, "ptCount")) {
        pugi::xml_node code = Child(lit, "formatCode");
        pugi::xml_node count = code ? lit.insert_child_after((prefix + "ptCount").c_str(), code)
                                    : lit.prepend_child((prefix + "ptCount").c_str());
        count.append_attribute("val") = 0;
      }
    }
    parent.remove_child(ref);
    changed = true;
  }
  if (!changed) return;
  struct Out : pugi::xml_writer {
    std::string s;
    void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
  } out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  chart.bytes = std::move(out.s);
}

// The defined names of the workbook part that go with the sheet `index`
// named `sheet`: scoped to it or to the workbook, reading only that sheet,
// other names that go, constants and the tables that go. Answers them with
// the sheet's scope marked.
std::vector<SheetPackage::DefinedName> NamesOfSheet(pugi::xml_node workbook, uint32_t index, const std::string& sheet,
                                                    const std::vector<std::string>& tables) {
  std::vector<SheetPackage::DefinedName> candidates;
  for (pugi::xml_node n : Child(workbook, "definedNames").children()) {
    if (Local(n.name()) != "definedName") continue;
    SheetPackage::DefinedName d;
    d.name = n.attribute("name").value();
    if (d.name.empty()) continue;
    pugi::xml_attribute scope = n.attribute("localSheetId");
    if (scope) {
      if (scope.as_llong(-1) != static_cast<long long>(index)) continue;
      d.local = true;
    }
    for (pugi::xml_attribute a : n.attributes()) {
      std::string_view an = a.name();
      if (an == "name" || an == "localSheetId" || an.find(':') != std::string_view::npos) continue;
      d.attrs.append(" ").append(an).append("=\"");
      AppendXmlEscaped(d.attrs, a.value());
      d.attrs.push_back('"');
    }
    d.formula = n.text().get();
    candidates.push_back(std::move(d));
  }
  // A name that reads another name goes only when that one goes: settled
  // once a pass adds none.
  std::vector<SheetPackage::DefinedName> out;
  std::vector<bool> taken(candidates.size(), false);
  CarriedNames carried;
  carried.tables = tables;
  for (bool more = true; more;) {
    more = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (taken[i] || !FormulaReadsOnlySheet(candidates[i].formula, sheet, carried)) continue;
      taken[i] = more = true;
      carried.names.push_back(candidates[i].name);
    }
  }
  for (size_t i = 0; i < candidates.size(); ++i)
    if (taken[i]) out.push_back(std::move(candidates[i]));
  return out;
}

std::string TableName(const std::string& xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return "";
  pugi::xml_node t = doc.document_element();
  const char* n = t.attribute("displayName").value();
  return *n ? n : t.attribute("name").value();
}

}  // namespace

SheetPackage& SheetPackageCapture::P() {
  if (!pkg_) pkg_ = std::make_shared<SheetPackage>();
  return *pkg_;
}

void SheetPackageCapture::Close() {
  if (pending_) target_->push_back('>');
  pending_ = false;
}

bool SheetPackageCapture::Start(std::string_view local, const char** atts, int depth, bool main) {
  if (depth == 2) {
    target_ = nullptr;
    tables_ = false;
    if (!main) return false;
    if (local == "drawing") {
      if (const char* id = RelIdAttr(atts)) P().drawing_rid = id;
      return false;
    }
    if (local == "tableParts") return tables_ = true;
    if (local == "sheetPr") target_ = &P().sheet_pr;
    else if (local == "sheetViews") target_ = &P().views;
    else if (local == "sheetProtection" || local == "protectedRanges") target_ = &P().protection;
    else if (local == "autoFilter" || local == "sortState") target_ = &P().auto_filter;
    else if (local == "rowBreaks" || local == "colBreaks" || local == "cellWatches" || local == "ignoredErrors")
      target_ = &P().breaks;
    if (!target_) return false;
    if (target_->size() > kMaxElementBytes) {  // past any real sheet's: left out
      target_->clear();
      target_ = nullptr;
      return false;
    }
  } else if (tables_) {
    if (depth == 3 && main && local == "tablePart" && pkg_ && pkg_->table_rids.size() < 10000)
      if (const char* id = RelIdAttr(atts)) pkg_->table_rids.push_back(id);
    return true;
  } else if (!target_) {
    return false;
  }
  if (skip_depth_) return true;
  // A view of another window of the workbook: the copy's workbook has one.
  const char* window = depth == 3 && local == "sheetView" ? Attr(atts, "workbookViewId") : nullptr;
  if (!main || local == "extLst" || (window && std::strcmp(window, "0") != 0)) {
    skip_depth_ = depth;
    return true;
  }
  Close();
  // The copy's tab is selected as its workbook says, not as the source's was.
  AppendUnprefixedStart(*target_, local, atts,
                        {local == "sheetView" ? std::string_view("tabSelected") : std::string_view()});
  pending_ = true;
  return true;
}

void SheetPackageCapture::End(std::string_view local, int depth) {
  if (depth == 2) tables_ = false;
  if (!target_) return;
  if (skip_depth_) {
    if (depth == skip_depth_) skip_depth_ = 0;
    return;
  }
  if (pending_) {
    target_->append("/>");
    pending_ = false;
  } else {
    target_->append("</").append(local).append(">");
  }
  if (depth == 2) target_ = nullptr;
}

void SheetPackageCapture::Chars(const char* s, int len) {
  if (!target_ || skip_depth_ || target_->size() > kMaxElementBytes) return;
  Close();
  AppendXmlEscaped(*target_, std::string_view(s, static_cast<size_t>(len)));
}

std::shared_ptr<SheetPackage> SheetPackageCapture::Take() { return std::move(pkg_); }

std::shared_ptr<SheetPackage> CarrySheetPackage(const SheetPackage* kept, const FileStamp* stamp,
                                                uint32_t sheet_index, const std::string& sheet_name) {
  auto pkg = std::make_shared<SheetPackage>();
  if (kept) {
    pkg->sheet_pr = kept->sheet_pr;
    pkg->views = kept->views;
    pkg->protection = kept->protection;
    pkg->auto_filter = kept->auto_filter;
    pkg->breaks = kept->breaks;
  }
  auto answer = [&]() -> std::shared_ptr<SheetPackage> {
    if (pkg->sheet_pr.empty() && pkg->views.empty() && pkg->protection.empty() && pkg->auto_filter.empty() &&
        pkg->breaks.empty() && pkg->parts.empty() && pkg->names.empty())
      return nullptr;
    return pkg;
  };
  // The parts and names are read again: only from the file as it was read.
  if (!stamp || !StillStands(*stamp)) return answer();
  ZipIn zip(stamp->path);
  std::string wb_part;
  for (const PartRel& r : ReadPartRels(zip, ""))
    if (!r.external && TypeIs(r.type, "officeDocument")) {
      wb_part = r.target;
      break;
    }
  if (wb_part.empty()) wb_part = "xl/workbook.xml";
  auto wb_index = zip.Find(wb_part);
  if (!wb_index || wb_part.size() < 4 || wb_part.compare(wb_part.size() - 4, 4, ".xml") != 0) return answer();
  std::string wb_xml = zip.Read(*wb_index, 256u << 20);
  {
    XmlBase base;  // the checks of every part that is read
    ParserHolder ph(&base);
    zip.Feed(ph.p, wb_part, wb_xml.data(), wb_xml.size(), true);
  }
  pugi::xml_document wb_doc;
  if (!wb_doc.load_buffer(wb_xml.data(), wb_xml.size())) return answer();
  pugi::xml_node workbook = wb_doc.document_element();
  // Strict packages name other namespaces: their parts would not fit a transitional package.
  if (wb_xml.find("purl.oclc.org/ooxml/spreadsheetml/main") != std::string::npos) return answer();
  pugi::xml_node sheet_node;
  uint32_t n = 0;
  for (pugi::xml_node s : Child(workbook, "sheets").children()) {
    if (Local(s.name()) != "sheet") continue;
    if (n++ == sheet_index) {
      sheet_node = s;
      break;
    }
  }
  if (!sheet_node || sheet_name != sheet_node.attribute("name").value()) return answer();
  std::string rid;
  for (pugi::xml_attribute a : sheet_node.attributes())
    if (std::strchr(a.name(), ':') && Local(a.name()) == "id") rid = a.value();
  std::string sheet_part;
  for (const PartRel& r : ReadPartRels(zip, wb_part))
    if (r.id == rid && !r.external) sheet_part = r.target;
  if (sheet_part.empty()) return answer();

  PartCarrier carrier(zip, *pkg);
  const std::vector<PartRel> rels = ReadPartRels(zip, sheet_part);
  auto target_of = [&](const std::string& id) -> std::string {
    for (const PartRel& r : rels)
      if (r.id == id && !r.external) return r.target;
    return "";
  };
  if (kept && !kept->drawing_rid.empty())
    if (std::string t = target_of(kept->drawing_rid); !t.empty()) pkg->drawing = carrier.Carry(t);
  for (const std::string& id : kept ? kept->table_rids : std::vector<std::string>()) {
    std::string t = target_of(id);
    if (t.empty()) continue;
    int32_t at = carrier.Carry(t);
    if (at < 0) continue;
    pkg->tables.push_back(at);
    if (std::string name = TableName(pkg->parts[static_cast<size_t>(at)].bytes); !name.empty())
      pkg->table_names.push_back(std::move(name));
  }

  pkg->names = NamesOfSheet(workbook, sheet_index, sheet_name, pkg->table_names);
  CarriedNames carried;
  carried.tables = pkg->table_names;
  for (const auto& d : pkg->names) carried.names.push_back(d.name);
  for (auto& part : pkg->parts)
    if (IsChart(part)) KeepForeignChartDataAsValues(part, sheet_name, carried);

  return answer();
}

}  // namespace cleavora::engine::detail
