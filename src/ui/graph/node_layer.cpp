#include "ui/graph/node_layer.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstring>

#include "ui/graph/sprite_blit.h"

namespace pavlune {

NodeLayer::~NodeLayer() {
    finish();
}

void NodeLayer::begin(QPointF origin, double ratio) {
    finish();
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

void NodeLayer::startLaying(QImage& target, int bandRows) {
    finish();
    _target = {target.bits(), target.width(), target.height(), target.bytesPerLine(), target.format()};
    const int height = target.height();
    // A band's edge must fall on a pixel of the painter's coordinates for its clip to be exact.
    const int rows = _ratio == 1 ? std::max(bandRows, 1) : std::max(height, 1);
    _bands.clear();
    for (int top = 0; top < height; top += rows)
        _bands.push_back({top, std::min(top + rows, height)});
    const bool clip = _bands.size() > 1;
    _laying.clear();
    for (const Band& band : _bands)
        _laying.push_back(QtConcurrent::run([this, band, clip] { _layBand(band.top, band.bottom, clip); }));
}

void NodeLayer::finish() {
    for (QFuture<void>& band : _laying)
        band.waitForFinished();
}

void NodeLayer::lay(QImage& target, int bandRows) {
    startLaying(target, bandRows);
    finish();
}

void NodeLayer::_layBand(int top, int bottom, bool clip) const {
    const qsizetype stride = _target.stride;
    uchar* first = _target.bits + top * stride;
    std::memset(first, 0, (bottom - top) * stride);
    QImage rows(first, _target.width, bottom - top, stride, _target.format);
    // The painted shapes draw on the whole layer through a clip to the band, in the coordinates they
    // would have without bands: a painter shifted by the band's top would round their outlines anew.
    QImage whole(_target.bits, _target.width, _target.height, stride, _target.format);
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
                painter.setClipRect(QRect(0, top, _target.width, bottom - top));
            painter.translate(_origin);
            painter.setRenderHint(QPainter::Antialiasing);
        }
        painter.save();
        draw.paint(&painter);
        painter.restore();
    }
}

}  // namespace pavlune
