#include "ui/graph/edge_ribbons.h"

#include <QPainter>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <numeric>
#include <optional>

namespace pavlune {

namespace {

// Alpha kept to steps of 1/128: a step is below what the eye tells apart on a thin line.
constexpr double kAlphaSteps = 128;
// How far the straight pieces may stray from the curve, in pixels.
constexpr double kFlatness = 0.3;
constexpr int kMostSegments = 48;
// Rows per strip of the layer: enough strips to share out evenly over the pool's threads, few
// enough that a stretch is rarely set up twice.
constexpr int kStripRows = 32;

int alphaStepOf(double alpha) {
    return static_cast<int>(std::lround(std::clamp(alpha, 0.0, 1.0) * kAlphaSteps));
}

QColor mixed(const QColor& a, const QColor& b) {
    return QColor::fromRgbF((a.redF() + b.redF()) / 2, (a.greenF() + b.greenF()) / 2, (a.blueF() + b.blueF()) / 2);
}

// The plain root, not std::hypot: its care for overflow is a library call a frame makes for every
// point, and on screen coordinates there is no overflow to care for.
double lengthOf(QPointF v) {
    return std::sqrt(v.x() * v.x() + v.y() * v.y());
}

// `to` over `from` by `weight` of 256, both premultiplied: two channels per multiply.
inline quint32 towards(quint32 from, quint32 to, quint32 weight) {
    const quint32 keep = 256 - weight;
    const quint32 redBlue = (((from & 0xff00ff) * keep + (to & 0xff00ff) * weight) >> 8) & 0xff00ff;
    const quint32 alphaGreen = (((from >> 8) & 0xff00ff) * keep + ((to >> 8) & 0xff00ff) * weight) & 0xff00ff00;
    return redBlue | alphaGreen;
}

// The weight of 256 a pixel takes from a band `half` to each side of its centre line when the
// pixel's centre is `distance` from that line: the overlap of the pixel's width across the band with
// the band, so a band thinner than a pixel covers its centre pixel by its width, as a smoothed fill
// would. 0 outside the band.
inline float coverAt(float distance, float half) {
    const float d = std::abs(distance);
    return std::clamp(std::min(half, d + 0.5f) - std::max(-half, d - 0.5f), 0.0f, 1.0f);
}

inline quint32 weightOf(float cover) {
    return static_cast<quint32>(cover * 256 + 0.5f);
}

// A line across a band where a straight piece of it begins or ends, as its distance from a pixel's
// centre (x, y): `x * byX + y * byY + offset`, positive inside the piece.
struct Cut {
    float byX = 0, byY = 0, offset = 0;
    // At an end of the band the pixels it crosses take their share, as at its sides. Between two
    // pieces each pixel goes whole to the one its centre is in, a centre on the line to the later
    // piece (the one that `keepsLine`), so no pixel is filled twice or left out. Both pieces work the
    // distance out the same way, to the last bit, for that.
    bool soft = false;
    bool keepsLine = false;

    float at(float x, float y) const { return x * byX + y * byY + offset; }
    // How much of a pixel whose centre is `distance` inside this cut is inside.
    float share(float distance) const {
        if (soft)
            return std::clamp(distance + 0.5f, 0.0f, 1.0f);
        return distance > 0 || (keepsLine && distance == 0) ? 1.0f : 0.0f;
    }
    // The distance beyond which a pixel is wholly inside, and the one below which it is wholly out.
    float inside() const { return soft ? 0.5f : 0.0f; }
    float outside() const { return soft ? -0.5f : 0.0f; }
};

// The largest whole number not above `x`, without the library call; far off the layer is as good
// as a little off it.
inline int floorOf(float x) {
    const auto whole = static_cast<int>(std::clamp(x, -1e8f, 1e8f));
    return whole - (static_cast<float>(whole) > x ? 1 : 0);
}

// The centre of the pixel `minor` across and `major` along a walk, in x and y.
template <bool Steep>
inline float centreX(int major, int minor) {
    return static_cast<float>(Steep ? minor : major) + 0.5f;
}
template <bool Steep>
inline float centreY(int major, int minor) {
    return static_cast<float>(Steep ? major : minor) + 0.5f;
}

#if defined(__SSE2__)
// Four pixels of a run at once: their weights from their distances, then `towards` in 16-bit lanes,
// which gives the same bits as the one-pixel form.
inline __m128i towards4(__m128i pixels, __m128i colourLanes, __m128 distances, __m128 half) {
    const __m128 pointFive = _mm_set1_ps(0.5f);
    const __m128 d = _mm_andnot_ps(_mm_set1_ps(-0.0f), distances);
    __m128 cover = _mm_sub_ps(_mm_min_ps(half, _mm_add_ps(d, pointFive)),
                              _mm_max_ps(_mm_sub_ps(_mm_setzero_ps(), half), _mm_sub_ps(d, pointFive)));
    cover = _mm_min_ps(_mm_max_ps(cover, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128i weights = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(cover, _mm_set1_ps(256.0f)), pointFive));
    const __m128i pairs = _mm_unpacklo_epi16(_mm_packs_epi32(weights, weights), _mm_packs_epi32(weights, weights));
    const __m128i weightLow = _mm_unpacklo_epi32(pairs, pairs);  // the first two pixels' weight per channel
    const __m128i weightHigh = _mm_unpackhi_epi32(pairs, pairs);
    const __m128i full = _mm_set1_epi16(256);
    const __m128i zero = _mm_setzero_si128();
    const auto blend = [&](__m128i from, __m128i weight) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(from, _mm_sub_epi16(full, weight)),
                                            _mm_mullo_epi16(colourLanes, weight)),
                              8);
    };
    return _mm_packus_epi16(blend(_mm_unpacklo_epi8(pixels, zero), weightLow),
                            blend(_mm_unpackhi_epi8(pixels, zero), weightHigh));
}
#endif

