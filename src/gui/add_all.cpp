#include "fs/add_all.h"

#include "fs/folder_picker.h"
#include "fs/folder_scan.h"
#include "fs/paths.h"
#include "shell/settings.h"
#include "shell/title.h"
#include "split/trap.h"

namespace cleavora {

// Steps, as reported:
//   100 read the preset extension ("Extension")
//   102 ask for the extension
//   104 test for an empty answer
//   106 store "Extension"
//   108 read "LastFolder"
//   110 show the folder dialog
//   112 test for a cancelled dialog
//   114 remember the folder
//   116 store "LastFolder"
//   118 show the hourglass
//   120 start the folder list with the chosen folder
//   122 walk the folders below it
//   124 drop the entry's trailing separator
//   126 list the entry's matching files
//   128 test for a name starting with "~"
//   130 form the file's path
//   132 test that the file opens and is not archive + hidden
//   134 append the path to the list
//   136 restore the default pointer
void AddAllFilesInFolder(ListWindow& window, QString& last_folder,
                         const std::function<void(const QString&)>& append) {
  Trap trap(window.Reporter(), "in Tessorin2021/08/31.Form1.PushButton4_Click ");
  Prompts& prompts = window.prompts();

  QString preset;
  QString extension;
  trap(100, [&] { preset = QString::fromStdString(ReadSetting("Extension", std::string("xl*"))); });
  trap(102, [&] {
    extension = prompts.Input(
        QStringLiteral("Enter file extension to load:") + QStringLiteral("\r\r") +
            QStringLiteral("(* for all files, txt for all txt files, doc for all doc files, etc.)"),
        QString::fromStdString(ApplicationTitle()), preset);
  });
  if (trap.Test(104, [&] { return extension.isEmpty(); })) return;
  trap(106, [&] { StoreSetting("Extension", extension.toStdString()); });

  QString chosen;
  trap(108, [&] { last_folder = QString::fromStdString(ReadSetting("LastFolder", std::string())); });
  trap(110, [&] { chosen = BrowseForFolder(prompts, kSelectFolderPrompt, last_folder); });
  if (trap.Test(112, [&] { return chosen.isEmpty(); })) return;
  trap(114, [&] { last_folder = chosen; });
  trap(116, [&] { StoreSetting("LastFolder", chosen.toStdString()); });

  trap(118, [&] { window.SetMousePointer(kPointerHourglass); });
  FolderList folders;
  // A root folder already ends in the separator; the doubled one is cleaned
  // out of the file paths below.
  trap(120, [&] { folders = {chosen.toStdString() + kSeparator}; });
  trap(122, [&] {
    GetSubDirectories2016(folders, true, window.Reporter(), [&] { window.DoEvents(); });
  });

  const std::string pattern = "*." + extension.toStdString();
  for (const std::string& entry : folders) {
    std::string folder = entry;
    trap(124, [&] {
      if (!folder.empty()) folder.pop_back();
    });
    std::vector<std::string> names;
    trap(126, [&] { names = GetFilesInFolder(folder, pattern); });
    for (const std::string& name : names) {
      if (!trap.Test(128, [&] { return name.front() != '~'; })) continue;
      QString path;
      trap(130, [&] { path = QString::fromStdString(folder + kSeparator + name); });
      // The tests run on the path as the list will hold it: a name that is
      // not UTF-8 does not survive as list text and names no file.
      const std::string listed = path.toStdString();
      if (trap.Test(132, [&] {
            return IsExistingFile(listed) && GetAttributes(listed) != kSkippedFileAttributes;
          })) {
        trap(134, [&] { append(QString::fromStdString(FixBackslashes(path.toStdString()))); });
      }
    }
  }
  trap(136, [&] { window.SetMousePointer(kPointerDefault); });
}

}  // namespace cleavora
