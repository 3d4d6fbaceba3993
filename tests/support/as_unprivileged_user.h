// Runs the part of a test that depends on permission bits as an ordinary user.
//
// Root reads, writes and lists everything whatever the permission bits say,
// and CI runs the tests as root. A test that checks how the program treats an
// unreadable file or a read-only one therefore runs its checks through
// RunAsUnprivilegedUser: an ordinary user runs them right here; root runs
// them in a forked child that first turns into "nobody", owner of the test's
// files, so the bits bind it just as they bind the program's users.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace cleavora::testing {

// "nobody" and "nogroup" on Debian.
inline constexpr uid_t kUnprivilegedUid = 65534;
inline constexpr gid_t kUnprivilegedGid = 65534;

struct UnprivilegedRun {
  enum class Outcome {
    kRanHere,  // permission bits bind this process already: the checks ran in it
    kPassed,   // the checks ran as the unprivileged user and passed
    kFailed,   // they ran as the unprivileged user and failed; `detail` says how
    kNotRun,   // root could not become the unprivileged user; `detail` says why
  };
  Outcome outcome;
  std::string detail;

  bool NotRun() const { return outcome == Outcome::kNotRun; }
  bool Failed() const { return outcome == Outcome::kFailed; }
};

namespace unprivileged_detail {

// Exit status of a child that could not drop its privileges.
inline constexpr int kCannotDrop = 77;

inline std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Gives `root` and everything below it (links themselves, not what they
// point to) to the unprivileged user. Answers "" or what went wrong.
inline std::string HandOver(const std::string& root) {
  if (::lchown(root.c_str(), kUnprivilegedUid, kUnprivilegedGid) != 0) {
    return SystemError("chown " + root);
  }
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (::lchown(it->path().c_str(), kUnprivilegedUid, kUnprivilegedGid) != 0) {
      return SystemError("chown " + it->path().string());
    }
  }
  if (ec) return "cannot list " + root + ": " + ec.message();
  return {};
}

inline void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

inline void FlushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

// Turns the calling process into the unprivileged user for good.
// Answers "" or why it could not.
inline std::string DropPrivileges() {
  if (::setgroups(0, nullptr) != 0) return SystemError("setgroups(0)");
  if (::setgid(kUnprivilegedGid) != 0) return SystemError("setgid(65534)");
  if (::setuid(kUnprivilegedUid) != 0) return SystemError("setuid(65534)");
  if (::getuid() != kUnprivilegedUid || ::geteuid() != kUnprivilegedUid ||
      ::getgid() != kUnprivilegedGid || ::getegid() != kUnprivilegedGid) {
    return "still running under another user or group after setuid(65534)";
  }
  if (::setuid(0) == 0) return "setuid(0) succeeded again after dropping to uid 65534";
  return {};
}

}  // namespace unprivileged_detail

// Runs `body` where permission bits apply. `fixtures` are the folders
// holding the files `body` works on; `failed` answers whether the test
// framework has recorded a failure (::testing::Test::HasFailure,
// QTest::currentTestFailed).
//
// Not root: `body` runs here and its checks count as they fail.
// Root: the fixtures are given to uid/gid 65534 and `body` runs in a forked
// child that has become that user; its failures are printed by the child
// and come back as kFailed. The child ends with _exit, so nothing of the
// parent (temporary folders, the application object) is torn down twice.
// Only the calling thread lives on in the child: `body` calls the code under
// test directly and must not wait on other threads or on a running event loop.
inline UnprivilegedRun RunAsUnprivilegedUser(const std::vector<std::string>& fixtures,
                                             const std::function<void()>& body,
                                             const std::function<bool()>& failed) {
  namespace d = unprivileged_detail;
  using Outcome = UnprivilegedRun::Outcome;
  if (::geteuid() != 0) {
    body();
    return {Outcome::kRanHere, {}};
  }
  for (const std::string& fixture : fixtures) {
    const std::string problem = d::HandOver(fixture);
    if (!problem.empty()) {
      return {Outcome::kNotRun, "cannot give the test files to uid 65534: " + problem};
    }
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {Outcome::kFailed, d::SystemError("pipe")};
  d::FlushAll();  // nothing buffered may be written twice
  const pid_t pid = ::fork();
  if (pid < 0) {
    const std::string error = d::SystemError("fork");
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return {Outcome::kFailed, error};
  }

  if (pid == 0) {
    ::close(pipe_fds[0]);
    const int report = pipe_fds[1];
    std::string problem = d::DropPrivileges();
    for (const std::string& fixture : fixtures) {
      if (!problem.empty()) break;
      if (::access(fixture.c_str(), F_OK) != 0) {
        problem = d::SystemError("uid 65534 cannot reach " + fixture);
      }
    }
    if (!problem.empty()) {
      d::WriteAll(report, problem);
      ::_exit(d::kCannotDrop);
    }
    int status = 0;
    try {
      body();
      if (failed()) {
        d::WriteAll(report, "the checks run as uid 65534 failed (see the output above)");
        status = 1;
      }
    } catch (const std::exception& e) {
      d::WriteAll(report, std::string("uncaught exception as uid 65534: ") + e.what());
      status = 1;
    } catch (...) {
      d::WriteAll(report, "uncaught exception as uid 65534");
      status = 1;
    }
    d::FlushAll();
    ::_exit(status);
  }

  ::close(pipe_fds[1]);
  std::string detail;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    detail.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {Outcome::kFailed, d::SystemError("waitpid")};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {Outcome::kPassed, {}};
  if (WIFEXITED(status) && WEXITSTATUS(status) == d::kCannotDrop) {
    return {Outcome::kNotRun, "cannot run as uid 65534: " + detail};
  }
  if (WIFSIGNALED(status)) {
    detail += (detail.empty() ? "" : "; ") + std::string("the child running as uid 65534 died of ") +
              ::strsignal(WTERMSIG(status));
  } else if (detail.empty()) {
    detail = "the child running as uid 65534 ended with status " +
             std::to_string(WEXITSTATUS(status));
  }
  return {Outcome::kFailed, detail};
}

}  // namespace cleavora::testing
