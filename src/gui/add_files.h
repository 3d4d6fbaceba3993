// "Add Excel File(s)": the multi-select open dialog.
#pragma once

#include "gui/file_list_view.h"
#include "gui/list_window.h"

namespace cleavora {

inline constexpr const char* kAddFilesTitle = "Add File(s) - Hold Ctrl to select multiple files";
// Excel files first, and the default; OpenDocument spreadsheets after them.
inline constexpr const char* kAddFilesFilter = "Excel Files (*.xl*);;OpenDocument Spreadsheets (*.ods)";

// Appends every chosen file, in the dialog's order, without a membership test.
void AddExcelFiles(ListWindow& window, FileListView& list);

}  // namespace cleavora
