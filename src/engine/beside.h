// Work run on a second thread when the system gives one. Every caller has a
// one-thread way to the same result, taken when Start answers false.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace cleavora::engine {

class Beside {
 public:
  Beside() = default;
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside() { Join(); }

  // Starts `work` on a second thread; false when no thread can be had, and
  // then nothing runs. `work` must not throw: catch inside and hand the
  // failure over.
  template <class Work>
  bool Start(Work&& work) noexcept {
    try {
      thread_ = std::thread(std::forward<Work>(work));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  // Waits for the work to end; does nothing when none was started.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace cleavora::engine
