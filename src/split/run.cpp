/*
 * Keeps the state one run shares across its sources: the device and inode pairs of its source
 * files, the piece names each source's base took, and the named pieces claimed. BeginSource has to
 * be called as each source is reached, because NameSuffix answers only for the path it last saw.
 * Both name sets settle a clash by counting up from 2 until a key is free.
 */
#include "split/run.h"

#include <sys/stat.h>

#include "core/paths.h"

namespace cleavora {
namespace {

// Pieces are named "<base>-NNNN.<extension>" (see OutputFileName), so two
// sources clash exactly when base and extension both agree: "data" and
// "data.data" clash as well as two "Sales.xlsx".
std::string PieceNameKey(const std::string& path, const std::string& suffix, const std::string& extension) {
  // The NUL keeps base and extension apart, so "a.b" with "c" and "a" with "b.c" give different
  // keys.
  return RemoveExtension(GetFileName(path)) + suffix + '\0' + extension;
}

bool Identify(const std::string& path, std::pair<dev_t, ino_t>& identity) {
  struct stat st {};
  // An empty path, or one that cannot be stat'ed, gives no identity and so never counts as a
  // source.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  identity = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

SplitRun::SplitRun(const std::vector<std::string>& sources) {
  for (const std::string& path : sources) {
    std::pair<dev_t, ino_t> identity;
    if (Identify(path, identity)) sources_.insert(identity);
  }
}

std::string SplitRun::BeginSource(const std::string& path) {
  std::pair<dev_t, ino_t> identity;
  if (Identify(path, identity)) sources_.insert(identity);
  std::string suffix;
  const std::string extension = PieceExtension(path);
  // A second "Sales.xlsx" finds its key taken and gets " (2)". A third finds " (2)" taken as well
  // and gets " (3)".
  for (int copy = 2; piece_names_.count(PieceNameKey(path, suffix, extension)) != 0; ++copy)
    suffix = " (" + std::to_string(copy) + ")";
  piece_names_.insert(PieceNameKey(path, suffix, extension));
  current_path_ = path;
  current_suffix_ = suffix;
  return suffix;
}

std::string SplitRun::NameSuffix(const std::string& path) const {
  return path == current_path_ ? current_suffix_ : std::string();
}

std::string SplitRun::PieceExtension(const std::string& path) const {
  return piece_format_.empty() ? GetExtension(GetFileName(path)) : piece_format_;
}

std::string SplitRun::ClaimPieceName(const std::string& stem, const std::string& extension) {
  std::string taken = stem;
  for (int copy = 2; named_pieces_.count(taken + '\0' + extension) != 0; ++copy)
    taken = stem + "-" + std::to_string(copy);
  named_pieces_.insert(taken + '\0' + extension);
  return taken;
}

bool SplitRun::IsSource(const std::string& path) const {
  std::pair<dev_t, ino_t> identity;
  return Identify(path, identity) && sources_.count(identity) != 0;
}

}  // namespace cleavora
