// The window program: start-up, then the window until it is closed.
#include <QApplication>

#include "gui/form1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Cleavora"));
  QApplication::setDesktopFileName(QStringLiteral("cleavora"));
  cleavora::Form1 form;
  if (!form.Form_Load()) return 0;
  form.show();
  return QApplication::exec();
}
