// A stand-in main window and scripted dialogs for the file list tests.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <deque>
#include <string>
#include <vector>

#include "filelist/list_window.h"
#include "shell/prompts.h"
#include "split/error_report.h"

namespace cleavora::testing {

struct RecordingReporter : ErrorReporter {
  std::vector<std::string> reports;
  void ShowReport(const std::string& text) override { reports.push_back(text); }
};

struct ScriptedPrompts : Prompts {
  struct Asked {
    QString text;
    QString title;
  };
  std::vector<Asked> yes_no_asked;
  std::deque<bool> yes_no_answers;  // No when empty
  std::vector<Asked> open_dialogs;  // title, filter
  std::deque<QStringList> open_answers;  // cancel when empty
  QStringList opened_folders;

  void Message(const QString&, const QString&, Icon) override {}
  bool YesNo(const QString& text, const QString& title) override {
    yes_no_asked.push_back({text, title});
    if (yes_no_answers.empty()) return false;
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
  }
  QString Input(const QString&, const QString&, const QString&) override { return QString(); }
  QStringList OpenFileNames(const QString& title, const QString& filter) override {
    open_dialogs.push_back({title, filter});
    if (open_answers.empty()) return {};
    QStringList answer = open_answers.front();
    open_answers.pop_front();
    return answer;
  }
  QString BrowseForFolder(const QString&, const QString&) override { return QString(); }
  void OpenFolder(const QString& path) override { opened_folders << path; }
};

struct FakeWindow : ListWindow {
  int pointer = kPointerDefault;
  QString program_folder;
  ScriptedPrompts scripted;
  RecordingReporter reporter;
  int yields = 0;

  int MousePointer() const override { return pointer; }
  void SetMousePointer(int value) override { pointer = value; }
  QString ProgramFolder() const override { return program_folder; }
  Prompts& prompts() override { return scripted; }
  ErrorReporter& Reporter() override { return reporter; }
  void DoEvents() override {
    ++yields;
    QCoreApplication::processEvents();
  }
};

}  // namespace cleavora::testing
