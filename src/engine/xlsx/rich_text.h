// The content of a shared string (<si>) or an inline string (<is>): its plain
// text and, for rich text (runs, phonetic parts), its child elements written
// out again without prefixes.
#pragma once

#include <expat.h>

#include <string>
#include <string_view>

#include "engine/xlsx/xml_names.h"

namespace cleavora::engine::detail {

struct RichCollector {
  int depth = 0;         // depth below the <si>/<is> element
  int skip_depth = 0;    // inside <rPh>: its text is not shown
  bool in_t = false;
  bool rich = false;
  std::string text;
  std::string xml;

  void Reset() {
    depth = 0;
    skip_depth = 0;
    in_t = false;
    rich = false;
    text.clear();
    xml.clear();
  }
  // The rich form, or empty for plain text.
  std::string_view Rich() const { return rich ? std::string_view(xml) : std::string_view(); }

  void Start(std::string_view local, const XML_Char** atts) {
    ++depth;
    if (!rich && (NameIs(local, "r") || NameIs(local, "rPh") || NameIs(local, "phoneticPr"))) {
      // From here on the content is kept as XML; plain text before it
      // becomes a run of its own.
      rich = true;
      if (!text.empty()) {
        xml.append("<t xml:space=\"preserve\">");
        AppendXmlEscaped(xml, text);
        xml.append("</t>");
      }
    }
    if (skip_depth == 0 && NameIs(local, "rPh")) skip_depth = depth;
    if (NameIs(local, "t")) in_t = true;
    if (!rich) return;
    AppendUnprefixedStart(xml, local, atts);
    xml.push_back('>');
  }
  void End(std::string_view local) {
    if (NameIs(local, "t")) in_t = false;
    if (skip_depth == depth) skip_depth = 0;
    --depth;
    if (!rich) return;
    xml.append("</");
    xml.append(local);
    xml.push_back('>');
  }
  void Chars(const char* s, int len) {
    if (depth == 0) return;
    if (in_t && skip_depth == 0) text.append(s, static_cast<size_t>(len));
    if (rich) AppendXmlEscaped(xml, std::string_view(s, static_cast<size_t>(len)));
  }
};

}  // namespace cleavora::engine::detail
