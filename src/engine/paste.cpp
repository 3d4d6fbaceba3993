// Entering values, and pasting in named phases: the stylesheet, the rows with
// their cells, strings and formulas, the merges, the destination cleared,
// then rows, formulas, merges, columns, the sheet's format, extras and notes
// placed.
#include "engine/paste.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/a1.h"
#include "engine/calc/calc.h"
#include "engine/comments.h"
#include "engine/formula.h"
#include "engine/row_stream.h"
#include "engine/sheet_extras.h"
#include "engine/value_entry.h"

namespace cleavora::engine::detail {

namespace {

constexpr int64_t kMaxEnteredCells = 10'000'000;

void ClearFormula(Sheet& s, int32_t r, int32_t c) { s.formulas.erase(CellKey(r, c)); }

// The cell style that shows an entered percentage as it was typed, made once
// per format code and workbook.
uint32_t PercentStyle(Book& b, const std::string& code) {
  auto it = b.entered_styles.find(code);
  if (it != b.entered_styles.end()) return it->second;
  auto [styles, index] = AddNumberFormatStyle(b.styles, code);
  b.styles = styles;
  b.entered_styles[code] = index;
  return index;
}

// Entering nothing clears the value and keeps the format.
void ClearValue(Sheet& s, int32_t r, int32_t c) {
  Row* row = s.FindRow(r);
  if (!row) return;
  auto it = std::lower_bound(row->cells.begin(), row->cells.end(), c,
                             [](const Cell& x, int32_t v) { return x.col < v; });
  if (it == row->cells.end() || it->col != c) return;
  ClearFormula(s, r, c);
  if (it->style) {
    it->type = CellType::Blank;
    it->flags = 0;
    it->number = 0;
  } else {
    row->cells.erase(it);
  }
}

// What one paste works on: the source and destination sheets, the copied
// area and the offset that takes it to the destination.
struct Paste {
  Book& sb;
  Sheet& ss;
  Book& db;
  Sheet& ds;
  Rect area;
  int32_t dr = 0, dc = 0;
  bool same_book = false;
  bool keep_styles = true;
  uint32_t source_index = 0;  // of ss in sb
  // The first copied cell whose value was needed and cannot be computed.
  struct Uncomputed {
    int32_t row = 0, col = 0;
    std::string reason;
  };
  std::optional<Uncomputed> uncomputed;

