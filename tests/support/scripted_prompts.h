// A Prompts answerer for window and list tests: records every box in order
// and answers from scripted queues.
#pragma once

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QQueue>
#include <QString>
#include <QStringList>

#include "gui/prompts.h"

namespace cleavora::testing {

struct Shown {
  QString kind;  // "message", "yesno", "input", "open", "folder", "openfolder"
  QString text;  // message, question or prompt; an open dialog's filter; the folder opened
  QString title;
  Prompts::Icon icon = Prompts::Icon::None;
  QString default_answer;  // an input box's prefilled answer; where a folder dialog opens
};

class ScriptedPrompts : public Prompts {
 public:
  std::vector<Shown> shown;
  QQueue<QString> inputs;      // answers to input boxes; "" plays Cancel; the prefilled answer when empty
  QQueue<bool> yes_no;         // answers to Yes/No boxes; No when empty
  QQueue<QStringList> files;   // answers to open dialogs; cancel when empty
  QQueue<QString> folders;     // answers to folder dialogs; "" plays Cancel; cancel when empty
  // Runs whenever a message box is shown (after it is recorded).
  std::function<void(const Shown&)> on_message;
  // A strict answerer takes only what is scripted: a message box, a folder
  // window, or any box whose answers ran out throws std::logic_error.
  bool strict = false;

  void Message(const QString& text, const QString& title, Icon icon) override {
    shown.push_back({"message", text, title, icon, {}});
    if (strict) throw std::logic_error("unexpected message box");
    if (on_message) on_message(shown.back());
  }
  bool YesNo(const QString& text, const QString& title) override {
    shown.push_back({"yesno", text, title, Icon::None, {}});
    if (yes_no.isEmpty()) return Unscripted(false, "unexpected question");
    return yes_no.dequeue();
  }
  QString Input(const QString& prompt, const QString& title, const QString& default_answer) override {
    shown.push_back({"input", prompt, title, Icon::None, default_answer});
    // An unscripted box takes its prefilled answer, so a prompt loop ends.
    if (inputs.isEmpty()) return Unscripted(default_answer, "input box shown more often than scripted");
    return inputs.dequeue();
  }
  QStringList OpenFileNames(const QString& title, const QString& filter) override {
    shown.push_back({"open", filter, title, Icon::None, {}});
    if (files.isEmpty()) return Unscripted(QStringList(), "unexpected file dialog");
    return files.dequeue();
  }
  QString BrowseForFolder(const QString& prompt, const QString& start) override {
    shown.push_back({"folder", prompt, {}, Icon::None, start});
    if (folders.isEmpty()) return Unscripted(QString(), "folder dialog shown more often than scripted");
    return folders.dequeue();
  }
  void OpenFolder(const QString& path) override {
    shown.push_back({"openfolder", path, {}, Icon::None, {}});
    if (strict) throw std::logic_error("unexpected folder window");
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

 private:
  template <class T>
  T Unscripted(T answer, const char* what) const {
    if (strict) throw std::logic_error(what);
    return answer;
  }
};

}  // namespace cleavora::testing
