// The file list view: entries, membership, removal, reordering by dragging,
// dropped files and folders, and the add-files command.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

#include "core/paths.h"
#include "gui/add_files.h"
#include "gui/file_list_view.h"
#include "gui/qt_prompts.h"
#include "support/as_unprivileged_user.h"
#include "support/fake_window.h"

using namespace cleavora;
using cleavora::testing::FakeWindow;

namespace {

QStringList Texts(const FileListView& list) {
  QStringList texts;
  for (int i = 1; i <= list.Count(); ++i) texts << list.ItemText(i);
  return texts;
}

void Fill(FileListView& list, const QStringList& texts) {
  for (const QString& text : texts) list.Append(text);
}

void MouseTo(QWidget* target, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
             Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(pos), target->mapToGlobal(QPointF(pos)), button, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

void Touch(const QString& path) {
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
  file.write("x");
}

enum class Action { DeleteKey, OtherKey, DoubleClick, DoubleClickBlank, Clear };

}  // namespace

Q_DECLARE_METATYPE(Action)

class FileListTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<FakeWindow> window_;
  std::unique_ptr<FileListView> list_;

  QString Path(const QString& relative) const { return dir_->filePath(relative); }

  // Shows the list with room for a few rows and blank space below them.
  void Show(int height = 220) {
    list_->AddColumn("Excel File(s) To Be Split", 467);
    list_->resize(520, height);
    list_->show();
    QVERIFY(QTest::qWaitForWindowExposed(list_.get()));
  }

  QPoint Row(int index) const {
    return list_->visualItemRect(list_->topLevelItem(index - 1)).center();
  }

  QPoint BelowLastRow() const {
    const QRect last = list_->visualItemRect(list_->topLevelItem(list_->Count() - 1));
    return QPoint(last.center().x(), last.bottom() + last.height() + 2);
  }

