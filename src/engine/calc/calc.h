// Values of formulas a workbook carries without a trustworthy cached value.
//
// Workbooks written by programs rather than by a spreadsheet often hold
// formulas with no cached value, or with a placeholder (XlsxWriter writes 0
// for every formula and asks for recalculation on load). Where such a value
// is needed, it is computed here from the workbook itself: once per
// workbook, only for the cells asked for and what they depend on
// (transitively, across its sheets), and kept in the workbook for every
// later piece. Cached values that can be trusted are never recomputed: they
// stay what the workbook says.
//
// What cannot be computed (a function not listed in calc/functions.cpp, a
// defined name, a table, another workbook, a circular chain) gives no value
// at all, never a guess, with the reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/model.h"

namespace cleavora::engine::detail {

// A computed value. Text and Error keep their text; Boolean keeps 0 or 1.
struct CalcValue {
  enum class Kind : uint8_t { Blank, Number, Text, Boolean, Error };
  Kind kind = Kind::Blank;
  double number = 0;
  std::string text;

  static CalcValue Num(double n) { return {Kind::Number, n, {}}; }
  static CalcValue Bool(bool b) { return {Kind::Boolean, b ? 1.0 : 0.0, {}}; }
  static CalcValue Str(std::string s) { return {Kind::Text, 0, std::move(s)}; }
  static CalcValue Err(std::string s) { return {Kind::Error, 0, std::move(s)}; }
};

// The value of one formula cell: `computed` false when it cannot be
// computed, and then `reason` says why ("the function WEEKDAY is not
// supported").
struct CalcResult {
  bool computed = false;
  CalcValue value;
  std::string reason;
  // Where a chain of dependents started: the reason of the cell that could
  // not be computed itself, with its name (dependents name it, not each other).
  std::string root;
};

// Whether the workbook's cached value of this formula cell cannot be
// trusted: there is none, or the workbook bears a placeholder writer's mark.
inline bool CachedValueUntrusted(const Book& book, const Cell& cell) {
  return (cell.flags & kCellHasFormula) && (book.placeholder_values || cell.type == CellType::Blank);
}

// Sets book.needs_calc when some formula cell's cached value cannot be
// trusted. Readers call it once the sheets are read.
void NoteNeedsCalc(Book& book);

// The value of the formula cell (row, col) of sheet `sheet_index`, computed
// on first request and kept in the workbook. The cell must hold a formula.
const CalcResult& ComputedValue(Book& book, uint32_t sheet_index, int32_t row, int32_t col);

// The text the cell shows with its computed value: the number through the
// cell's format, "" when it cannot be computed.
std::string ComputedText(const Book& book, const Cell& cell, const CalcResult& result);

// A computed value as it ends in a cell: a formula that gives nothing shows 0.
CalcValue CellResult(const CalcValue& value);

// Puts the computed value of a formula into `out` as a cell holds it (see
// CellResult); text and errors go to `pool`.
void StoreCellResult(const CalcValue& value, Cell& out, StringPool& pool);

// The index of `sheet` in `book`.
uint32_t SheetIndexOf(const Book& book, const Sheet& sheet);

// Cells that could not be computed are reported once per source sheet:
// answers true the first time it is asked for a sheet.
bool FirstReportOfSheet(Book& book, uint32_t sheet_index);

// Drops the values computed so far (the workbook's cells changed); what was
// reported stays reported.
void ForgetComputedValues(Book& book);

// How many formulas the workbook has had computed so far.
uint64_t ComputedFormulaCount(const Book& book);

// The report for a cell that cannot be computed.
std::string UncomputedMessage(const Book& book, uint32_t sheet_index, int32_t row, int32_t col,
                              const std::string& reason);

}  // namespace cleavora::engine::detail
