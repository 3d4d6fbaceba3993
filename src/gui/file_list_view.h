// The file list `ListView1`: the only store of the input files. Each entry's
// text is the full path of one input file; entries are numbered from 1 in
// display order and duplicates are allowed.
#pragma once

#include <QPersistentModelIndex>
#include <QString>
#include <QTreeWidget>

#include "gui/list_window.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QMimeData;
class QMouseEvent;

namespace cleavora {

class FileListView : public QTreeWidget {  // objectName "ListView1"; report view, one column
  Q_OBJECT
 public:
  explicit FileListView(ListWindow& window, QWidget* parent = nullptr);

  // The first call names the one column; later calls add further columns.
  void AddColumn(const QString& header, int width_pixels);

  int Count() const;
  // Entry `index` (from 1); "" when out of range.
  QString ItemText(int index) const;
  // Adds a new entry at the end.
  void Append(const QString& path);
  // Removes entry `index` (from 1); out of range does nothing.
  void RemoveAt(int index);
  // Removes every entry, no checks.
  void ClearList();

  // The list's own event handlers, named after the events they answer.
  // Delete key: removes the selected entry unless the hourglass shows.
  void OnDeleteKey();
  // Double-click anywhere in the list: the same removal.
  void OnDoubleClick();
  // A click on an entry: drag pointer on, the selected entry becomes the one dragged.
  void OnItemClick();
  // Any button pressed on the list.
  void OnMouseDown();
  // Pointer moved to `pos` (viewport coordinates).
  void OnMouseMove(const QPoint& pos);
  // Button released.
  void OnMouseUp();
  // Whether a drag carries local files the list takes.
  static bool CarriesLocalFiles(const QMimeData* data);
  // Appends the dropped files and the files of the dropped folders.
  void DropFiles(const QMimeData* data);

  bool IsDragging() const { return dragging_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Takes drags of local files as a copy, refuses every other; true when taken.
  bool AcceptFileDrag(QDropEvent* event);
  // Index (from 1) of the selected entry, 0 when none.
  int SelectedIndex() const;
  void RemoveSelectedUnlessBusy();
  void AppendFolder(const QString& folder);

  ListWindow& window_;
  int columns_added_ = 0;
  bool dragging_ = false;
  QPersistentModelIndex drag_item_;
};

// True when an entry's text equals `path` exactly (case-sensitive).
bool IsInList(const FileListView& list, const QString& path);

// "Clear List": removes every entry unless the hourglass shows.
void ClearListCommand(ListWindow& window, FileListView& list);

}  // namespace cleavora
