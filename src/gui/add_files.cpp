#include "gui/add_files.h"

#include <QStringList>

#include "core/trap.h"

namespace cleavora {

void AddExcelFiles(ListWindow& window, FileListView& list) {
  Trap trap(window.Reporter(), "in Tessorin2021/08/31.Form1.PushButton1_Click ");
  QStringList chosen;
  trap(100, [&] {
    chosen = window.prompts().OpenFileNames(QString::fromLatin1(kAddFilesTitle),
                                            QString::fromLatin1(kAddFilesFilter));
  });
  // The dialog gives full paths; a cancelled dialog gives none.
  for (const QString& path : chosen) {
    trap(102, [&] { list.Append(path); });
  }
}

}  // namespace cleavora