// A run of `count` pixels across a band, `step` apart, the first `distance` from its centre line
// and each next one `distanceStep` further.
inline void fillRun(quint32* pixel, qsizetype step, int count, float distance, float distanceStep, float half,
                    quint32 colour) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i colourLanes = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(colour)), _mm_setzero_si128());
    const __m128 halves = _mm_set1_ps(half);
    const __m128 steps = _mm_mul_ps(_mm_set_ps(3, 2, 1, 0), _mm_set1_ps(distanceStep));
    for (; i + 4 <= count; i += 4, pixel += 4 * step, distance += 4 * distanceStep) {
        const __m128 distances = _mm_add_ps(_mm_set1_ps(distance), steps);
        if (step == 1) {
            auto* at = reinterpret_cast<__m128i*>(pixel);
            _mm_storeu_si128(at, towards4(_mm_loadu_si128(at), colourLanes, distances, halves));
        } else {
            const __m128i gathered = _mm_set_epi32(static_cast<int>(pixel[3 * step]), static_cast<int>(pixel[2 * step]),
                                                   static_cast<int>(pixel[step]), static_cast<int>(pixel[0]));
            alignas(16) quint32 out[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(out), towards4(gathered, colourLanes, distances, halves));
            pixel[0] = out[0];
            pixel[step] = out[1];
            pixel[2 * step] = out[2];
            pixel[3 * step] = out[3];
        }
    }
#endif
    for (; i < count; ++i, pixel += step, distance += distanceStep)
        *pixel = towards(*pixel, colour, weightOf(coverAt(distance, half)));
}

// The same where the run crosses a cut at the piece's start (`from`) or end (`to`): the run from
// pixel `firstMinor` across in pixel `major` along the walk.
template <bool Steep>
inline void fillRunCut(quint32* pixel, qsizetype step, int major, int firstMinor, int count, float distance,
                       float distanceStep, float half, quint32 colour, const Cut& from, const Cut& to) {
    for (int minor = firstMinor; minor < firstMinor + count; ++minor, pixel += step, distance += distanceStep) {
        const float x = centreX<Steep>(major, minor);
        const float y = centreY<Steep>(major, minor);
        const float cover = coverAt(distance, half) * from.share(from.at(x, y)) * to.share(to.at(x, y));
        *pixel = towards(*pixel, colour, weightOf(cover));
    }
}

