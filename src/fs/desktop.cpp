#include "fs/desktop.h"

#include <QDir>
#include <QStandardPaths>

#include "fs/paths.h"

namespace cleavora {

std::string GetSpecialFolder(int number) {
  if (number != 0) return {};
  return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
}

std::string GetDesktopFolder() {
  std::string folder = GetSpecialFolder(0);
  // The destination field expects a folder ending in the separator; the home
  // folder is the nearest sensible default when the desktop has no path.
  if (folder.empty()) folder = QDir::homePath().toStdString();
  if (folder.empty() || folder.back() != kSeparator) folder += kSeparator;
  return folder;
}

}  // namespace cleavora
