// The notes of a sheet in a package: the comments part and the legacy
// drawing that shows them, read (comments_reader.cpp) and written
// (comments_writer.cpp). The model is in engine/comments.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/comments.h"

namespace cleavora::engine::detail {

class ZipIn;

// Reads the comments part `index` of `zip` (named `part`). Throws on XML
// errors and refused DTDs as every part does; notes past sane bounds or with
// references that are not cells are left out. Answers nothing when the part
// holds no note.
std::shared_ptr<SheetComments> ReadComments(ZipIn& zip, uint64_t index);
// Reads the note shapes of the legacy drawing `index` into the notes of their
// cells: whether they are shown and where. A drawing that cannot be read is
// left out: the notes keep the usual look.
void ReadNoteShapes(ZipIn& zip, uint64_t index, SheetComments& comments);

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
