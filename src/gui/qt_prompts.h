// The real message boxes, input boxes and dialogs, as Qt shows them.
#pragma once

#include <QPointer>
#include <QWidget>

#include "gui/prompts.h"

namespace cleavora {

// A filter as the list commands give it, either Qt's "Excel Files (*.xl*)"
// or the pair form "Excel Files (*.xl*)|*.xl*|", in Qt's form.
QString QtFileFilter(const QString& filter);

// Message, Yes/No and input boxes are made wide enough for a window manager's
// frame to show their whole title next to its buttons.
class QtPrompts : public Prompts {
 public:
  explicit QtPrompts(QWidget* owner = nullptr) : owner_(owner) {}

  void Message(const QString& text, const QString& title, Icon icon = Icon::None) override;
  bool YesNo(const QString& text, const QString& title) override;
  QString Input(const QString& prompt, const QString& title, const QString& default_answer) override;
  QStringList OpenFileNames(const QString& title, const QString& filter) override;
  QString BrowseForFolder(const QString& prompt, const QString& start) override;
  void OpenFolder(const QString& path) override;

 private:
  QWidget* Parent() const;
  QPointer<QWidget> owner_;
};

}  // namespace cleavora
