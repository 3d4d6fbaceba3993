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
namespace {

// Slots for the temporary files being written, one per concurrent save.
// A slot's name is only written while the slot is claimed and not live, and
// only read by the handler while it is live.
constexpr int kSlots = 16;
constexpr int kFree = 0, kClaimed = 1, kLive = 2;

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot g_slots[kSlots];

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

Slot* Claim() {
  for (Slot& slot : g_slots) {
    int expected = kFree;
    if (slot.state.compare_exchange_strong(expected, kClaimed)) return &slot;
  }
  return nullptr;  // more saves at once than slots: these are not covered
}

[[noreturn]] void Fail(const std::string& path, int err) {
  throw Error("Cannot save '" + path + "': " + std::strerror(err));
}

}  // namespace

void RemoveTemporaryFileOnSignal() noexcept {
  for (Slot& slot : g_slots) {
    if (slot.state.load() == kLive) unlink(slot.path);
  }
}

namespace detail {

void CheckSaveTarget(const std::string& path) {
  std::string folder;
  size_t slash = path.find_last_of('/');
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Error("Cannot save '" + path + "': the folder does not exist");
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw Error("Cannot save '" + path + "': a folder has that name");
  if (slash == path.size() - 1) throw Error("Cannot save '" + path + "': no file name");
}

int TemporaryFilesInFlight() {
  int n = 0;
  for (Slot& slot : g_slots) n += slot.state.load() != kFree ? 1 : 0;
  return n;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  // ".NAME.XXXXXX" in the target's folder: the rename stays on one file
  // system, and a file left by a hard kill is hidden and says whose it is.
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 200) name.resize(200);
  std::string tmp = folder + "." + name + ".XXXXXX";
  if (tmp.size() > PATH_MAX) Fail(path, ENAMETOOLONG);

  Slot* slot = Claim();
  int fd = -1;
  {
    SignalGuard guard;
    fd = mkostemp(tmp.data(), O_CLOEXEC);  // O_CREAT | O_EXCL with a fresh name
    if (fd >= 0 && slot) {
      std::memcpy(slot->path, tmp.c_str(), tmp.size() + 1);
      slot->state.store(kLive);
    }
  }
  if (fd < 0) {
    int err = errno;
    if (slot) slot->state.store(kFree);
    Fail(path, err);
  }
  // Removes the temporary file and frees the slot, signals held off so that
  // the handler never unlinks a name that is being reused.
  auto discard = [&] {
    SignalGuard guard;
    unlink(tmp.c_str());
    if (slot) slot->state.store(kFree);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      discard();
      Fail(path, err);
    }
    done += static_cast<size_t>(w);
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  if (close(fd) != 0) {
    int err = errno;
    discard();
    Fail(path, err);
  }
  int err = 0;
  {
    SignalGuard guard;
    if (rename(tmp.c_str(), path.c_str()) != 0) {
      err = errno;
      unlink(tmp.c_str());
    }
    if (slot) slot->state.store(kFree);
  }
  if (err != 0) Fail(path, err);
}

}  // namespace detail
}  // namespace cleavora::engine
