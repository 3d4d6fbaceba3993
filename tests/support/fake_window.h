// Scripted dialogs and a stand-in for the main window.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "filelist/list_window.h"
#include "shell/prompts.h"

namespace cleavora::testing {

class ScriptedPrompts : public Prompts {
 public:
  struct InputCall {
    QString prompt, title, default_answer;
  };
  struct BrowseCall {
    QString prompt, start;
  };

  std::deque<QString> input_answers;   // "" plays Cancel
  std::deque<QString> folder_answers;  // "" plays Cancel
  std::vector<InputCall> inputs;
  std::vector<BrowseCall> browses;

  void Message(const QString&, const QString&, Icon) override {
    throw std::logic_error("unexpected message box");
  }
  bool YesNo(const QString&, const QString&) override {
    throw std::logic_error("unexpected question");
  }
  QString Input(const QString& prompt, const QString& title, const QString& default_answer) override {
    inputs.push_back({prompt, title, default_answer});
    return Next(input_answers);
  }
  QStringList OpenFileNames(const QString&, const QString&) override {
    throw std::logic_error("unexpected file dialog");
  }
  QString BrowseForFolder(const QString& prompt, const QString& start) override {
    browses.push_back({prompt, start});
    return Next(folder_answers);
  }
  void OpenFolder(const QString&) override { throw std::logic_error("unexpected folder window"); }

 private:
  static QString Next(std::deque<QString>& answers) {
    if (answers.empty()) throw std::logic_error("dialog shown more often than scripted");
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

class RecordingReporter : public ErrorReporter {
 public:
  void ShowReport(const std::string& text) override { reports.push_back(text); }
  std::vector<std::string> reports;
};

class FakeWindow : public ListWindow {
 public:
  int MousePointer() const override { return pointer; }
  void SetMousePointer(int value) override {
    pointer = value;
    pointer_history.push_back(value);
  }
  QString ProgramFolder() const override { return QStringLiteral("/opt/cleavora"); }
  Prompts& prompts() override { return dialogs; }
  ErrorReporter& Reporter() override { return reporter; }
  void DoEvents() override { ++events; }

  ScriptedPrompts dialogs;
  RecordingReporter reporter;
  int pointer = kPointerDefault;
  std::vector<int> pointer_history;
  int events = 0;
};

}  // namespace cleavora::testing
