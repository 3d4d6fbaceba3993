// Stylesheets: kept as the bytes of the source package, read only for the
// number format of each cell style.
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "engine/model.h"
#include "engine/numfmt.h"
#include "engine/xlsx/xml_names.h"

namespace cleavora::engine::detail {

namespace {

// A child element of the stylesheet's namespace (that of `n`): another
// namespace's element of the same local name is an extension's.
pugi::xml_node Child(pugi::xml_node n, std::string_view local) {
  // The child must carry the same prefix as `n`, compared as text, so `x:numFmts` under an
  // `x:styleSheet` matches while an unprefixed or differently prefixed element of the same local
  // name is passed over; the first match in document order is returned, or a null node.
  std::string_view prefix = PrefixOf(n.name());
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c.name()) == local && PrefixOf(c.name()) == prefix) return c;
  return {};
}

// `c`, a child of `parent`, is its namespace's element `local`.
bool Is(pugi::xml_node c, pugi::xml_node parent, std::string_view local) {
  // Same test as Child applies to one node: element type, local name, and a prefix equal to the
  // parent's.
  return c.type() == pugi::node_element && LocalName(c.name()) == local && PrefixOf(c.name()) == PrefixOf(parent.name());
}

// An attribute of the schema, unprefixed; a prefixed one only when that is missing.
pugi::xml_attribute AttrOf(pugi::xml_node n, std::string_view local) {
  // An exact match of the whole name wins wherever it stands; otherwise the first attribute with
  // that local name. For `a:numFmtId="5" numFmtId="7"` the loop records the prefixed one, keeps
  // going, and returns the unprefixed 7.
  pugi::xml_attribute other;
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    if (local == a.name()) return a;
    if (!other && LocalName(a.name()) == local) other = a;
  }
  return other;
}

// The fallback stylesheet, holding a single font, border and cell style and two fills;
// MakeStylesheet turns to it when the given styles fail to parse or lack cellXfs.
const char kDefaultStyles[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/>"
    "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium2\" defaultPivotStyle=\"PivotStyleLight16\"/>"
    "</styleSheet>";

}  // namespace

// Indices past the cellXfs list read as "General"; the static keeps the returned reference valid.
const std::string& Stylesheet::CodeOf(uint32_t style) const {
  static const std::string general = "General";
  return style < xf_codes.size() ? xf_codes[style] : general;
}

std::shared_ptr<Stylesheet> DefaultStylesheet() {
  // Built once on first call; every caller gets the same shared object.
  static const std::shared_ptr<Stylesheet> def = [] {
    auto s = MakeStylesheet(kDefaultStyles, "", false);
    s->is_default = true;
    return s;
  }();
  return def;
}