// One straight piece of a band from `a` to `b`, between the cuts `from` and `to`. `Steep` walks rows instead of columns for pieces closer to vertical, so
// each step of the walk crosses the band once in a short run of pixels.
template <bool Steep>
void fillPiece(EdgeRibbons::Pixels& target, QPointF a, QPointF b, float half, quint32 colour, const Cut& from,
               const Cut& to) {
    const auto aMajor = static_cast<float>(Steep ? a.y() : a.x());
    const auto aMinor = static_cast<float>(Steep ? a.x() : a.y());
    const auto dMajor = static_cast<float>(Steep ? b.y() - a.y() : b.x() - a.x());
    const auto dMinor = static_cast<float>(Steep ? b.x() - a.x() : b.y() - a.y());
    const float length = std::sqrt(dMajor * dMajor + dMinor * dMinor);
    const float uMajor = dMajor / length;
    const float uMinor = dMinor / length;
    const float reach = half + 0.5f;
    const float across = reach / std::abs(uMajor);  // the band's extent along the minor axis
    const float slope = dMinor / dMajor;
    // The pixels a walk may visit: the strip's rows, the layer's columns.
    const int majorBegin = Steep ? target.firstRow : 0;
    const int majorEnd = Steep ? target.endRow : target.width;
    const int minorBegin = Steep ? 0 : target.firstRow;
    const int minorEnd = Steep ? target.width : target.endRow;
    const int firstMajor = std::max(majorBegin, floorOf(std::min(aMajor, aMajor + dMajor) - reach));
    const int lastMajor = std::min(majorEnd - 1, floorOf(std::max(aMajor, aMajor + dMajor) + reach));
    const qsizetype majorStep = Steep ? target.stride : 1;
    const qsizetype minorStep = Steep ? 1 : target.stride;
    const float fromMajor = Steep ? from.byY : from.byX;
    const float fromMinor = Steep ? from.byX : from.byY;
    const float toMajor = Steep ? to.byY : to.byX;
    const float toMinor = Steep ? to.byX : to.byY;
    // A run's pixels lie within `across` of the line on either side; the margin is for rounding.
    const float fromSpread = across * std::abs(fromMinor) + 0.01f;
    const float toSpread = across * std::abs(toMinor) + 0.01f;
    // What was written, kept here and not in `target`: its fields could be pixels to the compiler.
    int lowest = minorEnd;
    int highest = -1;
    int firstWritten = majorEnd;
    int lastWritten = -1;
    quint32* const bits = target.bits;
    for (int major = firstMajor; major <= lastMajor; ++major) {
        const float centreMajor = static_cast<float>(major) + 0.5f;
        const float line = aMinor + (centreMajor - aMajor) * slope;
        const int firstMinor = std::max(minorBegin, floorOf(line - across + 0.5f));
        const int lastMinor = std::min(minorEnd - 1, floorOf(line + across - 0.5f));
        if (firstMinor > lastMinor)
            continue;
        // The cuts' distances at the run's middle, and how far they may differ across the run.
        const float from0 = centreMajor * fromMajor + line * fromMinor + from.offset;
        const float to0 = centreMajor * toMajor + line * toMinor + to.offset;
        if (from0 + fromSpread < from.outside() || to0 + toSpread < to.outside())
            continue;  // wholly outside the piece
        // Across the run the distance from the centre line changes by a fixed step per pixel.
        const float centreMinor = static_cast<float>(firstMinor) + 0.5f;
        const float distance = (centreMinor - aMinor) * uMajor - (centreMajor - aMajor) * uMinor;
        const int count = lastMinor - firstMinor + 1;
        quint32* pixel = bits + major * majorStep + firstMinor * minorStep;
        // Only the runs at the piece's ends cross a cut: the rest take the band's share of each pixel.
        if (from0 - fromSpread > from.inside() && to0 - toSpread > to.inside())
            fillRun(pixel, minorStep, count, distance, uMajor, half, colour);
        else
            fillRunCut<Steep>(pixel, minorStep, major, firstMinor, count, distance, uMajor, half, colour, from, to);
        lowest = std::min(lowest, firstMinor);
        highest = std::max(highest, lastMinor);
        firstWritten = std::min(firstWritten, major);
        lastWritten = major;
    }
    if (highest < 0)
        return;
    (Steep ? target.top : target.left) = std::min(Steep ? target.top : target.left, firstWritten);
    (Steep ? target.bottom : target.right) = std::max(Steep ? target.bottom : target.right, lastWritten);
    (Steep ? target.left : target.top) = std::min(Steep ? target.left : target.top, lowest);
    (Steep ? target.right : target.bottom) = std::max(Steep ? target.right : target.bottom, highest);
}

// The unit vector along `v`, or none for a point.
std::optional<QPointF> directionOf(QPointF v) {
    const double length = lengthOf(v);
    if (length < 1e-6)
        return std::nullopt;
    return v / length;
}

// The cut through `at` facing `normal`, `normal` in x and y of unit length.
Cut cutThrough(QPointF at, QPointF normal, bool soft, bool keepsLine) {
    const auto x = static_cast<float>(normal.x());
    const auto y = static_cast<float>(normal.y());
    return {x, y, -static_cast<float>(at.x() * normal.x() + at.y() * normal.y()), soft, keepsLine};
}

