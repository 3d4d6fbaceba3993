#include "gui/folder_picker.h"

#include "core/paths.h"
#include "core/trap.h"
#include "gui/settings.h"

namespace cleavora {

QString BrowseForFolder(Prompts& prompts, const QString& prompt, const QString& start) {
  return prompts.BrowseForFolder(prompt, start);
}

// Steps, as reported:
//   100 read "LastFolder" as the starting folder
//   102 show the folder dialog
//   104 test for a cancelled dialog
//   106 store the choice under "LastFolderDot"
//   108 test whether the choice ends in the separator
//   110 set the destination to the choice followed by a separator
//   112 set the destination to the choice as it is
void ChooseDestinationFolder(ListWindow& window, QString& last_folder,
                             const std::function<void(const QString&)>& set_destination_text) {
  Trap trap(window.Reporter(), "in Tessorin2021/08/31.Form1.PushButton6_Click ");
  QString chosen;
  trap(100, [&] { last_folder = QString::fromStdString(ReadSetting("LastFolder", std::string())); });
  trap(102, [&] { chosen = BrowseForFolder(window.prompts(), kSelectFolderPrompt, last_folder); });
  if (trap.Test(104, [&] { return chosen.isEmpty(); })) return;
  trap(106, [&] { StoreSetting("LastFolderDot", chosen.toStdString()); });
  if (trap.Test(108, [&] { return !chosen.endsWith(QChar(kSeparator)); })) {
    trap(110, [&] { set_destination_text(chosen + QChar(kSeparator)); });
  } else {
    trap(112, [&] { set_destination_text(chosen); });
  }
}

}  // namespace cleavora
