#include "core/folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "core/paths.h"
#include "core/trap.h"

namespace cleavora {

namespace {

// Closes an open directory stream when the listing ends, however it ends.
struct DirCloser {
  DIR* dir;
  ~DirCloser() { ::closedir(dir); }
};

constexpr const char* kWalkLocation = "in Ombraxle2021/08/31.AddFolder.GetSubDirectories2016 ";

// Attribute values of folders the walk never enters: hidden + system, and the
// same on an alias (reparse point). System is never set on this platform, so
// no folder here has them; the rule stays so that the walk reads as designed.
constexpr int kHiddenSystemFolder = 22;
constexpr int kHiddenSystemAlias = 1046;

bool IsRootFolder(const std::string& folder) {
  return !folder.empty() && folder.find_first_not_of(kSeparator) == std::string::npos;
}

bool IsWalkable(const std::string& folder) {
  if (IsRootFolder(folder)) return true;
  const int attributes = GetAttributes(folder);
  return attributes != kHiddenSystemFolder && attributes != kHiddenSystemAlias;
}

// A failure to list a folder, carrying the system's error number.
struct ListingError {
  int error;
};

// The entry is a folder of its own, not a link to one: following links could
// walk in circles.
bool IsRealFolder(const std::string& parent, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::lstat((parent + entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends the usable sub-folders of `folder` (ending in the separator) to
// `level`. Throws ListingError when the folder cannot be listed.
void AppendSubFolders(const std::string& folder, FolderList& level,
                      const std::function<void()>& yield) {
  if (!IsWalkable(folder)) return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) throw ListingError{errno};
  const DirCloser closer{dir};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) throw ListingError{errno};
      return;
    }
    const std::string name = entry->d_name;
    // The system's "." and ".." are no sub-folders.
    if (name == "." || name == ".." || !IsRealFolder(folder, *entry)) continue;
    if (yield) yield();
    if (name.size() > kMaxNameBytes || HasUnsafeChars(name) || name.find('?') != std::string::npos) {
      continue;
    }
    level.push_back(folder + name + kSeparator);
  }
}

// Permission denied and path not found: the folder is dropped from the list.
bool IsUnusableFolderError(int error) {
  return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR;
}

}  // namespace

// Steps of the walk, as reported:
//   100 make the level list
//   102 test that the entry is a folder
//   104 test the entry's length
//   106 let pending events run
//   (listing the entry's sub-folders has its own trap: an unusable folder is
//    removed from the list, any other failure ends the work on that entry)
//   108 test whether there is a deeper level to walk
//   110 walk the deeper level
//   112 test that a found folder still is a folder
//   114 let pending events run
//   116 test the found folder's attributes
//   118 append the found folder to the list
void GetSubDirectories2016(FolderList& folders, bool recurse, ErrorReporter& reporter,
                           const std::function<void()>& yield) {
  Trap trap(reporter, kWalkLocation);
  FolderList level;
  trap(100, [&] { level.reserve(folders.size()); });

  // The list shrinks while it is walked: an index keeps every remaining
  // entry visited exactly once.
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string folder = folders[i];
    if (!trap.Test(102, [&] { return IsDirectory(folder); })) continue;
    if (!trap.Test(104, [&] { return folder.size() < kMaxPathBytes; })) continue;
    trap(106, [&] {
      if (yield) yield();
    });
    try {
      AppendSubFolders(folder, level, yield);
    } catch (const ListingError& failure) {
      if (IsUnusableFolderError(failure.error)) {
        for (size_t k = 0; k < folders.size(); ++k) {
          if (folders[k] == folder) {
            folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(k));
            if (k <= i) --i;  // wraps around for i == 0, and ++i brings it back
            break;
          }
        }
      }
    } catch (...) {
      // Any other failure only ends the work on this folder.
    }
  }

  if (trap.Test(108, [&] { return !level.empty() && recurse; })) {
    trap(110, [&] { GetSubDirectories2016(level, true, reporter, yield); });
  }

  for (const std::string& found : level) {
    if (!trap.Test(112, [&] { return IsDirectory(found); })) continue;
    trap(114, [&] {
      if (yield) yield();
    });
    if (trap.Test(116, [&] { return IsWalkable(found); })) {
      trap(118, [&] { folders.push_back(found); });
    }
  }
}

