// Whether a desktop spreadsheet application is running for this user.
#pragma once

#include <string>

namespace cleavora {

// True when a desktop spreadsheet application runs for this user: a process
// of this user named soffice.bin (LibreOffice) or an EXCEL.EXE under Wine.
// Any failure to read the process table answers false.
bool IsExcelRunning();
// The same test on a process table rooted at `proc_root` for user `uid`.
bool SpreadsheetProcessRunning(const std::string& proc_root, unsigned uid);

}  // namespace cleavora
