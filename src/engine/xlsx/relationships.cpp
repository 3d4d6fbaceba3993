/*
 * Reads the relationships part that belongs to a package part and turns its entries into usable
 * part names. RelsPartOf finds the ".rels" entry in the zip, and expat streams it into RelsReader.
 * RelsReader keeps only <Relationship> children of the root that share the root's namespace. It
 * records each one by id and also in document order. ReadPartRels walks that order and sends every
 * internal target through ResolveTarget, which gives a normalised, slash-separated part name.
 * External targets are passed on unchanged. TypeIs matches a relationship type by its last path
 * segment.
 */
#include "engine/xlsx/relationships.h"

#include "engine/xlsx/package.h"
#include "engine/xlsx/xml_names.h"

namespace cleavora::engine::detail {

namespace {

// Only <Relationship> children of the root, in its namespace.
struct RelsReader : XmlBase {
  Relationships out;
  // Each start tag increments depth and each end tag decrements it, so only direct children of the
  // root reach depth 2.
  int depth = 0;  // 1 for <Relationships>
  std::string root_prefix;
  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<RelsReader*>(u);
    std::string_view local = LocalName(name);
    // The root's prefix is recorded so that IsMain can accept children only when they are in the
    // root's namespace, whatever prefix the file uses.
    if (++self->depth == 1) self->root_prefix = PrefixOf(name, local);
    if (self->depth != 2 || local != "Relationship" || !IsMain(name, local, self->root_prefix)) return;
    const char* id = Attr(atts, "Id");
    const char* type = Attr(atts, "Type");
    const char* target = Attr(atts, "Target");
    const char* mode = Attr(atts, "TargetMode");
    if (!id || !type || !target) return;
    // Entries after the map holds more than 100,000 are ignored. A repeated id is pushed to order
    // again while its map entry is overwritten, so the later entry wins and ReadPartRels emits it
    // once per occurrence.
    if (self->out.rels.size() > 100000) return;
    Rel r{type, target, mode && std::strcmp(mode, "External") == 0};
    self->out.order.push_back(id);
    self->out.rels[id] = std::move(r);
  }
  static void XMLCALL End(void* u, const XML_Char*) { --static_cast<RelsReader*>(u)->depth; }
};

std::string RelsPartOf(const std::string& part) {
  size_t slash = part.rfind('/');
  // For example, "xl/workbook.xml" maps to "xl/_rels/workbook.xml.rels", and "" (the package
  // itself) maps to "_rels/.rels".
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

}  // namespace

Relationships ReadRels(ZipIn& zip, const std::string& part) {
  RelsReader r;
  auto idx = zip.Find(RelsPartOf(part));
  // When the package has no relationships part, the result is empty rather than an error.
  if (!idx) return std::move(r.out);
  ParserHolder ph(&r);
  XML_SetElementHandler(ph.p, RelsReader::Start, RelsReader::End);
  zip.Parse(*idx, ph.p);
  return std::move(r.out);
}

std::vector<PartRel> ReadPartRels(ZipIn& zip, const std::string& part) {
  Relationships rr = ReadRels(zip, part);
  std::vector<PartRel> out;
  for (const auto& id : rr.order) {
    const Rel& r = rr.rels[id];
    out.push_back({id, r.type, r.external ? r.target : ResolveTarget(part, r.target), r.external});
  }
  return out;
}

// The tail must be preceded by '/'. For example, ".../relationships/worksheet" matches
// "worksheet", but ".../chartsheet" does not match "sheet", and a type exactly equal to the tail
// fails.
bool TypeIs(const std::string& type, std::string_view tail) {
  return type.size() >= tail.size() && type.compare(type.size() - tail.size(), tail.size(), tail) == 0 &&
         type.size() > tail.size() && type[type.size() - tail.size() - 1] == '/';
}

std::string ResolveTarget(const std::string& base_part, std::string target) {
  // Percent-escapes of plain characters are rare; decode the common ones.
  std::string decoded;
  for (size_t i = 0; i < target.size(); ++i) {
    // A '%' is decoded only when two hex digits follow it; any other '%' is copied as is.
    // Backslashes become forward slashes.
    if (target[i] == '%' && i + 2 < target.size() && HexValue(target[i + 1]) >= 0 && HexValue(target[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(target[i + 1]) * 16 + HexValue(target[i + 2])));
      i += 2;
    } else {
      decoded.push_back(target[i] == '\\' ? '/' : target[i]);
    }
  }
  std::vector<std::string> parts;
  std::string path;
  // A leading '/' makes the target relative to the package root. Otherwise the target is joined to
  // the folder of base_part.
  if (!decoded.empty() && decoded[0] == '/') {
    path = decoded.substr(1);
  } else {
    size_t slash = base_part.rfind('/');
    path = (slash == std::string::npos ? "" : base_part.substr(0, slash + 1)) + decoded;
  }
  size_t start = 0;
  // Using "<=" lets the last segment, or an empty tail after a final '/', be processed. Empty and
  // "." segments are dropped, so "a//b" becomes "a/b".
  while (start <= path.size()) {
    size_t e = path.find('/', start);
    if (e == std::string::npos) e = path.size();
    std::string seg = path.substr(start, e - start);
    // For example, base "xl/worksheets/sheet1.xml" with target "../drawings/d1.xml" gives
    // "xl/drawings/d1.xml". A ".." at the root is ignored.
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = e + 1;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('/');
    out += parts[i];
  }
  return out;
}

}  // namespace cleavora::engine::detail
