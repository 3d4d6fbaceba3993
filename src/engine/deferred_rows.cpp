// Sheets whose rows are deferred: taking the rows in, and the rows a
// workbook format can hold.
#include <algorithm>

#include "engine/limits.h"
#include "engine/model.h"
#include "engine/row_stream.h"

namespace cleavora::engine::detail {

void HoldDeferredRows(Sheet& sheet) {
  if (!sheet.deferred) return;
  std::vector<Row> rows;
  std::unordered_map<uint64_t, Formula> formulas;
  while (sheet.deferred->Next(rows, formulas)) {
    // Batches come in order of their rows, after whatever the sheet holds.
    if (sheet.rows.empty()) sheet.rows = std::move(rows);
    else
      sheet.rows.insert(sheet.rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    if (sheet.formulas.empty()) sheet.formulas = std::move(formulas);
    else sheet.formulas.merge(formulas);
    rows.clear();
    formulas.clear();
  }
  sheet.deferred.reset();
}

void HoldDeferredRows(const Book& book) {
  for (const std::unique_ptr<Sheet>& sheet : book.sheets) HoldDeferredRows(*sheet);
}

int32_t LastUsedRow(const Sheet& sheet) {
  int32_t last = sheet.rows.empty() ? 0 : sheet.rows.back().r;
  if (sheet.deferred) last = std::max(last, sheet.deferred->Extent().r2);
  return last;
}

void CheckWorkbookRows(const Book& book, const std::string& path) {
  for (const std::unique_ptr<Sheet>& sheet : book.sheets) {
    if (sheet->is_chart || LastUsedRow(*sheet) <= kMaxRows) continue;
    throw Error("Cannot save '" + path + "': the sheet '" + sheet->name + "' has more than " +
                std::to_string(kMaxRows) +
                " rows, which a workbook cannot hold. Save the pieces as CSV, or split into smaller pieces.");
  }
}

}  // namespace cleavora::engine::detail
