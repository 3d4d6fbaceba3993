// The command-line splitter's host: reports and progress on stderr, count
// prompts on the terminal.
//
// On a terminal, one progress line is redrawn in place, at most four times a
// second: a bar over the files of the run that also fills within the file
// under way, the file, how far the procedure is in its worksheet (rows done
// of the used range, for instance), the pieces written, the rate and the
// time left in that worksheet.
//
// A file's first failure is one line on stderr,
//   cleavora-split: FILE: reason (SplitFileByRow, step 110)
// and every later failure of the same file is counted, not shown: once a
// file cannot be opened, each step after it fails for that reason alone.
// A later failure of an independent step (one piece that cannot be saved)
// is counted too, so a file never gives more than two lines. EndFile adds
// the line with the count when there were any.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "split/host.h"

namespace cleavora::cli {

// Standard input ended at a prompt.
struct NoAnswer {};

class CliHost : public SplitHost {
 public:
  CliHost(std::string destination, int pause_ms, bool progress_bar)
      : destination_(std::move(destination)), pause_ms_(pause_ms), progress_bar_(progress_bar) {}

  std::string DestinationText() override { return destination_; }
  void SetProgressText(const std::string& text) override;
  void Yield() override {}
  // Pauses --pause-ms instead of the window's fixed time.
  void Pause(int milliseconds) override;
  // Asks on the terminal; Enter alone takes the default answer. When the
  // input ends there is nobody left to answer: says so and throws NoAnswer,
  // which ends the run with status 2. The program asks only outside the
  // procedures' traps, so nothing takes it for a failing step.
  std::string InputBox(const std::string& prompt, const std::string& default_answer,
                       const std::string& title) override;
  // Never asked: a script must not hang on a question.
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  std::string ApplicationTitle() override;
  void ShowReport(const std::string& text) override;

  SplitRun* Run() override { return run_; }
  void WorkProgress(const char* unit, int64_t done, int64_t total) override;
  // The run the procedures consult; the caller keeps it alive.
  void SetRun(SplitRun* run) { run_ = run; }
  // One line on stderr that is not a failure: the exit status stays as it is.
  void Note(const std::string& line);

  // Called before file `index` (from 1) of `count`.
  void BeginFile(int index, int count, const std::string& path);
  // Called after each file: the count of its failures left out, if any.
  void EndFile();
  // Clears the progress line.
  void Finish();

  int Reports() const { return reports_; }
  int64_t Pieces() const { return pieces_; }

 private:
  void DrawProgress(bool force);
  void ClearProgress();

  std::string destination_;
  int pause_ms_;
  bool progress_bar_;
  int reports_ = 0;
  int64_t pieces_ = 0;
  SplitRun* run_ = nullptr;
  int file_index_ = 0;
  int file_count_ = 0;
  std::string file_path_;  // as given on the command line
  std::string file_name_;
  int file_failures_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
  // Progress within the file under way.
  std::chrono::steady_clock::time_point file_start_{};
  std::string unit_;
  int64_t done_ = 0;
  int64_t total_ = 0;
  int64_t done_in_earlier_sheets_ = 0;
};

}  // namespace cleavora::cli
