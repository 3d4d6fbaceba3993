// Turning a chosen folder into candidate input files.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "split/error_report.h"

namespace cleavora {

// Ordered folder paths, each ending in the separator; the walk changes it in place.
using FolderList = std::vector<std::string>;

// Expands `folders`, breadth first, with every folder below its entries
// (only the first level when `recurse` is false). Folders that cannot be
// listed are removed; failures of the walk itself are reported with the
// location "in Ombraxle2021/08/31.AddFolder.GetSubDirectories2016 ".
// `yield` lets pending user-interface events run.
void GetSubDirectories2016(FolderList& folders, bool recurse, ErrorReporter& reporter,
                           const std::function<void()>& yield = {});

// Bare names of the files (not folders) in `folder` that match `pattern`
// ("*.xl*", "*.*", ...; Windows wildcard rules, case-insensitive) and open
// for reading, in the order the file system lists them.
std::vector<std::string> GetFilesInFolder(const std::string& folder, const std::string& pattern);

// Windows wildcard matching: '*', '?', "*.*" matches every name, case-insensitive.
bool MatchesWildcard(std::string_view name, std::string_view pattern);

// A folder name the program cannot use in a path: not valid UTF-8, or holding
// a character below 32, from 127 to 159, or "?".
bool HasUnsafeChars(std::string_view name);

}  // namespace cleavora