// `styles_xml` is taken by value because it may be swapped for the default or re-serialised before
// being moved into the result.
std::shared_ptr<Stylesheet> MakeStylesheet(std::string styles_xml, std::string theme_xml, bool date1904) {
  auto s = std::make_shared<Stylesheet>();
  s->date1904 = date1904;
  pugi::xml_document doc;
  pugi::xml_parse_result ok = doc.load_buffer(styles_xml.data(), styles_xml.size(), pugi::parse_default);
  // A document that parses but has no cellXfs under its root is marked as failed, so it falls
  // through to the default text below.
  if (ok && !Child(doc.document_element(), "cellXfs")) ok.status = pugi::status_no_document_element;
  if (!ok) {
    // Unreadable styles, or none to speak of: pieces get the default
    // stylesheet (with the source's theme) rather than a broken one.
    styles_xml = kDefaultStyles;
    // If this parse failed too, the block below is skipped and the stylesheet keeps empty xf
    // lists, so CodeOf answers "General" for every style.
    ok = doc.load_buffer(styles_xml.data(), styles_xml.size(), pugi::parse_default);
  }
  if (ok) {
    pugi::xml_node root = doc.document_element();
    // Only a stylesheet without cellStyles is rewritten; otherwise the source bytes are kept
    // unchanged.
    if (!Child(root, "cellStyles")) {
      // Readers expect the "Normal" cell style: give it to stylesheets without one.
      std::string prefix;
      std::string_view n(root.name());
      // The prefix keeps its colon: a root `x:styleSheet` gives "x:", so inserted elements share
      // the root's prefix.
      if (size_t p = n.find(':'); p != std::string_view::npos) prefix = std::string(n.substr(0, p + 1));
      pugi::xml_node xfs = Child(root, "cellXfs");
      if (!Child(root, "cellStyleXfs")) {
        pugi::xml_node sx = root.insert_child_before((prefix + "cellStyleXfs").c_str(), xfs);
        sx.append_attribute("count") = 1;
        pugi::xml_node xf = sx.append_child((prefix + "xf").c_str());
        for (const char* a : {"numFmtId", "fontId", "fillId", "borderId"}) xf.append_attribute(a) = 0;
      }
      pugi::xml_node cs = root.insert_child_after((prefix + "cellStyles").c_str(), xfs);
      cs.append_attribute("count") = 1;
      pugi::xml_node st = cs.append_child((prefix + "cellStyle").c_str());
      st.append_attribute("name") = "Normal";
      st.append_attribute("xfId") = 0;
      st.append_attribute("builtinId") = 0;
      std::ostringstream out;
      doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
      styles_xml = out.str();
    }
    // numFmtId to formatCode from numFmts; a repeated id keeps the later code.
    std::unordered_map<uint32_t, std::string> custom;
    if (pugi::xml_node nf = Child(root, "numFmts")) {
      for (pugi::xml_node n = nf.first_child(); n; n = n.next_sibling()) {
        if (!Is(n, nf, "numFmt")) continue;
        pugi::xml_attribute id = AttrOf(n, "numFmtId"), code = AttrOf(n, "formatCode");
        if (id && code) custom[id.as_uint()] = code.value();
      }
    }
    if (pugi::xml_node xfs = Child(root, "cellXfs")) {
      for (pugi::xml_node x = xfs.first_child(); x; x = x.next_sibling()) {
        if (!Is(x, xfs, "xf")) continue;
        // At most 1,000,000 cell styles are read; later ones fall to CodeOf's "General".
        if (s->xf_numfmt.size() >= 1'000'000) break;
        // A missing or unreadable numFmtId counts as 0; both vectors grow together, so a style's
        // index is its position among the xf children.
        uint32_t id = AttrOf(x, "numFmtId").as_uint(0);
        s->xf_numfmt.push_back(id);
        auto it = custom.find(id);
        // A custom code overrides the built-in code of the same id.
        s->xf_codes.push_back(it != custom.end() ? it->second : BuiltinFormatCode(static_cast<int>(id)));
      }
    }
  }
  s->styles_xml = std::move(styles_xml);
  s->theme_xml = std::move(theme_xml);
  return s;
}

