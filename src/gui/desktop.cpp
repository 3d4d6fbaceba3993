#include "gui/desktop.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/paths.h"

namespace cleavora {

std::string GetSpecialFolder(int number) {
  if (number != 0) return {};
  return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
}

std::string GetDesktopFolder() {
  std::string folder = GetSpecialFolder(0);
  // The destination field expects a folder ending in the separator. The
  // system names a desktop folder even on accounts that have none (a fresh
  // account, desktops without one); the home folder is the nearest sensible
  // default then, so a first run does not start at a missing folder.
  if (folder.empty() || !QFileInfo(QString::fromStdString(folder)).isDir())
    folder = QDir::homePath().toStdString();
  if (folder.empty() || folder.back() != kSeparator) folder += kSeparator;
  return folder;
}

}  // namespace cleavora
