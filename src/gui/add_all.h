// "Add All Excel File(s) In Folder": every file with a given extension in a
// folder and all the folders below it.
#pragma once

#include <QString>
#include <functional>

#include "gui/list_window.h"

namespace cleavora {

// Asks for an extension and a folder, then appends the path of each matching
// file through `append`, folder by folder (breadth first), in the order the
// file system lists them. `last_folder` is the window's last-folder text.
void AddAllFilesInFolder(ListWindow& window, QString& last_folder,
                         const std::function<void(const QString&)>& append);

}  // namespace cleavora
