// The shared strings part: every <si> into the workbook's string pool, in order.
#pragma once

#include <cstdint>

namespace cleavora::engine::detail {

class ZipIn;
class StringPool;

void ReadSharedStrings(ZipIn& zip, uint64_t index, StringPool& pool);

}  // namespace cleavora::engine::detail
