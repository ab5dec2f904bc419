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
    for (Bucket& bucket : _buckets)
        bucket.path.clear();
}

int EdgeRibbons::bucketsInUse() const {
    return static_cast<int>(std::count_if(_buckets.begin(), _buckets.end(),
                                          [](const Bucket& b) { return !b.path.isEmpty(); }));
}

QPainterPath& EdgeRibbons::_pathFor(const QColor& colour, int alphaStep) {
    const quint64 key = (quint64(colour.rgb()) << 16) | quint64(alphaStep);
    auto it = _index.find(key);
    if (it == _index.end()) {
        it = _index.insert(key, static_cast<int>(_buckets.size()));
        Bucket bucket{QColor::fromRgb(colour.rgb()), alphaStep, {}};
        // Ribbons that cross are filled once where they overlap, never cut out of each other.
        bucket.path.setFillRule(Qt::WindingFill);
        _buckets.append(std::move(bucket));
    }
    return _buckets[*it].path;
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
    _offsets.resize(segments + 1);
    const double half = width / 2;
    for (int i = 0; i <= segments; ++i) {
        const QPointF along = _line[std::min(i + 1, segments)] - _line[std::max(i - 1, 0)];
        const double length = lengthOf(along);
        if (length < 1e-6)
            return;  // a curve that stays on one point shows nothing under its node
        _offsets[i] = QPointF(-along.y(), along.x()) * (half / length);
    }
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
        if (!_buckets[i].path.isEmpty())
            _order.append(i);
    // The faint edges are the ones behind the sphere: drawn first, as a back-to-front order would.
    std::sort(_order.begin(), _order.end(),
              [this](int l, int r) { return _buckets[l].alphaStep < _buckets[r].alphaStep; });
    painter->setPen(Qt::NoPen);
    for (const int i : _order) {
        QColor colour = _buckets[i].colour;
        colour.setAlphaF(static_cast<float>(_buckets[i].alphaStep / kAlphaSteps));
        painter->fillPath(_buckets[i].path, colour);
    }
}

}  // namespace pavlune
