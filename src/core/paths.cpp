#include "core/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cleavora {

std::string GetFileName(std::string_view path, char sep) {
  const auto last = path.rfind(sep);
  if (last == std::string_view::npos) return std::string(path);
  return std::string(path.substr(last + 1));
}

std::string GetFolderPart(std::string_view path, char sep) {
  const auto last = path.rfind(sep);
  if (last == std::string_view::npos) return {};
  return std::string(path.substr(0, last + 1));
}

std::string RemoveExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  // No dot, or a dot in front (".xls"): the name has no extension to remove.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string GetExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  return std::string(name.substr(dot + 1));
}

std::string PadNumber(int32_t number, int32_t width) {
  std::string text = std::to_string(number);
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    text.insert(0, static_cast<size_t>(width) - text.size(), '0');
  }
  return text;
}

namespace {

// One left-to-right pass replacing each pair of separators by one.
std::string CollapsePairs(std::string_view text, char sep) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == sep && i + 1 < text.size() && text[i + 1] == sep) ++i;
  }
  return out;
}

}  // namespace

std::string FixBackslashes(std::string_view path, char sep) {
  if (path.empty() || path.front() != sep) return CollapsePairs(path, sep);
  size_t rest = 1;
  while (rest < path.size() && path[rest] == sep) ++rest;
  // A Windows path keeps its network prefix "\\"; a Linux path has a single root.
  const std::string prefix = sep == '\\' ? std::string(2, sep) : std::string(1, sep);
  return prefix + CollapsePairs(path.substr(rest), sep);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  // Only regular files: a folder answers false, and opening a pipe or a
  // device just to test it could block or disturb it.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void KillFile(const std::string& path, const std::function<void()>& yield) {
  try {
    if (yield) yield();
  } catch (...) {
  }
  if (path.empty()) return;
  if (::unlink(path.c_str()) == 0) return;
  // Forced retry: make the file writable and delete it again. Folders are
  // left alone; this deletes files only.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  const mode_t mode = st.st_mode & 07777;
  const bool made_writable =
      !S_ISLNK(st.st_mode) && (mode & S_IWUSR) == 0 && ::chmod(path.c_str(), mode | S_IWUSR) == 0;
  // A file that still cannot go (a folder that refuses deletes) keeps its permissions.
  if (::unlink(path.c_str()) != 0 && made_writable) ::chmod(path.c_str(), mode);
}

int GetAttributes(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
  int attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
  if (S_ISREG(st.st_mode)) attributes |= kAttrArchive;
  // The name is the last part, whatever separators follow it.
  std::string_view trimmed(path);
  while (trimmed.size() > 1 && trimmed.back() == kSeparator) trimmed.remove_suffix(1);
  const std::string name = GetFileName(trimmed);
  if (name.size() > 1 && name.front() == '.' && name != "..") attributes |= kAttrHidden;
  if (::access(path.c_str(), W_OK) != 0) attributes |= kAttrReadOnly;
  return attributes;
}

}  // namespace cleavora