  void Press(const QPoint& pos) {
    MouseTo(list_->viewport(), QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
  }
  void Move(const QPoint& pos) {
    MouseTo(list_->viewport(), QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
  }
  void Release(const QPoint& pos) {
    MouseTo(list_->viewport(), QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
  }

  // Sends a whole drag over the list and its drop; answers whether the list took it.
  bool Drop(QMimeData& data) {
    const QPoint pos = list_->viewport()->rect().center();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(pos, offered, &data, Qt::LeftButton, Qt::NoModifier);
    enter.accept();
    QApplication::sendEvent(list_->viewport(), &enter);
    QDragMoveEvent move(pos, offered, &data, Qt::LeftButton, Qt::NoModifier);
    move.accept();
    QApplication::sendEvent(list_->viewport(), &move);
    QDropEvent drop(QPointF(pos), offered, &data, Qt::LeftButton, Qt::NoModifier);
    drop.accept();
    QApplication::sendEvent(list_->viewport(), &drop);
    const bool taken = enter.isAccepted() && move.isAccepted() && drop.isAccepted();
    if (taken) {
      // The dropped items are only read: the source is told it was a copy.
      [&] { QCOMPARE(drop.dropAction(), Qt::CopyAction); }();
    }
    return taken;
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    window_ = std::make_unique<FakeWindow>();
    window_->program_folder = dir_->path();
    list_ = std::make_unique<FileListView>(*window_);
  }

  void cleanup() {
    list_.reset();
    window_.reset();
    dir_.reset();
  }

  void entriesKeepOrderAndDuplicates() {
    Fill(*list_, {"/d/b.xlsx", "/d/a.xlsx", "/d/b.xlsx"});
    QCOMPARE(list_->objectName(), QString("ListView1"));
    QCOMPARE(Texts(*list_), QStringList({"/d/b.xlsx", "/d/a.xlsx", "/d/b.xlsx"}));
    QCOMPARE(list_->ItemText(0), QString());
    QCOMPARE(list_->ItemText(4), QString());
    list_->RemoveAt(2);
    list_->RemoveAt(7);
    QCOMPARE(Texts(*list_), QStringList({"/d/b.xlsx", "/d/b.xlsx"}));
    list_->ClearList();
    QCOMPARE(list_->Count(), 0);
  }

  void isInList_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");
    QTest::newRow("exact") << QStringList{"/d/a.xlsx", "/d/b.xlsx"} << "/d/b.xlsx" << true;
    QTest::newRow("case differs") << QStringList{"/d/a.xlsx"} << "/d/A.xlsx" << false;
    QTest::newRow("listed twice") << QStringList{"/d/a.xlsx", "/d/a.xlsx"} << "/d/a.xlsx" << true;
    QTest::newRow("trailing blank") << QStringList{"/d/a.xlsx"} << "/d/a.xlsx " << false;
    QTest::newRow("empty list") << QStringList{} << "/d/a.xlsx" << false;
  }

  void isInList() {
    QFETCH(QStringList, entries);
    QFETCH(QString, path);
    QFETCH(bool, expected);
    Fill(*list_, entries);
    QCOMPARE(IsInList(*list_, path), expected);
  }

  void removal_data() {
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("pointer");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");  // 0: none
    QTest::addColumn<QStringList>("expected");
    const QStringList abc{"a", "b", "c"};
    QTest::newRow("delete removes selected") << Action::DeleteKey << 0 << abc << 2 << QStringList{"a", "c"};
    QTest::newRow("delete under hourglass") << Action::DeleteKey << 11 << abc << 2 << abc;
    QTest::newRow("delete with hand pointer") << Action::DeleteKey << 99 << abc << 3 << QStringList{"a", "b"};
    QTest::newRow("delete without selection") << Action::DeleteKey << 0 << abc << 0 << abc;
    QTest::newRow("delete on empty list") << Action::DeleteKey << 0 << QStringList{} << 0 << QStringList{};
    QTest::newRow("other key") << Action::OtherKey << 0 << abc << 2 << abc;
    QTest::newRow("double-click removes") << Action::DoubleClick << 0 << abc << 1 << QStringList{"b", "c"};
    QTest::newRow("double-click on blank space") << Action::DoubleClickBlank << 0 << abc << 2 << QStringList{"a", "c"};
    QTest::newRow("double-click under hourglass") << Action::DoubleClick << 11 << abc << 1 << abc;
    QTest::newRow("clear") << Action::Clear << 0 << abc << 0 << QStringList{};
    QTest::newRow("clear under hourglass") << Action::Clear << 11 << abc << 0 << abc;
    QTest::newRow("clear empty list") << Action::Clear << 0 << QStringList{} << 0 << QStringList{};
  }

  void removal() {
    QFETCH(Action, action);
    QFETCH(int, pointer);
    QFETCH(QStringList, entries);
    QFETCH(int, selected);
    QFETCH(QStringList, expected);
    Fill(*list_, entries);
    Show();
    if (selected > 0) list_->setCurrentItem(list_->topLevelItem(selected - 1));
    window_->pointer = pointer;
    switch (action) {
      case Action::DeleteKey:
        QTest::keyClick(list_.get(), Qt::Key_Delete);
        break;
      case Action::OtherKey:
        QTest::keyClick(list_.get(), Qt::Key_Backspace);
        QTest::keyClick(list_.get(), Qt::Key_X);
        break;
      case Action::DoubleClick:
        QTest::mouseDClick(list_->viewport(), Qt::LeftButton, Qt::NoModifier, Row(selected));
        break;
      case Action::DoubleClickBlank:
        QTest::mouseDClick(list_->viewport(), Qt::LeftButton, Qt::NoModifier, BelowLastRow());
        break;
      case Action::Clear:
        ClearListCommand(*window_, *list_);
        break;
    }
    QCOMPARE(Texts(*list_), expected);
    QVERIFY(window_->reporter.reports.empty());
  }

  void dragReorders_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("pressed");
    QTest::addColumn<QList<int>>("path");  // rows passed over; 0 is blank space below the last
    QTest::addColumn<int>("pointer");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("expectedPointer");
    const QStringList abcd{"A", "B", "C", "D"};
    QTest::newRow("down across two") << abcd << 1 << QList<int>{2, 3} << 99 << QStringList{"B", "C", "A", "D"} << 0;
    QTest::newRow("up across two") << abcd << 4 << QList<int>{3, 2} << 0 << QStringList{"A", "D", "B", "C"} << 0;
    QTest::newRow("jump exchanges the two") << abcd << 1 << QList<int>{3} << 0 << QStringList{"C", "B", "A", "D"} << 0;
    QTest::newRow("back and forth") << abcd << 2 << QList<int>{3, 2} << 0 << abcd << 0;
    QTest::newRow("equal texts stay") << QStringList{"A", "A", "B"} << 1 << QList<int>{2} << 0
                                      << QStringList{"A", "A", "B"} << 0;
    QTest::newRow("blank space below last") << abcd << 4 << QList<int>{0} << 0 << abcd << 0;
    QTest::newRow("hourglass kept, order still changes")
        << abcd << 1 << QList<int>{2} << 11 << QStringList{"B", "A", "C", "D"} << 11;
  }

  void dragReorders() {
    QFETCH(QStringList, entries);
    QFETCH(int, pressed);
    QFETCH(QList<int>, path);
    QFETCH(int, pointer);
    QFETCH(QStringList, expected);
    QFETCH(int, expectedPointer);
    Fill(*list_, entries);
    Show();
    window_->pointer = pointer;
    Press(Row(pressed));
    QVERIFY(list_->IsDragging());
    QPoint last;
    for (int row : path) {
      last = row == 0 ? BelowLastRow() : Row(row);
      Move(last);
    }
    Release(last);
    QVERIFY(!list_->IsDragging());
    QCOMPARE(Texts(*list_), expected);
    QCOMPARE(window_->pointer, expectedPointer);
    // The moved entry stays selected where it ended.
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first()->text(0), entries.at(pressed - 1));
  }

