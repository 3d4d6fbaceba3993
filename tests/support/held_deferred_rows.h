// Deferred rows that come from rows held in memory: the rows and formulas
// of a sheet handed out a few at a time, their strings added to the
// destination book's pool as a piece's rows bring them (each source string
// once, on its first use), as the rows of a sheet read in order would be.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/limits.h"
#include "engine/model.h"
#include "engine/row_stream.h"

namespace cleavora::testing {

class HeldDeferredRows : public engine::detail::DeferredRows {
 public:
  using Row = engine::detail::Row;
  using Formula = engine::detail::Formula;

  // Takes the rows and formulas of `sheet` (which then holds none) and the
  // strings they use from `from`; hands them out `batch` rows at a time,
  // adding their strings to `to`. With `fail_at`, that call of Next throws.
  HeldDeferredRows(engine::detail::Sheet& sheet, const engine::detail::StringPool& from,
                   engine::detail::StringPool& to, size_t batch, int fail_at = 0)
      : rows_(std::move(sheet.rows)), formulas_(std::move(sheet.formulas)), from_(from), to_(to), batch_(batch),
        fail_at_(fail_at) {
    sheet.rows.clear();
    sheet.formulas.clear();
    for (const Row& r : rows_) {
      if (r.cells.empty()) continue;
      if (!extent_.r1) extent_.r1 = r.r;
      extent_.r2 = r.r;
      if (!extent_.c1 || r.cells.front().col < extent_.c1) extent_.c1 = r.cells.front().col;
      extent_.c2 = std::max<int32_t>(extent_.c2, r.cells.back().col);
    }
  }

  engine::detail::Rect Extent() const override { return extent_; }

  bool Next(std::vector<Row>& rows, std::unordered_map<uint64_t, Formula>& formulas) override {
    rows.clear();
    formulas.clear();
    if (++calls_ == fail_at_) throw engine::Error("Cannot read 'source.xlsx' again: it changed");
    if (next_ >= rows_.size()) return false;
    for (size_t end = std::min(rows_.size(), next_ + batch_); next_ < end; ++next_) {
      Row r = rows_[next_];
      for (engine::detail::Cell& c : r.cells) {
        using engine::detail::CellType;
        if (c.type == CellType::String || c.type == CellType::Error || c.type == CellType::Field)
          c.index = Map(c.index);
        auto f = formulas_.find(engine::detail::CellKey(r.r, c.col));
        if (f != formulas_.end()) formulas.insert(*f);
      }
      rows.push_back(std::move(r));
    }
    return true;
  }

  // Calls of Next so far.
  int Calls() const { return calls_; }

 private:
  uint32_t Map(uint32_t index) {
    auto [it, added] = map_.try_emplace(index, 0);
    if (added) it->second = to_.Add(from_.Text(index), from_.Rich(index));
    return it->second;
  }

  std::vector<Row> rows_;
  std::unordered_map<uint64_t, Formula> formulas_;
  const engine::detail::StringPool& from_;
  engine::detail::StringPool& to_;
  size_t batch_;
  int fail_at_;
  size_t next_ = 0;
  int calls_ = 0;
  engine::detail::Rect extent_{};
  std::unordered_map<uint32_t, uint32_t> map_;
};

}  // namespace cleavora::testing
