// Computing formula values on demand, once per workbook: a depth-first walk
// over the cells a formula refers to, with an explicit stack (a running
// balance of a million rows is a chain a million deep), results kept in the
// workbook.
#include "engine/calc/calc.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/a1.h"
#include "engine/calc/eval.h"
#include "engine/numfmt.h"

namespace cleavora::engine::detail {

// Per-workbook state of the computation, created by CacheOf and held in book.calc; every Walk of
// the workbook reads and fills the same instance, so a value computed for one request serves all
// later ones until ForgetComputedValues.
struct CalcCache {
  std::vector<std::unordered_map<uint64_t, CalcResult>> results;  // per sheet, by CellKey
  // Cells whose frame is on some Walk's stack right now; meeting one of them again means the chain
  // of references loops back on itself.
  std::vector<std::unordered_set<uint64_t>> in_progress;           // on the walk's stack
  // Sheet indexes that FirstReportOfSheet has already answered true for.
  std::set<uint32_t> reported;
  // Incremented once per Evaluate call, whether the formula computes or not; ComputedFormulaCount
  // reads it.
  uint64_t evaluations = 0;
  std::vector<int32_t> last_cols;  // per sheet: the last column holding a cell
  calc::AreaMemo area_numbers;
  // Areas whose formula cells have all been computed: not searched again.
  std::unordered_set<calc::AreaKey, calc::AreaKeyHash> settled;
};

namespace {

using calc::Evaluator;
using calc::Expr;
using calc::Uncomputable;

// Creates the cache on first use and keeps its per-sheet vectors as long as the sheet list.
// results and in_progress only grow, while last_cols is rebuilt whenever its size differs, which
// also happens after ForgetComputedValues empties it. A row's last column is its back cell, since
// cells are kept in column order (the lower_bound searches below rely on the same order); a sheet
// whose rows end in columns 3 and 7 gets 7.
CalcCache& CacheOf(Book& book) {
  if (!book.calc) book.calc = std::make_shared<CalcCache>();
  CalcCache& cc = *book.calc;
  if (cc.results.size() < book.sheets.size()) {
    cc.results.resize(book.sheets.size());
    cc.in_progress.resize(book.sheets.size());
  }
  if (cc.last_cols.size() != book.sheets.size()) {
    cc.last_cols.assign(book.sheets.size(), 0);
    for (size_t i = 0; i < book.sheets.size(); ++i)
      for (const Row& r : book.sheets[i]->rows)
        if (!r.cells.empty()) cc.last_cols[i] = std::max<int32_t>(cc.last_cols[i], r.cells.back().col);
  }
  return cc;
}

// Null when the cell has no result yet; the pointer into the unordered_map stays valid as more
// results are inserted, until that sheet's map is cleared.
const CalcResult* Found(const CalcCache& cc, uint32_t s, int32_t r, int32_t c) {
  auto it = cc.results[s].find(CellKey(r, c));
  return it == cc.results[s].end() ? nullptr : &it->second;
}

// The location text that opens every failure's root and every report.
std::string Where(const Book& book, uint32_t s, int32_t r, int32_t c) {
  return "cell " + CellName(r, c) + " of the sheet '" + book.sheets[s]->name + "'";
}

// The value a cell holds as the workbook stores it.
CalcValue StoredValue(const Book& book, const Cell& cell) {
  // Booleans are stored as a number; String and Field cells both take their text from the
  // workbook's string pool by index.
  switch (cell.type) {
    case CellType::Blank: return {};
    case CellType::Number: return CalcValue::Num(cell.number);
    case CellType::Boolean: return CalcValue::Bool(cell.number != 0);
    case CellType::String:
    case CellType::Field: return CalcValue::Str(std::string(book.strings.Text(cell.index)));
    case CellType::Error: return CalcValue::Err(std::string(book.strings.Text(cell.index)));
  }
  return {};
}

struct CellId {
  uint32_t s;
  int32_t r, c;
};

// Formula cells in the areas the expression names whose values are still to
// be computed.
void CollectPending(const Book& book, CalcCache& cc, const Expr& e, std::vector<CellId>& out) {
  // Each Ref node is searched by binary search on the sorted rows and then on each row's sorted
  // cells, so only stored cells inside the rectangle are visited. A cell is gathered only when it
  // holds a formula whose cached value is untrusted and that has no result yet. Overlapping areas
  // can gather the same cell twice; Run skips the repeat through Found.
  for (const calc::Node& n : e.nodes) {
    if (n.kind != calc::Node::Kind::Ref) continue;
    const Sheet& sh = *book.sheets[n.area.sheet];
    if (sh.formulas.empty()) continue;
    const calc::AreaKey key{n.area.sheet, n.area.rect};
    if (!n.area.OneCell() && cc.settled.count(key)) continue;
    const size_t before = out.size();
    const Rect& a = n.area.rect;
    auto first = std::lower_bound(sh.rows.begin(), sh.rows.end(), a.r1,
                                  [](const Row& r, int32_t v) { return r.r < v; });
    for (auto it = first; it != sh.rows.end() && it->r <= a.r2; ++it) {
      auto cb = std::lower_bound(it->cells.begin(), it->cells.end(), a.c1,
                                 [](const Cell& c, int32_t v) { return c.col < v; });
      for (auto c = cb; c != it->cells.end() && c->col <= a.c2; ++c) {
        if (!CachedValueUntrusted(book, *c)) continue;
        if (Found(cc, n.area.sheet, it->r, c->col)) continue;
        out.push_back({n.area.sheet, it->r, c->col});
      }
    }
    // A multi-cell area with nothing left to gather is settled. Single cells are never marked. An
    // area that gathered cells is searched again next time, when those cells have results and the
    // area can settle.
    if (out.size() == before && !n.area.OneCell()) cc.settled.insert(key);
  }
}

// Computes one formula cell and, before it, every pending cell it names, depth-first with a vector
// of frames instead of recursion.
class Walk {
 public:
  Walk(Book& book, CalcCache& cc) : book_(book), cc_(cc) {}

