// A worksheet copied whole into a workbook of its own, as moving or copying
// the sheet to a new book does: its cells with their strings, styles (the
// stylesheet is shared), rows, columns, merges, formulas, conditional
// formats, validations, links, page setup and notes.
//
// The sheet keeps its name, so references to it, with or without its name,
// still read the same cells. A formula that reads anything the new workbook
// does not hold (another sheet or workbook, a defined name or a table that
// does not go with the sheet, a function the workbook defines) gives way to
// its cached value; a conditional format or validation that would read such
// a thing is left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model.h"

namespace cleavora::engine::detail {

// The defined names and tables that go with the sheet into its new workbook:
// formulas may keep reading them. Compared without regard to ASCII case.
struct CarriedNames {
  std::vector<std::string> names;
  std::vector<std::string> tables;
};

// Whether `formula` (stored text, no leading "=") reads only the sheet
// `sheet_name` and what `carried` names: references without a sheet, or
// with exactly that sheet's name, and no other workbook.
bool FormulaReadsOnlySheet(std::string_view formula, const std::string& sheet_name, const CarriedNames& carried);

// A formula cell whose value the copy needed and could not compute.
struct UncomputedCell {
  int32_t row = 0, col = 0;
  std::string reason;
};

// Fills `dst` (a workbook with no sheets, strings or notes yet) with a copy
// of `src_sheet` of `src`: visible and active, its workbook's only sheet.
// A formula that becomes a value without a cached value to trust gets the
// value computed from `src` (kept there for later copies); the first cell
// that cannot be computed is left empty and answered.
std::optional<UncomputedCell> CopySheetToNewBook(Book& src, const Sheet& src_sheet, Book& dst,
                                                 const CarriedNames& carried = {});

}  // namespace cleavora::engine::detail
