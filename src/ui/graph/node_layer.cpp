#include "ui/graph/node_layer.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstring>

#include "ui/graph/sprite_blit.h"

namespace pavlune {

void NodeLayer::begin(QPointF origin, double ratio) {
    _origin = origin;
    _ratio = ratio;
    _draws.clear();
}

void NodeLayer::addSprite(const QImage& sprite, QPointF at, double opacity) {
    const QPoint pixel = blitPositionOf(at, _origin);
    _draws.push_back({sprite, pixel, blendAlphaOf(opacity), {}, pixel.y(), pixel.y() + sprite.height()});
}

void NodeLayer::addPainted(QRectF bounds, Paint paint) {
    // A pixel more each way for the smoothing along a shape's edge.
    const QRect rows = QRectF(bounds.topLeft() * _ratio + _origin * _ratio, bounds.size() * _ratio)
                           .toAlignedRect()
                           .adjusted(-1, -1, 1, 1);
    _draws.push_back({{}, {}, 0, std::move(paint), rows.top(), rows.bottom() + 1});
}

void NodeLayer::lay(QImage& target, int bandRows) {
    // Taken once here: asking each band's thread for the image's pixels would touch its shared data.
    uchar* bits = target.bits();
    const int height = target.height();
    // A band's edge must fall on a pixel of the painter's coordinates for its clip to be exact.
    const int rows = _ratio == 1 ? std::max(bandRows, 1) : std::max(height, 1);
    _bands.clear();
    for (int top = 0; top < height; top += rows)
        _bands.push_back({top, std::min(top + rows, height)});
    const bool clip = _bands.size() > 1;
    QtConcurrent::blockingMap(_bands,
                              [&](const Band& band) { _layBand(target, bits, band.top, band.bottom, clip); });
}

void NodeLayer::_layBand(const QImage& target, uchar* bits, int top, int bottom, bool clip) const {
    const qsizetype stride = target.bytesPerLine();
    uchar* first = bits + top * stride;
    std::memset(first, 0, (bottom - top) * stride);
    QImage rows(first, target.width(), bottom - top, stride, target.format());
    // The painted shapes draw on the whole layer through a clip to the band, in the coordinates they
    // would have without bands: a painter shifted by the band's top would round their outlines anew.
    QImage whole(bits, target.width(), target.height(), stride, target.format());
    whole.setDevicePixelRatio(_ratio);
    QPainter painter;
    for (const Draw& draw : _draws) {
        if (draw.bottom <= top || draw.top >= bottom)
            continue;
        if (!draw.paint) {
            blendSprite(rows, draw.at - QPoint(0, top), draw.sprite, draw.constAlpha);
            continue;
        }
        if (!painter.isActive()) {
            painter.begin(&whole);
            if (clip)
                painter.setClipRect(QRect(0, top, target.width(), bottom - top));
            painter.translate(_origin);
            painter.setRenderHint(QPainter::Antialiasing);
        }
        painter.save();
        draw.paint(&painter);
        painter.restore();
    }
}

}  // namespace pavlune
