#include "design/progress_ring.h"

#include <QPainter>

namespace pavlune {

namespace {

// Qt's arcs are in sixteenths of a degree, counter-clockwise from three o'clock.
constexpr int kSixteenths = 16;
constexpr int kStartDegrees = 90;
constexpr int kSpanDegrees = 270;
constexpr qreal kLineWidth = 2;

}  // namespace

ProgressRing::ProgressRing(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(28, 28);
}

void ProgressRing::setColor(const QColor& color) {
    if (color == _color)
        return;
    _color = color;
    emit colorChanged();
    update();
}

void ProgressRing::paint(QPainter* painter) {
    const qreal side = qMin(width(), height());
    if (side <= kLineWidth)
        return;
    // The pen is centred on the circle: inset by half of it so the ring stays inside the item.
    const qreal inset = kLineWidth / 2;
    const QRectF circle((width() - side) / 2 + inset, (height() - side) / 2 + inset, side - kLineWidth,
                        side - kLineWidth);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(_color, kLineWidth, Qt::SolidLine, Qt::RoundCap));
    painter->drawArc(circle, kStartDegrees * kSixteenths, kSpanDegrees * kSixteenths);
}

}  // namespace pavlune
