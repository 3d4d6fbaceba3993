// The evaluator behind calc.h: formulas parsed into expression trees, the
// operands they compute, and the functions they call.
//
// A formula is parsed once per evaluation into a flat vector of nodes; the
// parser refuses (Uncomputable) anything this evaluator cannot compute
// exactly: functions outside the table of functions.cpp, defined names,
// tables, other workbooks, 3-D references, array constants.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/calc/calc.h"
#include "engine/model.h"

namespace cleavora::engine::detail::calc {

// Thrown where a value cannot be computed; `reason` completes "cannot be
// computed: ...".
struct Uncomputable {
  std::string reason;
};

// A rectangle of one sheet of the workbook.
struct Area {
  uint32_t sheet = 0;
  Rect rect{};
  bool OneCell() const { return rect.r1 == rect.r2 && rect.c1 == rect.c2; }
  int32_t Rows() const { return rect.r2 - rect.r1 + 1; }
  int32_t Cols() const { return rect.c2 - rect.c1 + 1; }
};

// An area as a key of the workbook's memos.
struct AreaKey {
  uint32_t sheet = 0;
  Rect rect{};
  bool operator==(const AreaKey& o) const {
    return sheet == o.sheet && rect.r1 == o.rect.r1 && rect.c1 == o.rect.c1 && rect.r2 == o.rect.r2 &&
           rect.c2 == o.rect.c2;
  }
};

struct AreaKeyHash {
  size_t operator()(const AreaKey& k) const {
    uint64_t h = k.sheet;
    for (int32_t v : {k.rect.r1, k.rect.c1, k.rect.r2, k.rect.c2}) h = h * 1000003u ^ static_cast<uint32_t>(v);
    return static_cast<size_t>(h);
  }
};

// The numbers of an area as SUM, AVERAGE, MIN, MAX and COUNT see them. An
// area's values never change once computed, so each area is read once per
// workbook: a column of =B2/SUM(B:B) costs one pass over B, not one per row.
struct AreaNumbers {
  double sum = 0, min = 0, max = 0;
  int64_t count = 0;
  bool failed = false;
  CalcValue error;  // the first error met, when failed
};
using AreaMemo = std::unordered_map<AreaKey, AreaNumbers, AreaKeyHash>;

// Values computed in array form (in SUMPRODUCT), row by row.
struct Array {
  int32_t rows = 0, cols = 0;
  std::vector<CalcValue> values;
  const CalcValue& At(int32_t r, int32_t c) const { return values[static_cast<size_t>(r) * cols + c]; }
};

struct Operand {
  enum class Kind : uint8_t { Value, Area, Array };
  Kind kind = Kind::Value;
  CalcValue value;
  Area area;
  std::shared_ptr<const Array> array;

  static Operand Of(CalcValue v) {
    Operand o;
    o.value = std::move(v);
    return o;
  }
  static Operand OfArea(Area a) {
    Operand o;
    o.kind = Kind::Area;
    o.area = a;
    return o;
  }
};

struct Node {
  enum class Kind : uint8_t { Number, Text, Boolean, Error, Ref, Call, Negate, Plus, Percent, Binary, Missing };
  Kind kind = Kind::Missing;
  double number = 0;
  std::string text;  // the text, the error, the upper-case function name, the operator
  Area area;
  std::vector<uint32_t> args;
};

struct Expr {
  std::vector<Node> nodes;
  uint32_t root = 0;
};

// Parses `formula` (without "=") of a cell of sheet `sheet`. Throws
// Uncomputable for what cannot be computed.
Expr Parse(const Book& book, uint32_t sheet, std::string_view formula);

// Whether the function (upper case, no "_xlfn.") is one the evaluator has.
bool IsSupportedFunction(std::string_view name);

// One evaluation of one formula. `cell_value` gives the value of any cell
// of the workbook (computing formulas as needed, or throwing Uncomputable).
class Evaluator {
 public:
  using CellReader = std::function<CalcValue(uint32_t sheet, int32_t row, int32_t col)>;
  // `last_cols`: the last column holding a cell, per sheet; `memo` the
  // workbook's area numbers.
  Evaluator(const Book& book, const std::vector<int32_t>& last_cols, AreaMemo& memo, const Expr& expr,
            uint32_t sheet, int32_t row, int32_t col, CellReader cell_value)
      : book_(book), last_cols_(last_cols), memo_(memo), expr_(expr), sheet_(sheet), row_(row), col_(col),
        cell_value_(std::move(cell_value)) {}

  // The formula's value; an area gives the value it intersects.
  CalcValue Run(bool array_formula);

  // Evaluates node `i`. In array mode areas stay whole and operators work
  // element by element; otherwise an area used as a value is intersected
  // with the formula's row or column.
  Operand Eval(uint32_t i, bool array_mode);
  const Node& NodeAt(uint32_t i) const { return expr_.nodes[i]; }

  // Scalars.
  CalcValue Scalar(const Operand& o);
  CalcValue CellAt(uint32_t sheet, int32_t row, int32_t col) { return cell_value_(sheet, row, col); }
  // Every stored, non-blank cell of the area, row by row.
  void ForEachStored(const Area& a, const std::function<void(int32_t r, int32_t c, const CalcValue&)>& fn);
  // The last row and column a sheet holds anything in (0 when empty).
  int32_t LastRow(uint32_t sheet) const;
  int32_t LastCol(uint32_t sheet) const;
  // An operand as an array: an area's values, a value as 1 x 1.
  std::shared_ptr<const Array> ToArray(const Operand& o);
  const Book& book() const { return book_; }
  // The numbers of the area, read on first need.
  const AreaNumbers& NumbersOf(const Area& a);

 private:
  Operand Binary(const std::string& op, const Operand& a, const Operand& b);
  const Book& book_;
  const std::vector<int32_t>& last_cols_;
  AreaMemo& memo_;
  const Expr& expr_;
  uint32_t sheet_;
  int32_t row_, col_;
  CellReader cell_value_;
  int depth_ = 0;
};

// Coercions with Excel's rules; an Error value passes through `err`.
// Number: blank 0, booleans 0/1, text read as a number or #VALUE!.
bool ToNumber(const CalcValue& v, double& out, CalcValue& err);
// Text: numbers as General text to 15 digits, booleans TRUE/FALSE.
bool ToText(const CalcValue& v, std::string& out, CalcValue& err);
bool ToBool(const CalcValue& v, bool& out, CalcValue& err);
std::string NumberText(double n);
// Reads a text as Excel reads a number typed into a formula's argument.
bool TextToNumber(std::string_view s, double& out);
// Compares two values as the comparison operators do: numbers < text <
// booleans, text without regard to case. Answers <0, 0, >0.
int CompareValues(const CalcValue& a, const CalcValue& b);
// A number as a value: NaN and infinities are #NUM!.
CalcValue NumberResult(double n);

// Calls function `name` with the argument nodes of `call`.
Operand CallFunction(Evaluator& ev, const Node& call, bool array_mode);

}  // namespace cleavora::engine::detail::calc
