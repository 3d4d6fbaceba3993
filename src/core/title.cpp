/*
 * Derives the application title by cutting the product name at its last blank; ApplicationTitle
 * applies this to kProductName.
 */
#include "core/title.h"

namespace cleavora {

std::string ApplicationTitleFor(const std::string& product_name) {
  std::string title = product_name;
  bool first = true;
  // Example: "Cleavora Desk Edition" loses "Edition" on the first pass and then stops, since
  // "Cleavora Desk" is within 40 characters.
  while (first || title.size() > 40) {
    first = false;
    const auto blank = title.rfind(' ');
    if (blank == std::string::npos) break;
    title.erase(blank);
  }
  return title;
}

std::string ApplicationTitle() { return ApplicationTitleFor(kProductName); }

}  // namespace cleavora