  void Run(uint32_t s, int32_t r, int32_t c) {
    std::vector<Frame> stack;
    Enter(stack, {s, r, c});
    while (!stack.empty()) {
      // Taken afresh on each turn, because Enter's push_back can move the frames and a reference
      // kept across it would dangle.
      Frame& f = stack.back();
      if (!f.started) {
        f.started = true;
        // A cell that cannot start is stored with its failure at once, before any dependency is
        // visited.
        if (!Start(f)) {
          Finish(stack);
          continue;
        }
      }
      bool moved = false;
      while (f.next < f.pending.size()) {
        CellId d = f.pending[f.next++];
        if (Found(cc_, d.s, d.r, d.c)) continue;
        if (cc_.in_progress[d.s].count(CellKey(d.r, d.c))) continue;  // a cycle: found when read
        // The loop breaks right after Enter because f is invalid once a frame has been pushed. The
        // new top runs next, and this frame resumes at `next` when it is on top again.
        Enter(stack, d);
        moved = true;
        break;
      }
      if (moved) continue;
      // Every gathered cell now has a result or is on the stack, so reads made during evaluation
      // mostly find stored values.
      Evaluate(f);
      Finish(stack);
    }
  }

 private:
  struct Frame {
    CellId id;
    bool started = false;
    Expr expr;
    bool array = false;
    std::vector<CellId> pending;
    size_t next = 0;
    CalcResult result;
  };

  // The cell is marked in progress when its frame is pushed and unmarked by Finish, so the mark
  // covers exactly the time the cell is on the stack.
  void Enter(std::vector<Frame>& stack, CellId id) {
    cc_.in_progress[id.s].insert(CellKey(id.r, id.c));
    Frame f;
    f.id = id;
    stack.push_back(std::move(f));
  }

  // root names this cell together with its reason; cells that depend on it carry this text
  // unchanged.
  void Fail(Frame& f, std::string reason) {
    f.result.computed = false;
    f.result.root = Where(book_, f.id.s, f.id.r, f.id.c) + ": " + reason;
    f.result.reason = std::move(reason);
  }

