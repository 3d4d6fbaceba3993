// The uniform failure report: every trapped procedure hands its failures here.
#pragma once

#include <string>

namespace cleavora {

// Where a report goes: a message box in the window, stderr in the CLI, a
// recorder in tests.
class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  // `text` is the complete report, as built by ErrorReportText.
  virtual void ShowReport(const std::string& text) = 0;
};

// The address users send screenshots of a report to.
inline constexpr const char* kSupportAddress = "support@cleavora.example";

// Title of the report box.
inline constexpr const char* kErrorBoxTitle = "Application Error";

// description CR LF location "at line " step CR CR "Please email ..." address.
std::string ErrorReportText(const std::string& description, const std::string& location, int step);

// Builds the report text and hands it to the reporter.
void ShowErrorReport(ErrorReporter& reporter, const std::string& description,
                     const std::string& location, int step);

}  // namespace cleavora