// The cut between a piece coming in along `in` and the next going out along `out`: it halves the
// angle between them, as the corner of a band's outline does.
QPointF jointNormal(QPointF in, QPointF out) {
    return directionOf(in + out).value_or(in);
}

}  // namespace

void EdgeRibbons::clear() {
    _points.clear();
    _pieces.clear();
}

int EdgeRibbons::bucketsInUse() const {
    QSet<quint64> buckets;
    for (const Piece& piece : _pieces)
        buckets.insert((quint64(piece.colour) << 16) | quint64(piece.alphaStep));
    return static_cast<int>(buckets.size());
}

void EdgeRibbons::_addPiece(qsizetype first, qsizetype last, qsizetype bandFirst, double half, const QColor& colour,
                            int alphaStep) {
    const qsizetype bandLast = _points.size() - 1;
    const bool closed = _points[bandFirst] == _points[bandLast];
    _pieces.append(Piece{first, last, bandFirst, bandLast, closed, half, colour.rgb() | 0xff000000u, alphaStep});
}

void EdgeRibbons::addLine(const QList<QPointF>& points, double width, const QColor& colour, double alpha) {
    const int alphaStep = alphaStepOf(alpha);
    if (alphaStep == 0 || points.size() < 2)
        return;
    const qsizetype first = _points.size();
    _points.append(points);
    _addPiece(first, _points.size() - 1, first, width / 2, colour, alphaStep);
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
    const qsizetype first = _points.size();
    for (int i = 0; i <= segments; ++i) {
        const double t = double(i) / segments;
        const double u = 1 - t;
        _points.append(u * u * from + 2 * u * t * via + t * t * to);
    }
    // Ends less than a pixel apart either way are one colour: a gradient between them would not show.
    const bool onePoint = std::abs(from.x() - to.x()) < 1 && std::abs(from.y() - to.y()) < 1;
    const QColor middle = mixed(fromColour, toColour);
    const int third = segments / 3;
    const double half = width / 2;
    _addPiece(first, first + third, first, half, onePoint ? middle : fromColour, alphaStep);
    _addPiece(first + third, first + 2 * third, first, half, middle, alphaStep);
    _addPiece(first + 2 * third, first + segments, first, half, onePoint ? middle : toColour, alphaStep);
}

// A straight stretch of a band on the device from `a` to `b`, `half` to each side, between its cuts.
struct EdgeRibbons::Segment {
    QPointF a, b;
    float half = 0;
    quint32 colour = 0;  // premultiplied
    Cut from, to;

    void fill(Pixels& target) const {
        if (std::abs(b.y() - a.y()) > std::abs(b.x() - a.x()))
            fillPiece<true>(target, a, b, half, colour, from, to);
        else
            fillPiece<false>(target, a, b, half, colour, from, to);
    }
};

EdgeRibbons::EdgeRibbons() = default;
EdgeRibbons::~EdgeRibbons() = default;

void EdgeRibbons::_addSegments(const Piece& piece, double scale, QPointF shift) {
    const auto device = [&](qsizetype i) { return _points[i] * scale + shift; };
    // The piece's points on the device without repeats, and the band's points on either side of it,
    // around the loop for a closed band.
    _device.clear();
    for (qsizetype i = piece.first; i <= piece.last; ++i)
        if (_device.isEmpty() || directionOf(device(i) - _device.last()))
            _device.append(device(i));
    if (_device.size() < 2)
        return;
    std::optional<QPointF> before;
    for (qsizetype i = piece.first - 1; i >= piece.bandFirst && !before; --i)
        before = directionOf(_device.first() - device(i));
    if (piece.closed && !before && piece.first == piece.bandFirst)
        for (qsizetype i = piece.bandLast - 1; i > piece.bandFirst && !before; --i)
            before = directionOf(_device.first() - device(i));
    std::optional<QPointF> after;
    for (qsizetype i = piece.last + 1; i <= piece.bandLast && !after; ++i)
        after = directionOf(device(i) - _device.last());
    if (piece.closed && !after && piece.last == piece.bandLast)
        for (qsizetype i = piece.bandFirst + 1; i < piece.bandLast && !after; ++i)
            after = directionOf(device(i) - _device.last());

    const quint32 colour = qPremultiply(qRgba(qRed(piece.colour), qGreen(piece.colour), qBlue(piece.colour),
                                              static_cast<int>(std::lround(piece.alphaStep * 255 / kAlphaSteps))));
    const auto half = static_cast<float>(piece.half * scale);
    QPointF along = *directionOf(_device[1] - _device[0]);
    Cut from = cutThrough(_device[0], before ? jointNormal(*before, along) : along, !before, true);
    for (qsizetype i = 1; i < _device.size(); ++i) {
        const QPointF a = _device[i - 1];
        const QPointF b = _device[i];
        const std::optional<QPointF> next = i + 1 < _device.size() ? directionOf(_device[i + 1] - b) : after;
        const QPointF normal = next ? jointNormal(along, *next) : along;
        const Cut to = cutThrough(b, -normal, !next, false);
        _segments.push_back(Segment{a, b, half, colour, from, to});
        if (next) {
            from = cutThrough(b, normal, false, true);
            along = *next;
        }
    }
}

