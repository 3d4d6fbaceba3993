// Reads the notes of a sheet: its comments part and the note shapes of its
// legacy drawing.
#include "engine/xlsx/comments.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/xlsx/xml_names.h"
#include "engine/xlsx/package.h"

namespace cleavora::engine::detail {

namespace {

// Far more than any real sheet holds.
constexpr size_t kMaxKeptBytes = 64u << 20;
// Notes past kMaxNotes in one part are skipped. Authors past kMaxAuthors are dropped, and an
// author name is capped near kMaxAuthorBytes.
constexpr size_t kMaxNotes = 1u << 20;
constexpr size_t kMaxAuthors = 1u << 16;
constexpr size_t kMaxAuthorBytes = 1u << 12;

// Streams a comments part:
// <comments> <authors><author>name</author>...</authors>
//            <commentList><comment ref="B2" authorId="0"><text>...</text></comment>...</commentList>
struct CommentsReader : XmlBase {
  // The reader owns `out` from the start, so ReadComments can hand it back by moving it, with no
  // copy.
  std::shared_ptr<SheetComments> out = std::make_shared<SheetComments>();
  // The root's prefix is passed to IsMain, so each child is judged against the prefix the root
  // itself used.
  std::string root_prefix;
  int depth = 0;             // 1 for <comments>
  // While this is set, starts and character data are ignored and only `depth` is tracked. The end
  // tag at this same depth clears it again.
  int skip_depth = 0;        // inside an element left out, from this depth
  bool in_authors = false, in_list = false, in_author = false;
  bool in_note = false;      // inside a kept <comment>
  int text_depth = 0;        // depth of its <text>, 0 outside
  // This counts the kept text XML of every note in the part, not per note.
  size_t bytes = 0;
  std::string author;
  SheetComments::Note note;
  std::string path;  // of the package, for messages

  void Keep(std::string_view s) {
    // Once the part is over the cap, Keep does nothing more. The first call that crosses it stops
    // the parse with a message.
    if (bytes > kMaxKeptBytes) return;
    bytes += s.size();
    if (bytes > kMaxKeptBytes) return Stop("'" + path + "' is damaged: the notes of a sheet are too large");
    note.text_xml.append(s);
  }

  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<CommentsReader*>(u);
    self->OnStart(name, atts);
  }
  static void XMLCALL End(void* u, const XML_Char* name) {
    auto* self = static_cast<CommentsReader*>(u);
    self->OnEnd(name);
  }
  static void XMLCALL Chars(void* u, const XML_Char* s, int len) {
    auto* self = static_cast<CommentsReader*>(u);
    self->OnChars(s, len);
  }

  // Depth levels are: 1 for the root, 2 for authors or commentList, 3 for author or comment, 4 for
  // text, and deeper for the content of text.
  void OnStart(const XML_Char* name, const XML_Char** atts) {
    ++depth;
    // Depth grows even while skipping, so that OnEnd can find the end of the skipped element.
    if (skip_depth) return;
    std::string_view local = LocalName(name);
    if (depth == 1) {
      root_prefix = PrefixOf(name, local);
      return;
    }
    if (!IsMain(name, local, root_prefix)) {
      skip_depth = depth;
      return;
    }
    if (depth == 2) {
      in_authors = local == "authors";
      in_list = local == "commentList";
      // Any other second-level element is skipped whole, children included.
      if (!in_authors && !in_list) skip_depth = depth;
      return;
    }
    if (depth == 3) {
      if (in_authors && local == "author") {
        in_author = true;
        author.clear();
      } else if (in_list && local == "comment" && out->notes.size() < kMaxNotes) {
        const char* ref = nullptr;
        const char* id = nullptr;
        for (int i = 0; atts[i]; i += 2) {
          std::string_view n(atts[i]);
          if (n == "ref") ref = atts[i + 1];
          else if (n == "authorId") id = atts[i + 1];
        }
        Rect r{};
        // A note needs a ref that parses as a range starting at row 1 and column 1 or later. Only
        // its first corner (r1, c1) is kept.
        if (!ref || !ParseRangeRef(ref, r) || r.r1 < 1 || r.c1 < 1) {
          skip_depth = depth;
          return;
        }
        // This reset stops fields of the previous note from carrying over.
        note = {};
        note.row = r.r1;
        note.col = r.c1;
        uint32_t a = 0;
        if (id) {
          auto res = std::from_chars(id, id + std::strlen(id), a);
          // A missing or unreadable authorId becomes 0. Ids that do not index an author are mended
          // after the parse, in ReadComments.
          if (res.ec != std::errc()) a = 0;
        }
        note.author = a;
        in_note = true;
      } else {
        skip_depth = depth;
      }
      return;
    }
    // Elements deeper than level 3 that are not inside a kept note, such as children of <author>,
    // are skipped.
    if (!in_note) {
      skip_depth = depth;
      return;
    }
    if (depth == 4) {
      if (local == "text") text_depth = depth;
      else skip_depth = depth;  // commentPr and the like
      return;
    }
    // Inside <text>: its content as XML, without prefixes.
    std::string s;
    // Each element inside <text> is written again under its local name, so text_xml holds markup
    // without prefixes. OnEnd appends the matching end tag.
    AppendUnprefixedStart(s, local, atts, {"xmlns"});
    s.push_back('>');
    Keep(s);
  }

