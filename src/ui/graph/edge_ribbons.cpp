#include "ui/graph/edge_ribbons.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace pavlune {

namespace {

// Alpha kept to steps of 1/128: a step is below what the eye tells apart on a thin line.
constexpr double kAlphaSteps = 128;
// How far the straight pieces may stray from the curve, in pixels.
constexpr double kFlatness = 0.3;
constexpr int kMostSegments = 48;
// Ribbons per filled path: the rasterizer slows down sharply as a path's outline grows, and a fill
// on the layer costs no thread hand-over, so one fill per ribbon was the fastest measured (16 to a
// path took 1.7 times as long at 2,400 edges).
constexpr int kRibbonsPerPath = 1;

int alphaStepOf(double alpha) {
    return static_cast<int>(std::lround(std::clamp(alpha, 0.0, 1.0) * kAlphaSteps));
}

QColor mixed(const QColor& a, const QColor& b) {
    return QColor::fromRgbF((a.redF() + b.redF()) / 2, (a.greenF() + b.greenF()) / 2, (a.blueF() + b.blueF()) / 2);
}

double lengthOf(QPointF v) {
    return std::hypot(v.x(), v.y());
}

}  // namespace

void EdgeRibbons::clear() {
    for (Bucket& bucket : _buckets) {
        for (qsizetype i = 0; i < bucket.used; ++i)
            bucket.paths[i].clear();
        bucket.used = 0;
    }
}

int EdgeRibbons::bucketsInUse() const {
    return static_cast<int>(std::count_if(_buckets.begin(), _buckets.end(),
                                          [](const Bucket& b) { return b.used > 0; }));
}

QPainterPath& EdgeRibbons::_pathFor(const QColor& colour, int alphaStep) {
    const quint64 key = (quint64(colour.rgb()) << 16) | quint64(alphaStep);
    auto it = _index.find(key);
    if (it == _index.end()) {
        it = _index.insert(key, static_cast<int>(_buckets.size()));
        _buckets.append(Bucket{QColor::fromRgb(colour.rgb()), alphaStep, {}, 0, 0});
    }
    Bucket& bucket = _buckets[*it];
    if (bucket.used == 0 || bucket.ribbonsInLast == kRibbonsPerPath) {
        if (bucket.used == bucket.paths.size()) {
            QPainterPath path;
            // Ribbons that cross are filled once where they overlap, never cut out of each other.
            path.setFillRule(Qt::WindingFill);
            bucket.paths.append(path);
        }
        ++bucket.used;
        bucket.ribbonsInLast = 0;
    }
    ++bucket.ribbonsInLast;
    return bucket.paths[bucket.used - 1];
}

void EdgeRibbons::_addPiece(QPainterPath& path, int first, int last) const {
    // Along one side and back along the other: every ribbon runs the same way round, so the winding
    // rule fills crossings instead of cancelling them.
    path.moveTo(_line[first] + _offsets[first]);
    for (int i = first + 1; i <= last; ++i)
        path.lineTo(_line[i] + _offsets[i]);
    for (int i = last; i >= first; --i)
        path.lineTo(_line[i] - _offsets[i]);
    path.closeSubpath();
}

bool EdgeRibbons::_offsetsFor(double width) {
    const qsizetype last = _line.size() - 1;
    _offsets.resize(_line.size());
    const double half = width / 2;
    for (qsizetype i = 0; i <= last; ++i) {
        const QPointF along = _line[std::min(i + 1, last)] - _line[std::max(i - 1, qsizetype(0))];
        const double length = lengthOf(along);
        if (length < 1e-6)
            return false;
        _offsets[i] = QPointF(-along.y(), along.x()) * (half / length);
    }
    return last > 0;
}

void EdgeRibbons::addLine(const QList<QPointF>& points, double width, const QColor& colour, double alpha) {
    const int alphaStep = alphaStepOf(alpha);
    if (alphaStep == 0)
        return;
    // Copied into the kept storage: sharing the caller's list would cost an allocation next frame.
    _line.resize(points.size());
    std::copy(points.begin(), points.end(), _line.begin());
    if (_offsetsFor(width))
        _addPiece(_pathFor(colour, alphaStep), 0, static_cast<int>(_line.size() - 1));
}

void EdgeRibbons::add(QPointF from, QPointF via, QPointF to, double width, const QColor& fromColour,
                      const QColor& toColour, double alpha) {
    const int alphaStep = alphaStepOf(alpha);
    if (alphaStep == 0)
        return;
    // A quadratic's straight pieces stray at most |from - 2 via + to| / (4 n²) from it.
    const double bend = lengthOf(from - 2 * via + to);
    int segments = static_cast<int>(std::ceil(std::sqrt(bend / (4 * kFlatness))));
    segments = std::clamp(3 * ((segments + 2) / 3), 3, kMostSegments);
    _line.resize(segments + 1);
    for (int i = 0; i <= segments; ++i) {
        const double t = double(i) / segments;
        const double u = 1 - t;
        _line[i] = u * u * from + 2 * u * t * via + t * t * to;
    }
    if (!_offsetsFor(width))
        return;  // a curve that stays on one point shows nothing under its node
    // Ends less than a pixel apart either way are one colour: a gradient between them would not show.
    const bool onePoint = std::abs(from.x() - to.x()) < 1 && std::abs(from.y() - to.y()) < 1;
    const QColor middle = mixed(fromColour, toColour);
    const int third = segments / 3;
    _addPiece(_pathFor(onePoint ? middle : fromColour, alphaStep), 0, third);
    _addPiece(_pathFor(middle, alphaStep), third, 2 * third);
    _addPiece(_pathFor(onePoint ? middle : toColour, alphaStep), 2 * third, segments);
}

void EdgeRibbons::paint(QPainter* painter) {
    _order.clear();
    for (int i = 0; i < _buckets.size(); ++i)
        if (_buckets[i].used > 0)
            _order.append(i);
    if (_order.isEmpty())
        return;
    // The faint edges are the ones behind the sphere: filled first, as a back-to-front order would.
    std::sort(_order.begin(), _order.end(),
              [this](int l, int r) { return _buckets[l].alphaStep < _buckets[r].alphaStep; });
    const QPaintDevice* device = painter->device();
    const QSize pixels(device->width(), device->height());
    if (_layer.size() != pixels)
        _layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    _layer.setDevicePixelRatio(device->devicePixelRatio());
    _layer.fill(Qt::transparent);
    {
        QPainter layer(&_layer);
        layer.setRenderHint(QPainter::Antialiasing);
        layer.setWorldTransform(painter->combinedTransform());
        layer.setCompositionMode(QPainter::CompositionMode_Source);
        layer.setPen(Qt::NoPen);
        for (const int i : _order) {
            QColor colour = _buckets[i].colour;
            colour.setAlphaF(static_cast<float>(_buckets[i].alphaStep / kAlphaSteps));
            for (qsizetype k = 0; k < _buckets[i].used; ++k)
                layer.fillPath(_buckets[i].paths[k], colour);
        }
    }
    painter->save();
    painter->resetTransform();
    painter->drawImage(QPointF(0, 0), _layer);
    painter->restore();
}

}  // namespace pavlune
