// Every part of a zip package, in the package's order: its name and its
// inflated bytes. Empty when the file is not a package.
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace cleavora::testing {

inline std::vector<std::pair<std::string, std::string>> PackageParts(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    std::string bytes;
    if (zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
      char buf[65536];
      zip_int64_t n;
      while ((n = zip_fread(f, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
      zip_fclose(f);
    }
    out.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0), std::move(bytes));
  }
  zip_discard(za);
  return out;
}

}  // namespace cleavora::testing
