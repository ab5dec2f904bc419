#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>

namespace pavlune {

// The logo mark: the image "assets/logo/pavlune_deer.png" drawn at its size in one colour (the
// image's alpha kept), smoothly scaled. An image that cannot be loaded leaves an empty box.
class PavluneGlyph : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    static constexpr const char* kImage = ":/assets/logo/pavlune_deer.png";

    explicit PavluneGlyph(QQuickItem* parent = nullptr);

    qreal size() const { return _size; }
    void setSize(qreal size);
    const QColor& color() const { return _color; }
    void setColor(const QColor& color);
    void paint(QPainter* painter) override;

    // The mark at `side` × `side` pixels in `color`; a null image when the mark cannot be loaded.
    static QImage tinted(int side, const QColor& color, const QString& path = QString::fromLatin1(kImage));

signals:
    void sizeChanged();
    void colorChanged();

private:
    qreal _size = 36;
    QColor _color = Qt::black;
};

}  // namespace pavlune
