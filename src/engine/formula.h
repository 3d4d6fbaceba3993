// Formulas that move like a spreadsheet's when their cell is copied.
//
// A formula is read into tokens (references, names, functions, literals,
// operators) without recursion, so arbitrarily nested input costs no stack.
// Only A1-style formula text is understood, as stored in a sheet part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/limits.h"

namespace cleavora::engine {

enum class FormulaTokenKind : uint8_t {
  kReference,   // A1, $A$1:B2, A:$C, $3:5; may carry a sheet or workbook prefix
  kName,        // a defined name, or a LET/LAMBDA parameter (_xlpm.x)
  kTable,       // a structured reference: Table1[Col], Table1[[#This Row],[A]], [@A]
  kFunction,    // the name of a called function, without its "("
  kString,      // "text", quotes included, "" inside as written
  kNumber,      // 12, 1.5, .5, 1E+3
  kBoolean,     // TRUE, FALSE
  kError,       // #REF!, #N/A, ... (possibly prefixed: Sheet2!#REF!)
  kOperator,    // + - * / ^ & = < > <= >= <> % : @ and the spill "#"
  kSeparator,   // , or ; (arguments, unions, array columns and rows)
  kOpen,        // (
  kClose,       // )
  kArrayOpen,   // {
  kArrayClose,  // }
  kSpace,       // a run of blanks or line breaks (also the intersection operator)
};

// One coordinate of a reference: a 1-based row or column number and whether
// it is anchored with "$".
struct FormulaRefPart {
  int32_t index = 0;
  bool absolute = false;
};

struct FormulaArea {
  enum class Shape : uint8_t {
    kCell,     // A1: first only
    kRange,    // A1:B2
    kColumns,  // A:B: columns only
    kRows,     // 3:5: rows only
  };
  Shape shape = Shape::kCell;
  FormulaRefPart first_column, first_row, last_column, last_row;
};

struct FormulaToken {
  FormulaTokenKind kind = FormulaTokenKind::kOperator;
  std::string_view text;    // the whole token, prefix included, as written
  std::string_view prefix;  // "Sheet2!", "'My Sheet'!", "Sheet1:Sheet3!", "[1]Sheet1!"; empty otherwise
  FormulaArea area;         // for kReference
};

// Splits `formula` into tokens whose texts, joined, give the formula back.
// Answers nothing when the text cannot be read (an unterminated string, an
// unknown character, a "#" that is no error literal, ...). The tokens point
// into `formula`.
std::optional<std::vector<FormulaToken>> TokenizeFormula(std::string_view formula);

// Whether the formula cannot work inside a piece on its own: it refers to
// another sheet or workbook, a defined name, a table, or a function defined
// by the workbook (_xludf.), or it cannot be read at all.
//
// Any sheet-qualified reference counts as outside, even one naming the
// formula's own sheet: the formula text alone does not say which sheet that
// is, and the piece's sheet may be named differently.
bool FormulaRefersOutside(std::string_view formula);

// Shifts the relative parts of every reference in `formula` (text without the
// leading "=", as stored in a sheet part) by `row_offset` rows and
// `column_offset` columns; absolute parts stay. Whole-row references move
// only with rows and whole-column references only with columns. A reference
// with any corner pushed off the sheet becomes #REF! as a whole. An area is
// written top-left corner first, as a spreadsheet keeps it: a relative corner
// moved past an anchored one trades places with it. Strings,
// error literals and everything else are left alone; references are written
// in upper case.
//
// Answers nothing when FormulaRefersOutside(formula): the caller then writes
// the cell's cached value instead.
std::optional<std::string> TranslateFormula(std::string_view formula, int32_t row_offset,
                                            int32_t column_offset);

// The source cells a copy takes, 1-based and inclusive.
struct SourceBounds {
  int32_t first_row = 1, first_column = 1, last_row = kMaxRows, last_column = kMaxColumns;
};

// TranslateFormula for a copy of the cells in `bounds`, answering a formula
// only when the moved formula still computes what it computed in the source:
// every reference, read where it stands in the source, lies inside `bounds`
// (a whole column spans every row, a whole row every column), and every "$"
// part lies on an axis the copy does not move along. Answers nothing
// otherwise, and for what FormulaRefersOutside rejects, for references whose
// extent the text does not give (OFFSET, INDIRECT, the spill "#"), and for
// ROW, COLUMN, CELL and FORMULATEXT when the copy moves the cell: the caller
// then writes the cached value, so the piece shows what the source showed.
std::optional<std::string> TranslateFormulaWithin(std::string_view formula, int32_t row_offset,
                                                  int32_t column_offset, SourceBounds bounds);

}  // namespace cleavora::engine
