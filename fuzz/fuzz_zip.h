// Writing the package a fuzz target reads back: the parts, in order.
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace fuzzzip {

// False when the package cannot be written (the input is then skipped).
inline bool WritePackage(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  for (const auto& [name, data] : parts) {
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!s || zip_file_add(za, name.c_str(), s, 0) < 0) {
      zip_source_free(s);
      zip_discard(za);
      return false;
    }
  }
  return zip_close(za) == 0;
}

}  // namespace fuzzzip
