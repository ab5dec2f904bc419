#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>

namespace pavlune {

// A thin open ring, three quarters of a circle, drawn once in one colour with round ends; a busy
// indicator turns the item (an animator on `rotation`), so the picture is never redrawn while it
// turns. Made of QtQuick alone, it can show in a window's first frame before any control type is
// loaded.
class ProgressRing : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit ProgressRing(QQuickItem* parent = nullptr);

    const QColor& color() const { return _color; }
    void setColor(const QColor& color);
    void paint(QPainter* painter) override;

signals:
    void colorChanged();

private:
    QColor _color = Qt::gray;
};

}  // namespace pavlune
