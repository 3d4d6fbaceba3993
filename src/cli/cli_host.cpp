#include "cli/cli_host.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "fs/paths.h"
#include "shell/title.h"

namespace cleavora::cli {

std::string ToLines(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lines += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lines += text[i];
    }
  }
  return lines;
}

void CliHost::SetProgressText(const std::string&) {
  // The procedures set the text once per saved piece.
  ++pieces_;
  DrawProgress(false);
}

void CliHost::Pause(int) {
  if (pause_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
}

std::string CliHost::InputBox(const std::string& prompt, const std::string& default_answer,
                              const std::string& title) {
  ClearProgress();
  std::cerr << title << ": " << prompt << " [" << default_answer << "] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::cerr << "\ncleavora-split: no answer on standard input\n";
    std::exit(2);
  }
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer.empty() ? default_answer : answer;
}

std::string CliHost::ApplicationTitle() { return cleavora::ApplicationTitle(); }

void CliHost::ShowReport(const std::string& text) {
  ++reports_;
  ClearProgress();
  std::cerr << ToLines(text) << "\n\n" << std::flush;
  DrawProgress(true);
}

void CliHost::Note(const std::string& line) {
  ClearProgress();
  std::cerr << line << "\n" << std::flush;
  DrawProgress(true);
}

void CliHost::BeginFile(int index, int count, const std::string& path) {
  file_index_ = index;
  file_count_ = count;
  file_name_ = GetFileName(path);
  DrawProgress(true);
}

void CliHost::Finish() { ClearProgress(); }

void CliHost::DrawProgress(bool force) {
  if (!progress_bar_ || file_count_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  constexpr int kWidth = 24;
  const int filled = kWidth * file_index_ / file_count_;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  std::string name = file_name_;
  if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
  std::fprintf(stderr, "\r\x1b[K[%s] file %d of %d: %s, %lld pieces", bar.c_str(), file_index_, file_count_,
               name.c_str(), static_cast<long long>(pieces_));
  std::fflush(stderr);
  drawn_ = true;
}

void CliHost::ClearProgress() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace cleavora::cli
