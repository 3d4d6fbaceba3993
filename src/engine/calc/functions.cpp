// The functions the evaluator computes, with a spreadsheet's rules for
// areas, text, booleans, blanks and errors. A formula calling any other
// function is refused when it is parsed: no value is better than a guess.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "engine/calc/eval.h"
#include "engine/civil_date.h"
#include "engine/numfmt.h"

namespace cleavora::engine::detail::calc {

namespace {

using K = CalcValue::Kind;
using Fn = Operand (*)(Evaluator&, const Node&, bool);

// Implements each spreadsheet function the evaluator supports as a plain function of (Evaluator,
// call node, array mode), reached only through the name table at the end, which both
// IsSupportedFunction and CallFunction consult. A function first checks its argument count with
// Arity, which throws Uncomputable. It then pulls arguments through the Evaluator: Eval for an
// operand, Scalar for one value, and ToNumber, ToText or ToBool for conversions that report a
// spreadsheet error instead of throwing. Bad data comes back as an error value, while calls or
// shapes the engine cannot handle throw. Criteria and lookup scans are bounded by the sheet's last
// used row and column.
CalcValue Err(const char* e) { return CalcValue::Err(e); }
bool IsErr(const CalcValue& v) { return v.kind == K::Error; }

// Throws rather than returning an error value, so a call with too few or too many arguments is
// never computed; lo and hi are both inclusive.
void Arity(const Node& call, size_t lo, size_t hi) {
  if (call.args.size() < lo || call.args.size() > hi)
    throw Uncomputable{"the function " + call.text + " has the wrong number of arguments"};
}

// True when argument k exists and is not an empty slot, as the second one in IF(A1,,3); callers
// use it to tell an omitted optional argument from one left empty.
bool Given(Evaluator& ev, const Node& call, size_t k) {
  return k < call.args.size() && ev.NodeAt(call.args[k]).kind != Node::Kind::Missing;
}

// An absent argument reads as a default-constructed CalcValue; a present one is evaluated in
// scalar mode and reduced to one value by Evaluator::Scalar.
CalcValue ScalarArg(Evaluator& ev, const Node& call, size_t k) {
  if (k >= call.args.size()) return CalcValue{};
  return ev.Scalar(ev.Eval(call.args[k], false));
}

// A numeric argument; false (with `err` set) when it is an error or no number.
bool NumArg(Evaluator& ev, const Node& call, size_t k, double& out, CalcValue& err) {
  return ToNumber(ScalarArg(ev, call, k), out, err);
}

// Like NumArg: false, with err set, when the argument cannot be read as text.
bool TextArg(Evaluator& ev, const Node& call, size_t k, std::string& out, CalcValue& err) {
  return ToText(ScalarArg(ev, call, k), out, err);
}

// ---- numbers over arguments ------------------------------------------------

// Numbers of the arguments as SUM sees them: in areas only numbers count
// (text, booleans and blanks are skipped, errors stop); a value given
// directly counts when it reads as a number.
struct Numbers {
  // min and max mean something only while count is above zero; Add seeds both from the first
  // number it sees.
  double sum = 0, min = 0, max = 0;
  int64_t count = 0;
  CalcValue error;
  bool failed = false;
  void Add(double x) {
    if (count == 0) min = max = x;
    min = std::min(min, x);
    max = std::max(max, x);
    sum += x;
    ++count;
  }
  // Keeps the first error seen; later failures only leave failed set.
  void Fail(const CalcValue& e) {
    if (!failed) error = e;
    failed = true;
  }
};

// Stops before the next argument once a failure is recorded, so the error reported is the earliest
// in argument order.
Numbers CollectNumbers(Evaluator& ev, const Node& call) {
  Numbers n;
  for (uint32_t a : call.args) {
    if (n.failed) break;
    Operand o = ev.Eval(a, false);
    auto from_area = [&](const CalcValue& v) {
      if (v.kind == K::Number) n.Add(v.number);
      else if (v.kind == K::Error) n.Fail(v);
    };
    if (o.kind == Operand::Kind::Area) {
      // Areas are merged from the Evaluator's per-area summary rather than cell by cell.
      const AreaNumbers& m = ev.NumbersOf(o.area);
      if (m.failed) {
        n.Fail(m.error);
      } else if (m.count) {
        // The area's min and max replace ours when nothing was counted yet, since ours then hold
        // no number.
        n.min = n.count ? std::min(n.min, m.min) : m.min;
        n.max = n.count ? std::max(n.max, m.max) : m.max;
        n.sum += m.sum;
        n.count += m.count;
      }
    } else if (o.kind == Operand::Kind::Array) {
      // Array elements follow the area rule: only numbers count and an error fails.
      for (const CalcValue& v : o.array->values) from_area(v);
    } else {
      // A value given directly must convert: SUM("3") adds 3, while text that is no number fails
      // with the error ToNumber sets. An empty slot adds nothing.
      if (ev.NodeAt(a).kind == Node::Kind::Missing) continue;
      double x = 0;
      CalcValue err;
      if (ToNumber(o.value, x, err)) n.Add(x);
      else n.Fail(err);
    }
  }
  return n;
}

Operand Sum(Evaluator& ev, const Node& call, bool) {
  Numbers n = CollectNumbers(ev, call);
  // No numbers at all sums to 0.
  return Operand::Of(n.failed ? n.error : NumberResult(n.sum));
}

Operand Average(Evaluator& ev, const Node& call, bool) {
  Numbers n = CollectNumbers(ev, call);
  if (n.failed) return Operand::Of(n.error);
  // AVERAGE over areas holding only text, say, has nothing to divide by.
  if (n.count == 0) return Operand::Of(Err("#DIV/0!"));
  return Operand::Of(NumberResult(n.sum / static_cast<double>(n.count)));
}

Operand Min(Evaluator& ev, const Node& call, bool) {
  Numbers n = CollectNumbers(ev, call);
  // With no numbers MIN and MAX answer 0, not an error.
  return Operand::Of(n.failed ? n.error : NumberResult(n.count ? n.min : 0));
}

Operand Max(Evaluator& ev, const Node& call, bool) {
  Numbers n = CollectNumbers(ev, call);
  return Operand::Of(n.failed ? n.error : NumberResult(n.count ? n.max : 0));
}

// COUNT: numbers in areas; values given directly that read as numbers.
// COUNTA: everything that is not blank.
Operand CountOf(Evaluator& ev, const Node& call, bool all) {
  int64_t count = 0;
  for (uint32_t a : call.args) {
    Operand o = ev.Eval(a, false);
    // all selects COUNTA, where anything not blank counts, errors included; COUNT counts only
    // numbers.
    auto counted = [&](const CalcValue& v) { return all ? v.kind != K::Blank : v.kind == K::Number; };
    if (o.kind == Operand::Kind::Area) {
      // Only the cells ForEachStored visits are tested.
      ev.ForEachStored(o.area, [&](int32_t, int32_t, const CalcValue& v) { count += counted(v); });
    } else if (o.kind == Operand::Kind::Array) {
      for (const CalcValue& v : o.array->values) count += counted(v);
    } else if (ev.NodeAt(a).kind != Node::Kind::Missing) {
      double x = 0;
      CalcValue err;
      // A value given directly counts for COUNTA whatever its kind; for COUNT it must be a number
      // or text that reads as one, and neither an error nor blank.
      if (all) ++count;
      else if (o.value.kind != K::Error && ToNumber(o.value, x, err) && o.value.kind != K::Blank) ++count;
    }
  }
  return Operand::Of(CalcValue::Num(static_cast<double>(count)));
}

Operand Count(Evaluator& ev, const Node& call, bool) { return CountOf(ev, call, false); }
Operand CountA(Evaluator& ev, const Node& call, bool) { return CountOf(ev, call, true); }

// ---- criteria --------------------------------------------------------------

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "*" any run, "?" one character, "~" takes the next literally; no regard
// to case.
bool WildcardMatch(std::string_view pat, std::string_view s) {
  // Greedy match with one backtrack point: star remembers the last '*' and mark how far it has
  // absorbed. On a mismatch the star takes one more character and matching resumes after it. For
  // "a*c" against "abbc", '*' absorbs nothing, then "b", then "bb" before 'c' matches.
  size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (p < pat.size() && pat[p] == '~' && p + 1 < pat.size() && Lower(pat[p + 1]) == Lower(s[i])) {
      // A '~' matches only when the character after it equals the text character, so "~*" matches
      // a literal star; the branch below never matches '~' as itself.
      p += 2;
      ++i;
    } else if (p < pat.size() && (pat[p] == '?' || (pat[p] != '~' && Lower(pat[p]) == Lower(s[i])))) {
      ++p;
      ++i;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // Once the text is used up, only trailing stars may remain, each matching an empty run.
  return p == pat.size();
}

struct Criterion {
  enum class Op { Eq, Ne, Lt, Le, Gt, Ge } op = Op::Eq;
  CalcValue operand;
  bool blank_only = false;  // "=": empty cells only

  bool Matches(const CalcValue& v) const {
    // The criterion "=" alone, with nothing after it, matches only empty cells.
    if (blank_only) return v.kind == K::Blank;
    // An empty text operand treats blank cells and empty text alike: equality matches them,
    // inequality matches everything else, and ordered comparisons match nothing.
    if (operand.kind == K::Text && operand.text.empty()) {
      bool empty = v.kind == K::Blank || (v.kind == K::Text && v.text.empty());
      if (op == Op::Eq) return empty;
      if (op == Op::Ne) return !empty;
      return false;
    }
    // Equality needs the same kind, so the number 5 never equals the text "5"; text equality goes
    // through WildcardMatch, so "a*" equals "Apple".
    bool same_kind = v.kind == operand.kind;
    if (op == Op::Eq || op == Op::Ne) {
      bool eq = false;
      if (same_kind && v.kind == K::Text) eq = WildcardMatch(operand.text, v.text);
      else if (same_kind) eq = v.number == operand.number || (v.kind == K::Error && v.text == operand.text);
      return op == Op::Eq ? eq : !eq;
    }
    // Ordered comparisons likewise need matching kinds and never hold for errors.
    if (!same_kind || v.kind == K::Error) return false;
    int c = CompareValues(v, operand);
    switch (op) {
      case Op::Lt: return c < 0;
      case Op::Le: return c <= 0;
      case Op::Gt: return c > 0;
      case Op::Ge: return c >= 0;
      default: return false;
    }
  }
};

// A non-text criterion is an equality test on that value, and a blank one becomes empty text. Text
// splits into an optional leading operator and the rest, read in turn as a number, a boolean or
// text: ">=10" gives Ge with 10, and "apple" gives Eq with the text apple.
Criterion MakeCriterion(const CalcValue& c) {
  Criterion k;
  if (c.kind != K::Text) {
    k.operand = c.kind == K::Blank ? CalcValue::Str("") : c;
    return k;
  }
  std::string_view s = c.text;
  // Two-character operators come first, so "<=5" is not read as "<" followed by "=5".
  static const std::pair<std::string_view, Criterion::Op> kOps[] = {
      {"<=", Criterion::Op::Le}, {">=", Criterion::Op::Ge}, {"<>", Criterion::Op::Ne},
      {"<", Criterion::Op::Lt},  {">", Criterion::Op::Gt},  {"=", Criterion::Op::Eq}};
  bool had_op = false;
  for (const auto& [text, op] : kOps) {
    if (s.substr(0, text.size()) == text) {
      k.op = op;
      s.remove_prefix(text.size());
      had_op = true;
      break;
    }
  }
  double x = 0;
  if (had_op && s.empty() && k.op == Criterion::Op::Eq) {
    k.blank_only = true;
  } else if (TextToNumber(s, x)) {
    k.operand = CalcValue::Num(x);
  } else if (s.size() == 4 && (s == "TRUE" || s == "true" || s == "True")) {
    // Only these three spellings become booleans; "tRUE" stays text.
    k.operand = CalcValue::Bool(true);
  } else if (s.size() == 5 && (s == "FALSE" || s == "false" || s == "False")) {
    k.operand = CalcValue::Bool(false);
  } else {
    k.operand = CalcValue::Str(std::string(s));
  }
  return k;
}

// Throws when the argument is not a reference, so COUNTIF over a computed array is refused.
Area AreaArg(Evaluator& ev, const Node& call, size_t k) {
  Operand o = ev.Eval(call.args[k], false);
  if (o.kind != Operand::Kind::Area) throw Uncomputable{"the function " + call.text + " needs a range of cells"};
  return o.area;
}

// COUNTIFS / SUMIFS over (area, criterion) pairs of one shape; `sum` the
// area summed, or none to count. Positions past every sheet's last row and
// column are blank in all areas: they are counted at once.
Operand Conditional(Evaluator& ev, const std::vector<std::pair<Area, Criterion>>& pairs, const Area* sum) {
  const int32_t h = pairs[0].first.Rows(), w = pairs[0].first.Cols();
  // Every criteria area must have the first one's rows and columns; a mismatch is #VALUE!, not an
  // exception.
  for (const auto& p : pairs)
    if (p.first.Rows() != h || p.first.Cols() != w) return Operand::Of(Err("#VALUE!"));
  // hl and wl bound the scan: for each area, the rows from its top row to its sheet's last row,
  // capped at h, maximised over all areas. For A1:A1000 with the sheet's last row at 10, hl is
  // min(1000, 10 - 1 + 1) = 10.
  int32_t hl = 0, wl = 0;
  auto widen = [&](const Area& a) {
    hl = std::max(hl, std::min(h, ev.LastRow(a.sheet) - a.rect.r1 + 1));
    wl = std::max(wl, std::min(w, ev.LastCol(a.sheet) - a.rect.c1 + 1));
  };
  for (const auto& p : pairs) widen(p.first);
  // The summed area widens the scan too, since its sheet may reach further than the criteria's.
  if (sum) widen(*sum);
  double total = 0;
  int64_t count = 0;
  for (int32_t i = 0; i < hl; ++i) {
    for (int32_t j = 0; j < wl; ++j) {
      bool all = true;
      // A position counts only when every pair's criterion matches the cell at the same offset in
      // its own area.
      for (const auto& [a, k] : pairs) {
        if (!k.Matches(ev.CellAt(a.sheet, a.rect.r1 + i, a.rect.c1 + j))) {
          all = false;
          break;
        }
      }
      if (!all) continue;
      ++count;
      if (sum) {
        int32_t r = sum->rect.r1 + i, c = sum->rect.c1 + j;
        // A reshaped sum area can be clipped at the sheet's limits, so an offset past them has no
        // cell to add.
        if (r > kMaxRows || c > kMaxColumns) continue;
        CalcValue v = ev.CellAt(sum->sheet, r, c);
        // An error in a matching summed cell is the result; summed cells at positions that fail
        // the criteria are never read.
        if (v.kind == K::Error) return Operand::Of(v);
        // Text and booleans in the summed area add nothing.
        if (v.kind == K::Number) total += v.number;
      }
    }
  }
  // Unscanned positions hold no number to add, so a sum needs no correction.
  if (sum) return Operand::Of(NumberResult(total));
  // Unscanned positions are counted in one step when a blank cell satisfies every criterion:
  // COUNTIF(A1:A1000, "=") with a 10 by 1 scan adds 1000 * 1 - 10 * 1 = 990.
  bool blanks_match = true;
  for (const auto& p : pairs) blanks_match = blanks_match && p.second.Matches(CalcValue{});
  if (blanks_match) count += static_cast<int64_t>(h) * w - static_cast<int64_t>(std::max(hl, 0)) * std::max(wl, 0);
  return Operand::Of(CalcValue::Num(static_cast<double>(count)));
}

Criterion CriterionArg(Evaluator& ev, const Node& call, size_t k) { return MakeCriterion(ScalarArg(ev, call, k)); }

Operand CountIf(Evaluator& ev, const Node& call, bool) {
  Arity(call, 2, 2);
  return Conditional(ev, {{AreaArg(ev, call, 0), CriterionArg(ev, call, 1)}}, nullptr);
}

Operand CountIfs(Evaluator& ev, const Node& call, bool) {
  if (call.args.size() < 2 || call.args.size() % 2) Arity(call, 0, 0);
  std::vector<std::pair<Area, Criterion>> pairs;
  // Arguments alternate area and criterion; any other count is refused through Arity.
  for (size_t k = 0; k < call.args.size(); k += 2) pairs.push_back({AreaArg(ev, call, k), CriterionArg(ev, call, k + 1)});
  return Conditional(ev, pairs, nullptr);
}

// The area summed has the shape of the criteria's area, from its own
// top-left cell.
Area Reshaped(Area sum, const Area& like) {
  // SUMIF(A1:A10, ">0", B5) sums B5:B14; the end is clipped at kMaxRows and kMaxColumns, so the
  // reshaped area may be smaller than the range.
  sum.rect.r2 = std::min(kMaxRows, sum.rect.r1 + like.Rows() - 1);
  sum.rect.c2 = std::min(kMaxColumns, sum.rect.c1 + like.Cols() - 1);
  return sum;
}

Operand SumIf(Evaluator& ev, const Node& call, bool) {
  Arity(call, 2, 3);
  Area range = AreaArg(ev, call, 0);
  // Without a third argument the criteria range is summed itself.
  Area sum = Given(ev, call, 2) ? Reshaped(AreaArg(ev, call, 2), range) : range;
  return Conditional(ev, {{range, CriterionArg(ev, call, 1)}}, &sum);
}

Operand SumIfs(Evaluator& ev, const Node& call, bool) {
  if (call.args.size() < 3 || call.args.size() % 2 == 0) Arity(call, 0, 0);
  Area sum = AreaArg(ev, call, 0);
  std::vector<std::pair<Area, Criterion>> pairs;
  for (size_t k = 1; k < call.args.size(); k += 2) pairs.push_back({AreaArg(ev, call, k), CriterionArg(ev, call, k + 1)});
  // Unlike SUMIF, the summed area is not reshaped: it must match the first criteria area exactly,
  // else #VALUE!.
  if (sum.Rows() != pairs[0].first.Rows() || sum.Cols() != pairs[0].first.Cols()) return Operand::Of(Err("#VALUE!"));
  return Conditional(ev, pairs, &sum);
}

// ---- logic -----------------------------------------------------------------

Operand If(Evaluator& ev, const Node& call, bool array_mode) {
  Arity(call, 1, 3);
  Operand cond = ev.Eval(call.args[0], array_mode);
  // An absent branch answers TRUE or FALSE, the condition's own sense, while a branch left empty,
  // as in IF(A1,,2), answers 0.
  auto branch = [&](size_t k, bool fallback) -> Operand {
    if (k >= call.args.size()) return Operand::Of(CalcValue::Bool(fallback));
    if (ev.NodeAt(call.args[k]).kind == Node::Kind::Missing) return Operand::Of(CalcValue::Num(0));
    return ev.Eval(call.args[k], array_mode);
  };
  // The element-wise path runs only in array mode and only for an array or a multi-cell area; a
  // one-cell area falls to the scalar path below.
  if (array_mode && cond.kind != Operand::Kind::Value && !(cond.kind == Operand::Kind::Area && cond.area.OneCell())) {
    auto c = ev.ToArray(cond);
    // Both branches are evaluated in full before any element is chosen.
    auto t = ev.ToArray(branch(1, true)), f = ev.ToArray(branch(2, false));
    auto out = std::make_shared<Array>();
    out->rows = c->rows;
    out->cols = c->cols;
    // A branch with one row or column repeats across that dimension; a larger one shorter than the
    // condition repeats its last row or column, so a 2-row branch against a 3-row condition gives
    // its second row twice.
    auto pick = [](const Array& m, int32_t r, int32_t col) {
      return m.At(m.rows == 1 ? 0 : std::min(r, m.rows - 1), m.cols == 1 ? 0 : std::min(col, m.cols - 1));
    };
    for (int32_t r = 0; r < c->rows; ++r)
      for (int32_t col = 0; col < c->cols; ++col) {
        bool b = false;
        CalcValue err;
        const CalcValue& cv = c->At(r, col);
        // A condition element that is no boolean passes on the error ToBool set.
        out->values.push_back(!ToBool(cv, b, err) ? err : b ? pick(*t, r, col) : pick(*f, r, col));
      }
    Operand o;
    o.kind = Operand::Kind::Array;
    o.array = out;
    return o;
  }
  // On the scalar path only the chosen branch is evaluated.
  CalcValue v = ev.Scalar(cond);
  bool b = false;
  CalcValue err;
  if (!ToBool(v, b, err)) return Operand::Of(err);
  return b ? branch(1, true) : branch(2, false);
}

Operand IfError(Evaluator& ev, const Node& call, bool) {
  Arity(call, 2, 2);
  CalcValue v = ScalarArg(ev, call, 0);
  // Only the first argument is forced to a scalar; the fallback is evaluated only when it is an
  // error, and an empty fallback gives 0.
  if (IsErr(v)) return Operand::Of(ev.NodeAt(call.args[1]).kind == Node::Kind::Missing ? CalcValue::Num(0) : ScalarArg(ev, call, 1));
  return Operand::Of(v);
}

// AND / OR: booleans and numbers count, text in areas is skipped; nothing
// to judge is #VALUE!.
Operand Logical(Evaluator& ev, const Node& call, bool is_and) {
  // result starts at the identity, true for AND and false for OR; any records whether anything was
  // judged at all.
  bool any = false, result = is_and;
  CalcValue error;
  bool failed = false;
  auto take = [&](bool b) {
    any = true;
    result = is_and ? (result && b) : (result || b);
  };
  for (uint32_t a : call.args) {
    Operand o = ev.Eval(a, false);
    if (o.kind == Operand::Kind::Area) {
      // In an area, numbers and booleans count by being non-zero and text is skipped; the first
      // error is kept and returned once this argument is done.
      ev.ForEachStored(o.area, [&](int32_t, int32_t, const CalcValue& v) {
        if (v.kind == K::Number || v.kind == K::Boolean) take(v.number != 0);
        else if (v.kind == K::Error && !failed) failed = true, error = v;
      });
    } else if (ev.NodeAt(a).kind != Node::Kind::Missing) {
      bool b = false;
      CalcValue err;
      // A blank value given directly is skipped, while any other must convert: AND("x") returns
      // ToBool's error.
      if (o.value.kind == K::Blank) continue;
      if (!ToBool(o.value, b, err)) return Operand::Of(err);
      take(b);
    }
    if (failed) return Operand::Of(error);
  }
  if (!any) return Operand::Of(Err("#VALUE!"));
  return Operand::Of(CalcValue::Bool(result));
}

Operand And(Evaluator& ev, const Node& call, bool) { return Logical(ev, call, true); }
Operand Or(Evaluator& ev, const Node& call, bool) { return Logical(ev, call, false); }
Operand True(Evaluator&, const Node& call, bool) {
  Arity(call, 0, 0);
  return Operand::Of(CalcValue::Bool(true));
}
Operand False(Evaluator&, const Node& call, bool) {
  Arity(call, 0, 0);
  return Operand::Of(CalcValue::Bool(false));
}

// ---- lookups ---------------------------------------------------------------

// A table argument read by position: an area or a single value.
struct Grid {
  Evaluator& ev;
  Operand o;
  // A single value is a 1 by 1 table, and At answers it for any position.
  int32_t rows = 1, cols = 1;
  Grid(Evaluator& e, Operand op) : ev(e), o(std::move(op)) {
    if (o.kind == Operand::Kind::Area) {
      rows = o.area.Rows();
      cols = o.area.Cols();
    } else if (o.kind == Operand::Kind::Array) {
      rows = o.array->rows;
      cols = o.array->cols;
    }
  }
  CalcValue At(int32_t i, int32_t j) const {
    if (o.kind == Operand::Kind::Area) return ev.CellAt(o.area.sheet, o.area.rect.r1 + i, o.area.rect.c1 + j);
    if (o.kind == Operand::Kind::Array) return o.array->At(i, j);
    return o.value;
  }
  // Rows and columns past the sheet's last hold nothing a lookup can find.
  int32_t UsedRows() const {
    if (o.kind != Operand::Kind::Area) return rows;
    // A 100-row area from row 5 on a sheet whose last row is 20 has min(100, 16) = 16 used rows;
    // one starting below the last row has 0.
    return std::max(0, std::min(rows, ev.LastRow(o.area.sheet) - o.area.rect.r1 + 1));
  }
  int32_t UsedCols() const {
    if (o.kind != Operand::Kind::Area) return cols;
    return std::max(0, std::min(cols, ev.LastCol(o.area.sheet) - o.area.rect.c1 + 1));
  }
};

// Exact lookup equality: kinds must agree, text compares through wildcards without regard to case,
// other kinds by their number field.
bool LookupEqual(const CalcValue& x, const CalcValue& v) {
  if (x.kind != v.kind) return false;
  if (x.kind == K::Text) return WildcardMatch(x.text, v.text);
  return x.number == v.number;
}

// Position (0-based) of `x` among n values got by `at`: mode 0 the first
// equal one, 1 the last not greater in an ascending list, -1 the last not
// smaller in a descending one; -1 when none.
template <class At>
int32_t Find(const CalcValue& x, int32_t n, At at, int mode) {
  // Approximate modes skip blanks and values of another kind and stop at the first value past x,
  // so they rely on sorted data: finding 4 in 1, 3, 5 with mode 1 keeps 0, then 1, stops at 5 and
  // gives 1.
  int32_t found = -1;
  for (int32_t i = 0; i < n; ++i) {
    CalcValue v = at(i);
    if (mode == 0) {
      if (LookupEqual(x, v)) return i;
      continue;
    }
    if (v.kind == K::Blank || (v.kind != x.kind)) continue;
    int c = CompareValues(v, x);
    if (mode == 1) {
      if (c > 0) break;
      found = i;
    } else {
      if (c < 0) break;
      found = i;
    }
  }
  return found;
}

Operand Lookup(Evaluator& ev, const Node& call, bool vertical) {
  Arity(call, 3, 4);
  CalcValue x = ScalarArg(ev, call, 0);
  if (IsErr(x)) return Operand::Of(x);
  Grid g(ev, ev.Eval(call.args[1], false));
  double idx = 0;
  CalcValue err;
  if (!NumArg(ev, call, 2, idx, err)) return Operand::Of(err);
  // approx defaults to true when the fourth argument is absent, yet an empty fourth slot, as in
  // VLOOKUP(x, t, 2,), means an exact match.
  bool approx = true;
  if (Given(ev, call, 3) && !ToBool(ScalarArg(ev, call, 3), approx, err)) return Operand::Of(err);
  if (!Given(ev, call, 3) && call.args.size() == 4) approx = false;
  // The column number is truncated, so 2.9 picks column 2; below 1 is #VALUE!, past the table's
  // width #REF!.
  const int32_t k = static_cast<int32_t>(std::trunc(idx));
  if (k < 1) return Operand::Of(Err("#VALUE!"));
  if (k > (vertical ? g.cols : g.rows)) return Operand::Of(Err("#REF!"));
  // Only the used part of the key column or row is searched.
  const int32_t n = vertical ? g.UsedRows() : g.UsedCols();
  int32_t at = Find(x, n, [&](int32_t i) { return vertical ? g.At(i, 0) : g.At(0, i); }, approx ? 1 : 0);
  if (at < 0) return Operand::Of(Err("#N/A"));
  return Operand::Of(vertical ? g.At(at, k - 1) : g.At(k - 1, at));
}

Operand VLookup(Evaluator& ev, const Node& call, bool) { return Lookup(ev, call, true); }
Operand HLookup(Evaluator& ev, const Node& call, bool) { return Lookup(ev, call, false); }

Operand Match(Evaluator& ev, const Node& call, bool) {
  Arity(call, 2, 3);
  CalcValue x = ScalarArg(ev, call, 0);
  if (IsErr(x)) return Operand::Of(x);
  Grid g(ev, ev.Eval(call.args[1], false));
  double type = 1;
  CalcValue err;
  if (Given(ev, call, 2) && !NumArg(ev, call, 2, type, err)) return Operand::Of(err);
  // Searching needs one row or one column, and a 2-D table is #N/A; a 1 by 1 table is read as a
  // column.
  if (g.rows != 1 && g.cols != 1) return Operand::Of(Err("#N/A"));
  const bool column = g.cols == 1;
  const int32_t n = column ? g.UsedRows() : g.UsedCols();
  // Only the sign of the match type counts: 1.5 acts as 1, -0.2 as -1, and the default 1 assumes
  // ascending order.
  int mode = type > 0 ? 1 : type < 0 ? -1 : 0;
  int32_t at = Find(x, n, [&](int32_t i) { return column ? g.At(i, 0) : g.At(0, i); }, mode);
  if (at < 0) return Operand::Of(Err("#N/A"));
  // Positions are reported 1-based.
  return Operand::Of(CalcValue::Num(at + 1));
}

// INDEX answers a reference, so SUM(INDEX(A1:C3, 0, 2)) sums a column.
Operand Index(Evaluator& ev, const Node& call, bool) {
  Arity(call, 2, 3);
  Operand table = ev.Eval(call.args[0], false);
  double rn = 0, cn = 0;
  CalcValue err;
  if (!NumArg(ev, call, 1, rn, err)) return Operand::Of(err);
  if (Given(ev, call, 2) && !NumArg(ev, call, 2, cn, err)) return Operand::Of(err);
  // Numbers are truncated; 0 keeps the whole row or column, and a negative one is #VALUE!.
  int32_t r = static_cast<int32_t>(std::trunc(rn)), c = static_cast<int32_t>(std::trunc(cn));
  if (r < 0 || c < 0) return Operand::Of(Err("#VALUE!"));
  // A single value is its own 1 by 1 table, answered for 0 or 1 in either position.
  if (table.kind == Operand::Kind::Value) {
    if (r > 1 || c > 1) return Operand::Of(Err("#REF!"));
    return table;
  }
  Grid g(ev, table);
  // INDEX(A1:C1, 2) swaps 2 into the column and sets row 1, giving B1; INDEX(A1:A5, 3) takes row 3
  // of column 1; for a table with several rows and columns c stays 0, so the whole row r is
  // answered.
  if (call.args.size() < 3) {
    // One number given: it counts columns in a single row, rows otherwise.
    if (g.rows == 1 && g.cols > 1) std::swap(r, c), r = 1;
    else if (g.cols == 1) c = 1;
  }
  if (r > g.rows || c > g.cols) return Operand::Of(Err("#REF!"));
  // Arrays give values, not references; a zero index over a multi-element array throws.
  if (table.kind == Operand::Kind::Array) {
    if (r == 0 || c == 0) {
      if (g.rows * g.cols == 1) return Operand::Of(g.At(0, 0));
      throw Uncomputable{"INDEX of a whole row or column of a computed array is not supported"};
    }
    return Operand::Of(g.At(r - 1, c - 1));
  }
  // For an area each positive index narrows it to one row or column, and a zero leaves that
  // dimension whole, so INDEX(A1:C3, 0, 2) is B1:B3.
  Area a = table.area;
  if (r > 0) a.rect.r1 = a.rect.r2 = a.rect.r1 + r - 1;
  if (c > 0) a.rect.c1 = a.rect.c2 = a.rect.c1 + c - 1;
  return Operand::OfArea(a);
}

// ---- numbers ---------------------------------------------------------------

// Rounding works on the number's 15 significant digits, as a spreadsheet
// shows it: ROUND(2.675, 2) is 2.68 although the double lies below.
double Significant15(double x) {
  // Printing with %.15g and reading back drops the binary tail: 2.675 * 100 is just under 267.5 as
  // a double, but prints as 267.5.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return std::strtod(buf, nullptr);
}

enum class RoundMode { Nearest, Up, Down };

CalcValue RoundTo(double x, double places, RoundMode mode) {
  // places is clamped to plus or minus 400 and truncated, so 2.9 places means 2; beyond 15 places
  // the number is returned as it is, and below -308 the result is 0.
  int n = static_cast<int>(std::trunc(std::clamp(places, -400.0, 400.0)));
  if (n > 15) return NumberResult(x);
  if (n < -308) return CalcValue::Num(0);
  // Negative places divide instead: ROUND(1234, -2) scales to 12.34, rounds to 12 and gives 1200.
  const double p = std::pow(10.0, std::abs(n));
  double scaled = Significant15(n >= 0 ? x * p : x / p);
  // Up moves away from zero and Down toward it: ROUNDUP(-1.21, 1) is -1.3 and ROUNDDOWN(-1.29, 1)
  // is -1.2; std::round sends halves away from zero.
  double r = mode == RoundMode::Nearest ? std::round(scaled)
             : mode == RoundMode::Up    ? (scaled < 0 ? std::floor(scaled) : std::ceil(scaled))
                                        : std::trunc(scaled);
  return NumberResult(n >= 0 ? r / p : r * p);
}

Operand RoundFn(Evaluator& ev, const Node& call, RoundMode mode) {
  Arity(call, 2, 2);
  double x = 0, n = 0;
  CalcValue err;
  if (!NumArg(ev, call, 0, x, err) || !NumArg(ev, call, 1, n, err)) return Operand::Of(err);
  return Operand::Of(RoundTo(x, n, mode));
}

Operand Round(Evaluator& ev, const Node& call, bool) { return RoundFn(ev, call, RoundMode::Nearest); }
Operand RoundUp(Evaluator& ev, const Node& call, bool) { return RoundFn(ev, call, RoundMode::Up); }
Operand RoundDown(Evaluator& ev, const Node& call, bool) { return RoundFn(ev, call, RoundMode::Down); }

Operand Abs(Evaluator& ev, const Node& call, bool) {
  Arity(call, 1, 1);
  double x = 0;
  CalcValue err;
  if (!NumArg(ev, call, 0, x, err)) return Operand::Of(err);
  return Operand::Of(NumberResult(std::fabs(x)));
}

Operand Mod(Evaluator& ev, const Node& call, bool) {
  Arity(call, 2, 2);
  double x = 0, d = 0;
  CalcValue err;
  if (!NumArg(ev, call, 0, x, err) || !NumArg(ev, call, 1, d, err)) return Operand::Of(err);
  if (d == 0) return Operand::Of(Err("#DIV/0!"));
  // Flooring the quotient gives the result the divisor's sign: MOD(-3, 2) is -3 - 2 * floor(-1.5)
  // = 1.
  return Operand::Of(NumberResult(x - d * std::floor(x / d)));
}

// Products of the arrays' elements, summed; what is not a number counts 0.
Operand SumProduct(Evaluator& ev, const Node& call, bool) {
  // Arity with these bounds refuses an empty call, so arrays[0] below exists.
  if (call.args.empty()) Arity(call, 1, 255);
  std::vector<std::shared_ptr<const Array>> arrays;
  // Each argument is evaluated in array mode and made an array, so ranges and array expressions
  // multiply element by element.
  for (uint32_t a : call.args) arrays.push_back(ev.ToArray(ev.Eval(a, true)));
  // Every array must have the first one's shape; one mismatch is #VALUE!.
  const int32_t h = arrays[0]->rows, w = arrays[0]->cols;
  for (const auto& m : arrays)
    if (m->rows != h || m->cols != w) return Operand::Of(Err("#VALUE!"));
  double total = 0;
  for (size_t i = 0; i < static_cast<size_t>(h) * w; ++i) {
    double product = 1;
    for (const auto& m : arrays) {
      const CalcValue& v = m->values[i];
      // The first error met in element order is the result.
      if (v.kind == K::Error) return Operand::Of(v);
      product *= v.kind == K::Number ? v.number : 0;
    }
    total += product;
  }
  return Operand::Of(NumberResult(total));
}

// ---- text ------------------------------------------------------------------

// Characters are Unicode code points of the UTF-8 text.
std::vector<size_t> CharStarts(const std::string& s) {
  std::vector<size_t> starts;
  // Every byte that is not a UTF-8 continuation byte (10xxxxxx) starts a character, so the two
  // bytes of "é" are one character.
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

std::string Chars(const std::string& s, int64_t from, int64_t count) {
  std::vector<size_t> st = CharStarts(s);
  const int64_t n = static_cast<int64_t>(st.size());
  // from and count are in characters; a start at or past the end, or a count of zero or less,
  // gives empty text.
  if (from >= n || count <= 0) return "";
  int64_t to = std::min(n, from + count);
  // When the end reaches the last character the slice runs to the end of the bytes, keeping that
  // character's continuation bytes.
  size_t b = st[static_cast<size_t>(from)], e = to >= n ? s.size() : st[static_cast<size_t>(to)];
  return s.substr(b, e - b);
}

Operand LeftRight(Evaluator& ev, const Node& call, bool left) {
  Arity(call, 1, 2);
  std::string s;
  double n = 1;
  CalcValue err;
  if (!TextArg(ev, call, 0, s, err)) return Operand::Of(err);
  if (Given(ev, call, 1) && !NumArg(ev, call, 1, n, err)) return Operand::Of(err);
  // The count defaults to 1, but an empty second slot, as in LEFT(A1,), means 0 characters.
  if (call.args.size() == 2 && !Given(ev, call, 1)) n = 0;
  if (n < 0) return Operand::Of(Err("#VALUE!"));
  // Counts are capped at 1e9 before becoming integers; RIGHT starts len - k characters in, or at 0
  // when k exceeds the length.
  const int64_t k = static_cast<int64_t>(std::min(n, 1e9));
  const int64_t len = static_cast<int64_t>(CharStarts(s).size());
  return Operand::Of(CalcValue::Str(left ? Chars(s, 0, k) : Chars(s, std::max<int64_t>(0, len - k), k)));
}

Operand Left(Evaluator& ev, const Node& call, bool) { return LeftRight(ev, call, true); }
Operand Right(Evaluator& ev, const Node& call, bool) { return LeftRight(ev, call, false); }

Operand Mid(Evaluator& ev, const Node& call, bool) {
  Arity(call, 3, 3);
  std::string s;
  double start = 0, n = 0;
  CalcValue err;
  if (!TextArg(ev, call, 0, s, err) || !NumArg(ev, call, 1, start, err) || !NumArg(ev, call, 2, n, err))
    return Operand::Of(err);
  // start is 1-based: MID("hello", 2, 3) asks Chars for 3 characters from index 1, giving "ell".
  if (start < 1 || n < 0) return Operand::Of(Err("#VALUE!"));
  return Operand::Of(CalcValue::Str(Chars(s, static_cast<int64_t>(std::min(start, 1e9)) - 1,
                                          static_cast<int64_t>(std::min(n, 1e9)))));
}

Operand Len(Evaluator& ev, const Node& call, bool) {
  Arity(call, 1, 1);
  std::string s;
  CalcValue err;
  if (!TextArg(ev, call, 0, s, err)) return Operand::Of(err);
  // Counts code points, so LEN("é") is 1, not 2.
  return Operand::Of(CalcValue::Num(static_cast<double>(CharStarts(s).size())));
}

// Spaces at either end go, runs of spaces inside become one.
Operand Trim(Evaluator& ev, const Node& call, bool) {
  Arity(call, 1, 1);
  std::string s, out;
  CalcValue err;
  if (!TextArg(ev, call, 0, s, err)) return Operand::Of(err);
  // Only the space character is touched; tabs stay. Dropping a space when out is empty or already
  // ends in one removes leading spaces and collapses runs, leaving at most one trailing space for
  // the step below.
  for (char c : s) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return Operand::Of(CalcValue::Str(out));
}

Operand Concatenate(Evaluator& ev, const Node& call, bool) {
  if (call.args.empty()) Arity(call, 1, 255);
  std::string out, s;
  CalcValue err;
  for (size_t k = 0; k < call.args.size(); ++k) {
    // Arguments are read as text in order; the first that fails returns its error and nothing is
    // joined.
    if (!TextArg(ev, call, k, s, err)) return Operand::Of(err);
    out += s;
  }
  return Operand::Of(CalcValue::Str(out));
}

// TEXT formats with the engine's own number formats, as a cell shows them.
Operand Text(Evaluator& ev, const Node& call, bool) {
  Arity(call, 2, 2);
  CalcValue v = ScalarArg(ev, call, 0);
  std::string code;
  CalcValue err;
  // An error value is passed on before the format code is read.
  if (IsErr(v)) return Operand::Of(v);
  if (!TextArg(ev, call, 1, code, err)) return Operand::Of(err);
  double x = 0;
  // Booleans are not formatted as numbers: they keep their word form whatever the code.
  if (v.kind == K::Boolean) return Operand::Of(CalcValue::Str(FormatBoolean(v.number != 0)));
  // Text that reads as a number is formatted as that number, so TEXT("5", "0.00") and TEXT(5,
  // "0.00") agree; other text goes to FormatText.
  if (v.kind == K::Text && !TextToNumber(v.text, x)) return Operand::Of(CalcValue::Str(FormatText(v.text, code)));
  if (v.kind != K::Text) ToNumber(v, x, err);
  // The workbook's 1904 flag, when styles exist, tells FormatNumber which date system the serial
  // is in.
  return Operand::Of(CalcValue::Str(FormatNumber(x, code, ev.book().styles && ev.book().styles->date1904)));
}

// ---- dates -----------------------------------------------------------------

bool Date1904(Evaluator& ev) { return ev.book().styles && ev.book().styles->date1904; }

// Serials count days from 1900-01-01 (1) with the 1900 leap-year fiction
// (60 is 29 February 1900), or from 1904-01-01 (0).
Operand Date(Evaluator& ev, const Node& call, bool) {
  Arity(call, 3, 3);
  double y = 0, m = 0, d = 0;
  CalcValue err;
  if (!NumArg(ev, call, 0, y, err) || !NumArg(ev, call, 1, m, err) || !NumArg(ev, call, 2, d, err))
    return Operand::Of(err);
  int64_t yy = static_cast<int64_t>(std::trunc(y)), mm = static_cast<int64_t>(std::trunc(m)),
          dd = static_cast<int64_t>(std::trunc(d));
  // Month and day may overflow and roll over, but beyond these bounds the result is #NUM! before
  // any date arithmetic.
  if (std::fabs(m) > 1e7 || std::fabs(d) > 1e8) return Operand::Of(Err("#NUM!"));
  // Years 0 to 1899 count from 1900: DATE(24, 1, 1) is in 1924.
  if (yy >= 0 && yy < 1900) yy += 1900;
  if (yy < 0 || yy >= 10000) return Operand::Of(Err("#NUM!"));
  int64_t m0 = mm - 1;
  // Floor division carries whole years out of the month: month 14 gives m0 13, one year on and m0
  // 1, February; month 0 gives m0 -1, one year back and m0 11, December.
  yy += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  m0 -= 12 * (m0 >= 0 ? m0 / 12 : -((11 - m0) / 12));
  // The day is added to the first of the month, so day 0 is the last day of the month before and
  // day 32 of January lands in February.
  const int64_t days = DaysFromCivil(yy, static_cast<unsigned>(m0 + 1), 1) + dd - 1;
  double serial;
  if (Date1904(ev)) {
    serial = static_cast<double>(days - DaysFromCivil(1904, 1, 1));
  } else {
    serial = static_cast<double>(days - DaysFromCivil(1899, 12, 30));
    // Days before 1 March 1900 drop by one: 1 January 1900, two days after 30 December 1899,
    // becomes serial 1, while 1 March 1900 stays 61.
    if (serial < 61) serial -= 1;
  }
  if (serial < 0 || serial > 2958465) return Operand::Of(Err("#NUM!"));
  return Operand::Of(CalcValue::Num(serial));
}

Operand DatePart(Evaluator& ev, const Node& call, int part) {
  Arity(call, 1, 1);
  double x = 0;
  CalcValue err;
  if (!NumArg(ev, call, 0, x, err)) return Operand::Of(err);
  // Only the whole part of the serial counts: 45000.75 is read as day 45000.
  if (x < 0 || x > 2958465.99999999) return Operand::Of(Err("#NUM!"));
  const int64_t n = static_cast<int64_t>(std::floor(x));
  int y = 0, m = 0, d = 0;
  if (Date1904(ev)) {
    CivilFromDays(DaysFromCivil(1904, 1, 1) + n, y, m, d);
  } else if (n == 0) {
    // In the 1900 system serial 0 reads as 0 January 1900 and 60 as the fictitious 29 February,
    // neither a real date.
    y = 1900, m = 1, d = 0;
  } else if (n == 60) {
    y = 1900, m = 2, d = 29;
  } else {
    // Below 60 a day is added back for the fictitious leap day: serial 1 is 30 December 1899 plus
    // 2 days, 1 January 1900, while 61 is 1 March 1900.
    CivilFromDays(DaysFromCivil(1899, 12, 30) + n + (n < 60 ? 1 : 0), y, m, d);
  }
  // part selects the field: 0 year, 1 month, 2 day.
  return Operand::Of(CalcValue::Num(static_cast<double>(part == 0 ? y : part == 1 ? m : d)));
}

Operand Year(Evaluator& ev, const Node& call, bool) { return DatePart(ev, call, 0); }
Operand Month(Evaluator& ev, const Node& call, bool) { return DatePart(ev, call, 1); }
Operand Day(Evaluator& ev, const Node& call, bool) { return DatePart(ev, call, 2); }

const std::unordered_map<std::string_view, Fn>& Table() {
  // Keys are upper case, and call.text is looked up as given, with no case folding.
  static const std::unordered_map<std::string_view, Fn> table = {
      {"SUM", Sum},         {"AVERAGE", Average},       {"MIN", Min},
      {"MAX", Max},         {"COUNT", Count},           {"COUNTA", CountA},
      {"COUNTIF", CountIf}, {"COUNTIFS", CountIfs},     {"SUMIF", SumIf},
      {"SUMIFS", SumIfs},   {"IF", If},                 {"IFERROR", IfError},
      {"AND", And},         {"OR", Or},                 {"TRUE", True},
      {"FALSE", False},     {"VLOOKUP", VLookup},       {"HLOOKUP", HLookup},
      {"INDEX", Index},     {"MATCH", Match},           {"ROUND", Round},
      {"ROUNDUP", RoundUp}, {"ROUNDDOWN", RoundDown},   {"LEFT", Left},
      {"RIGHT", Right},     {"MID", Mid},               {"LEN", Len},
      {"TRIM", Trim},       {"CONCATENATE", Concatenate}, {"TEXT", Text},
      {"DATE", Date},       {"YEAR", Year},             {"MONTH", Month},
      {"DAY", Day},         {"SUMPRODUCT", SumProduct}, {"ABS", Abs},
      {"MOD", Mod},
  };
  return table;
}

}  // namespace

// Answers from the same table CallFunction dispatches on, so a name accepted here always has a
// function to call.
bool IsSupportedFunction(std::string_view name) { return Table().count(name) != 0; }

Operand CallFunction(Evaluator& ev, const Node& call, bool array_mode) {
  // array_mode reaches every function, but only IF acts on it; SUMPRODUCT evaluates its arguments
  // in array mode regardless.
  auto it = Table().find(call.text);
  // A name missing from the table throws, so such a call is never given a guessed value.
  if (it == Table().end()) throw Uncomputable{"the function " + call.text + " is not supported"};
  return it->second(ev, call, array_mode);
}

}  // namespace cleavora::engine::detail::calc
