/*
 * Streams the shared strings part and adds each <si> directly under the root (in the root's
 * namespace) to the string pool, in document order. While a <si> is open, its elements and text go
 * to RichCollector, which gathers both the plain text and, for rich text, the unprefixed XML. When
 * the <si> closes, EndString decodes the text and adds the plain and rich forms to the pool.
 */
#include "engine/xlsx/shared_strings.h"

#include <exception>

#include "engine/model.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/rich_text.h"
#include "engine/xlsx/xml_names.h"

namespace cleavora::engine::detail {

namespace {

struct SharedStringsReader : XmlBase {
  StringPool* pool = nullptr;
  RichCollector rc;
  bool in_si = false;
  int depth = 0;  // 1 for <sst>, outside <si>
  std::string root_prefix;
  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<SharedStringsReader*>(u);
    std::string_view local = LocalName(name);
    // Elements inside a <si> go only to the collector, so depth stays at 2 until the <si> closes.
    if (self->in_si) {
      self->rc.Start(local, atts);
      return;
    }
    if (++self->depth == 1) self->root_prefix = PrefixOf(name, local);
    else if (self->depth == 2 && local == "si" && IsMain(name, local, self->root_prefix)) {
      self->in_si = true;
      self->rc.Reset();
    }
  }
  static void XMLCALL End(void* u, const XML_Char* name) {
    auto* self = static_cast<SharedStringsReader*>(u);
    if (!self->in_si) {
      --self->depth;
      return;
    }
    std::string_view local = LocalName(name);
    // The collector's depth is zero only at the end tag of the <si> itself, because all of its
    // children have already closed.
    if (self->rc.depth == 0) {
      if (local == "si") self->EndString();
      return;
    }
    self->rc.End(local);
  }
  static void XMLCALL Chars(void* u, const XML_Char* s, int len) {
    auto* self = static_cast<SharedStringsReader*>(u);
    if (self->in_si) self->rc.Chars(s, len);
  }
  void EndString() {
    // This undoes the increment made when the <si> opened, so the next <si> is again seen at depth
    // 2.
    --depth;
    in_si = false;
    std::string text = DecodeEscapes(rc.text);
    try {
      // An exception from the pool is not thrown through the expat callback. It is handed to Stop
      // with its message instead.
      pool->Add(text, rc.Rich());
    } catch (const std::exception& e) {
      Stop(e.what());
    }
  }
};

}  // namespace

void ReadSharedStrings(ZipIn& zip, uint64_t index, StringPool& pool) {
  SharedStringsReader sr;
  sr.pool = &pool;
  ParserHolder ph(&sr);
  XML_SetElementHandler(ph.p, SharedStringsReader::Start, SharedStringsReader::End);
  XML_SetCharacterDataHandler(ph.p, SharedStringsReader::Chars);
  zip.Parse(index, ph.p);
}

}  // namespace cleavora::engine::detail
