// Saving a file whole or not at all: the bytes go to a temporary file that
// the engine creates beside the target, which is then renamed into place.
//
// While a temporary file is being written, its name is kept where a signal
// handler can reach it, so that a run ended by a signal leaves no partial
// file behind.
#pragma once

#include <string>
#include <string_view>

namespace cleavora::engine {

// Removes the temporary files of saves under way, if any. Safe to call from
// a signal handler (it only reads fixed buffers and calls unlink); call it
// before ending the process on SIGTERM, SIGINT or SIGHUP.
void RemoveTemporaryFileOnSignal() noexcept;

namespace detail {

// Writes `bytes` to `path`: to a new temporary file in the same folder
// first, then renamed over `path`. On failure nothing is left and Error says
// "Cannot save '<path>': <why>".
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// Refuses, before anything is written, a target whose folder is missing,
// that names a folder or that has no file name: Error says
// "Cannot save '<path>': <why>".
void CheckSaveTarget(const std::string& path);

// The temporary files being written right now (for tests; normally empty
// between saves).
int TemporaryFilesInFlight();

}  // namespace detail
}  // namespace cleavora::engine
