// The product name and the application title derived from it.
#pragma once

#include <string>

namespace cleavora {

inline constexpr const char* kProductName = "Cleavora";

// Cuts the text before its last blank, at least once, and again while the
// result is longer than 40 characters; a text without a blank stays as it is.
std::string ApplicationTitleFor(const std::string& product_name);

// The title of every box that names no title of its own.
std::string ApplicationTitle();

}  // namespace cleavora
