#include "gui/qt_prompts.h"

#include <algorithm>

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLayout>
#include <QMessageBox>
#include <QStyle>
#include <QUrl>

#include "core/line_breaks.h"

namespace cleavora {

namespace {

// The width a box needs for a window manager's frame to show its whole title.
// Frames draw the title in their own font, commonly bold, between the window
// icon and the minimise, maximise and close buttons, each about as wide as the
// bar is tall. Qt's boxes leave far less room, so a short box cuts its title
// to an ellipsis or drops it altogether.
int TitleFitWidth(const QWidget& box) {
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  const QFontMetrics metrics(font);
  const int bar = std::max(box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box),
                           metrics.height() + 8);
  // Four squares for the icon and the buttons, one more for gaps and edges.
  return metrics.horizontalAdvance(box.windowTitle()) + 5 * bar;
}

// Makes a box at least as wide as its title needs. The row of buttons spans
// the box, so widening it widens the box through the box's own sizing (a
// message box fixes its size from its layout each time it is shown).
void FitTitle(QDialog& box) {
  const int width = TitleFitWidth(box);
  // An input box builds its layout only when first asked for its size.
  box.minimumSizeHint();
  auto* buttons = box.findChild<QDialogButtonBox*>();
  QLayout* layout = box.layout();
  if (buttons == nullptr || layout == nullptr) {
    box.setMinimumWidth(std::max(box.minimumWidth(), width));
    return;
  }
  const QMargins margins = layout->contentsMargins();
  buttons->setMinimumWidth(std::max(buttons->minimumWidth(),
                                    width - margins.left() - margins.right()));
}

// A box's text with "\r\n" and lone "\r" shown as line breaks.
QString BoxText(const QString& text) { return QString::fromStdString(WithLineBreaks(text.toStdString())); }

}  // namespace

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
                  BoxText(text), QMessageBox::Ok, Parent());
  box.setTextFormat(Qt::PlainText);
  FitTitle(box);
  box.exec();
}

bool QtPrompts::YesNo(const QString& text, const QString& title) {
  QMessageBox box(QMessageBox::NoIcon, title, BoxText(text),
                  QMessageBox::Yes | QMessageBox::No, Parent());
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Yes);
  FitTitle(box);
  return box.exec() == QMessageBox::Yes;
}

QString QtPrompts::Input(const QString& prompt, const QString& title,
                         const QString& default_answer) {
  QInputDialog box(Parent());
  box.setWindowTitle(title);
  box.setLabelText(BoxText(prompt));
  box.setTextEchoMode(QLineEdit::Normal);
  box.setTextValue(default_answer);
  FitTitle(box);
  return box.exec() == QDialog::Accepted ? box.textValue() : QString();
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
