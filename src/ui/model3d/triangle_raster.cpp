#include "ui/model3d/triangle_raster.h"

#include <QRgba64>
#include <algorithm>
#include <cmath>
#include <utility>

namespace pavlune {

namespace {

bool isFinite(QPointF p) {
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// The whole number at or below `value` and the one at or above it, kept within `low` and `high`
// (not negative): coordinates far off the image stay countable.
int floorWithin(double value, int low, int high) {
    return static_cast<int>(std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
}
int ceilWithin(double value, int low, int high) {
    const double kept = std::clamp(value, static_cast<double>(low), static_cast<double>(high));
    const int whole = static_cast<int>(kept);
    return whole < kept ? whole + 1 : whole;
}

// Moves the ends of the line from `a` to `b` onto the edges of [`low`, `high`] along one axis
// (`along` picks it) where they lie beyond them; false when the whole line lies beyond one edge.
template <typename Along>
bool clipAxis(QPointF& a, QPointF& b, double low, double high, Along along) {
    const auto moveTo = [&](QPointF& end, QPointF other, double edge) {
        const double t = (edge - along(end)) / (along(other) - along(end));
        end += (other - end) * t;
        along(end) = edge;
    };
    if (along(a) < low) {
        if (along(b) <= low)
            return false;
        moveTo(a, b, low);
    } else if (along(a) > high) {
        if (along(b) >= high)
            return false;
        moveTo(a, b, high);
    }
    if (along(b) < low)
        moveTo(b, a, low);
    else if (along(b) > high)
        moveTo(b, a, high);
    return true;
}

// 26.6 fixed point, cut towards zero as the paint engine cuts it.
int fixed26(double value) {
    return static_cast<int>(value * 64);
}

// `numerator` / `denominator` (no larger) in 16.16 fixed point, cut towards zero. Through a double,
// which divides several times faster than a 64-bit integer and cuts alike: a quotient that is not
// whole lies at least 1 / `denominator` from a whole number, far beyond a double's rounding.
int fixedRatio(int numerator, int denominator) {
    return static_cast<int>(numerator * 65536.0 / denominator);
}

// Steps a hairline along its longer axis `a` from `a1` to `a2`, its shorter axis `b` following (all
// in 26.6): `plot(a, b, coverage)` for the two pixels across the line at each step, sharing the
// coverage by where the line's middle falls between them. The first and last steps cover only the
// part of their pixel the line reaches.
template <typename Plot>
void stepAlong(int a1, int b1, int a2, int b2, Plot plot) {
    const int slope = fixedRatio(b2 - b1, a2 - a1);
    if (a1 > a2) {
        std::swap(a1, a2);
        std::swap(b1, b2);
    }
    // The shorter axis in 16.16 at the middle of the first pixel, half a pixel back: its whole part
    // is the first of the two pixels, its fraction the second one's share.
    int b = (b1 - 32) * 1024 - ((((a1 & 63) - 32) * slope) >> 6);
    int a = a1 >> 6;
    const int last = a2 >> 6;
    const auto across = [&](int share) {
        const int second = (b >> 8) & 255;
        plot(a, b >> 16, ((255 - second) * share) >> 6);
        plot(a, (b >> 16) + 1, (second * share) >> 6);
    };
    if (a == last) {
        across(a2 - a1);
        return;
    }
    across(64 - (a1 & 63));
    for (++a, b += slope; a < last; ++a, b += slope)
        across(64);
    if ((a2 & 63) != 0)
        across(a2 & 63);
}

// `colour` with every channel scaled by `alpha` / 255, rounded: the four channels spread over 16-bit
// lanes of one 64-bit number, so that one multiplication scales them all.
inline QRgb scaled(QRgb colour, uint alpha) {
    constexpr quint64 kLanes = 0x00ff00ff00ff00ffULL;
    quint64 lanes = ((static_cast<quint64>(colour) << 24) | colour) & kLanes;
    lanes *= alpha;
    lanes = ((lanes + ((lanes >> 8) & kLanes) + 0x0080008000800080ULL) >> 8) & kLanes;
    return static_cast<QRgb>(lanes | (lanes >> 24));
}

// The premultiplied `source` laid over `pixel`.
inline void blendOver(QRgb& pixel, QRgb source) {
    pixel = source + scaled(pixel, 255 - qAlpha(source));
}

}  // namespace

TriangleRaster::TriangleRaster(uchar* bits, qsizetype stride, QSize size, int top, int bottom)
    : _bits(bits),
      _stride(stride),
      _size(size),
      _top(std::max(top, 0)),
      _bottom(std::min(bottom, size.height())),
      _steps(static_cast<std::size_t>(std::max(size.width(), 0)) + 2, 0.0F) {}

void TriangleRaster::fill(const std::array<QPointF, 3>& corners, QRgb colour) {
    if (!std::all_of(corners.begin(), corners.end(), isFinite))
        return;
    const auto [lowX, highX] = std::minmax({corners[0].x(), corners[1].x(), corners[2].x()});
    const auto [lowY, highY] = std::minmax({corners[0].y(), corners[1].y(), corners[2].y()});
    const int firstRow = floorWithin(lowY, _top, _bottom);
    const int endRow = ceilWithin(highY, _top, _bottom);
    const int firstColumn = floorWithin(lowX, 0, _size.width());
    const int endColumn = std::min(floorWithin(highX, 0, _size.width()) + 1, _size.width());
    std::array<Edge, 3> edges;
    int count = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        QPointF a = corners[i];
        QPointF b = corners[(i + 1) % 3];
        if (a.y() == b.y())
            continue;
        double direction = 1;
        if (a.y() > b.y()) {
            std::swap(a, b);
            direction = -1;
        }
        edges[static_cast<std::size_t>(count++)] = {a, b, (b.x() - a.x()) / (b.y() - a.y()), direction};
    }
    for (int row = firstRow; row < endRow; ++row) {
        for (int i = 0; i < count; ++i)
            _addEdge(edges[static_cast<std::size_t>(i)], row);
        QRgb* const pixels = _row(row);
        float covered = 0;
        for (int column = firstColumn; column < endColumn; ++column) {
            float& step = _steps[static_cast<std::size_t>(column)];
            covered += step;
            step = 0;
            // In 256ths of the pixel, cut down, a whole pixel counting as 255.
            const int coverage = std::min(255, static_cast<int>(std::abs(covered) * 256));
            if (coverage == 255)
                blendOver(pixels[column], colour);
            else if (coverage > 0)
                blendOver(pixels[column], scaled(colour, static_cast<uint>(coverage)));
        }
        _steps[static_cast<std::size_t>(endColumn)] = 0;
    }
}

void TriangleRaster::setPen(QRgb colour, double width) {
    // Weakened in 256ths, cut down, through the colour's 16-bit channels, as the paint engine does.
    const auto share = static_cast<quint64>(std::clamp(static_cast<int>(256 * width), 0, 256));
    const QRgba64 wide = QRgba64::fromArgb32(colour);
    const QRgb weakened = QRgba64::fromRgba64((wide.red() * share) >> 8, (wide.green() * share) >> 8,
                                              (wide.blue() * share) >> 8, (wide.alpha() * share) >> 8)
                              .toArgb32();
    for (uint coverage = 0; coverage < _pen.size(); ++coverage)
        _pen[coverage] = scaled(weakened, coverage);
}

void TriangleRaster::outline(const std::array<QPointF, 3>& corners) {
    hairline(corners[0], corners[1]);
    hairline(corners[1], corners[2]);
    hairline(corners[2], corners[0]);
}

void TriangleRaster::_addEdge(const Edge& edge, int row) {
    const double from = std::max(edge.top.y(), static_cast<double>(row));
    const double to = std::min(edge.bottom.y(), row + 1.0);
    if (to <= from)
        return;
    double left = edge.top.x() + (from - edge.top.y()) * edge.slope;
    double right = edge.top.x() + (to - edge.top.y()) * edge.slope;
    // Rounding must not carry the edge past its own ends, where the running sums are not cleared.
    const auto [lowX, highX] = std::minmax({edge.top.x(), edge.bottom.x()});
    left = std::clamp(left, lowX, highX);
    right = std::clamp(right, lowX, highX);
    if (left > right)
        std::swap(left, right);
    const double height = (to - from) * edge.direction;
    const double width = _size.width();
    // Left of the image, the edge covers the whole row to its right; right of it, nothing.
    if (right <= 0) {
        _steps[0] += static_cast<float>(height);
        return;
    }
    if (left >= width)
        return;
    if (left == right) {
        _addStep(left, height);
        return;
    }
    // The edge's height spreads evenly over its width; each column's piece counts at its middle.
    const double perWidth = height / (right - left);
    if (left < 0) {
        _steps[0] += static_cast<float>(-left * perWidth);
        left = 0;
    }
    right = std::min(right, width);
    for (auto column = static_cast<int>(left); left < right; ++column) {
        const double next = std::min(right, column + 1.0);
        _addStep((left + next) / 2, (next - left) * perWidth);
        left = next;
    }
}

void TriangleRaster::_addStep(double x, double height) {
    const auto column = static_cast<std::size_t>(x);
    const double right = x - static_cast<double>(column);
    _steps[column] += static_cast<float>(height * (1 - right));
    _steps[column + 1] += static_cast<float>(height * right);
}

void TriangleRaster::hairline(QPointF from, QPointF to) {
    if (!isFinite(from) || !isFinite(to))
        return;
    // Kept to a pixel about the image, where the fixed-point steps cannot overflow; the rows drawn
    // play no part, so every band steps the line alike.
    if (!clipAxis(from, to, -1, _size.width() + 1, [](QPointF& p) -> qreal& { return p.rx(); }) ||
        !clipAxis(from, to, -1, _size.height() + 1, [](QPointF& p) -> qreal& { return p.ry(); }))
        return;
    const int x1 = fixed26(from.x());
    const int y1 = fixed26(from.y());
    const int x2 = fixed26(to.x());
    const int y2 = fixed26(to.y());
    const auto step = [&](auto plot) {
        if (std::abs(x2 - x1) < std::abs(y2 - y1))
            stepAlong(y1, x1, y2, x2, [&](int y, int x, int coverage) { plot(x, y, coverage); });
        else if (x1 != x2)
            stepAlong(x1, y1, x2, y2, plot);
    };
    // A line two pixels clear of the edges of the rows drawn skips the test at every pixel.
    const bool clear = (std::min(x1, x2) >> 6) >= 2 && (std::max(x1, x2) >> 6) + 2 < _size.width() &&
                       (std::min(y1, y2) >> 6) >= _top + 2 && (std::max(y1, y2) >> 6) + 2 < _bottom;
    if (clear)
        step([&](int x, int y, int coverage) { blendOver(_row(y)[x], _pen[static_cast<std::size_t>(coverage)]); });
    else
        step([&](int x, int y, int coverage) { _plot(x, y, coverage); });
}

void TriangleRaster::_plot(int x, int y, int coverage) {
    if (x >= 0 && x < _size.width() && y >= _top && y < _bottom)
        blendOver(_row(y)[x], _pen[static_cast<std::size_t>(coverage)]);
}

}  // namespace pavlune