  void OnEnd(const XML_Char* name) {
    // `d` is the depth of the element that is ending; depth drops even while skipping.
    int d = depth--;
    if (skip_depth) {
      // Skipping ends only at the end tag of the element that started it.
      if (skip_depth == d) skip_depth = 0;
      return;
    }
    if (d == 2) {
      in_authors = in_list = false;
    } else if (d == 3) {
      if (in_author) {
        in_author = false;
        // An author past kMaxAuthors is dropped, and the notes naming it later get the unnamed
        // author.
        if (out->authors.size() < kMaxAuthors) out->authors.push_back(std::move(author));
      } else if (in_note) {
        in_note = false;
        // A note is kept even if children of it other than <text> were skipped.
        out->notes.push_back(std::move(note));
      }
    } else if (d == 4) {
      text_depth = 0;
    } else if (d > 4 && text_depth) {
      std::string s = "</";
      s.append(LocalName(name));
      s.push_back('>');
      Keep(s);
    }
  }

  void OnChars(const XML_Char* s, int len) {
    if (skip_depth) return;
    std::string_view t(s, static_cast<size_t>(len));
    // Author text is read only directly inside <author>. A chunk that would take the name past
    // kMaxAuthorBytes is dropped whole.
    if (in_author && depth == 3) {
      if (author.size() + t.size() <= kMaxAuthorBytes) author.append(t);
      return;
    }
    if (text_depth && depth > text_depth) {
      std::string e;
      // The parser hands over character data with escapes already decoded, so it is escaped again
      // to keep text_xml well-formed.
      AppendXmlEscaped(e, t);
      Keep(e);
    }
  }
};

// Streams a legacy drawing for its note shapes:
// <v:shape ...><x:ClientData ObjectType="Note"><x:Anchor>...</x:Anchor>
//   <x:Row>1</x:Row><x:Column>1</x:Column><x:Visible/></x:ClientData></v:shape>
struct ShapesReader : XmlBase {
  struct Shape {
    // Row and column are zero-based, as the drawing writes them; -1 means not read.
    int32_t row = -1, col = -1;
    bool visible = false;
    bool has_anchor = false;
    int32_t anchor[8] = {};
  };
  std::vector<Shape> shapes;
  Shape cur;
  int depth = 0;
  // This is also the flag that the reader is inside a note.
  int data_depth = 0;  // of a note's <x:ClientData>, 0 outside
  // Points at the buffer of the child now being read, and is null between children.
  std::string* text = nullptr;
  std::string anchor, row, col;

  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<ShapesReader*>(u);
    ++self->depth;
    std::string_view local = LocalName(name);
    // Outside a note, only a ClientData whose ObjectType, under any prefix, is "Note" opens a
    // shape; everything else is passed over.
    if (!self->data_depth) {
      if (local != "ClientData") return;
      for (int i = 0; atts[i]; i += 2)
        if (LocalName(atts[i]) == "ObjectType" && std::strcmp(atts[i + 1], "Note") == 0) {
          self->data_depth = self->depth;
          self->cur = {};
          self->anchor.clear();
          self->row.clear();
          self->col.clear();
        }
      return;
    }
    // Only direct children of the note's ClientData are read.
    if (self->depth != self->data_depth + 1) return;
    if (local == "Visible") self->cur.visible = true;
    else if (local == "Anchor") self->text = &self->anchor;
    else if (local == "Row") self->text = &self->row;
    else if (local == "Column") self->text = &self->col;
  }
  static void XMLCALL End(void* u, const XML_Char*) {
    auto* self = static_cast<ShapesReader*>(u);
    self->text = nullptr;
    if (self->data_depth && self->depth == self->data_depth) {
      self->data_depth = 0;
      self->Finish();
    }
    --self->depth;
  }
  static void XMLCALL Chars(void* u, const XML_Char* s, int len) {
    auto* self = static_cast<ShapesReader*>(u);
    // Appending stops once a buffer holds 256 bytes, though a single chunk may carry it somewhat
    // past that.
    if (self->text && self->text->size() < 256) self->text->append(s, static_cast<size_t>(len));
  }

