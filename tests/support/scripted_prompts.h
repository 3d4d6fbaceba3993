// A Prompts answerer for window tests: records every box in order and
// answers from scripted queues.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QQueue>
#include <QString>
#include <QStringList>

#include "shell/prompts.h"

namespace cleavora::testing {

struct Shown {
  QString kind;  // "message", "yesno", "input", "open", "folder", "openfolder"
  QString text;
  QString title;
  Prompts::Icon icon = Prompts::Icon::None;
  QString default_answer;
};

class ScriptedPrompts : public Prompts {
 public:
  std::vector<Shown> shown;
  QQueue<QString> inputs;      // answers to input boxes; "1"-like default when empty
  QQueue<bool> yes_no;         // answers to Yes/No boxes; No when empty
  QQueue<QStringList> files;   // answers to open dialogs; cancel when empty
  QQueue<QString> folders;     // answers to folder dialogs; cancel when empty
  // Runs whenever a message box is shown (after it is recorded).
  std::function<void(const Shown&)> on_message;

  void Message(const QString& text, const QString& title, Icon icon) override {
    shown.push_back({"message", text, title, icon, {}});
    if (on_message) on_message(shown.back());
  }
  bool YesNo(const QString& text, const QString& title) override {
    shown.push_back({"yesno", text, title, Icon::None, {}});
    return yes_no.isEmpty() ? false : yes_no.dequeue();
  }
  QString Input(const QString& prompt, const QString& title, const QString& default_answer) override {
    shown.push_back({"input", prompt, title, Icon::None, default_answer});
    // An unscripted box takes its prefilled answer, so a prompt loop ends.
    return inputs.isEmpty() ? default_answer : inputs.dequeue();
  }
  QStringList OpenFileNames(const QString& title, const QString& filter) override {
    shown.push_back({"open", filter, title, Icon::None, {}});
    return files.isEmpty() ? QStringList() : files.dequeue();
  }
  QString BrowseForFolder(const QString& prompt, const QString& start) override {
    shown.push_back({"folder", prompt, {}, Icon::None, start});
    return folders.isEmpty() ? QString() : folders.dequeue();
  }
  void OpenFolder(const QString& path) override {
    shown.push_back({"openfolder", path, {}, Icon::None, {}});
  }

  std::vector<Shown> OfKind(const QString& kind) const {
    std::vector<Shown> out;
    for (const Shown& s : shown)
      if (s.kind == kind) out.push_back(s);
    return out;
  }
  QStringList Texts(const QString& kind) const {
    QStringList out;
    for (const Shown& s : shown)
      if (s.kind == kind) out << s.text;
    return out;
  }
};

}  // namespace cleavora::testing
