// Comments (notes) of a worksheet: read from the sheet's comments part
// (xlsx/comments.h), moved with the cells a copy takes, and written back as a
// comments part with the legacy drawing that shows them (xlsx/comments.h).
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

// The order of SheetComments::notes.
inline bool NoteBefore(const SheetComments::Note& a, const SheetComments::Note& b) {
  return a.row != b.row ? a.row < b.row : a.col < b.col;
}

// Moves the notes of `src` on cells of `area` by (dr, dc) into `dst`; the
// notes `dst` held on the cells pasted over (`area` moved) go first.
void CopyComments(const SheetComments* src, const Rect& area, int32_t dr, int32_t dc,
                  std::shared_ptr<SheetComments>& dst);

inline bool HasComments(const Sheet& sheet) { return sheet.comments && !sheet.comments->Empty(); }

}  // namespace cleavora::engine::detail
