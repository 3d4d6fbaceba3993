// The split procedures' only way to talk to the user. The window, the
// command-line splitter and the tests each implement it.
#pragma once

#include <cstdint>
#include <string>

#include "core/error_report.h"

namespace cleavora {

class SplitRun;

class SplitHost : public ErrorReporter {
 public:
  // The destination folder text as it stands now (read anew for every piece).
  virtual std::string DestinationText() = 0;
  // The progress text (the progress bar's text in the window).
  virtual void SetProgressText(const std::string& text) = 0;
  // Lets pending user-interface events run.
  virtual void Yield() = 0;
  // Waits `milliseconds` (the pause between two yields of every piece).
  virtual void Pause(int milliseconds) = 0;
  // A number prompt: the answer's text, "" when the user cancels.
  virtual std::string InputBox(const std::string& prompt, const std::string& default_answer,
                               const std::string& title) = 0;
  // A Yes/No question with Yes as the default; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& title) = 0;
  // The title of boxes that name no title of their own.
  virtual std::string ApplicationTitle() = 0;
  // The run under way, which knows the run's sources and the piece names
  // its earlier sources took; null when there is none (a procedure called
  // on its own names its pieces after its file alone).
  virtual SplitRun* Run() { return nullptr; }
  // How far the procedure has got in the worksheet under way, told after
  // every piece: `done` of the `total` rows (or columns, or cells, as `unit`
  // says) of its used range. A new worksheet starts again from a smaller
  // `done`. Must not throw; a host that shows no progress within a file
  // leaves it alone.
  virtual void WorkProgress(const char* unit, int64_t done, int64_t total) {
    (void)unit, (void)done, (void)total;
  }
  // ErrorReporter::ShowReport(text) receives every error report.
};

}  // namespace cleavora
