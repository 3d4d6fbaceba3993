// The compound-file container of a legacy workbook: finds its workbook
// stream ("Workbook" for Excel 97 and later, "Book" for Excel 5 and 95) and
// reads it whole. The container layer is libgsf's; the bounds are ours.
#pragma once

#include <string>

namespace cleavora::engine::xls {

struct WorkbookStream {
  std::string bytes;
  bool found = false;          // false: a compound file without a workbook stream
  bool encrypted_package = false;  // an encrypted OOXML package, not a legacy workbook
};

// Throws engine::Error naming `path` when the container cannot be read.
WorkbookStream ReadWorkbookStream(const std::string& path);

}  // namespace cleavora::engine::xls
