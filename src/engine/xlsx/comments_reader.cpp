// Comments (notes) of a worksheet: read, moved with a copy, written with
// their legacy drawing.
#include "engine/comments.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "engine/sheet_extras.h"
#include "engine/xml_text.h"
#include "engine/zip_in.h"

namespace cleavora::engine::detail {

namespace {

// Far more than any real sheet holds.
constexpr size_t kMaxKeptBytes = 64u << 20;
constexpr size_t kMaxNotes = 1u << 20;
constexpr size_t kMaxAuthors = 1u << 16;
constexpr size_t kMaxAuthorBytes = 1u << 12;

bool NoteBefore(const SheetComments::Note& a, const SheetComments::Note& b) {
  return a.row != b.row ? a.row < b.row : a.col < b.col;
}

// Streams a comments part:
// <comments> <authors><author>name</author>...</authors>
//            <commentList><comment ref="B2" authorId="0"><text>...</text></comment>...</commentList>
struct CommentsReader : XmlBase {
  std::shared_ptr<SheetComments> out = std::make_shared<SheetComments>();
  std::string root_prefix;
  int depth = 0;             // 1 for <comments>
  int skip_depth = 0;        // inside an element left out, from this depth
  bool in_authors = false, in_list = false, in_author = false;
  bool in_note = false;      // inside a kept <comment>
  int text_depth = 0;        // depth of its <text>, 0 outside
  size_t bytes = 0;
  std::string author;
  SheetComments::Note note;
  std::string path;  // of the package, for messages

  bool IsMain(const XML_Char* name) const {
    const char* colon = std::strchr(name, ':');
    std::string_view prefix = colon ? std::string_view(name, static_cast<size_t>(colon - name)) : std::string_view();
    return prefix == root_prefix;
  }

  void Keep(std::string_view s) {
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

  void OnStart(const XML_Char* name, const XML_Char** atts) {
    ++depth;
    if (skip_depth) return;
    std::string_view local = LocalName(name);
    if (depth == 1) {
      if (const char* colon = std::strchr(name, ':')) root_prefix.assign(name, static_cast<size_t>(colon - name));
      return;
    }
    if (!IsMain(name)) {
      skip_depth = depth;
      return;
    }
    if (depth == 2) {
      in_authors = local == "authors";
      in_list = local == "commentList";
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
        if (!ref || !ParseRangeRef(ref, r) || r.r1 < 1 || r.c1 < 1) {
          skip_depth = depth;
          return;
        }
        note = {};
        note.row = r.r1;
        note.col = r.c1;
        uint32_t a = 0;
        if (id) {
          auto res = std::from_chars(id, id + std::strlen(id), a);
          if (res.ec != std::errc()) a = 0;
        }
        note.author = a;
        in_note = true;
      } else {
        skip_depth = depth;
      }
      return;
    }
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
    std::string s = "<";
    s.append(local);
    for (int i = 0; atts[i]; i += 2) {
      std::string_view n(atts[i]);
      if ((n.find(':') != std::string_view::npos && n != "xml:space") || n == "xmlns") continue;
      s.push_back(' ');
      s.append(n);
      s.append("=\"");
      AppendXmlEscaped(s, atts[i + 1]);
      s.push_back('"');
    }
    s.push_back('>');
    Keep(s);
  }