void EdgeRibbons::_sortIntoStrips(int rows) {
    _strips.resize((rows + kStripRows - 1) / kStripRows);
    for (Strip& strip : _strips)
        strip.segments.clear();
    for (int i = 0; i < static_cast<int>(_segments.size()); ++i) {
        const Segment& s = _segments[i];
        // A pixel is reached up to half a band and half a pixel beyond the line; one more for rounding.
        const double reach = s.half + 1.5;
        const int first = floorOf(static_cast<float>(std::min(s.a.y(), s.b.y()) - reach)) / kStripRows;
        const int last = floorOf(static_cast<float>(std::max(s.a.y(), s.b.y()) + reach)) / kStripRows;
        for (int k = std::max(first, 0); k <= std::min(last, static_cast<int>(_strips.size()) - 1); ++k)
            _strips[k].segments.push_back(i);
    }
}

void EdgeRibbons::_fillStrip(Strip& strip) {
    Pixels& target = strip.target;
    const int top = std::max(_dirty.top(), target.firstRow);
    const int bottom = std::min(_dirty.bottom(), target.endRow - 1);
    for (int y = top; y <= bottom; ++y)
        std::fill_n(target.bits + y * target.stride + _dirty.left(), _dirty.width(), 0u);
    for (const int i : strip.segments)
        _segments[i].fill(target);
}

void EdgeRibbons::paint(QPainter* painter) {
    const QPaintDevice* device = painter->device();
    const QSize pixels(device->width(), device->height());
    if (_layer.size() != pixels) {
        _layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        _layer.fill(Qt::transparent);
        _dirty = QRect();
    }
    _order.resize(_pieces.size());
    std::iota(_order.begin(), _order.end(), 0);
    // The faint edges are the ones behind the sphere: filled first, as a back-to-front order would.
    std::stable_sort(_order.begin(), _order.end(),
                     [this](int l, int r) { return _pieces[l].alphaStep < _pieces[r].alphaStep; });
    // The painter only moves and scales the sphere (its canvas's corner, the screen's pixel ratio).
    const QTransform toDevice = painter->deviceTransform();
    const double scale = std::sqrt(std::abs(toDevice.determinant()));
    const QPointF shift(toDevice.dx(), toDevice.dy());
    _segments.clear();
    for (const int i : _order)
        _addSegments(_pieces[i], scale, shift);
    _sortIntoStrips(_layer.height());
    auto* const bits = reinterpret_cast<quint32*>(_layer.bits());
    for (int k = 0; k < static_cast<int>(_strips.size()); ++k)
        _strips[k].target = Pixels{bits, _layer.bytesPerLine() / 4, _layer.width(), k * kStripRows,
                                   std::min((k + 1) * kStripRows, _layer.height())};
    // Only what the last frame drew is cleared: the rest of the layer stayed clear.
    QtConcurrent::blockingMap(_strips, [this](Strip& strip) { _fillStrip(strip); });
    _dirty = QRect();
    for (const Strip& strip : _strips)
        if (strip.target.right >= strip.target.left)
            _dirty |= QRect(QPoint(strip.target.left, strip.target.top),
                            QPoint(strip.target.right, strip.target.bottom));
    if (_dirty.isEmpty())
        return;
    const double ratio = device->devicePixelRatio();
    painter->save();
    painter->resetTransform();
    if (ratio == 1)
        painter->drawImage(_dirty.topLeft(), _layer, _dirty);
    else
        painter->drawImage(QRectF(QPointF(_dirty.topLeft()) / ratio, QSizeF(_dirty.size()) / ratio), _layer,
                           QRectF(_dirty));
    painter->restore();
}

}  // namespace pavlune
