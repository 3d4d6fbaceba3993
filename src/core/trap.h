// The numbered-step trap.
//
// A trapped procedure is written as a sequence of numbered steps. When a step
// throws, the failure is reported with the procedure's location text and the
// step's number, and the procedure carries on with the next step. A failing
// test that chooses a branch enters the branch it guards. The trap stays
// installed for the whole procedure, so every failing step is reported once.
//
//   Trap trap(reporter, "in Tessorin2021/08/31.Excel1.SplitFileByRow ");
//   trap(110, [&] { app = OpenExcelWorkbook(path); });
//   if (trap.Test(126, [&] { return lastRow > 1 || lastCol > 1; })) { ... }
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error_report.h"

namespace cleavora {

// The description of whatever is in flight; "" when it is not an exception we know.
std::string DescribeCurrentException();

class Trap {
 public:
  Trap(ErrorReporter& reporter, std::string location)
      : reporter_(reporter), location_(std::move(location)) {}

  // How many steps failed so far.
  int Failures() const { return failures_; }
  // The number of the step that failed last, 0 when none did.
  int LastFailedStep() const { return last_failed_step_; }

  // Runs one statement. Returns true when it completed, false when it failed
  // (the failure has been reported by then).
  template <class F>
  bool operator()(int step, F&& statement) {
    try {
      std::forward<F>(statement)();
      return true;
    } catch (...) {
      Report(step, DescribeCurrentException());
      return false;
    }
  }

  // Runs a test that chooses a branch. A test that fails is reported and
  // answers true: execution goes on with the first step of the guarded branch.
  template <class F>
  bool Test(int step, F&& test) {
    try {
      return static_cast<bool>(std::forward<F>(test)());
    } catch (...) {
      Report(step, DescribeCurrentException());
      return true;
    }
  }

  // Evaluates an expression; on failure reports it and gives `fallback`.
  template <class F, class T = std::invoke_result_t<F>>
  T Value(int step, F&& expression, T fallback = T{}) {
    try {
      return std::forward<F>(expression)();
    } catch (...) {
      Report(step, DescribeCurrentException());
      return fallback;
    }
  }

  // Reports a failure at `step` directly.
  void Report(int step, const std::string& description);

 private:
  ErrorReporter& reporter_;
  std::string location_;
  int failures_ = 0;
  int last_failed_step_ = 0;
};

}  // namespace cleavora