  void pressOnBlankMovesTheEntryClickedLast() {
    Fill(*list_, {"A", "B", "C"});
    Show();
    Press(Row(3));
    Release(Row(3));
    Press(BelowLastRow());
    Move(Row(1));
    Release(Row(1));
    QCOMPARE(Texts(*list_), QStringList({"C", "B", "A"}));
    // A removed entry leaves nothing to move.
    Press(Row(1));
    Release(Row(1));
    list_->RemoveAt(1);
    Press(BelowLastRow());
    Move(Row(1));
    Move(Row(2));
    Release(Row(2));
    QCOMPARE(Texts(*list_), QStringList({"B", "A"}));
  }

  void movementWithoutButtonSetsDefaultPointer() {
    Fill(*list_, {"A", "B"});
    Show();
    window_->pointer = 99;
    Move(Row(2));
    QCOMPARE(window_->pointer, 0);
    QCOMPARE(Texts(*list_), QStringList({"A", "B"}));
  }

  void dragPointer_data() {
    QTest::addColumn<bool>("iconBesideProgram");
    QTest::newRow("drag.ico present") << true;
    QTest::newRow("drag.ico missing") << false;
  }

  void dragPointer() {
    QFETCH(bool, iconBesideProgram);
    if (iconBesideProgram) QVERIFY(QFile::copy(CLEAVORA_DRAG_ICON, Path("drag.ico")));
    Fill(*list_, {"A", "B"});
    Show();
    Press(Row(1));
    QCOMPARE(list_->viewport()->cursor().shape(),
             iconBesideProgram ? Qt::BitmapCursor : Qt::ArrowCursor);
    if (iconBesideProgram) QVERIFY(!list_->viewport()->cursor().pixmap().isNull());
    Move(Row(2));
    Release(Row(2));
    QCOMPARE(list_->viewport()->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(Texts(*list_), QStringList({"B", "A"}));
  }

  // Scrolling follows the list's own edges: the previous entry comes into
  // view when an exchange happens in the first visible row, the next one in
  // the last; nothing scrolls otherwise.
  void dragScrollsAtTheEdges_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("expectedScroll");  // sign of the scroll bar change
    QTest::newRow("top row") << "top" << -1;
    QTest::newRow("bottom row") << "bottom" << 1;
    QTest::newRow("middle row") << "middle" << 0;
    QTest::newRow("top row, no exchange") << "top-same" << 0;
  }