  // Needs both the formula entry and its text. A single-cell array formula is evaluated in array
  // mode, and a wider one is refused. Parse failures become this cell's own failure. Dependencies
  // are gathered only after a successful parse.
  bool Start(Frame& f) {
    const Sheet& sh = *book_.sheets[f.id.s];
    auto fit = sh.formulas.find(CellKey(f.id.r, f.id.c));
    std::optional<std::string> text = sh.FormulaText(f.id.r, f.id.c);
    if (fit == sh.formulas.end() || !text) {
      Fail(f, "its formula cannot be read");
      return false;
    }
    if (fit->second.kind == FormulaKind::Array) {
      const Rect& a = fit->second.ref;
      if (a.r1 != a.r2 || a.c1 != a.c2) {
        Fail(f, "array formulas over several cells are not supported");
        return false;
      }
      f.array = true;
    }
    try {
      f.expr = calc::Parse(book_, f.id.s, *text);
    } catch (const Uncomputable& u) {
      Fail(f, u.reason);
      return false;
    }
    CollectPending(book_, cc_, f.expr, f.pending);
    return true;
  }

  // The evaluator's cell reader. A missing cell is blank, and a trusted cell keeps its stored
  // value. An untrusted cell with no result is either on the stack, which is a cycle, or was not
  // gathered, and then a nested Walk computes it. A failed dependency is rethrown as "it depends
  // on" plus its root, and a blank result reads as 0.
  CalcValue Read(uint32_t s, int32_t r, int32_t c) {
    const Cell* cell = book_.sheets[s]->FindCell(r, c);
    if (!cell) return {};
    if (!CachedValueUntrusted(book_, *cell)) return StoredValue(book_, *cell);
    const CalcResult* res = Found(cc_, s, r, c);
    if (!res) {
      if (cc_.in_progress[s].count(CellKey(r, c)))
        throw Uncomputable{"it is part of a circular chain of references (through " + Where(book_, s, r, c) + ")"};
      Walk(book_, cc_).Run(s, r, c);  // a cell no area named: not expected, but computed all the same
      res = Found(cc_, s, r, c);
    }
    if (!res->computed) throw Uncomputable{"it depends on " + res->root};
    return CellResult(res->value);
  }

  // A failure that arrives as "it depends on ..." keeps that text as the reason and strips the
  // 14-character prefix to keep the root. Every cell of a chain therefore names the first cell
  // that failed: if Z reads Y and Y reads X, which uses an unsupported function, Y and Z both
  // carry X's root. Any other failure is this cell's own.
  void Evaluate(Frame& f) {
    ++cc_.evaluations;
    try {
      Evaluator ev(book_, cc_.last_cols, cc_.area_numbers, f.expr, f.id.s, f.id.r, f.id.c,
                   [this](uint32_t s, int32_t r, int32_t c) { return Read(s, r, c); });
      f.result.value = CellResult(ev.Run(f.array));
      f.result.computed = true;
    } catch (const Uncomputable& u) {
      if (u.reason.rfind("it depends on ", 0) == 0) {
        f.result.computed = false;
        f.result.reason = u.reason;
        f.result.root = u.reason.substr(14);
      } else {
        Fail(f, u.reason);
      }
    }
  }

  // Always stores a result for the top frame, failed or not, so Found succeeds for that cell
  // afterwards; f is dead after pop_back.
  void Finish(std::vector<Frame>& stack) {
    Frame& f = stack.back();
    cc_.in_progress[f.id.s].erase(CellKey(f.id.r, f.id.c));
    cc_.results[f.id.s][CellKey(f.id.r, f.id.c)] = std::move(f.result);
    stack.pop_back();
  }

