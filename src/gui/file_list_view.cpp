#include "gui/file_list_view.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>

#include <string>
#include <vector>

#include "core/folder_scan.h"
#include "core/paths.h"
#include "core/trap.h"

namespace cleavora {

namespace {

constexpr const char* kListToolTip =
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.";

std::string Encode(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString Decode(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

struct SilentReporter : ErrorReporter {
  void ShowReport(const std::string&) override {}
};

}  // namespace

FileListView::FileListView(ListWindow& window, QWidget* parent) : QTreeWidget(parent), window_(window) {
  setObjectName(QStringLiteral("ListView1"));
  setToolTip(QString::fromLatin1(kListToolTip));
  setColumnCount(1);
  headerItem()->setText(0, QString());
  header()->setStretchLastSection(false);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Entries are moved by exchanging texts, never by the view's own item
  // drag; dropped files are taken by the handlers below.
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setDragEnabled(false);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  // Movement without a pressed button resets the window pointer as well.
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
}

void FileListView::AddColumn(const QString& header_text, int width_pixels) {
  const int column = columns_added_;
  if (column >= columnCount()) setColumnCount(column + 1);
  headerItem()->setText(column, header_text);
  setColumnWidth(column, width_pixels);
  ++columns_added_;
}

int FileListView::Count() const { return topLevelItemCount(); }

QString FileListView::ItemText(int index) const {
  if (index < 1 || index > Count()) return QString();
  return topLevelItem(index - 1)->text(0);
}

void FileListView::Append(const QString& path) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, path);
  addTopLevelItem(item);
}

void FileListView::RemoveAt(int index) {
  if (index < 1 || index > Count()) return;
  delete takeTopLevelItem(index - 1);
}

void FileListView::ClearList() { clear(); }

int FileListView::SelectedIndex() const {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  if (selected.isEmpty()) return 0;
  return indexOfTopLevelItem(selected.first()) + 1;
}

void FileListView::RemoveSelectedUnlessBusy() {
  if (window_.MousePointer() == kPointerHourglass || Count() < 1) return;
  const int index = SelectedIndex();
  if (index > 0) RemoveAt(index);
}

void FileListView::OnDeleteKey() { RemoveSelectedUnlessBusy(); }

void FileListView::OnDoubleClick() { RemoveSelectedUnlessBusy(); }

void FileListView::OnItemClick() {
  const QPixmap image(window_.ProgramFolder() + QStringLiteral("/drag.ico"));
  if (!image.isNull()) viewport()->setCursor(QCursor(image));
  const int index = SelectedIndex();
  drag_item_ = index > 0 ? QPersistentModelIndex(indexFromItem(topLevelItem(index - 1)))
                         : QPersistentModelIndex();
}

void FileListView::OnMouseDown() { dragging_ = true; }

void FileListView::OnMouseMove(const QPoint& pos) {
  if (window_.MousePointer() != kPointerHourglass) window_.SetMousePointer(kPointerDefault);
  if (!dragging_) return;
  QTreeWidgetItem* hover = itemAt(pos);
  // An entry removed since it was clicked leaves nothing to move.
  QTreeWidgetItem* dragged = drag_item_.isValid() ? itemFromIndex(drag_item_) : nullptr;
  if (hover == nullptr || dragged == nullptr) return;
  const QString moved = dragged->text(0);
  if (moved == hover->text(0)) return;
  dragged->setText(0, hover->text(0));
  hover->setText(0, moved);
  // Selecting the entry must not scroll by itself: scrolling follows the
  // edge rule below only.
  const bool auto_scroll = hasAutoScroll();
  setAutoScroll(false);
  setCurrentItem(hover);
  setAutoScroll(auto_scroll);
  drag_item_ = QPersistentModelIndex(indexFromItem(hover));

  // Keep the moving entry's neighbour in sight when the pointer reaches the
  // first or last row of the visible area.
  const int index = indexOfTopLevelItem(hover) + 1;
  const int row_height = visualItemRect(hover).height();
  if (pos.y() < row_height && index >= 2) {
    scrollToItem(topLevelItem(index - 2));
  } else if (pos.y() >= viewport()->height() - row_height && Count() >= index + 1) {
    scrollToItem(topLevelItem(index));
  }
}

void FileListView::OnMouseUp() {
  dragging_ = false;
  viewport()->setCursor(Qt::ArrowCursor);
}

bool FileListView::CarriesLocalFiles(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) return true;
  }
  return false;
}

void FileListView::DropFiles(const QMimeData* data) {
  if (!CarriesLocalFiles(data)) return;
  const QList<QUrl> urls = data->urls();
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString name = url.toLocalFile();
    const int attributes = GetAttributes(Encode(name));
    const bool folder = attributes != -1 && (attributes & kAttrDirectory) != 0;
    if (folder) {
      AppendFolder(name);
    } else {
      Append(name);
    }
  }
}

void FileListView::AppendFolder(const QString& dropped) {
  std::string start = Encode(dropped);
  while (!start.empty() && start.back() == kSeparator) start.pop_back();
  // Only the walk reports; a folder that turned unreadable after the walk
  // gives nothing, silently.
  SilentReporter silent;
  Trap trap(silent, "");
  ForEachFileBelow(
      trap, start + kSeparator, "*.*", window_.Reporter(), [this] { window_.DoEvents(); },
      [](const std::string& path) { return path; },
      [this](const std::string& path) { Append(Decode(path)); });
}

void FileListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    OnDeleteKey();
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
  OnDoubleClick();
  event->accept();
}

void FileListView::mousePressEvent(QMouseEvent* event) {
  QTreeWidget::mousePressEvent(event);
  if (itemAt(event->position().toPoint()) != nullptr) OnItemClick();
  OnMouseDown();
}

void FileListView::mouseMoveEvent(QMouseEvent* event) {
  // While a button is held the movement belongs to the reordering alone.
  if (!dragging_) QTreeWidget::mouseMoveEvent(event);
  OnMouseMove(event->position().toPoint());
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
  QTreeWidget::mouseReleaseEvent(event);
  OnMouseUp();
}

// Drags that carry local files are taken; every other drag is refused. The
// dropped items are only read, never moved: report a copy.
bool FileListView::AcceptFileDrag(QDropEvent* event) {
  if (!CarriesLocalFiles(event->mimeData())) {
    event->ignore();
    return false;
  }
  if (event->possibleActions() & Qt::CopyAction) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->acceptProposedAction();
  }
  return true;
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }

void FileListView::dragMoveEvent(QDragMoveEvent* event) { AcceptFileDrag(event); }

void FileListView::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void FileListView::dropEvent(QDropEvent* event) {
  if (AcceptFileDrag(event)) DropFiles(event->mimeData());
}

bool IsInList(const FileListView& list, const QString& path) {
  bool found = false;
  const int count = list.Count();
  for (int i = 1; i <= count; ++i) {
    if (list.ItemText(i) == path) found = true;
  }
  return found;
}

void ClearListCommand(ListWindow& window, FileListView& list) {
  Trap trap(window.Reporter(), "in Tessorin2021/08/31.Form1.PushButton5_Click ");
  if (trap.Test(100, [&] { return window.MousePointer() != kPointerHourglass; })) {
    trap(102, [&] { list.ClearList(); });
  }
}

}  // namespace cleavora
