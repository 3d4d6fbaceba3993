#include "cli/cli_host.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>

#include "core/line_breaks.h"
#include "core/paths.h"
#include "core/title.h"

namespace cleavora::cli {
namespace {

// The parts of an error report's text. `step` is 0 when the text is not in
// the report's shape; `description` then holds all of it.
struct ReportParts {
  std::string description;
  std::string procedure;  // the last part of the location text
  int step = 0;
};

ReportParts ParseReport(const std::string& text) {
  // description CR LF location "at line " step CR CR request address
  const std::string request = std::string("\r\rPlease email screenshot of this message to ") + kSupportAddress;
  ReportParts parts;
  parts.description = text;
  if (text.size() < request.size() || text.compare(text.size() - request.size(), request.size(), request) != 0)
    return parts;
  const std::string head = text.substr(0, text.size() - request.size());
  const size_t at = head.rfind("at line ");
  if (at == std::string::npos) return parts;
  const std::string digits = head.substr(at + 8);
  const size_t line_end = head.rfind("\r\n", at);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
      line_end == std::string::npos)
    return parts;
  // "in Tessorin2021/08/31.Excel1.SplitFileByRow " names SplitFileByRow.
  std::string location = head.substr(line_end + 2, at - line_end - 2);
  while (!location.empty() && location.back() == ' ') location.pop_back();
  const size_t dot = location.rfind('.');
  if (dot != std::string::npos) location.erase(0, dot + 1);
  else if (location.rfind("in ", 0) == 0) location.erase(0, 3);
  parts.description = head.substr(0, line_end);
  parts.procedure = location;
  parts.step = std::stoi(digits);
  return parts;
}

// "reason (Procedure, step N)": line breaks of the description become
// blanks; the request for a screenshot is left out.
std::string OneLineReport(const std::string& text) {
  const ReportParts parts = ParseReport(text);
  std::string line = OnOneLine(parts.description);
  if (parts.step == 0) return line;
  line += " (";
  if (!parts.procedure.empty()) line += parts.procedure + ", ";
  line += "step " + std::to_string(parts.step) + ")";
  return line;
}

// 1234567 -> "1,234,567".
std::string Grouped(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return value < 0 ? "-" + digits : digits;
}

// 75 -> "1:15", 3725 -> "1:02:05".
std::string Duration(double seconds) {
  const int64_t s = static_cast<int64_t>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return text;
}

}  // namespace

void CliHost::WorkProgress(const char* unit, int64_t done, int64_t total) {
  // A smaller count or another total: the procedure went on to the next worksheet.
  if (unit_ != unit || total != total_ || done < done_) {
    if (unit_ == unit) done_in_earlier_sheets_ += done_;
    else done_in_earlier_sheets_ = 0;
  }
  // The first report of a file is drawn at once: the line drawn as its
  // first piece was saved did not know how far the file was.
  const bool first = unit_.empty();
  unit_ = unit;
  done_ = done;
  total_ = total;
  DrawProgress(first);
}

void CliHost::SetProgressText(const std::string&) {
  // The procedures set the text once per saved piece. Those that then tell
  // how far they are get the line drawn there, with both counts up to date.
  ++pieces_;
  if (unit_.empty()) DrawProgress(false);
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
    throw NoAnswer{};
  }
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer.empty() ? default_answer : answer;
}

std::string CliHost::ApplicationTitle() { return cleavora::ApplicationTitle(); }

void CliHost::ShowReport(const std::string& text) {
  ++reports_;
  if (file_failures_++ > 0) return;
  ClearProgress();
  std::cerr << "cleavora-split: ";
  if (!file_path_.empty()) std::cerr << file_path_ << ": ";
  std::cerr << OneLineReport(text) << "\n" << std::flush;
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
  file_path_ = path;
  file_name_ = GetFileName(path);
  file_failures_ = 0;
  file_start_ = std::chrono::steady_clock::now();
  unit_.clear();
  done_ = total_ = done_in_earlier_sheets_ = 0;
  DrawProgress(true);
}

void CliHost::EndFile() {
  const int folded = file_failures_ - 1;
  file_failures_ = 0;
  if (folded < 1) return;
  ClearProgress();
  std::cerr << "cleavora-split: " << file_path_ << ": " << folded << " follow-on failure"
            << (folded == 1 ? "" : "s") << " not shown\n"
            << std::flush;
  DrawProgress(true);
}

void CliHost::Finish() { ClearProgress(); }

void CliHost::DrawProgress(bool force) {
  if (!progress_bar_ || file_count_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_draw_ < std::chrono::milliseconds(250)) return;
  last_draw_ = now;
  // The bar fills over the files and, within the file under way, as far as
  // its worksheet is done.
  const double within = total_ > 0 ? static_cast<double>(done_) / static_cast<double>(total_) : 0.0;
  constexpr int kWidth = 24;
  const int filled =
      std::min(kWidth, static_cast<int>(kWidth * (file_index_ - 1 + within) / file_count_));
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  std::string name = file_name_;
  if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
  std::string line = "[" + bar + "] file " + std::to_string(file_index_) + " of " + std::to_string(file_count_) +
                     ": " + name;
  if (total_ > 0) line += ", " + Grouped(done_) + " of " + Grouped(total_) + " " + unit_;
  line += ", " + Grouped(pieces_) + (pieces_ == 1 ? " piece" : " pieces");
  const double seconds = std::chrono::duration<double>(now - file_start_).count();
  const int64_t done_in_file = done_in_earlier_sheets_ + done_;
  if (total_ > 0 && done_in_file > 0 && seconds > 0.05) {
    const double rate = static_cast<double>(done_in_file) / seconds;
    line += ", " + Grouped(static_cast<int64_t>(rate)) + " " + unit_ + "/s";
    line += ", " + Duration(static_cast<double>(total_ - done_) / rate) + " left";
  }
  std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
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
