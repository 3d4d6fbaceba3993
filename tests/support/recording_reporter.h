// An error reporter that keeps every report it is handed, in order.
#pragma once

#include <string>
#include <vector>

#include "core/error_report.h"

namespace cleavora::testing {

class RecordingReporter : public ErrorReporter {
 public:
  void ShowReport(const std::string& text) override { reports.push_back(text); }
  std::vector<std::string> reports;
};

}  // namespace cleavora::testing
