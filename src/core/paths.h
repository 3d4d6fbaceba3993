// Small, stateless helpers on path texts and files.
//
// The name procedures treat a path as plain text with one separator
// character. The rules are written once, parametrised by the separator: with
// '\\' they are the Windows rules, with '/' (this platform's) the same rules
// hold for Linux paths.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cleavora {

inline constexpr char kSeparator = '/';

// Text after the last separator; the whole text without one; "" when the
// path ends in the separator.
std::string GetFileName(std::string_view path, char sep = kSeparator);
// Text up to and including the last separator; "" without one.
std::string GetFolderPart(std::string_view path, char sep = kSeparator);
// Text before the last "." when that dot is not the first character.
std::string RemoveExtension(std::string_view name);
// Text after the last "."; the whole name without a dot.
std::string GetExtension(std::string_view name);
// Decimal text left-padded with "0" to `width` characters, never cut.
std::string PadNumber(int32_t number, int32_t width);
// Collapses doubled separators (non-overlapping pairs, left to right). With
// '\\' a leading run becomes exactly two (network prefix); with '/' a
// leading run becomes one.
std::string FixBackslashes(std::string_view path, char sep = kSeparator);

// File tests: every failure answers false.
bool PathExists(const std::string& path);      // existing file or folder
bool IsDirectory(const std::string& path);     // existing folder, with or without trailing separator
bool IsExistingFile(const std::string& path);  // opens for reading; a folder answers false
// Deletes a file: a plain delete, then a forced one (made writable first;
// when even that delete fails, the permissions are put back). Never fails;
// `yield` runs first when given.
void KillFile(const std::string& path, const std::function<void()>& yield = {});

// Emulated Windows attribute bits.
inline constexpr int kAttrReadOnly = 1;
inline constexpr int kAttrHidden = 2;   // name starts with "."
inline constexpr int kAttrSystem = 4;   // never set on this platform
inline constexpr int kAttrDirectory = 16;
inline constexpr int kAttrArchive = 32;  // every regular file
// The attribute value of a path, or -1 when it cannot be read.
int GetAttributes(const std::string& path);
// Files with exactly these attributes (archive + hidden: a writable dot-file)
// are left out when a folder's files are added to the list.
inline constexpr int kSkippedFileAttributes = kAttrArchive | kAttrHidden;

// The platform's path limits (the Windows rules say 260).
inline constexpr size_t kMaxPathBytes = 4096;
inline constexpr size_t kMaxNameBytes = 255;

}  // namespace cleavora
