// Every message box, input box and dialog the program shows goes through one
// interface: real Qt dialogs in the program, a scripted answerer in tests.
// Texts are passed exactly as the program builds them ("\r" and "\r\n"
// included); the Qt implementation shows them as line breaks.
#pragma once

#include <QString>
#include <QStringList>

namespace cleavora {

class Prompts {
 public:
  enum class Icon { None, Warning };
  virtual ~Prompts() = default;
  // OK-only box.
  virtual void Message(const QString& text, const QString& title, Icon icon = Icon::None) = 0;
  // Yes/No box with Yes as the default and no icon; true for Yes.
  virtual bool YesNo(const QString& text, const QString& title) = 0;
  // Input box; "" when the user cancels.
  virtual QString Input(const QString& prompt, const QString& title, const QString& default_answer) = 0;
  // Multi-select open dialog; full paths in the dialog's order, empty on cancel.
  virtual QStringList OpenFileNames(const QString& title, const QString& filter) = 0;
  // Folder dialog opened at `start` (a missing one leaves the default); "" on cancel.
  virtual QString BrowseForFolder(const QString& prompt, const QString& start) = 0;
  // Opens a folder in the desktop's file manager.
  virtual void OpenFolder(const QString& path) = 0;
};

}  // namespace cleavora
