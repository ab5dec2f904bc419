/*
 * Serves an icon by decoding its image file anew for each pixmap, keeping only the path and the
 * image's size, which is read once at construction.
 */
#include "runner/file_icon_engine.h"

#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include "design/png_reading.h"

namespace pavlune {

namespace {

QSize sizeOf(const QString& path) {
    QImageReader reader(path);
    readAsPng(reader);
    return reader.size();
}

}  // namespace

FileIconEngine::FileIconEngine(QString path) : _path(std::move(path)), _size(sizeOf(_path)) {}

QPixmap FileIconEngine::pixmap(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) {
    QImageReader reader(_path);
    readAsPng(reader);
    // The image's own size needs no scaling. Otherwise it is fitted inside the request with its
    // proportions kept: 256x128 asked for at 64x64 is read as 64x32.
    if (size != _size)
        reader.setScaledSize(_size.scaled(size, Qt::KeepAspectRatio));
    return QPixmap::fromImage(reader.read());
}

void FileIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
}

QList<QSize> FileIconEngine::availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) {
    // An unreadable image offers no size at all.
    return _size.isEmpty() ? QList<QSize>() : QList<QSize>{_size};
}

QIconEngine* FileIconEngine::clone() const {
    return new FileIconEngine(_path);
}

QString FileIconEngine::key() const {
    return QStringLiteral("FileIconEngine");
}

}  // namespace pavlune
