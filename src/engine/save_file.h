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

struct SaveSlot;

// WriteFileAtomically in steps, for a file written a piece at a time: the
// temporary file is made (and known to the signal handler) by the
// constructor, written through Write or fd(), and renamed over `path` by
// Commit with the permissions a new file gets. Dropped without Commit, or
// when a step fails, it leaves nothing. Failures throw Error
// "Cannot save '<path>': <why>".
class AtomicFile {
 public:
  explicit AtomicFile(const std::string& path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void Write(std::string_view bytes);
  void Commit();
  // Removes the temporary file and throws the error of `err` (an errno).
  [[noreturn]] void Fail(int err);

 private:
  void Discard() noexcept;
  std::string path_, tmp_;
  SaveSlot* slot_ = nullptr;
  int fd_ = -1;
};

// A file without a name in the folder of `path`, for the scratch bytes of a
// save: it goes when closed or when the process ends, however it ends.
// Answers the descriptor (read and write), or -1 with errno set.
int ScratchFileBeside(const std::string& path);

// Refuses, before anything is written, a target whose folder is missing,
// that names a folder or that has no file name: Error says
// "Cannot save '<path>': <why>".
void CheckSaveTarget(const std::string& path);

// The temporary files being written right now (for tests; normally empty
// between saves).
int TemporaryFilesInFlight();

}  // namespace detail
}  // namespace cleavora::engine
