// Operands, coercions and operators with a spreadsheet's rules.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/calc/eval.h"
#include "engine/xlsx/cell_value.h"

namespace cleavora::engine::detail::calc {

namespace {

// Eval's Depth guard counts nested Eval calls and throws once a formula goes past this many.
constexpr int kMaxEvalDepth = 400;
// An array computed in SUMPRODUCT holds at most this many values.
constexpr int64_t kMaxArrayValues = 20'000'000;

// Only ASCII A to Z are lowered; every other byte, including those of non-ASCII letters, compares
// as it is.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares byte by byte after Lower, as unsigned values: "abc" against "ABD" gives -1 at the third
// byte. When one text is a prefix of the other, the shorter comes first, so "ab" < "abc", while
// "AB" equals "ab".
int CompareTextNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(Lower(a[i])), y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Numbers come before text, and text before booleans. Errors and blanks share the last rank, but
// CompareValues fills blanks and ApplyBinary returns errors before comparing.
int TypeRank(CalcValue::Kind k) {
  switch (k) {
    case CalcValue::Kind::Number: return 0;
    case CalcValue::Kind::Text: return 1;
    case CalcValue::Kind::Boolean: return 2;
    default: return 3;
  }
}

}  // namespace

// -0 == 0 holds, so the assignment replaces a negative zero with +0; NaN and both infinities
// become #NUM!.
CalcValue NumberResult(double n) {
  if (!std::isfinite(n)) return CalcValue::Err("#NUM!");
  if (n == 0) n = 0;  // no negative zero
  return CalcValue::Num(n);
}

// Only spaces are trimmed. A trailing % divides by 100, so " 50% " reads as 0.5. Text that is
// empty after trimming is not a number.
bool TextToNumber(std::string_view s, double& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return false;
  bool percent = false;
  if (s.back() == '%') {
    percent = true;
    s.remove_suffix(1);
  }
  if (!ParseDouble(s, out)) return false;
  if (percent) out /= 100;
  return true;
}

// Zero is answered first so that -0 also prints "0". %.15g keeps at most 15 significant digits and
// drops trailing zeros. An exponent printed with three digits and leading zeros is cut back to
// two, so e+020 ends as E+20 while E+100 stays.
std::string NumberText(double n) {
  if (n == 0) return "0";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", n);
  std::string s = buf;
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  // 1e+20 -> 1E+20, 1.5e-07 -> 1.5E-07
  std::string mant = s.substr(0, e), exp = s.substr(e + 1);
  char sign = exp[0];
  exp = exp.substr(1);
  while (exp.size() > 2 && exp[0] == '0') exp.erase(0, 1);
  return mant + "E" + sign + exp;
}

// On false, err holds the error to pass on: the value's own error, or #VALUE! for text that does
// not read as a number; out is only meaningful on true.
bool ToNumber(const CalcValue& v, double& out, CalcValue& err) {
  switch (v.kind) {
    case CalcValue::Kind::Blank: out = 0; return true;
    case CalcValue::Kind::Number:
    case CalcValue::Kind::Boolean: out = v.number; return true;
    case CalcValue::Kind::Text:
      if (TextToNumber(v.text, out)) return true;
      err = CalcValue::Err("#VALUE!");
      return false;
    case CalcValue::Kind::Error: err = v; return false;
  }
  return false;
}

// Only an Error value fails, and it passes itself through err; a blank becomes the empty text.
bool ToText(const CalcValue& v, std::string& out, CalcValue& err) {
  switch (v.kind) {
    case CalcValue::Kind::Blank: out.clear(); return true;
    case CalcValue::Kind::Number: out = NumberText(v.number); return true;
    case CalcValue::Kind::Boolean: out = v.number != 0 ? "TRUE" : "FALSE"; return true;
    case CalcValue::Kind::Text: out = v.text; return true;
    case CalcValue::Kind::Error: err = v; return false;
  }
  return false;
}

// Text counts only when it is TRUE or FALSE in any case; "yes" gives #VALUE!.
bool ToBool(const CalcValue& v, bool& out, CalcValue& err) {
  switch (v.kind) {
    case CalcValue::Kind::Blank: out = false; return true;
    case CalcValue::Kind::Number:
    case CalcValue::Kind::Boolean: out = v.number != 0; return true;
    case CalcValue::Kind::Text:
      if (CompareTextNoCase(v.text, "TRUE") == 0) {
        out = true;
        return true;
      }
      if (CompareTextNoCase(v.text, "FALSE") == 0) {
        out = false;
        return true;
      }
      err = CalcValue::Err("#VALUE!");
      return false;
    case CalcValue::Kind::Error: err = v; return false;
  }
  return false;
}

// Blanks are filled first, a against b and then b against a. Two blanks therefore end as two zeros
// and compare equal, and a blank equals "" or FALSE. Different kinds compare by TypeRank alone, so
// 5 < "a" and "a" < FALSE whatever the values. Text compares without case; numbers and booleans
// compare by number.
int CompareValues(const CalcValue& a0, const CalcValue& b0) {
  // A blank compares as 0, "" or FALSE, whichever the other side is.
  CalcValue a = a0, b = b0;
  auto fill = [](CalcValue& blank, const CalcValue& other) {
    if (blank.kind != CalcValue::Kind::Blank) return;
    if (other.kind == CalcValue::Kind::Text) blank = CalcValue::Str("");
    else if (other.kind == CalcValue::Kind::Boolean) blank = CalcValue::Bool(false);
    else blank = CalcValue::Num(0);
  };
  fill(a, b);
  fill(b, a);
  int ra = TypeRank(a.kind), rb = TypeRank(b.kind);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (a.kind == CalcValue::Kind::Text) return CompareTextNoCase(a.text, b.text);
  if (a.number == b.number) return 0;
  return a.number < b.number ? -1 : 1;
}

// ---- reading areas ---------------------------------------------------------

int32_t Evaluator::LastRow(uint32_t sheet) const {
  // Rows are kept in row order, so the last row is the back one; a sheet with no rows gives 0.
  const Sheet& s = *book_.sheets[sheet];
  return s.rows.empty() ? 0 : s.rows.back().r;
}

// Taken from the per-sheet table CacheOf builds.
int32_t Evaluator::LastCol(uint32_t sheet) const { return last_cols_[sheet]; }

// Finds the first row and first cell by binary search, so only stored cells in the rectangle are
// visited. Blank cells without a formula are skipped before reading. Other cells are read through
// CellAt, which may compute or throw Uncomputable, and are still skipped when they read as blank.
void Evaluator::ForEachStored(const Area& a, const std::function<void(int32_t, int32_t, const CalcValue&)>& fn) {
  const Sheet& s = *book_.sheets[a.sheet];
  auto first = std::lower_bound(s.rows.begin(), s.rows.end(), a.rect.r1,
                                [](const Row& r, int32_t v) { return r.r < v; });
  for (auto it = first; it != s.rows.end() && it->r <= a.rect.r2; ++it) {
    auto cb = std::lower_bound(it->cells.begin(), it->cells.end(), a.rect.c1,
                               [](const Cell& c, int32_t v) { return c.col < v; });
    for (auto c = cb; c != it->cells.end() && c->col <= a.rect.c2; ++c) {
      if (c->type == CellType::Blank && !(c->flags & kCellHasFormula)) continue;
      CalcValue v = CellAt(a.sheet, it->r, c->col);
      if (v.kind == CalcValue::Kind::Blank) continue;
      fn(it->r, c->col, v);
    }
  }
}

// Memoized per sheet and rectangle in the workbook-wide memo. Only numbers are summed and counted;
// text and booleans are ignored. The first error is kept and later ones dropped, while numbers
// keep adding: for 3, "x", 5 and #N/A the result is sum 8, count 2, min 3, max 5, error #N/A. A
// throw while reading stores nothing.
const AreaNumbers& Evaluator::NumbersOf(const Area& a) {
  const AreaKey key{a.sheet, a.rect};
  auto it = memo_.find(key);
  if (it != memo_.end()) return it->second;
  AreaNumbers n;
  ForEachStored(a, [&](int32_t, int32_t, const CalcValue& v) {
    if (v.kind == CalcValue::Kind::Number) {
      if (n.count == 0) n.min = n.max = v.number;
      n.min = std::min(n.min, v.number);
      n.max = std::max(n.max, v.number);
      n.sum += v.number;
      ++n.count;
    } else if (v.kind == CalcValue::Kind::Error && !n.failed) {
      n.failed = true;
      n.error = v;
    }
  });
  return memo_.emplace(key, std::move(n)).first->second;
}

// An array operand is returned as it is, and a value becomes 1 x 1. An area's size is counted in
// 64 bits before the check, so 5000 x 5000 = 25,000,000 is refused without overflow. Cells not
// visited stay blank. A stored cell lands at (r - r1) * cols + (c - c1): row 12, column 4 of a
// 3-column area starting at row 10, column 2 goes to index 8.
std::shared_ptr<const Array> Evaluator::ToArray(const Operand& o) {
  auto arr = std::make_shared<Array>();
  if (o.kind == Operand::Kind::Array) return o.array;
  if (o.kind == Operand::Kind::Value) {
    arr->rows = arr->cols = 1;
    arr->values.push_back(o.value);
    return arr;
  }
  // Whole columns or rows hold nothing past the sheet's last row or column.
  Area a = o.area;
  const int64_t n = static_cast<int64_t>(a.Rows()) * a.Cols();
  if (n > kMaxArrayValues) throw Uncomputable{"an area of " + std::to_string(n) + " cells is too big to compute"};
  arr->rows = a.Rows();
  arr->cols = a.Cols();
  arr->values.resize(static_cast<size_t>(n));
  ForEachStored(a, [&](int32_t r, int32_t c, const CalcValue& v) {
    arr->values[static_cast<size_t>(r - a.rect.r1) * arr->cols + (c - a.rect.c1)] = v;
  });
  return arr;
}

// An area used where one value is wanted: one cell gives its value; a column
// or row gives the cell in the formula's row or column (the implicit
// intersection); anything else #VALUE!.
CalcValue Evaluator::Scalar(const Operand& o) {
  // An array gives its top-left value, or blank when it is empty. For a one-column area over rows
  // 2 to 10, a formula on row 5 gets the row 5 cell, and one on row 12 gets #VALUE!.
  if (o.kind == Operand::Kind::Value) return o.value;
  if (o.kind == Operand::Kind::Array) return o.array->values.empty() ? CalcValue{} : o.array->At(0, 0);
  const Rect& r = o.area.rect;
  if (r.r1 == r.r2 && r.c1 == r.c2) return CellAt(o.area.sheet, r.r1, r.c1);
  if (r.c1 == r.c2 && row_ >= r.r1 && row_ <= r.r2) return CellAt(o.area.sheet, row_, r.c1);
  if (r.r1 == r.r2 && col_ >= r.c1 && col_ <= r.c2) return CellAt(o.area.sheet, r.r1, col_);
  return CalcValue::Err("#VALUE!");
}

// ---- operators -------------------------------------------------------------

namespace {

// & joins the text forms. Comparisons pass the first error, of a and then of b. Arithmetic
// converts both sides with ToNumber and returns the first conversion error. Division by zero gives
// #DIV/0!. For ^, 0^0 is #NUM!, 0 to a negative power is #DIV/0!, and a negative base with a
// fractional power gives NaN from pow, which NumberResult makes #NUM!.
CalcValue ApplyBinary(const std::string& op, const CalcValue& a, const CalcValue& b) {
  if (op == "&") {
    std::string x, y;
    CalcValue err;
    if (!ToText(a, x, err) || !ToText(b, y, err)) return err;
    return CalcValue::Str(x + y);
  }
  if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") {
    if (a.kind == CalcValue::Kind::Error) return a;
    if (b.kind == CalcValue::Kind::Error) return b;
    int c = CompareValues(a, b);
    bool r = op == "=" ? c == 0 : op == "<>" ? c != 0 : op == "<" ? c < 0 : op == ">" ? c > 0 : op == "<=" ? c <= 0 : c >= 0;
    return CalcValue::Bool(r);
  }
  double x = 0, y = 0;
  CalcValue err;
  if (!ToNumber(a, x, err) || !ToNumber(b, y, err)) return err;
  if (op == "+") return NumberResult(x + y);
  if (op == "-") return NumberResult(x - y);
  if (op == "*") return NumberResult(x * y);
  if (op == "/") return y == 0 ? CalcValue::Err("#DIV/0!") : NumberResult(x / y);
  // "^"
  if (x == 0 && y == 0) return CalcValue::Err("#NUM!");
  if (x == 0 && y < 0) return CalcValue::Err("#DIV/0!");
  return NumberResult(std::pow(x, y));
}

}  // namespace

