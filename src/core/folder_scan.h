// Turning a chosen folder into candidate input files.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_report.h"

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

class Trap;

// The files below a folder that go into the file list: `start` (a folder
// ending in the separator) and every folder under it, breadth first; in each
// folder the files whose names match `pattern`, in the order the file system
// lists them, except names starting with "~" and writable dot-files
// (kSkippedFileAttributes). `as_listed` gives a found path as the list will
// hold it; the file tests run on that text, so a name that does not survive
// it is left out. `take` receives each path so formed, doubled separators
// collapsed. The walk reports to `walk_reporter` and lets events run through
// `yield`; the steps here are reported through `trap`:
//   120 start the folder list with `start`
//   122 walk the folders below it
//   124 drop the entry's trailing separator
//   126 list the entry's matching files (a folder that cannot be listed gives none)
//   128 test for a name starting with "~"
//   130 form the file's path
//   132 test that the file opens and is not archive + hidden
//   134 hand the path to `take`
void ForEachFileBelow(Trap& trap, const std::string& start, const std::string& pattern,
                      ErrorReporter& walk_reporter, const std::function<void()>& yield,
                      const std::function<std::string(const std::string&)>& as_listed,
                      const std::function<void(const std::string&)>& take);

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
