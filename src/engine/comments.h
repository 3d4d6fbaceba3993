// Comments (notes) of a worksheet: read from the sheet's comments part, moved
// with the cells a copy takes, and written back as a comments part with the
// legacy drawing that shows them.
//
// The text of a note is kept as the XML of its <text> element (plain text or
// rich runs, written again without prefixes); only its cell and author are
// understood. Threaded comments are not read: their notes, which every
// producer writes beside them, are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/model.h"

namespace cleavora::engine::detail {

class ZipIn;

struct SheetComments {
  struct Note {
    int32_t row = 0, col = 0;
    uint32_t author = 0;   // index into authors
    std::string text_xml;  // content of <text>
    // From the sheet's legacy drawing: shown always, and where its box lies
    // (from column, offset, row, offset, to column, offset, row, offset;
    // zero-based cells). Without an anchor the box goes beside the cell.
    bool visible = false;
    bool has_anchor = false;
    int32_t anchor[8] = {};
  };
  std::vector<std::string> authors;
  std::vector<Note> notes;  // sorted by row, then column

  bool Empty() const { return notes.empty(); }
};

// Reads the comments part `index` of `zip` (named `part`). Throws on XML
// errors and refused DTDs as every part does; notes past sane bounds or with
// references that are not cells are left out. Answers nothing when the part
// holds no note.
std::shared_ptr<SheetComments> ReadComments(ZipIn& zip, uint64_t index);
// Reads the note shapes of the legacy drawing `index` into the notes of their
// cells: whether they are shown and where. A drawing that cannot be read is
// left out: the notes keep the usual look.
void ReadNoteShapes(ZipIn& zip, uint64_t index, SheetComments& comments);

// Moves the notes of `src` on cells of `area` by (dr, dc) into `dst`; the
// notes `dst` held on the cells pasted over (`area` moved) go first.
void CopyComments(const SheetComments* src, const Rect& area, int32_t dr, int32_t dc,
                  std::shared_ptr<SheetComments>& dst);

inline bool HasComments(const Sheet& sheet) { return sheet.comments && !sheet.comments->Empty(); }

// The parts of a sheet's notes in a written package. `number` (1, 2, ...)
// names them: xl/comments<number>.xml and xl/drawings/vmlDrawing<number>.vml.
// The drawing's shapes take ids from `first_shape_block` * 1024 on; answers
// the next free block.
std::string CommentsXml(const SheetComments& comments);
std::string CommentsVml(const SheetComments& comments, uint32_t first_shape_block, uint32_t& next_block);

// Relationship ids: the sheet's link targets take rId1..rId<links>; the
// comments part follows, then the drawing.
std::string CommentsRelationships(size_t links, int number);
// <legacyDrawing r:id="..."/> for a sheet with notes, "" for one without.
void AppendLegacyDrawing(std::string& out, const Sheet& sheet);

}  // namespace cleavora::engine::detail