  Rect Destination() const { return {area.r1 + dr, area.c1 + dc, area.r2 + dr, area.c2 + dc}; }
};

// Styles: a fresh workbook takes the source's stylesheet; otherwise the two
// must share it, or the pasted cells keep only their values. Answers whether
// the pasted cells keep their formats.
bool ShareStylesheet(const Book& sb, Book& db, bool same_book) {
  if (!same_book && db.styles != sb.styles) {
    if (db.fresh && db.entered_styles.empty()) {
      db.styles = sb.styles;
      if (sb.dialect.from_csv) db.dialect = sb.dialect;
      return true;
    }
    return false;
  }
  if (!same_book && db.fresh && sb.dialect.from_csv) db.dialect = sb.dialect;
  return true;
}

// The value a formula computes, in place of a cached value the source
// cannot vouch for (none, or a placeholder): strings go to the
// destination's pool. Answers false, leaving the cell empty, when it cannot
// be computed.
bool PutComputedValue(Paste& p, int32_t r, int32_t c, Cell& out, std::string* reason) {
  const CalcResult& res = ComputedValue(p.sb, p.source_index, r, c);
  if (!res.computed) {
    out.type = CellType::Blank;
    out.number = 0;
    if (reason) *reason = res.reason;
    return false;
  }
  StoreCellResult(res.value, out, p.db.strings);
  return true;
}

// Moves the formula of a copied cell by the copy's offset, or leaves the
// cell its cached value alone; a cached value the source cannot vouch for
// is computed either way.
void CopyFormula(Paste& p, int32_t r, int32_t c, Sheet& dst, Cell& out) {
  const Sheet& src = p.ss;
  const Rect& area = p.area;
  const int32_t dr = p.dr, dc = p.dc;
  auto it = src.formulas.find(CellKey(r, c));
  if (it == src.formulas.end()) {
    out.flags &= static_cast<uint8_t>(~kCellHasFormula);
    return;
  }
  const bool untrusted = p.sb.placeholder_values || out.type == CellType::Blank;
  // Only a value the piece keeps alone is reported when it cannot be
  // computed: a formula the piece keeps computes it there.
  auto as_value = [&] {
    out.flags &= static_cast<uint8_t>(~kCellHasFormula);  // keep the cached value alone
    std::string reason;
    if (untrusted && !PutComputedValue(p, r, c, out, &reason) && !p.uncomputed)
      p.uncomputed = Paste::Uncomputed{r, c, std::move(reason)};
  };
  const Formula& f = it->second;
  std::optional<std::string> text = src.FormulaText(r, c);
  std::optional<std::string> moved;
  // A formula stays only where it computes in the piece what it computed in
  // the source; otherwise the cached value shows what the source showed.
  if (text) moved = TranslateFormulaWithin(*text, dr, dc, SourceBounds{area.r1, area.c1, area.r2, area.c2});
  if (!moved || moved->empty()) return as_value();
  Formula nf;
  nf.text = std::move(*moved);
  if (f.kind == FormulaKind::Array) {
    // An array formula moves whole or not at all.
    if (f.ref.r1 < area.r1 || f.ref.r2 > area.r2 || f.ref.c1 < area.c1 || f.ref.c2 > area.c2) return as_value();
    nf.kind = FormulaKind::Array;
    nf.ref = {f.ref.r1 + dr, f.ref.c1 + dc, f.ref.r2 + dr, f.ref.c2 + dc};
  }
  dst.formulas[CellKey(r + dr, c + dc)] = std::move(nf);
  out.flags |= kCellHasFormula;
  if (untrusted) PutComputedValue(p, r, c, out, nullptr);
}

// A copied row with its attributes and no cells yet. A row's format goes
// with its cells whatever the copy's shape: the cells of the row that have
// no element of their own show it.
Row MovedRow(const Paste& p, const Row& sr) {
  Row nr;
  nr.r = sr.r + p.dr;
  if (sr.csv_fields >= p.area.c1) nr.csv_fields = std::min(sr.csv_fields, p.area.c2) + p.dc;
  nr.height = sr.height;
  nr.flags = static_cast<uint8_t>(sr.flags & ~kRowCustomFormat);
  nr.outline = sr.outline;
  if ((sr.flags & kRowCustomFormat) && p.keep_styles) {
    nr.style = sr.style;
    nr.flags |= kRowCustomFormat;
  }
  return nr;
}

// The source rows of the area, moved, with their cells: strings carried into
// the destination's pool, formulas translated into `formulas`. Gathered
// before anything is pasted: the destination may overlap the source.
// Source pool index -> the destination's, for the strings a copy carried.
using StringMap = std::unordered_map<uint32_t, uint32_t>;

// The rows r1..r2 of the area (all of them unless a deferred copy gathers
// it batch by batch). Strings from `map_below` on are carried each time
// they are met: a sheet read in a window reuses those indices.
std::vector<Row> GatherRows(Paste& p, int32_t r1, int32_t r2, Sheet& formulas, StringMap& string_map,
                            uint32_t map_below = UINT32_MAX) {
  const Sheet& ss = p.ss;
  auto first = std::lower_bound(ss.rows.begin(), ss.rows.end(), r1, [](const Row& r, int32_t v) { return r.r < v; });
  auto last = std::upper_bound(ss.rows.begin(), ss.rows.end(), r2, [](int32_t v, const Row& r) { return v < r.r; });
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(last - first));
  for (auto it = first; it != last; ++it) {
    const Row& sr = *it;
    Row nr = MovedRow(p, sr);
    auto cb = std::lower_bound(sr.cells.begin(), sr.cells.end(), p.area.c1,
                               [](const Cell& c, int32_t v) { return c.col < v; });
    auto ce = std::upper_bound(sr.cells.begin(), sr.cells.end(), p.area.c2,
                               [](int32_t v, const Cell& c) { return v < c.col; });
    nr.cells.reserve(static_cast<size_t>(ce - cb));
    for (auto c = cb; c != ce; ++c) {
      Cell n = *c;
      n.col = static_cast<uint16_t>(c->col + p.dc);
      if (!p.keep_styles) {
        n.style = 0;
        if (n.type == CellType::Blank && !(c->flags & kCellHasFormula)) continue;
      }
      if (!p.same_book && (n.type == CellType::String || n.type == CellType::Error || n.type == CellType::Field)) {
        if (c->index >= map_below) {
          n.index = p.db.strings.Add(p.sb.strings.Text(c->index), p.sb.strings.Rich(c->index));
        } else {
          auto [m, inserted] = string_map.try_emplace(c->index, 0);
          if (inserted) m->second = p.db.strings.Add(p.sb.strings.Text(c->index), p.sb.strings.Rich(c->index));
          n.index = m->second;
        }
      }
      if (c->flags & kCellHasFormula) {
        CopyFormula(p, sr.r, c->col, formulas, n);
        if (!p.keep_styles && n.type == CellType::Blank && !(n.flags & kCellHasFormula)) continue;
      }
      nr.cells.push_back(n);
    }
    if (nr.cells.empty() && !nr.HasAttributes() && !nr.csv_fields) continue;
    rows.push_back(std::move(nr));
  }
  return rows;
}

// The source's merges clipped to the area, moved; a merge clipped to one
// cell is no merge.
std::vector<Rect> GatherMerges(const Paste& p) {
  std::vector<Rect> merges;
  for (const Rect& m : p.ss.merges) {
    Rect c{std::max(m.r1, p.area.r1), std::max(m.c1, p.area.c1), std::min(m.r2, p.area.r2),
           std::min(m.c2, p.area.c2)};
    if (c.r1 > c.r2 || c.c1 > c.c2) continue;
    if (c.r1 == c.r2 && c.c1 == c.c2) continue;
    merges.push_back({c.r1 + p.dr, c.c1 + p.dc, c.r2 + p.dr, c.c2 + p.dc});
  }
  return merges;
}

// The destination area is replaced: its cells and their formulas go, and
// every merge that touches it.
void ClearDestination(Sheet& ds, const Rect& darea) {
  auto b = std::lower_bound(ds.rows.begin(), ds.rows.end(), darea.r1,
                            [](const Row& r, int32_t v) { return r.r < v; });
  for (auto it = b; it != ds.rows.end() && it->r <= darea.r2; ++it) {
    auto& cells = it->cells;
    auto cb = std::lower_bound(cells.begin(), cells.end(), darea.c1, [](const Cell& c, int32_t v) { return c.col < v; });
    auto ce = std::upper_bound(cells.begin(), cells.end(), darea.c2, [](int32_t v, const Cell& c) { return v < c.col; });
    for (auto c = cb; c != ce; ++c)
      if (c->flags & kCellHasFormula) ds.formulas.erase(CellKey(it->r, c->col));
    cells.erase(cb, ce);
  }
  ds.merges.erase(std::remove_if(ds.merges.begin(), ds.merges.end(),
                                 [&](const Rect& m) {
                                   return !(m.r2 < darea.r1 || m.r1 > darea.r2 || m.c2 < darea.c1 ||
                                            m.c1 > darea.c2);
                                 }),
                  ds.merges.end());
}

// Puts the gathered rows in place. A row's attributes are taken when it has
// any, and always when whole rows are pasted.
void PlaceRows(Sheet& ds, std::vector<Row>& rows, int32_t first_column, bool whole_rows) {
  for (Row& nr : rows) {
    Row& d = ds.GetRow(nr.r);
    d.csv_fields = nr.csv_fields;
    if (nr.HasAttributes() || whole_rows) {
      d.height = nr.height;
      d.flags = nr.flags;
      d.style = nr.style;
      d.outline = nr.outline;
    }
    if (d.cells.empty()) {
      d.cells = std::move(nr.cells);
    } else {
      auto pos = std::lower_bound(d.cells.begin(), d.cells.end(), first_column,
                                  [](const Cell& c, int32_t v) { return c.col < v; });
      d.cells.insert(pos, nr.cells.begin(), nr.cells.end());
    }
  }
}

// Column entries of [c1, c2] of `src` shifted by dc, clipped to the range,
// with their formats: the cells of the column that have no element of their
// own show it, in a piece of rows as in one of columns.
void CopyColumns(const std::vector<ColumnInfo>& src, Sheet& dst, int32_t c1, int32_t c2, int32_t dc) {
  std::vector<ColumnInfo> add;
  for (const ColumnInfo& ci : src) {
    if (ci.max < c1 || ci.min > c2) continue;
    ColumnInfo n = ci;
    n.min = std::max(ci.min, c1) + dc;
    n.max = std::min(ci.max, c2) + dc;
    if (!n.has_width && !n.hidden && !n.style && !n.outline) continue;
    add.push_back(n);
  }
  if (add.empty()) return;
  int32_t d1 = c1 + dc, d2 = c2 + dc;
  // Entries of the destination outside the pasted columns stay.
  std::vector<ColumnInfo> keep;
  for (const ColumnInfo& ci : dst.cols) {
    if (ci.max < d1 || ci.min > d2) {
      keep.push_back(ci);
      continue;
    }
    if (ci.min < d1) {
      ColumnInfo l = ci;
      l.max = d1 - 1;
      keep.push_back(l);
    }
    if (ci.max > d2) {
      ColumnInfo r = ci;
      r.min = d2 + 1;
      keep.push_back(r);
    }
  }
  keep.insert(keep.end(), add.begin(), add.end());
  std::sort(keep.begin(), keep.end(), [](const ColumnInfo& a, const ColumnInfo& b) { return a.min < b.min; });
  dst.cols.swap(keep);
}

void PasteColumns(const Paste& p) {
  std::vector<ColumnInfo> src_cols = p.ss.cols;  // a copy: the destination may be the source
  if (!p.keep_styles) {
    for (ColumnInfo& ci : src_cols) ci.style = 0;
  }
  CopyColumns(src_cols, p.ds, p.area.c1, p.area.c2, p.dc);
}

// Conditional formats, validations, links and page setup of the cells
// copied. Conditional formats name the source's formats (dxfId): they go
// only where the stylesheet goes.
void PasteExtras(const Paste& p) {
  std::shared_ptr<SheetExtras> src_extras = p.ss.extras;
  if (!src_extras) return;
  if (&p.ss == &p.ds || !p.keep_styles) {
    src_extras = std::make_shared<SheetExtras>(*p.ss.extras);
    if (!p.keep_styles) src_extras->cond_formats.clear();
  }
  CopyExtras(*src_extras, p.ss.name, p.area, p.dr, p.dc, p.ds.name, p.ds.extras);
}

// Drops rows left with nothing.
void DropEmptyRows(Sheet& ds) {
  ds.rows.erase(std::remove_if(ds.rows.begin(), ds.rows.end(),
                               [](const Row& r) { return r.cells.empty() && !r.HasAttributes() && !r.csv_fields; }),
                ds.rows.end());
}

}  // namespace

