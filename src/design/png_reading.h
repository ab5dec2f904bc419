#pragma once

#include <QImageReader>

namespace pavlune {

// Has `reader` read its file as a PNG with Qt's own reader. A reader left to find the format itself
// first loads every image format plug-in (GIF, ICO, JPEG and the JPEG library) to ask each whether it
// reads the file, and the process keeps them mapped for good.
inline void readAsPng(QImageReader& reader) {
    reader.setFormat("png");
    reader.setAutoDetectImageFormat(false);
}

}  // namespace pavlune