void ForEachFileBelow(Trap& trap, const std::string& start, const std::string& pattern,
                      ErrorReporter& walk_reporter, const std::function<void()>& yield,
                      const std::function<std::string(const std::string&)>& as_listed,
                      const std::function<void(const std::string&)>& take) {
  FolderList folders;
  trap(120, [&] { folders = {start}; });
  trap(122, [&] { GetSubDirectories2016(folders, true, walk_reporter, yield); });
  for (const std::string& entry : folders) {
    std::string folder = entry;
    trap(124, [&] {
      if (!folder.empty()) folder.pop_back();
    });
    std::vector<std::string> names;
    trap(126, [&] { names = GetFilesInFolder(folder, pattern); });
    for (const std::string& name : names) {
      if (!trap.Test(128, [&] { return name.front() != '~'; })) continue;
      std::string listed;
      trap(130, [&] { listed = as_listed(folder + kSeparator + name); });
      if (trap.Test(132, [&] {
            return IsExistingFile(listed) && GetAttributes(listed) != kSkippedFileAttributes;
          })) {
        trap(134, [&] { take(FixBackslashes(listed)); });
      }
    }
  }
}

namespace {

// Windows wildcards once the system has translated them: '?' becomes a
// question mark that also matches nothing in front of a dot or at the end,
// '*' before a dot becomes a star that never eats the name's last dot, and a
// dot before a wildcard or at the end becomes a dot that also matches the end.
enum Token : char { kAny, kStarBeforeDot, kQuestion, kDot, kLiteral };

struct PatternItem {
  Token token;
  char ch;
};

std::vector<PatternItem> Translate(std::string_view pattern) {
  std::vector<PatternItem> items;
  if (pattern == "*.*") return {{kAny, 0}};
  const bool wild = pattern.find_first_of("*?") != std::string_view::npos;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '*') {
      items.push_back({next == '.' ? kStarBeforeDot : kAny, 0});
    } else if (c == '?') {
      items.push_back({kQuestion, 0});
    } else if (c == '.' && wild && (next == '?' || next == '*' || next == '\0')) {
      items.push_back({kDot, 0});
    } else {
      items.push_back({kLiteral, c});
    }
  }
  return items;
}

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
  const std::vector<PatternItem> items = Translate(pattern);
  const size_t last_dot = name.rfind('.');
  const size_t n = name.size();
  // reach[p]: pattern position p can stand at the current name position.
  std::vector<char> reach(items.size() + 1, 0);
  std::vector<char> next(items.size() + 1, 0);

  auto close = [&](std::vector<char>& states, size_t pos) {
    const bool at_end = pos == n;
    const bool at_dot = !at_end && name[pos] == '.';
    for (size_t p = 0; p < items.size(); ++p) {
      if (!states[p]) continue;
      const Token t = items[p].token;
      if (t == kAny || t == kStarBeforeDot || (t == kQuestion && (at_end || at_dot)) ||
          (t == kDot && at_end)) {
        states[p + 1] = 1;
      }
    }
  };

  reach[0] = 1;
  close(reach, 0);
  for (size_t pos = 0; pos < n; ++pos) {
    std::fill(next.begin(), next.end(), 0);
    const char c = name[pos];
    for (size_t p = 0; p < items.size(); ++p) {
      if (!reach[p]) continue;
      switch (items[p].token) {
        case kAny:
          next[p] = 1;
          break;
        case kStarBeforeDot:
          if (!(c == '.' && pos == last_dot)) next[p] = 1;
          break;
        case kQuestion:
          if (c != '.') next[p + 1] = 1;
          break;
        case kDot:
          if (c == '.') next[p + 1] = 1;
          break;
        case kLiteral:
          if (Fold(c) == Fold(items[p].ch)) next[p + 1] = 1;
          break;
      }
    }
    close(next, pos + 1);
    reach.swap(next);
  }
  return reach[items.size()] != 0;
}

std::vector<std::string> GetFilesInFolder(const std::string& folder, const std::string& pattern) {
  std::string base = folder;
  if (base.empty() || base.back() != kSeparator) base += kSeparator;
  std::vector<std::string> names;
  names.reserve(100);
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) {
    // A folder that is not there holds no matching files.
    if (errno == ENOENT || errno == ENOTDIR) return names;
    throw std::runtime_error(errno == EACCES || errno == EPERM ? "Permission denied"
                                                               : "Path/File access error");
  }
  const DirCloser closer{dir};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) throw std::runtime_error("Path/File access error");
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !MatchesWildcard(name, pattern)) continue;
    if (IsExistingFile(base + entry->d_name)) names.emplace_back(name);
  }
  names.shrink_to_fit();
  return names;
}

bool HasUnsafeChars(std::string_view name) {
  size_t i = 0;
  while (i < name.size()) {
    const auto lead = static_cast<unsigned char>(name[i]);
    uint32_t code = 0;
    size_t length = 0;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07;
      length = 4;
    } else {
      return true;  // not a lead byte of UTF-8
    }
    if (i + length > name.size()) return true;
    for (size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(name[i + k]);
      if ((byte & 0xC0) != 0x80) return true;
      code = (code << 6) | (byte & 0x3F);
    }
    // Overlong forms, surrogates and codes beyond Unicode are not valid UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return true;
    }
    if (code < 32 || (code >= 127 && code <= 159) || code == '?') return true;
    i += length;
  }
  return false;
}

}  // namespace cleavora
