/*
 * Draws a mark in one colour from the alpha of an image file. The setters ask for a repaint, and
 * each paint reads, scales and tints the image afresh.
 */
#include "design/pavlune_glyph.h"

#include <QPainter>
#include <QQuickWindow>

#include "design/png_reading.h"

namespace pavlune {

PavluneGlyph::PavluneGlyph(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(_size, _size);
}

void PavluneGlyph::setSize(qreal size) {
    if (qFuzzyCompare(size, _size))
        return;
    _size = size;
    setImplicitSize(size, size);
    emit sizeChanged();
    update();
}

void PavluneGlyph::setColor(const QColor& color) {
    if (color == _color)
        return;
    _color = color;
    emit colorChanged();
    update();
}

QImage PavluneGlyph::tinted(int side, const QColor& color, const QString& path) {
    QImageReader reader(path);
    readAsPng(reader);
    const QImage source = reader.read();
    if (source.isNull() || side <= 0)
        return {};
    QImage mark = source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                      .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&mark);
    // SourceIn weights the fill by the alpha already in the mark, so an opaque colour lands at
    // about half strength where that alpha is 128.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(mark.rect(), color);
    return mark;
}

void PavluneGlyph::paint(QPainter* painter) {
    // Tinted in device pixels and drawn back in logical ones: a 36 by 36 item at ratio 2 gets a 72
    // pixel mark.
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QImage mark = tinted(qRound(qMin(width(), height()) * scale), _color);
    if (mark.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(0, 0, mark.width() / scale, mark.height() / scale), mark);
}

}  // namespace pavlune
