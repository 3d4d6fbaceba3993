// Big parts through orcus's SAX parser, which reads an in-memory buffer about
// twice as fast as expat, handed to the same expat-style handlers.
//
// The invariant: for a document this path takes to its end, the handlers see
// exactly the calls expat would make (names as written, attributes in order
// with values normalised as expat does, the same character data). orcus is
// laxer than expat, so everything it would let through that expat refuses
// or treats otherwise (a DTD, comments and processing instructions, entities
// beyond the predefined five, invalid UTF-8 or control characters, carriage
// returns, mismatched or unclosed tags, duplicate attributes, another
// encoding, bytes after the root) stops this path with NeedsExpat before the
// handlers see anything of it; the caller then reads the part again with
// expat, from a clean state, for expat's outcome and message.
//
// The part is inflated and its bytes vetted on a second thread, and parsed
// on a third in pieces cut before a '<', so memory holds a few buffers, not
// the part.
#pragma once

#include <expat.h>

#include <cstddef>
#include <cstdint>

namespace cleavora::engine::detail {
class ZipIn;
}

namespace cleavora::engine::detail::ods {

// This path cannot vouch for the part: read it with expat.
struct NeedsExpat {};

struct SaxHandlers {
  void* user;
  XML_StartElementHandler start;
  XML_EndElementHandler end;
  XML_CharacterDataHandler chars;
};

// Reads part `index` of `zip` into the handlers, in pieces of about `piece`
// bytes; throws NeedsExpat as above (also when the part cannot be inflated:
// expat's read then says why), and whatever the handlers throw.
void ParseWithOrcus(ZipIn& zip, uint64_t index, const SaxHandlers& handlers, size_t piece = 1 << 20);

}  // namespace cleavora::engine::detail::ods
