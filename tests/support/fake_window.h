// A stand-in for the main window, as the list commands see it.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <vector>

#include "gui/list_window.h"
#include "support/recording_reporter.h"
#include "support/scripted_prompts.h"

namespace cleavora::testing {

class FakeWindow : public ListWindow {
 public:
  int MousePointer() const override { return pointer; }
  void SetMousePointer(int value) override {
    pointer = value;
    pointer_history.push_back(value);
  }
  QString ProgramFolder() const override { return program_folder; }
  Prompts& prompts() override { return dialogs; }
  ErrorReporter& Reporter() override { return reporter; }
  void DoEvents() override {
    ++events;
    QCoreApplication::processEvents();
  }

  ScriptedPrompts dialogs;
  RecordingReporter reporter;
  QString program_folder = QStringLiteral("/opt/cleavora");
  int pointer = kPointerDefault;
  std::vector<int> pointer_history;
  int events = 0;
};

}  // namespace cleavora::testing
