// Reading back a package that libzip built in memory; shared by the writers
// that build their whole package before saving it.
#pragma once

#include <zip.h>

#include <string>

namespace cleavora::engine::detail {

// The bytes of a finished in-memory package; releases the source. Throws
// Error "Cannot save '<path>': ..." when they cannot be read.
std::string ReadWholeSource(zip_source_t* src, const std::string& path);

}  // namespace cleavora::engine::detail
