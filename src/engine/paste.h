// Changing cells of a sheet: entering a typed text, and pasting a copied
// area with everything that goes with its cells.
//
// A paste replaces the destination area: its cells, their formulas and the
// merges that touch it. It carries the copied cells (values, formats,
// formulas moved by the copy's offset where they still compute the same),
// their rows' and columns' formats, merges, conditional formats,
// validations, links and notes. A workbook into which nothing has been
// copied or entered takes the source's stylesheet; any other must already
// share it, or the pasted cells keep only their values.
#pragma once

#include <cstdint>
#include <string>

#include "engine/model.h"

namespace cleavora::engine::detail {

// Enters `text` into every cell of `area`, as typing it would (see
// value_entry.h): "" clears the values and keeps the formats.
void EnterText(Book& book, Sheet& sheet, const Rect& area, const std::string& text);

// Pastes `area` of `src_sheet` with its top-left cell at (`row`, `column`)
// of `dst_sheet`, in the same or another workbook. Throws Error when the
// area does not fit there.
void PasteArea(Book& src_book, Sheet& src_sheet, const Rect& area, Book& dst_book, Sheet& dst_sheet, int32_t row,
               int32_t column);

}  // namespace cleavora::engine::detail
