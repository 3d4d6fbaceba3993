// Reading back a package that libzip built in memory; shared by the writers
// that build their whole package before saving it.
#pragma once

#include <zip.h>

#include <memory>
#include <string>

#include "engine/save_file.h"
#include "engine/xlsx/deflate.h"

namespace cleavora::engine::detail {

// The bytes of a finished in-memory package; releases the source. Throws
// Error "Cannot save '<path>': ..." when they cannot be read.
std::string ReadWholeSource(zip_source_t* src, const std::string& path);

// Adds `part`, deflated ahead of time, to `za` as `name`, handed over with the
// sizes and CRC libzip's stat needs so that libzip copies it rather than
// deflating it again. False (libzip's error in `za`) when it cannot be added.
bool AddDeflatedPart(zip_t* za, const std::string& name, Deflated&& part);

// What both package builders take: parts copied from another package,
// given whole, or deflated ahead. Every failure throws Error "Cannot save
// '<path>': ...".
class ZipParts {
 public:
  ZipParts(const ZipParts&) = delete;
  ZipParts& operator=(const ZipParts&) = delete;

  // Entry `index` of `archive`, copied without inflating it.
  void AddCopy(const std::string& name, zip_t* archive, zip_uint64_t index);
  // `data` stored as it is, or deflated by libzip at the pieces' level when
  // finishing: `data` must live until then.
  void Add(const std::string& name, const std::string& data, bool stored = false);
  // A part deflated ahead of time.
  void AddDeflated(const std::string& name, Deflated&& part);

 protected:
  explicit ZipParts(std::string path) : path_(std::move(path)) {}
  ~ZipParts() = default;
  [[noreturn]] void Fail();
  std::string path_;
  zip_t* za_ = nullptr;
};

// A package being built in memory, whose bytes Finish answers (for
// WriteFileAtomically, so that no partial file is ever seen under the
// target's name).
class MemoryZip : public ZipParts {
 public:
  explicit MemoryZip(const std::string& path);
  ~MemoryZip();
  // The package's bytes.
  std::string Finish();

 private:
  zip_source_t* source_ = nullptr;
};

// A package built straight into the temporary file of a save, for packages
// with parts too big to hold in memory: Finish writes it and renames it over
// the target as WriteFileAtomically does (dropped before, it leaves
// nothing). Every failure throws Error "Cannot save '<path>': ...".
class FileZip : public ZipParts {
 public:
  explicit FileZip(const std::string& path);
  ~FileZip();

  // A part deflated into the file `fd` from its start (FileDeflater); the
  // descriptor is closed once the package is finished or dropped.
  void AddDeflatedFile(const std::string& name, int fd, const FileDeflater::Result& part);
  void Finish();

  struct Target;  // the temporary file as libzip writes it

 private:
  AtomicFile file_;
  std::unique_ptr<Target> target_;
};

}  // namespace cleavora::engine::detail
