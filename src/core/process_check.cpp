/*
 * Reports whether the given user runs a spreadsheet program by scanning a proc-style folder:
 * all-digit entries are processes, those owned by the uid are checked by name and first argument,
 * and the scan stops at the first hit. IsExcelRunning applies this to /proc for the real user and
 * answers false on any exception.
 */
#include "core/process_check.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "core/paths.h"

namespace cleavora {

namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text;
  char buffer[4096];
  in.read(buffer, sizeof buffer);
  // At most 4096 bytes are kept; gcount makes a shorter file yield exactly its bytes.
  text.assign(buffer, static_cast<size_t>(in.gcount()));
  return text;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// soffice.bin by its process name; EXCEL.EXE by its process name or, under
// Wine, by the Windows path in its first argument.
bool IsSpreadsheetProcess(const std::string& proc_dir) {
  std::string comm = ReadSmallFile(proc_dir + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  if (comm == "soffice.bin" || EqualsIgnoringCase(comm, "EXCEL.EXE")) return true;
  const std::string cmdline = ReadSmallFile(proc_dir + "/cmdline");
  // The first argument may be a Linux or a Windows path.
  const std::string argv0 = GetFileName(GetFileName(cmdline.substr(0, cmdline.find('\0')), '\\'));
  return argv0 == "soffice.bin" || EqualsIgnoringCase(argv0, "EXCEL.EXE");
}

}  // namespace

bool SpreadsheetProcessRunning(const std::string& proc_root, unsigned uid) {
  DIR* dir = opendir(proc_root.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    // Non-numeric names such as "self" are not processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string proc_dir = proc_root + "/" + name;
    struct stat info {};
    // A process that vanished or belongs to another user is skipped.
    if (stat(proc_dir.c_str(), &info) != 0 || info.st_uid != uid) continue;
    found = IsSpreadsheetProcess(proc_dir);
  }
  closedir(dir);
  return found;
}

bool IsExcelRunning() {
  try {
    return SpreadsheetProcessRunning("/proc", static_cast<unsigned>(getuid()));
  } catch (...) {
    return false;
  }
}

}  // namespace cleavora