// The result takes the larger row count and the larger column count. A side with one row or column
// repeats it; a side that is too short otherwise yields #N/A in the missing places, so 3 x 1
// against 2 x 1 gives 3 rows, the last one #N/A.
Operand Evaluator::Binary(const std::string& op, const Operand& a, const Operand& b) {
  if (a.kind == Operand::Kind::Value && b.kind == Operand::Kind::Value) return Operand::Of(ApplyBinary(op, a.value, b.value));
  // Element by element; a 1 x 1 side or a single row / column stretches.
  auto x = ToArray(a), y = ToArray(b);
  auto out = std::make_shared<Array>();
  out->rows = std::max(x->rows, y->rows);
  out->cols = std::max(x->cols, y->cols);
  out->values.resize(static_cast<size_t>(out->rows) * out->cols);
  auto at = [](const Array& m, int32_t r, int32_t c) -> CalcValue {
    int32_t rr = m.rows == 1 ? 0 : r, cc = m.cols == 1 ? 0 : c;
    if (rr >= m.rows || cc >= m.cols) return CalcValue::Err("#N/A");
    return m.At(rr, cc);
  };
  for (int32_t r = 0; r < out->rows; ++r)
    for (int32_t c = 0; c < out->cols; ++c)
      out->values[static_cast<size_t>(r) * out->cols + c] = ApplyBinary(op, at(*x, r, c), at(*y, r, c));
  Operand o;
  o.kind = Operand::Kind::Array;
  o.array = out;
  return o;
}

