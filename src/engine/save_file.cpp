// Whole-or-nothing saves with temporary files a signal handler can remove.
#include "engine/save_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/limits.h"

namespace cleavora::engine {
namespace detail {

// A temporary file being written, one per concurrent save. Its name is only
// written while the slot is claimed and not live, and only read by the
// handler while it is live.
struct SaveSlot {
  std::atomic<int> state{0};
  char path[PATH_MAX + 1] = {};
};

}  // namespace detail

namespace {

using detail::SaveSlot;

constexpr int kSlots = 16;
constexpr int kFree = 0, kClaimed = 1, kLive = 2;
static_assert(std::atomic<int>::is_always_lock_free);

SaveSlot g_slots[kSlots];

// Blocks the ending signals in this thread while a temporary file comes into
// being or goes away, so that it is never there without being registered.
class SignalGuard {
 public:
  SignalGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  sigset_t old_;
};

SaveSlot* Claim() {
  for (SaveSlot& slot : g_slots) {
    int expected = kFree;
    if (slot.state.compare_exchange_strong(expected, kClaimed)) return &slot;
  }
  return nullptr;  // more saves at once than slots: these are not covered
}

[[noreturn]] void Fail(const std::string& path, int err) {
  throw Error("Cannot save '" + path + "': " + std::strerror(err));
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

void RemoveTemporaryFileOnSignal() noexcept {
  for (SaveSlot& slot : g_slots) {
    if (slot.state.load() == kLive) unlink(slot.path);
  }
}

namespace detail {

void CheckSaveTarget(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string folder = FolderOf(path);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Error("Cannot save '" + path + "': the folder does not exist");
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw Error("Cannot save '" + path + "': a folder has that name");
  if (slash == path.size() - 1) throw Error("Cannot save '" + path + "': no file name");
}

int TemporaryFilesInFlight() {
  int n = 0;
  for (SaveSlot& slot : g_slots) n += slot.state.load() != kFree ? 1 : 0;
  return n;
}

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
  // ".NAME.XXXXXX" in the target's folder: the rename stays on one file
  // system, and a file left by a hard kill is hidden and says whose it is.
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 200) name.resize(200);
  tmp_ = folder + "." + name + ".XXXXXX";
  if (tmp_.size() > PATH_MAX) cleavora::engine::Fail(path_, ENAMETOOLONG);

  slot_ = Claim();
  {
    SignalGuard guard;
    fd_ = mkostemp(tmp_.data(), O_CLOEXEC);  // O_CREAT | O_EXCL with a fresh name
    if (fd_ >= 0 && slot_) {
      std::memcpy(slot_->path, tmp_.c_str(), tmp_.size() + 1);
      slot_->state.store(kLive);
    }
  }
  if (fd_ < 0) {
    int err = errno;
    if (slot_) slot_->state.store(kFree);
    slot_ = nullptr;
    cleavora::engine::Fail(path_, err);
  }
}

AtomicFile::~AtomicFile() { Discard(); }

// Removes the temporary file and frees the slot, signals held off so that
// the handler never unlinks a name that is being reused.
void AtomicFile::Discard() noexcept {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  SignalGuard guard;
  unlink(tmp_.c_str());
  if (slot_) slot_->state.store(kFree);
  slot_ = nullptr;
}

void AtomicFile::Fail(int err) {
  Discard();
  cleavora::engine::Fail(path_, err);
}

void AtomicFile::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(fd_, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    done += static_cast<size_t>(w);
  }
}

void AtomicFile::Commit() {
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    int err = errno;
    fd_ = -1;
    SignalGuard guard;
    unlink(tmp_.c_str());
    if (slot_) slot_->state.store(kFree);
    slot_ = nullptr;
    cleavora::engine::Fail(path_, err);
  }
  int err = 0;
  {
    SignalGuard guard;
    if (rename(tmp_.c_str(), path_.c_str()) != 0) {
      err = errno;
      unlink(tmp_.c_str());
    }
    if (slot_) slot_->state.store(kFree);
    slot_ = nullptr;
  }
  if (err != 0) cleavora::engine::Fail(path_, err);
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  AtomicFile file(path);
  file.Write(bytes);
  file.Commit();
}

int ScratchFileBeside(const std::string& path) {
  const std::string folder = FolderOf(path);
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string tmp = folder + "/.cleavora-scratch.XXXXXX";
  SignalGuard guard;
  fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd >= 0) unlink(tmp.c_str());
  return fd;
}

}  // namespace detail
}  // namespace cleavora::engine
