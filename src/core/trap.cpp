/*
 * Turns the exception in flight into report text, and records each failed step of a Trap before
 * passing the failure on to the error report.
 */
#include "core/trap.h"

#include <new>
#include <stdexcept>

namespace cleavora {

std::string DescribeCurrentException() {
  try {
    // Rethrows the current exception to sort it by type, so this must only be called from inside a
    // catch handler; with no exception in flight, std::terminate runs.
    throw;
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void Trap::Report(int step, const std::string& description) {
  ++failures_;
  last_failed_step_ = step;
  ShowErrorReport(reporter_, description, location_, step);
}

}  // namespace cleavora