// Depth raises depth_ on entry and lowers it in its destructor, so the count is restored on every
// return and every throw.
Operand Evaluator::Eval(uint32_t i, bool array_mode) {
  struct Depth {
    int& d;
    explicit Depth(int& x) : d(x) {
      if (++d > kMaxEvalDepth) throw Uncomputable{"the formula is nested too deeply"};
    }
    ~Depth() { --d; }
  } guard(depth_);
  const Node& n = expr_.nodes[i];
  switch (n.kind) {
    case Node::Kind::Number: return Operand::Of(CalcValue::Num(n.number));
    case Node::Kind::Text: return Operand::Of(CalcValue::Str(n.text));
    case Node::Kind::Boolean: return Operand::Of(CalcValue::Bool(n.number != 0));
    case Node::Kind::Error: return Operand::Of(CalcValue::Err(n.text));
    case Node::Kind::Missing: return Operand::Of(CalcValue{});
    case Node::Kind::Ref: return Operand::OfArea(n.area);
    case Node::Kind::Call: return CallFunction(*this, n, array_mode);
    case Node::Kind::Negate:
    case Node::Kind::Plus:
    case Node::Kind::Percent: {
      Operand a = Eval(n.args[0], array_mode);
      // Unary plus returns the operand untouched, so an area stays an area.
      if (n.kind == Node::Kind::Plus) return a;
      // Outside array mode, or for a single value or one-cell area, the operand is reduced to one
      // number. Otherwise negation and percent run element by element, as * -1 and / 100.
      if (!array_mode || a.kind == Operand::Kind::Value || (a.kind == Operand::Kind::Area && a.area.OneCell())) {
        CalcValue v = Scalar(a);
        double x = 0;
        CalcValue err;
        if (!ToNumber(v, x, err)) return Operand::Of(err);
        return Operand::Of(NumberResult(n.kind == Node::Kind::Negate ? -x : x / 100));
      }
      return Binary(n.kind == Node::Kind::Negate ? "*" : "/", a,
                    Operand::Of(CalcValue::Num(n.kind == Node::Kind::Negate ? -1 : 100)));
    }
    case Node::Kind::Binary: {
      Operand a = Eval(n.args[0], array_mode);
      Operand b = Eval(n.args[1], array_mode);
      // Both sides are evaluated before any error is looked at. Outside array mode each side is
      // first reduced by Scalar, so areas are intersected with the formula's row or column.
      if (!array_mode) return Operand::Of(ApplyBinary(n.text, Scalar(a), Scalar(b)));
      return Binary(n.text, a, b);
    }
  }
  return Operand::Of(CalcValue{});
}

CalcValue Evaluator::Run(bool array_formula) {
  // The mode follows the formula kind, and the result is reduced by Scalar, so an array result
  // gives its top-left value.
  Operand o = Eval(expr_.root, array_formula);
  return Scalar(o);
}

}  // namespace cleavora::engine::detail::calc
