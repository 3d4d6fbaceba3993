#include "gui/cursor_file.h"

#include <stdexcept>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

namespace cleavora {

namespace {

int Word(const QByteArray& data, int at) {
  return static_cast<unsigned char>(data[at]) | (static_cast<unsigned char>(data[at + 1]) << 8);
}

}  // namespace

QCursor LoadCursorFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("File not found: " + path.toStdString());
  QByteArray data = file.readAll();
  // Header: reserved 0, type (1 icon, 2 cursor), image count; then one
  // 16-byte entry per image, whose bytes 4..7 hold a cursor's hot spot.
  if (data.size() < 22 || Word(data, 0) != 0 || (Word(data, 2) != 1 && Word(data, 2) != 2) ||
      Word(data, 4) < 1)
    throw std::runtime_error("Invalid picture: " + path.toStdString());
  const bool is_cursor = Word(data, 2) == 2;
  int hot_x = Word(data, 10);
  int hot_y = Word(data, 12);
  // Qt's icon reader takes both kinds when the header says icon.
  // A cursor entry's planes and bit count fields hold the hot spot instead;
  // put back what the image header says.
  data[2] = 1;
  data[3] = 0;
  if (is_cursor) {
    const qint64 offset = Word(data, 18) | (static_cast<qint64>(Word(data, 20)) << 16);
    int bit_count = 0;
    if (offset + 16 <= data.size() && Word(data, static_cast<int>(offset)) == 40)
      bit_count = Word(data, static_cast<int>(offset) + 14);
    data[10] = 1;
    data[11] = 0;
    data[12] = static_cast<char>(bit_count & 0xff);
    data[13] = static_cast<char>(bit_count >> 8);
  }
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  const QImage image = reader.read();
  if (image.isNull()) throw std::runtime_error("Invalid picture: " + path.toStdString());
  if (!is_cursor || hot_x >= image.width() || hot_y >= image.height()) {
    hot_x = image.width() / 2;
    hot_y = image.height() / 2;
  }
  return QCursor(QPixmap::fromImage(image), hot_x, hot_y);
}

}  // namespace cleavora
