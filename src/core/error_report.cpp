/*
 * Builds the fixed-layout failure report and passes it to whichever ErrorReporter the caller
 * gives.
 */
#include "core/error_report.h"

namespace cleavora {

std::string ErrorReportText(const std::string& description, const std::string& location, int step) {
  std::string text = description;
  text += "\r\n";
  text += location;
  text += "at line ";
  text += std::to_string(step);
  // Two lone carriage returns leave a blank line before the support request.
  text += "\r\r";
  text += "Please email screenshot of this message to ";
  text += kSupportAddress;
  return text;
}

void ShowErrorReport(ErrorReporter& reporter, const std::string& description,
                     const std::string& location, int step) {
  reporter.ShowReport(ErrorReportText(description, location, step));
}

}  // namespace cleavora
