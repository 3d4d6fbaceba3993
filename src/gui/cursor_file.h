// Pointer images read from Windows cursor (.cur) and icon (.ico) files.
#pragma once

#include <QCursor>
#include <QString>

namespace cleavora {

// The first image of the file as a pointer; a cursor file's hot spot is kept,
// an icon's hot spot is its centre. Throws std::runtime_error when the file
// cannot be read as a cursor or icon.
QCursor LoadCursorFile(const QString& path);

}  // namespace cleavora