std::pair<std::shared_ptr<Stylesheet>, uint32_t> AddNumberFormatStyle(const std::shared_ptr<Stylesheet>& base_ptr,
                                                                        const std::string& code) {
  // Every piece of an each-cell split starts from the same stylesheet: the
  // result is kept (with its deflated template) while the base lives.
  struct Entry {
    std::weak_ptr<Stylesheet> base;
    std::shared_ptr<Stylesheet> result;
    std::string code;
    uint32_t index;
  };
  // Entries whose base has expired are dropped first, so a lookup only matches a live base; the
  // weak pointer does not keep the base alive.
  static std::vector<Entry> cache;
  cache.erase(std::remove_if(cache.begin(), cache.end(), [](const Entry& e) { return e.base.expired(); }),
              cache.end());
  for (const Entry& e : cache)
    if (e.code == code && e.base.lock() == base_ptr)
      return {e.result, e.index};
  const Stylesheet& base = *base_ptr;
  pugi::xml_document doc;
  // The declaration is kept so that it is written back on save.
  if (!doc.load_buffer(base.styles_xml.data(), base.styles_xml.size(), pugi::parse_default | pugi::parse_declaration))
    throw Error("The workbook's styles cannot be changed");
  pugi::xml_node root = doc.document_element();
  std::string prefix;
  {
    std::string_view n(root.name());
    size_t p = n.find(':');
    if (p != std::string_view::npos) prefix = std::string(n.substr(0, p + 1));
  }
  // Reuse a number format with the same code, else add one.
  uint32_t id = 0;
  bool found = false;
  // Of the built-in formats, only ids 9 and 10 are reused, and only when their code equals `code`.
  for (uint32_t b = 0; b < 50 && !found; ++b) {
    if (BuiltinFormatCode(static_cast<int>(b)) == code && (b == 9 || b == 10)) {
      id = b;
      found = true;
    }
  }
  pugi::xml_node nf = Child(root, "numFmts");
  if (!found) {
    // New ids start past 163 and past every existing numFmtId: with custom ids up to 170 the added
    // format gets 171, with none it gets 164.
    uint32_t max_id = 163;
    if (nf) {
      for (pugi::xml_node n = nf.first_child(); n; n = n.next_sibling()) {
        if (!Is(n, nf, "numFmt")) continue;
        if (AttrOf(n, "formatCode").value() == code) {
          id = AttrOf(n, "numFmtId").as_uint();
          found = true;
          break;
        }
        max_id = std::max(max_id, AttrOf(n, "numFmtId").as_uint());
      }
    }
    if (!found) {
      // A missing numFmts is created as the root's first child.
      if (!nf) nf = root.prepend_child((prefix + "numFmts").c_str());
      id = max_id + 1;
      pugi::xml_node n = nf.append_child((prefix + "numFmt").c_str());
      n.append_attribute("numFmtId") = id;
      n.append_attribute("formatCode") = code.c_str();
      // The count is recounted from the numFmt children rather than incremented, so a stale count
      // in the source is corrected.
      size_t count = 0;
      for (pugi::xml_node c = nf.first_child(); c; c = c.next_sibling())
        if (Is(c, nf, "numFmt")) ++count;
      if (pugi::xml_attribute a = AttrOf(nf, "count")) a = static_cast<unsigned>(count);
      else nf.append_attribute("count") = static_cast<unsigned>(count);
    }
  }
  pugi::xml_node xfs = Child(root, "cellXfs");
  if (!xfs) throw Error("The workbook's styles cannot be changed");
  // `count` is the number of xf entries before the append, which is the new entry's index: three
  // existing entries give index 3.
  pugi::xml_node first;
  size_t count = 0;
  for (pugi::xml_node c = xfs.first_child(); c; c = c.next_sibling()) {
    if (!Is(c, xfs, "xf")) continue;
    if (!first) first = c;
    ++count;
  }
  // Copying the first xf keeps its font, fill and border; a cellXfs without entries gets a bare
  // xf.
  pugi::xml_node xf = first ? xfs.append_copy(first) : xfs.append_child((prefix + "xf").c_str());
  // Missing attributes are added empty so that AttrOf can find and set them below; an existing
  // prefixed one is set in place.
  for (const char* a : {"numFmtId", "applyNumberFormat"})
    if (!AttrOf(xf, a)) xf.append_attribute(a);
  AttrOf(xf, "numFmtId") = id;
  AttrOf(xf, "applyNumberFormat") = "1";
  // The cellXfs count is updated only when the attribute exists.
  if (pugi::xml_attribute a = AttrOf(xfs, "count")) a = static_cast<unsigned>(count + 1);
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  // The edited text is read again by MakeStylesheet, which rebuilds the code lists and adds
  // cellStyles if absent.
  auto s = MakeStylesheet(out.str(), base.theme_xml, base.date1904);
  s->language = base.language;
  s->country = base.country;
  // Up to 64 results are cached; beyond that each call builds a new stylesheet.
  if (cache.size() < 64) cache.push_back({base_ptr, s, code, static_cast<uint32_t>(count)});
  return {s, static_cast<uint32_t>(count)};
}

}  // namespace cleavora::engine::detail
