// Writes the notes of a sheet: the comments part, the legacy drawing that
// shows them, and their relationships.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/sheet_extras.h"
#include "engine/xlsx/comments.h"
#include "engine/xlsx/extras.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::detail {

namespace {

// The anchor of a note's box: two columns wide and four rows high, beside
// its cell, as spreadsheets place a new note.
std::string Anchor(int32_t row, int32_t col) {
  // For a note on C5 (row 5, column 3): left 3, right 5, top 3 with offset 10, bottom 7 with
  // offset 4, giving "3, 15, 3, 10, 5, 15, 7, 4".
  int32_t r0 = row - 1, c0 = col - 1;  // zero-based
  int32_t left = c0 + 1, right = c0 + 3;
  // In the last columns the box flips to the left. For c0 = kMaxColumns - 1 it spans columns c0 -
  // 3 to c0 - 1.
  if (right > kMaxColumns - 1) {  // no room on the right: to the left
    right = c0 - 1;
    left = right - 2;
  }
  // A note in the first row starts at row 0 with its own offsets, since there is no row above it.
  int32_t top = r0 == 0 ? 0 : r0 - 1, top_off = r0 == 0 ? 2 : 10;
  int32_t bottom = top + 4, bottom_off = r0 == 0 ? 16 : 4;
  // Near the last row, the box is moved up so it ends on the last row and stays four rows high.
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

// One note's shape in the legacy drawing, with the shape id `id` and the
// stacking order `z`.
void AppendNoteShape(XmlWriter& x, const SheetComments::Note& n, int64_t id, int64_t z) {
  x.Start("v:shape").NumberedAttr("id", "_x0000_s", id);
  x.Raw(" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;margin-top:1.5pt;width:108pt;"
        "height:59.25pt;z-index:");
  // The style's visibility follows the same flag as the <x:Visible/> written further on;
  // ReadNoteShapes reads only the latter.
  x.Int(z).Raw(n.visible ? ";visibility:visible\"" : ";visibility:hidden\"");
  x.RawAttr("fillcolor", "#ffffe1").RawAttr("o:insetmode", "auto").Close();
  x.Raw(
      "<v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>"
      "<v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\">"
      "<div style=\"text-align:left\"></div></v:textbox>"
      "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>");
  // An anchor read from the package is written back unchanged; otherwise the default box beside
  // the cell is used.
  if (n.has_anchor) {
    for (int k = 0; k < 8; ++k) {
      if (k) x.Raw(", ");
      x.Int(n.anchor[k]);
    }
  } else {
    x.Raw(Anchor(n.row, n.col));
  }
  x.EndTag("x:Anchor").Raw("<x:AutoFill>False</x:AutoFill>");
  // Row and Column are written zero-based, which ReadNoteShapes turns back by adding one.
  x.Raw("<x:Row>").Int(n.row - 1).EndTag("x:Row");
  x.Raw("<x:Column>").Int(n.col - 1).EndTag("x:Column");
  if (n.visible) x.Raw("<x:Visible/>");
  x.EndTag("x:ClientData").EndTag("v:shape");
}

}  // namespace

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
  // Authors are renumbered densely. For example, if notes use authors 4 and 1 of five, the written
  // list is [1, 4] with ids 0 and 1, and authors 0, 2 and 3 are dropped.
  for (size_t i = 0; i < used.size(); ++i) id[used[i]] = static_cast<int64_t>(i);
  std::string s;
  XmlWriter x(s);
  x.Raw(kXmlDecl).Start("comments").RawAttr("xmlns", kMainNs).Close().Raw("<authors>");
  for (uint32_t a : used) x.Raw("<author>").PlainText(comments.authors[a]).EndTag("author");
  x.Raw("</authors><commentList>");
  for (const auto& n : comments.notes) {
    x.Start("comment").RawAttr("ref", CellName(n.row, n.col)).Attr("authorId", id[n.author]).Close();
    // text_xml is written raw, so it must already be escaped XML, as the reader keeps it.
    x.Raw("<text>").Raw(n.text_xml).Raw("</text></comment>");
  }
  x.Raw("</commentList></comments>");
  return s;
}

std::string CommentsVml(const SheetComments& comments, uint32_t first_shape_block, uint32_t& next_block) {
  // Shape ids come in blocks of 1024 that the drawing claims in its idmap.
  const size_t blocks = (comments.notes.size() + 1) / 1024 + 1;
  next_block = first_shape_block + static_cast<uint32_t>(blocks);
  std::string s;
  XmlWriter x(s);
  x.Start("xml")
      .RawAttr("xmlns:v", "urn:schemas-microsoft-com:vml")
      .RawAttr("xmlns:o", "urn:schemas-microsoft-com:office:office")
      .RawAttr("xmlns:x", "urn:schemas-microsoft-com:office:excel")
      .Close();
  x.Raw("<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"");
  for (size_t b = 0; b < blocks; ++b) {
    if (b) x.Raw(",");
    x.Int(static_cast<int64_t>(first_shape_block + b));
  }
  x.Raw(
      "\"/></o:shapelayout>"
      "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\">"
      "<v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>");
  // Shape ids run consecutively from block * 1024 + 1, and the z-index runs from 1, both in note
  // order.
  const int64_t first_id = static_cast<int64_t>(first_shape_block) * 1024 + 1;
  int64_t z = 0;
  for (const auto& n : comments.notes) {
    AppendNoteShape(x, n, first_id + z, z + 1);
    ++z;
  }
  x.EndTag("xml");
  return s;
}

std::string CommentsRelationships(size_t links, int number) {
  std::string s;
  XmlWriter x(s);
  // The comments part follows the sheet's link targets. With 2 links, comments takes rId3 and the
  // drawing rId4.
  x.Start("Relationship").NumberedAttr("Id", "rId", static_cast<int64_t>(links + 1));
  x.RawAttr("Type", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments");
  x.NumberedAttr("Target", "../comments", number, ".xml").End();
  x.Start("Relationship").NumberedAttr("Id", "rId", static_cast<int64_t>(links + 2));
  x.RawAttr("Type", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing");
  x.NumberedAttr("Target", "../drawings/vmlDrawing", number, ".vml").End();
  return s;
}

void AppendLegacyDrawing(std::string& out, const Sheet& sheet) {
  if (!HasComments(sheet)) return;
  // This id must match the drawing's rId from CommentsRelationships, which is links + 2.
  const auto id = static_cast<int64_t>(SheetLinkTargets(sheet.extras.get()).size() + 2);
  XmlWriter(out).Start("legacyDrawing").NumberedAttr("r:id", "rId", id).End();
}

}  // namespace cleavora::engine::detail