  Book& book_;
  CalcCache& cc_;
};

}  // namespace

// Splits each formula key into the row (bits above the low 16) and the column (low 16 bits). Stops
// at the first formula cell whose cached value is untrusted. needs_calc is only set here, never
// cleared.
void NoteNeedsCalc(Book& book) {
  for (const auto& sh : book.sheets) {
    for (const auto& [key, f] : sh->formulas) {
      const Cell* cell = sh->FindCell(static_cast<int32_t>(key >> 16), static_cast<int32_t>(key & 0xFFFF));
      if (cell && CachedValueUntrusted(book, *cell)) {
        book.needs_calc = true;
        return;
      }
    }
  }
}

// The returned reference points into the cache and lasts until ForgetComputedValues. The lookup
// after Run always succeeds because Finish stores a result for the started cell.
const CalcResult& ComputedValue(Book& book, uint32_t sheet_index, int32_t row, int32_t col) {
  CalcCache& cc = CacheOf(book);
  if (const CalcResult* done = Found(cc, sheet_index, row, col)) return *done;
  Walk(book, cc).Run(sheet_index, row, col);
  return *Found(cc, sheet_index, row, col);
}

// Only Blank changes: an empty result becomes the number 0.
CalcValue CellResult(const CalcValue& value) {
  if (value.kind == CalcValue::Kind::Blank) return CalcValue::Num(0);
  return value;
}

// Numbers go through the cell style's format code and the workbook's date system, booleans through
// its language, and text through the format code; errors show their own text.
std::string ComputedText(const Book& book, const Cell& cell, const CalcResult& result) {
  if (!result.computed) return "";
  const CalcValue v = CellResult(result.value);
  const std::string& code = book.styles->CodeOf(cell.style);
  switch (v.kind) {
    case CalcValue::Kind::Number: return FormatNumber(v.number, code, book.styles->date1904);
    case CalcValue::Kind::Boolean: return FormatBoolean(v.number != 0, book.styles->language);
    case CalcValue::Kind::Text: return FormatText(v.text, code);
    case CalcValue::Kind::Error: return v.text;
    case CalcValue::Kind::Blank: return "";
  }
  return "";
}

// Matches by address, not by name; a sheet no longer in the book raises Error.
uint32_t SheetIndexOf(const Book& book, const Sheet& sheet) {
  for (uint32_t i = 0; i < book.sheets.size(); ++i)
    if (book.sheets[i].get() == &sheet) return i;
  throw Error("The worksheet no longer exists");
}

// set::insert answers true only when the index was not there yet.
bool FirstReportOfSheet(Book& book, uint32_t sheet_index) {
  return CacheOf(book).reported.insert(sheet_index).second;
}

// Clears results, last_cols (so CacheOf rebuilds them), the area memo and the settled areas, since
// these all describe cell contents; reported, in_progress and the evaluations count are kept.
void ForgetComputedValues(Book& book) {
  if (!book.calc) return;
  for (auto& m : book.calc->results) m.clear();
  book.calc->last_cols.clear();
  book.calc->area_numbers.clear();
  book.calc->settled.clear();
}

uint64_t ComputedFormulaCount(const Book& book) { return book.calc ? book.calc->evaluations : 0; }

std::string UncomputedMessage(const Book& book, uint32_t sheet_index, int32_t row, int32_t col,
                              const std::string& reason) {
  return "The value of " + Where(book, sheet_index, row, col) + " cannot be computed: " + reason +
         ". The cell is left empty in the piece";
}

// CellResult never gives Blank, so the Blank case leaves out untouched. Number and Boolean set the
// type and the number; Text and Error set the type and a new index into pool.
void StoreCellResult(const CalcValue& value, Cell& out, StringPool& pool) {
  const CalcValue v = CellResult(value);
  switch (v.kind) {
    case CalcValue::Kind::Number:
    case CalcValue::Kind::Boolean:
      out.type = v.kind == CalcValue::Kind::Number ? CellType::Number : CellType::Boolean;
      out.number = v.number;
      break;
    case CalcValue::Kind::Text:
    case CalcValue::Kind::Error:
      out.type = v.kind == CalcValue::Kind::Text ? CellType::String : CellType::Error;
      out.index = pool.Add(v.text);
      break;
    case CalcValue::Kind::Blank: break;
  }
}

}  // namespace cleavora::engine::detail