  // Integers separated by commas and blanks; false unless exactly `n`.
  static bool Ints(std::string_view s, int32_t* out, int n) {
    int got = 0;
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
      if (i == s.size()) break;
      int32_t v = 0;
      auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
      // Reading one number more than `n` fails before anything is written past out[n-1].
      if (r.ec != std::errc() || got == n) return false;
      out[got++] = v;
      i = static_cast<size_t>(r.ptr - s.data());
    }
    return got == n;
  }
  void Finish() {
    if (shapes.size() >= kMaxNotes) return;
    // Row and Column must each be exactly one integer within the sheet's range, or the shape is
    // dropped.
    if (!Ints(row, &cur.row, 1) || !Ints(col, &cur.col, 1)) return;
    if (cur.row < 0 || cur.row >= kMaxRows || cur.col < 0 || cur.col >= kMaxColumns) return;
    int32_t a[8];
    // The anchor holds eight integers: left column, offset, top row, offset, right column, offset,
    // bottom row, offset. Its columns and rows must be ordered and in range. A bad anchor only
    // loses has_anchor; the shape itself is kept.
    if (Ints(anchor, a, 8) && a[0] >= 0 && a[4] >= a[0] && a[4] < kMaxColumns && a[2] >= 0 && a[6] >= a[2] &&
        a[6] < kMaxRows) {
      cur.has_anchor = true;
      std::copy(a, a + 8, cur.anchor);
    }
    shapes.push_back(cur);
  }
};

}  // namespace

void ReadNoteShapes(ZipIn& zip, uint64_t index, SheetComments& comments) {
  ShapesReader r;
  try {
    ParserHolder ph(&r);
    XML_SetElementHandler(ph.p, ShapesReader::Start, ShapesReader::End);
    XML_SetCharacterDataHandler(ph.p, ShapesReader::Chars);
    zip.Parse(index, ph.p);
  } catch (const Error&) {
    // Any Error drops every shape of this drawing, including those already collected, so all the
    // notes keep their default look.
    return;  // old drawings are not always well-formed XML
  }
  for (const auto& sh : r.shapes) {
    SheetComments::Note key;
    // Shapes count rows and columns from 0, while notes count them from 1.
    key.row = sh.row + 1;
    key.col = sh.col + 1;
    // The binary search needs comments.notes sorted by NoteBefore with one note per cell, as
    // ReadComments leaves them. A later shape for the same cell overwrites an earlier one, and a
    // shape with no note is ignored.
    auto it = std::lower_bound(comments.notes.begin(), comments.notes.end(), key, NoteBefore);
    if (it == comments.notes.end() || it->row != key.row || it->col != key.col) continue;
    it->visible = sh.visible;
    it->has_anchor = sh.has_anchor;
    std::copy(sh.anchor, sh.anchor + 8, it->anchor);
  }
}

std::shared_ptr<SheetComments> ReadComments(ZipIn& zip, uint64_t index) {
  CommentsReader r;
  r.path = zip.path();
  {
    // The scope releases the parser before the notes are post-processed.
    ParserHolder ph(&r);
    XML_SetElementHandler(ph.p, CommentsReader::Start, CommentsReader::End);
    XML_SetCharacterDataHandler(ph.p, CommentsReader::Chars);
    zip.Parse(index, ph.p);
  }
  SheetComments& c = *r.out;
  // A part that yields no note answers null, not an empty object.
  if (c.notes.empty()) return nullptr;
  // Notes naming no author get an unnamed one.
  uint32_t unnamed = UINT32_MAX;
  for (auto& n : c.notes) {
    if (n.author < c.authors.size()) continue;
    if (unnamed == UINT32_MAX) {
      unnamed = static_cast<uint32_t>(c.authors.size());
      c.authors.emplace_back();
    }
    n.author = unnamed;
  }
  // One note per cell: the first.
  std::stable_sort(c.notes.begin(), c.notes.end(), NoteBefore);
  c.notes.erase(std::unique(c.notes.begin(), c.notes.end(),
                            [](const SheetComments::Note& a, const SheetComments::Note& b) {
                              return a.row == b.row && a.col == b.col;
                            }),
                c.notes.end());
  return std::move(r.out);
}

}  // namespace cleavora::engine::detail
