// The user's special folders.
#pragma once

#include <string>

namespace cleavora {

// The path of a special folder, without a trailing separator, or "" when the
// system cannot give it. Number 0 is the desktop, the only one the program uses.
std::string GetSpecialFolder(int number);

// The desktop folder followed by one separator; the home folder when the
// desktop cannot be found or does not exist as a folder.
std::string GetDesktopFolder();

}  // namespace cleavora
