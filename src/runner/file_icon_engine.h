#pragma once

#include <QIconEngine>
#include <QSize>
#include <QString>

namespace pavlune {

// An icon read from its PNG file each time a pixmap of it is asked for. The platform asks for a
// window's icon when it is set, to hand it to the window manager, and a window keeps its icon for the
// whole session: read this way, the large image of a window's icon is not held in memory meanwhile.
class FileIconEngine : public QIconEngine {
public:
    explicit FileIconEngine(QString path);

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

private:
    QString _path;
    QSize _size;  // the image's own, empty when it cannot be read
};

}  // namespace pavlune
