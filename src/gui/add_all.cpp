#include "gui/add_all.h"

#include "core/folder_scan.h"
#include "core/paths.h"
#include "core/title.h"
#include "core/trap.h"
#include "gui/folder_picker.h"
#include "gui/settings.h"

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
//   120-134 list the files below the folder (ForEachFileBelow), appending
//       each path to the list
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
  // A root folder already ends in the separator; the doubled one is cleaned
  // out of the file paths.
  ForEachFileBelow(
      trap, chosen.toStdString() + kSeparator, "*." + extension.toStdString(), window.Reporter(),
      [&] { window.DoEvents(); },
      // The list holds text: a name that is not UTF-8 does not survive it.
      [](const std::string& path) { return QString::fromStdString(path).toStdString(); },
      [&](const std::string& path) { append(QString::fromStdString(path)); });
  trap(136, [&] { window.SetMousePointer(kPointerDefault); });
}

}  // namespace cleavora