void EnterText(Book& b, Sheet& s, const Rect& area, const std::string& text) {
  if (s.is_chart) throw Error("A chart sheet holds no cells");
  if (static_cast<int64_t>(area.r2 - area.r1 + 1) * (area.c2 - area.c1 + 1) > kMaxEnteredCells)
    throw Error("Too many cells to fill at once");
  EnteredValue ev = InterpretEnteredText(text);
  ForgetComputedValues(b);
  uint32_t pool_index = 0;
  uint32_t percent_style = 0;
  if (ev.kind == EnteredValue::Kind::Text && !text.empty()) pool_index = b.strings.Add(text);
  if (ev.kind == EnteredValue::Kind::Percent) percent_style = PercentStyle(b, ev.percent_code);
  for (int32_t r = area.r1; r <= area.r2; ++r) {
    for (int32_t c = area.c1; c <= area.c2; ++c) {
      if (text.empty()) {
        ClearValue(s, r, c);
        continue;
      }
      Cell& cell = s.GetCell(r, c);
      ClearFormula(s, r, c);
      cell.flags = 0;
      switch (ev.kind) {
        case EnteredValue::Kind::Text:
          cell.type = CellType::String;
          cell.index = pool_index;
          break;
        case EnteredValue::Kind::Number:
          cell.type = CellType::Number;
          cell.number = ev.number;
          break;
        case EnteredValue::Kind::Percent:
          cell.type = CellType::Number;
          cell.number = ev.number;
          cell.style = percent_style;
          break;
      }
    }
  }
  b.fresh = false;
}

