// The substream of one worksheet: its cells with their cached values, rows,
// columns, default sizes and merged areas, into the engine's sheet model.
#pragma once

#include <string_view>

#include "engine/xls/globals.h"

namespace cleavora::engine::detail {
struct Book;
struct Sheet;
}  // namespace cleavora::engine::detail

namespace cleavora::engine::xls {

// Reads the sheet whose BOF lies at `entry.offset`. A dialog sheet comes
// back marked as not a worksheet. Throws Damage.
void ReadSheet(std::string_view stream, const SheetEntry& entry, const Globals& g, detail::Book& book,
               detail::Sheet& sheet);

}  // namespace cleavora::engine::xls
