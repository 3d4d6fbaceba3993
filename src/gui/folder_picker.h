// Asking the user for a folder, and the destination button beside the
// destination field.
#pragma once

#include <QString>
#include <functional>

#include "gui/list_window.h"
#include "gui/prompts.h"

namespace cleavora {

inline constexpr const char* kSelectFolderPrompt = "Please select folder:";

// The folder dialog opened at `start`; the chosen folder, "" when cancelled.
QString BrowseForFolder(Prompts& prompts, const QString& prompt, const QString& start);

// The destination button "...": starts at the folder last used for adding
// files ("LastFolder"), remembers the choice under "LastFolderDot" and sets
// the destination field to it with a trailing separator.
void ChooseDestinationFolder(ListWindow& window, QString& last_folder,
                             const std::function<void(const QString&)>& set_destination_text);

}  // namespace cleavora
