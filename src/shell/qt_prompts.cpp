#include "shell/qt_prompts.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

namespace cleavora {

QString WithLineBreaks(const QString& text) {
  QString out = text;
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

QString QtFileFilter(const QString& filter) {
  if (!filter.contains(QLatin1Char('|'))) return filter;
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    if (description.isEmpty() && patterns.isEmpty()) continue;
    // Qt takes the patterns from the parenthesis that ends the description.
    filters << (description.endsWith(QLatin1Char(')'))
                    ? description
                    : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
  }
  return filters.join(QStringLiteral(";;"));
}

QWidget* QtPrompts::Parent() const {
  // A box asked for before the window shows (start-up) stands on its own.
  return owner_ && owner_->isVisible() ? owner_.data() : nullptr;
}

void QtPrompts::Message(const QString& text, const QString& title, Icon icon) {
  QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, title,
                  WithLineBreaks(text), QMessageBox::Ok, Parent());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool QtPrompts::YesNo(const QString& text, const QString& title) {
  QMessageBox box(QMessageBox::NoIcon, title, WithLineBreaks(text),
                  QMessageBox::Yes | QMessageBox::No, Parent());
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

QString QtPrompts::Input(const QString& prompt, const QString& title,
                         const QString& default_answer) {
  bool ok = false;
  const QString answer = QInputDialog::getText(Parent(), title, WithLineBreaks(prompt),
                                               QLineEdit::Normal, default_answer, &ok);
  return ok ? answer : QString();
}

QStringList QtPrompts::OpenFileNames(const QString& title, const QString& filter) {
  return QFileDialog::getOpenFileNames(Parent(), title, QString(), QtFileFilter(filter));
}

QString QtPrompts::BrowseForFolder(const QString& prompt, const QString& start) {
  const QString from = !start.isEmpty() && QDir(start).exists() ? start : QString();
  return QFileDialog::getExistingDirectory(Parent(), prompt, from);
}

void QtPrompts::OpenFolder(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace cleavora
