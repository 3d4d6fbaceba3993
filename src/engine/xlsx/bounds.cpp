/*
 * Keeps one process-wide set of workbook bounds behind a mutex and measures what a book's sheets
 * use against them. SetWorkbookBounds swaps in new bounds and returns the old ones, so a caller
 * can put them back afterwards. BookUse::Current copies the bounds once, so the whole read of one
 * package is judged against that one copy even if the bounds change meanwhile. Passed checks
 * cells, then rows, then bytes, and reports only the first bound that is exceeded.
 */
#include "engine/xlsx/bounds.h"

#include <mutex>
#include <utility>

namespace cleavora::engine::detail {

namespace {

std::mutex g_bounds_m;
WorkbookBounds g_bounds;  // under g_bounds_m

std::string BytesText(uint64_t n) {
  // Only whole GiB or MiB get a unit. For example, 3 << 30 gives "3 GiB", while 1,500,000 is
  // neither and becomes "1,500,000 bytes".
  if (n >= (1u << 30) && n % (1u << 30) == 0) return std::to_string(n >> 30) + " GiB";
  if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
  return Grouped(n) + " bytes";
}

}  // namespace

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits after it, and never
    // before the first digit. For "1234567" that puts one before the '2' (six digits follow) and
    // one before the '5' (three follow).
    if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

WorkbookBounds SetWorkbookBounds(const WorkbookBounds& bounds) {
  std::lock_guard lock(g_bounds_m);
  return std::exchange(g_bounds, bounds);
}

WorkbookBounds CurrentWorkbookBounds() {
  std::lock_guard lock(g_bounds_m);
  return g_bounds;
}

BookUse BookUse::Current(const std::string& path) {
  BookUse use;
  {
    std::lock_guard lock(g_bounds_m);
    use.bounds = g_bounds;
  }
  use.path = path;
  return use;
}

std::string BookUse::Passed(uint64_t part_bytes) const {
  // The sheet part now being read counts toward the byte bound before it is added to `bytes`.
  if (cells <= bounds.cells && rows <= bounds.rows && bytes + part_bytes <= bounds.sheet_bytes) return "";
  std::string head = "'" + path + "' is too big to open: its sheets ";
  if (cells > bounds.cells) return head + "hold more than " + Grouped(bounds.cells) + " cells in all";
  if (rows > bounds.rows) return head + "hold more than " + Grouped(bounds.rows) + " rows in all";
  if (bytes + part_bytes > bounds.sheet_bytes) return head + "inflate past " + BytesText(bounds.sheet_bytes) + " in all";
  return "";
}

}  // namespace cleavora::engine::detail