  void dragScrollsAtTheEdges() {
    QFETCH(QString, where);
    QFETCH(int, expectedScroll);
    for (int i = 1; i <= 40; ++i) list_->Append(QString("/data/book%1.xlsx").arg(i, 2, 10, QChar('0')));
    Show(160);
    list_->scrollToItem(list_->topLevelItem(19), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    const int height = list_->viewport()->height();
    const int x = list_->viewport()->width() / 3;
    const QPoint target = where.startsWith("top") ? QPoint(x, 1)
                          : where == "bottom"    ? QPoint(x, height - 2)
                                                 : QPoint(x, height / 2);
    QTreeWidgetItem* hover = list_->itemAt(target);
    QVERIFY(hover != nullptr);
    const int hover_index = list_->indexOfTopLevelItem(hover);
    const int pressed_index = where == "top-same" ? hover_index
                              : where == "bottom" ? hover_index - 1
                                                  : hover_index + 1;
    QTreeWidgetItem* pressed = list_->topLevelItem(pressed_index);
    const QPoint press_at(x, list_->visualItemRect(pressed).center().y());
    const int before = list_->verticalScrollBar()->value();
    Press(press_at);
    Move(target);
    const int after = list_->verticalScrollBar()->value();
    Release(target);
    QCOMPARE((after > before) - (after < before), expectedScroll);
    if (expectedScroll != 0) {
      const int neighbour = hover_index + expectedScroll;
      const QRect rect = list_->visualItemRect(list_->topLevelItem(neighbour));
      QVERIFY(list_->viewport()->rect().contains(rect));
    }
  }

  void dropFilesAndFolders() {
    QVERIFY(QDir(dir_->path()).mkpath("A/sub"));
    QVERIFY(QDir(dir_->path()).mkpath("B"));
    QVERIFY(QDir(dir_->path()).mkpath("Empty"));
    Touch(Path("A/book.xlsx"));
    Touch(Path("A/~$book.xlsx"));
    Touch(Path("A/notes.txt"));
    Touch(Path("A/.hidden.xlsx"));  // archive + hidden: 34
    Touch(Path("A/sub/deep.xlsx"));
    Touch(Path("B/other.xls"));
    Touch(Path("loose.xlsx"));
    Fill(*list_, {Path("loose.xlsx")});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Path("A")), QUrl::fromLocalFile(Path("loose.xlsx")),
                  QUrl::fromLocalFile(Path("Empty")), QUrl(QUrl::fromLocalFile(Path("B")).toString() + "/"),
                  QUrl::fromLocalFile(Path("missing.xlsx"))});
    const int pointer_before = window_->pointer;
    QVERIFY(Drop(data));
    const QStringList texts = Texts(*list_);
    QCOMPARE(texts.size(), 7);
    QCOMPARE(texts.at(0), Path("loose.xlsx"));
    // A's own files in the order the folder lists them, then its sub-folder.
    QStringList own = texts.mid(1, 2);
    own.sort();
    QCOMPARE(own, QStringList({Path("A/book.xlsx"), Path("A/notes.txt")}));
    QCOMPARE(texts.at(3), Path("A/sub/deep.xlsx"));
    QCOMPARE(texts.at(4), Path("loose.xlsx"));
    QCOMPARE(texts.at(5), Path("B/other.xls"));
    QCOMPARE(texts.at(6), Path("missing.xlsx"));
    for (const QString& text : texts) QVERIFY2(!text.contains("//"), qPrintable(text));
    QCOMPARE(window_->pointer, pointer_before);
    QVERIFY(window_->dialogs.OfKind("yesno").empty());
    QVERIFY(window_->reporter.reports.empty());
  }

  void dropTwoFoldersWalksEachOnce() {
    QVERIFY(QDir(dir_->path()).mkpath("A/inner"));
    Touch(Path("A/a.xlsx"));
    Touch(Path("A/inner/i.xlsx"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Path("A")), QUrl::fromLocalFile(Path("A/inner"))});
    QVERIFY(Drop(data));
    QCOMPARE(Texts(*list_),
             QStringList({Path("A/a.xlsx"), Path("A/inner/i.xlsx"), Path("A/inner/i.xlsx")}));
  }

  // Root may write every file: the drop then runs as an ordinary user (see
  // as_unprivileged_user.h), in a child of this process that only sends the
  // drop events to the list and reads its entries back.
  void dropKeepsReadOnlyHiddenFile() {
    QVERIFY(QDir(dir_->path()).mkpath("A"));
    Touch(Path("A/.kept.xlsx"));
    Touch(Path("A/.skipped.xlsx"));
    QVERIFY(QFile::setPermissions(Path("A/.kept.xlsx"), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const auto run = cleavora::testing::RunAsUnprivilegedUser({dir_->path().toStdString()}, [&] {
      QCOMPARE(GetAttributes(QFile::encodeName(Path("A/.kept.xlsx")).toStdString()), 35);
      QCOMPARE(GetAttributes(QFile::encodeName(Path("A/.skipped.xlsx")).toStdString()), 34);
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(Path("A"))});
      QVERIFY(Drop(data));
      QCOMPARE(Texts(*list_), QStringList({Path("A/.kept.xlsx")}));
      QVERIFY(window_->reporter.reports.empty());
    }, [] { return QTest::currentTestFailed(); });
    if (run.NotRun()) QSKIP(run.detail.c_str());
    QVERIFY2(!run.Failed(), run.detail.c_str());
  }

  void refusedDrags_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("plain text") << "text";
    QTest::newRow("web link") << "web";
    QTest::newRow("no data") << "none";
  }

  void refusedDrags() {
    QFETCH(QString, kind);
    Touch(Path("a.xlsx"));
    QMimeData data;
    if (kind == "text") data.setText(Path("a.xlsx"));
    if (kind == "web") data.setUrls({QUrl("https://example.org/a.xlsx")});
    QVERIFY(!Drop(data));
    QCOMPARE(list_->Count(), 0);
  }

  void addExcelFiles_data() {
    QTest::addColumn<QList<QStringList>>("answers");  // one per press; empty = cancel
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("dialog order kept") << QList<QStringList>{{"/d/b.xlsx", "/d/a.xlsx", "/d/c.xlsm"}}
                                       << QStringList{"/d/b.xlsx", "/d/a.xlsx", "/d/c.xlsm"};
    QTest::newRow("cancel adds nothing") << QList<QStringList>{{}} << QStringList{};
    QTest::newRow("listed again") << QList<QStringList>{{"/d/a.xlsx"}, {}, {"/d/a.xlsx", "/a.xls"}}
                                  << QStringList{"/d/a.xlsx", "/d/a.xlsx", "/a.xls"};
  }

  void addExcelFiles() {
    QFETCH(QList<QStringList>, answers);
    QFETCH(QStringList, expected);
    for (const QStringList& answer : answers) window_->dialogs.files.push_back(answer);
    for (qsizetype i = 0; i < answers.size(); ++i) AddExcelFiles(*window_, *list_);
    QCOMPARE(Texts(*list_), expected);
    QCOMPARE(window_->dialogs.OfKind("open").size(), size_t(answers.size()));
    for (const auto& dialog : window_->dialogs.OfKind("open")) {
      QCOMPARE(dialog.title, QString("Add File(s) - Hold Ctrl to select multiple files"));
      // Excel files stay the first filter, which the dialog starts with.
      QCOMPARE(dialog.text, QString("Excel Files (*.xl*);;OpenDocument Spreadsheets (*.ods)"));
      QCOMPARE(QtFileFilter(dialog.text).split(";;").first(), QString("Excel Files (*.xl*)"));
    }
    QVERIFY(window_->reporter.reports.empty());
  }
};

QTEST_MAIN(FileListTest)
#include "file_list_test.moc"