  void OnEnd(const XML_Char* name) {
    int d = depth--;
    if (skip_depth) {
      if (skip_depth == d) skip_depth = 0;
      return;
    }
    if (d == 2) {
      in_authors = in_list = false;
    } else if (d == 3) {
      if (in_author) {
        in_author = false;
        if (out->authors.size() < kMaxAuthors) out->authors.push_back(std::move(author));
      } else if (in_note) {
        in_note = false;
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
    if (in_author && depth == 3) {
      if (author.size() + t.size() <= kMaxAuthorBytes) author.append(t);
      return;
    }
    if (text_depth && depth > text_depth) {
      std::string e;
      AppendXmlEscaped(e, t);
      Keep(e);
    }
  }
};

// The anchor of a note's box: two columns wide and four rows high, beside
// its cell, as spreadsheets place a new note.
std::string Anchor(int32_t row, int32_t col) {
  int32_t r0 = row - 1, c0 = col - 1;  // zero-based
  int32_t left = c0 + 1, right = c0 + 3;
  if (right > kMaxColumns - 1) {  // no room on the right: to the left
    right = c0 - 1;
    left = right - 2;
  }
  int32_t top = r0 == 0 ? 0 : r0 - 1, top_off = r0 == 0 ? 2 : 10;
  int32_t bottom = top + 4, bottom_off = r0 == 0 ? 16 : 4;
  if (bottom > kMaxRows - 1) {
    bottom = kMaxRows - 1;
    top = bottom - 4;
  }
  std::string s;
  for (int32_t v : {left, 15, top, top_off, right, 15, bottom, bottom_off}) {
    if (!s.empty()) s.append(", ");
    AppendInt(s, v);
  }
  return s;
}

// Streams a legacy drawing for its note shapes:
// <v:shape ...><x:ClientData ObjectType="Note"><x:Anchor>...</x:Anchor>
//   <x:Row>1</x:Row><x:Column>1</x:Column><x:Visible/></x:ClientData></v:shape>
struct ShapesReader : XmlBase {
  struct Shape {
    int32_t row = -1, col = -1;
    bool visible = false;
    bool has_anchor = false;
    int32_t anchor[8] = {};
  };
  std::vector<Shape> shapes;
  Shape cur;
  int depth = 0;
  int data_depth = 0;  // of a note's <x:ClientData>, 0 outside
  std::string* text = nullptr;
  std::string anchor, row, col;

  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<ShapesReader*>(u);
    ++self->depth;
    std::string_view local = LocalName(name);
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
      if (r.ec != std::errc() || got == n) return false;
      out[got++] = v;
      i = static_cast<size_t>(r.ptr - s.data());
    }
    return got == n;
  }
  void Finish() {
    if (shapes.size() >= kMaxNotes) return;
    if (!Ints(row, &cur.row, 1) || !Ints(col, &cur.col, 1)) return;
    if (cur.row < 0 || cur.row >= kMaxRows || cur.col < 0 || cur.col >= kMaxColumns) return;
    int32_t a[8];
    if (Ints(anchor, a, 8) && a[0] >= 0 && a[4] >= a[0] && a[4] < kMaxColumns && a[2] >= 0 && a[6] >= a[2] &&
        a[6] < kMaxRows) {
      cur.has_anchor = true;
      std::copy(a, a + 8, cur.anchor);
    }
    shapes.push_back(cur);
  }
};

}  // namespace

// ---- reading ----------------------------------------------------------------

void ReadNoteShapes(ZipIn& zip, uint64_t index, SheetComments& comments) {
  ShapesReader r;
  try {
    ParserHolder ph(&r);
    XML_SetElementHandler(ph.p, ShapesReader::Start, ShapesReader::End);
    XML_SetCharacterDataHandler(ph.p, ShapesReader::Chars);
    zip.Parse(index, ph.p);
  } catch (const Error&) {
    return;  // old drawings are not always well-formed XML
  }
  for (const auto& sh : r.shapes) {
    SheetComments::Note key;
    key.row = sh.row + 1;
    key.col = sh.col + 1;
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
    ParserHolder ph(&r);
    XML_SetElementHandler(ph.p, CommentsReader::Start, CommentsReader::End);
    XML_SetCharacterDataHandler(ph.p, CommentsReader::Chars);
    zip.Parse(index, ph.p);
  }
  SheetComments& c = *r.out;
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

// ---- copying ----------------------------------------------------------------

void CopyComments(const SheetComments* src, const Rect& area, int32_t dr, int32_t dc,
                  std::shared_ptr<SheetComments>& dst) {
  // The source's notes first: the destination may be the source.
  std::vector<SheetComments::Note> moved;
  std::vector<std::string> names;
  if (src) {
    auto first = std::lower_bound(src->notes.begin(), src->notes.end(), area.r1,
                                  [](const SheetComments::Note& n, int32_t r) { return n.row < r; });
    for (auto it = first; it != src->notes.end() && it->row <= area.r2; ++it) {
      if (it->col < area.c1 || it->col > area.c2) continue;
      SheetComments::Note n = *it;
      n.row += dr;
      n.col += dc;
      if (n.has_anchor) {  // the box moves with its cell, or goes beside it when it would leave the sheet
        int32_t* a = n.anchor;
        a[0] += dc;
        a[4] += dc;
        a[2] += dr;
        a[6] += dr;
        if (a[0] < 0 || a[4] >= kMaxColumns || a[2] < 0 || a[6] >= kMaxRows) n.has_anchor = false;
      }
      moved.push_back(std::move(n));
      names.push_back(src->authors[it->author]);
    }
  }
  if (dst) {
    const Rect darea{area.r1 + dr, area.c1 + dc, area.r2 + dr, area.c2 + dc};
    auto& notes = dst->notes;
    notes.erase(std::remove_if(notes.begin(), notes.end(),
                               [&](const SheetComments::Note& n) {
                                 return n.row >= darea.r1 && n.row <= darea.r2 && n.col >= darea.c1 &&
                                        n.col <= darea.c2;
                               }),
                notes.end());
  }
  if (moved.empty()) return;
  if (!dst) dst = std::make_shared<SheetComments>();
  std::unordered_map<std::string, uint32_t> ids;
  for (uint32_t i = 0; i < dst->authors.size(); ++i) ids.try_emplace(dst->authors[i], i);
  for (size_t i = 0; i < moved.size(); ++i) {
    auto [it, added] = ids.try_emplace(names[i], static_cast<uint32_t>(dst->authors.size()));
    if (added) dst->authors.push_back(names[i]);
    moved[i].author = it->second;
  }
  auto& notes = dst->notes;
  size_t mid = notes.size();
  notes.insert(notes.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
  std::inplace_merge(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(mid), notes.end(), NoteBefore);
}

// ---- writing ----------------------------------------------------------------

std::string CommentsXml(const SheetComments& comments) {
  // Only the authors of the notes, in their order.
  std::vector<int64_t> id(comments.authors.size(), -1);
  std::vector<uint32_t> used;
  for (const auto& n : comments.notes) {
    if (id[n.author] < 0) {
      id[n.author] = 0;
      used.push_back(n.author);
    }
  }
  std::sort(used.begin(), used.end());
  for (size_t i = 0; i < used.size(); ++i) id[used[i]] = static_cast<int64_t>(i);
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors>";
  for (uint32_t a : used) {
    s.append("<author>");
    AppendXmlEscaped(s, comments.authors[a]);
    s.append("</author>");
  }
  s.append("</authors><commentList>");
  for (const auto& n : comments.notes) {
    s.append("<comment ref=\"").append(CellName(n.row, n.col)).append("\" authorId=\"");
    AppendInt(s, id[n.author]);
    s.append("\"><text>").append(n.text_xml).append("</text></comment>");
  }
  s.append("</commentList></comments>");
  return s;
}

std::string CommentsVml(const SheetComments& comments, uint32_t first_shape_block, uint32_t& next_block) {
  // Shape ids come in blocks of 1024 that the drawing claims in its idmap.
  const size_t blocks = (comments.notes.size() + 1) / 1024 + 1;
  next_block = first_shape_block + static_cast<uint32_t>(blocks);
  std::string s =
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
      "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
      "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"";
  for (size_t b = 0; b < blocks; ++b) {
    if (b) s.push_back(',');
    AppendInt(s, static_cast<int64_t>(first_shape_block + b));
  }
  s.append(
      "\"/></o:shapelayout>"
      "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\">"
      "<v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>");
  const int64_t first_id = static_cast<int64_t>(first_shape_block) * 1024 + 1;
  int64_t z = 0;
  for (const auto& n : comments.notes) {
    s.append("<v:shape id=\"_x0000_s");
    AppendInt(s, first_id + z);
    s.append(
        "\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;margin-top:1.5pt;width:108pt;"
        "height:59.25pt;z-index:");
    AppendInt(s, ++z);
    s.append(n.visible ? ";visibility:visible" : ";visibility:hidden");
    s.append(
        "\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">"
        "<v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>"
        "<v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\">"
        "<div style=\"text-align:left\"></div></v:textbox>"
        "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>");
    if (n.has_anchor) {
      for (int k = 0; k < 8; ++k) {
        if (k) s.append(", ");
        AppendInt(s, n.anchor[k]);
      }
    } else {
      s.append(Anchor(n.row, n.col));
    }
    s.append("</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>");
    AppendInt(s, n.row - 1);
    s.append("</x:Row><x:Column>");
    AppendInt(s, n.col - 1);
    s.append(n.visible ? "</x:Column><x:Visible/></x:ClientData></v:shape>" : "</x:Column></x:ClientData></v:shape>");
  }
  s.append("</xml>");
  return s;
}

std::string CommentsRelationships(size_t links, int number) {
  std::string s = "<Relationship Id=\"rId";
  AppendInt(s, static_cast<int64_t>(links + 1));
  s.append(
      "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments\" "
      "Target=\"../comments");
  AppendInt(s, number);
  s.append(".xml\"/><Relationship Id=\"rId");
  AppendInt(s, static_cast<int64_t>(links + 2));
  s.append(
      "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing\" "
      "Target=\"../drawings/vmlDrawing");
  AppendInt(s, number);
  s.append(".vml\"/>");
  return s;
}

void AppendLegacyDrawing(std::string& out, const Sheet& sheet) {
  if (!HasComments(sheet)) return;
  out.append("<legacyDrawing r:id=\"rId");
  AppendInt(out, static_cast<int64_t>(SheetLinkTargets(sheet.extras.get()).size() + 2));
  out.append("\"/>");
}

}  // namespace cleavora::engine::detail