void PasteArea(Book& sb, Sheet& ss, const Rect& area, Book& db, Sheet& ds, int32_t row, int32_t column) {
  if (ss.is_chart || ds.is_chart) throw Error("A chart sheet holds no cells");
  Paste p{sb, ss, db, ds, area, row - area.r1, column - area.c1, false, true, 0, std::nullopt};
  // A new workbook takes rows of a text longer than a worksheet as it takes
  // its dialect: it can then hold as many as that text's sheet.
  const int32_t row_limit = &sb != &db && db.fresh ? std::max(ds.row_limit, ss.row_limit) : ds.row_limit;
  if (int64_t{area.r2} + p.dr > row_limit || area.c2 + p.dc > kMaxColumns)
    throw Error("The information cannot be pasted because the copy area does not fit on the sheet at " +
                CellName(row, column));
  ds.row_limit = row_limit;
  p.same_book = &sb == &db;
  p.keep_styles = ShareStylesheet(sb, db, p.same_book);
  p.source_index = SheetIndexOf(sb, ss);

  const bool whole_rows = area.c1 == 1 && area.c2 == kMaxColumns;
  const bool defer = Streaming(ss) && whole_rows && !p.same_book && p.keep_styles && column == 1 && ds.rows.empty() &&
                     ds.formulas.empty() && !ds.deferred &&
                     int64_t{area.r2} - area.r1 + 1 >= CurrentStreamFloors().deferred_rows;
  if (Streaming(ss) && !defer) HoldRowWindow(sb, ss, area.r1, area.r2);
  Sheet scratch;  // receives translated formulas before they move over
  std::vector<Row> rows;
  StringMap string_map;
  if (!defer) rows = GatherRows(p, area.r1, area.r2, scratch, string_map);
  std::vector<Rect> merges = GatherMerges(p);

  const Rect darea = p.Destination();
  ForgetComputedValues(db);
  ClearDestination(ds, darea);
  if (defer) {
    // The rows are gathered from the window when the piece is written, in
    // the order and with the strings an immediate copy gives them.
    auto map = std::make_shared<StringMap>();
    const uint32_t map_below = static_cast<uint32_t>(StreamPoolMark(sb, ss));
    const uint32_t source_index = p.source_index;
    ds.deferred = DeferRowCopy(
        sb, ss, area, p.dr,
        [&db, &ds, area, dr = p.dr, source_index, map, map_below](
            Book& b, Sheet& s, int32_t r1, int32_t r2, std::vector<Row>& out,
            std::unordered_map<uint64_t, Formula>& formulas) {
          Paste batch{b, s, db, ds, area, dr, 0, false, true, source_index, std::nullopt};
          Sheet moved;
          out = GatherRows(batch, r1, r2, moved, *map, map_below);
          formulas.swap(moved.formulas);
        });
  } else {
    PlaceRows(ds, rows, darea.c1, whole_rows);
  }
  for (auto& [k, f] : scratch.formulas) ds.formulas[k] = std::move(f);
  ds.merges.insert(ds.merges.end(), merges.begin(), merges.end());
  PasteColumns(p);
  if (db.fresh && ds.format_pr.empty()) ds.format_pr = ss.format_pr;
  PasteExtras(p);
  if (ss.comments || ds.comments) CopyComments(ss.comments.get(), area, p.dr, p.dc, ds.comments);
  db.fresh = false;
  DropEmptyRows(ds);
  // The copy is done; a value it needed and could not compute is reported
  // once per source sheet.
  if (p.uncomputed && FirstReportOfSheet(sb, p.source_index))
    throw Error(UncomputedMessage(sb, p.source_index, p.uncomputed->row, p.uncomputed->col, p.uncomputed->reason));
}

}  // namespace cleavora::engine::detail
