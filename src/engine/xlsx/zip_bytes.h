// Reading back a package that libzip built in memory; shared by the writers
// that build their whole package before saving it.
#pragma once

#include <zip.h>

#include <string>

#include "engine/xlsx/deflate.h"

namespace cleavora::engine::detail {

// The bytes of a finished in-memory package; releases the source. Throws
// Error "Cannot save '<path>': ..." when they cannot be read.
std::string ReadWholeSource(zip_source_t* src, const std::string& path);

// Adds `part`, deflated ahead of time, to `za` as `name`, handed over with the
// sizes and CRC libzip's stat needs so that libzip copies it rather than
// deflating it again. False (libzip's error in `za`) when it cannot be added.
bool AddDeflatedPart(zip_t* za, const std::string& name, Deflated&& part);

}  // namespace cleavora::engine::detail
