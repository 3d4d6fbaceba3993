// What the split tests share: a scripted host, a scratch folder, workbooks
// built through the engine, and pieces read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine/automation.h"
#include "split/host.h"
#include "split/run.h"
#include "split/split.h"
#include "support/temp_tree.h"

namespace cleavora::testing {

namespace fs = std::filesystem;

struct Prompt {
  std::string prompt, default_answer, title;
};

// Answers prompts from a script and records everything the procedures say.
class ScriptedHost : public SplitHost {
 public:
  explicit ScriptedHost(std::string destination, std::deque<std::string> answers = {})
      : destination(std::move(destination)), answers(std::move(answers)) {}

  std::string DestinationText() override { return destination; }
  void SetProgressText(const std::string& text) override { progress.push_back(text); }
  void Yield() override { ++yields; }
  void Pause(int milliseconds) override { pauses.push_back(milliseconds); }
  std::string InputBox(const std::string& prompt, const std::string& default_answer,
                       const std::string& title) override {
    prompts.push_back({prompt, default_answer, title});
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected prompt: " << prompt;
      return "1";
    }
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  std::string ApplicationTitle() override { return "Cleavora"; }
  void ShowReport(const std::string& text) override { reports.push_back(text); }
  SplitRun* Run() override { return run; }

  // The step numbers of the reports, in order.
  std::vector<int> ReportedLines() const {
    std::vector<int> lines;
    static const std::regex at_line("at line ([0-9]+)\r\r");
    for (const std::string& report : reports) {
      std::smatch m;
      if (std::regex_search(report, m, at_line)) lines.push_back(std::stoi(m[1]));
    }
    return lines;
  }

  std::string destination;
  std::deque<std::string> answers;
  std::vector<Prompt> prompts;
  std::vector<std::string> progress;
  std::vector<std::string> reports;
  std::vector<int> pauses;
  int yields = 0;
  SplitRun* run = nullptr;  // none: a procedure called on its own
};

// A fresh folder with "src" and "out" inside, removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Src());
    fs::create_directories(Out());
  }
  fs::path Root() const { return fs::path(tree_.Root()); }
  fs::path Src() const { return fs::path(tree_.Root()) / "src"; }
  fs::path Out() const { return fs::path(tree_.Root()) / "out"; }

  // File names in the output folder, sorted.
  std::vector<std::string> OutFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Out())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempTree tree_;
};

// A one-sheet workbook with `cells` (reference -> typed text), saved at `path`.
inline void MakeBook(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& cells) {
  engine::Application app = engine::Application::Create();
  engine::Workbook book = app.Workbooks().Add();
  engine::Worksheet sheet = book.Sheets(1);
  for (const auto& [ref, text] : cells) sheet.Range(ref).Value(text);
  book.SaveAs(path.string());
  app.Quit();
}

inline std::string CellName(int32_t row, int32_t column) { return ColumnLetter(column) + std::to_string(row); }

// Every cell of the first sheet that shows text, by name, as our engine reads it.
inline std::map<std::string, std::string> ReadPiece(const fs::path& path) {
  engine::Application app = engine::Application::Create();
  engine::Workbook book = app.Workbooks().Open(path.string());
  engine::Worksheet sheet = book.Sheets(1);
  const engine::CellRange used = sheet.UsedRange();
  std::map<std::string, std::string> cells;
  for (int32_t r = used.Row(); r <= used.LastRow(); ++r)
    for (int32_t c = used.Column(); c <= used.LastColumn(); ++c) {
      const std::string text = sheet.Cells(r, c).Text();
      if (!text.empty()) cells[CellName(r, c)] = text;
    }
  app.Quit();
  return cells;
}

using Cells = std::map<std::string, std::string>;

inline fs::path Fixture(const std::string& name) { return fs::path(CLEAVORA_SPLIT_FIXTURES) / name; }

}  // namespace cleavora::testing
