#include "ui/graph/sphere_sprites.h"

#include <QHashFunctions>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

namespace pavlune {

namespace {

// Radii are kept to steps of 4 % from half a pixel: a disc is drawn at most 2 % off its size.
constexpr double kFirstRadius = 0.5;
constexpr double kGrowth = 1.04;
// Discs beyond this radius (device pixels) are painted directly: a few large ones are cheap to paint
// and costly to keep.
constexpr double kLargestKept = 256;

double radiusOf(double step) {
    return kFirstRadius * std::pow(kGrowth, step);
}

// A slot's radii are kept a billionth inside its step's rounding bounds, so that no radius it lets
// through could round to the next step when its key is worked out.
constexpr double kInside = 1e-9;

QColor opaque(const QColor& colour) {
    return QColor::fromRgb(colour.rgb());
}

}  // namespace

size_t qHash(const SphereSprites::Key& key, size_t seed) {
    return qHashMulti(seed, static_cast<int>(key.kind), key.inner, key.outer, key.step);
}

SphereSprites::SphereSprites(qsizetype maxBytes) : _sprites(maxBytes) {}

void SphereSprites::clear() {
    _sprites.clear();
    _slots.clear();
}

SphereSprites::Key SphereSprites::keyOf(Kind kind, const QColor& inner, const QColor& outer, double radius) {
    const double steps = std::log(std::max(radius, kFirstRadius) / kFirstRadius) / std::log(kGrowth);
    return {kind, inner.rgb(), outer.rgb(), static_cast<int>(std::lround(steps))};
}

void SphereSprites::paintDisc(QPainter* painter, Kind kind, const QColor& inner, const QColor& outer, QPointF at,
                              double radius) {
    QRadialGradient shade = kind == Kind::Glow ? QRadialGradient(at, radius)
                                               : QRadialGradient(at + QPointF(-0.3 * radius, -0.35 * radius), radius);
    if (kind == Kind::Glow) {
        QColor clear = inner;
        clear.setAlpha(0);
        shade.setColorAt(0, inner);
        shade.setColorAt(1, clear);
    } else {
        shade.setColorAt(0, inner);
        shade.setColorAt(1, outer);
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(shade);
    painter->drawEllipse(at, radius, radius);
}

const QImage& SphereSprites::sprite(const Key& key) {
    if (const QImage* kept = _sprites.find(key))
        return *kept;
    const double radius = radiusOf(key.step);
    // An even side puts the centre on a pixel corner, where a rounded blit position lands it. The rows
    // run on, clear, to whole blocks of eight pixels: a blend goes over a row eight pixels at a time,
    // and a row's last few pixels under a mask cost as much as a block of them.
    const int side = 2 * static_cast<int>(std::ceil(radius)) + 2;
    QImage image((side + 7) / 8 * 8, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paintDisc(&painter, key.kind, QColor::fromRgb(key.inner), QColor::fromRgb(key.outer),
                  QPointF(side / 2.0, side / 2.0), radius);
    }
    return _sprites.keep(key, std::move(image));
}

const QImage& SphereSprites::_spriteFor(int slot, Kind kind, const QColor& inner, const QColor& outer,
                                        double radius) {
    if (slot < 0)
        return sprite(keyOf(kind, inner, outer, radius));
    if (slot >= static_cast<int>(_slots.size()))
        _slots.resize(slot + 1);
    Slot& last = _slots[slot];
    if (radius >= last.lowest && radius <= last.highest && kind == last.kind && inner == last.inner &&
        outer == last.outer)
        return last.sprite;
    const Key key = keyOf(kind, inner, outer, radius);
    // Every radius up to half a pixel is the first step.
    const double lowest = key.step == 0 ? 0 : radiusOf(key.step - 0.5) * (1 + kInside);
    last = {kind, inner, outer, lowest, radiusOf(key.step + 0.5) * (1 - kInside), sprite(key)};
    return last.sprite;
}

void SphereSprites::draw(NodeLayer& layer, Kind kind, const QColor& inner, const QColor& outer, QPointF at,
                         double radius, double opacity, int slot) {
    const double ratio = layer.ratio();
    const double deviceRadius = radius * ratio;
    const QRectF square(at.x() - radius, at.y() - radius, 2 * radius, 2 * radius);
    if (deviceRadius > kLargestKept) {
        layer.addPainted(square, [=](QPainter* painter) {
            painter->setOpacity(opacity);
            paintDisc(painter, kind, opaque(inner), opaque(outer), at, radius);
        });
        return;
    }
    const QImage& image = _spriteFor(slot, kind, inner, outer, deviceRadius);
    const int side = image.height();
    const double half = side / 2.0 / ratio;
    // At a whole pixel the raster engine copies the rows; anywhere else it resamples the image as a
    // textured fill, spread over its thread pool, which costs a busy machine far more than the half
    // pixel the disc moves by.
    if (ratio == 1) {
        layer.addSprite(image,
                        QPoint(static_cast<int>(std::lround(at.x() - half)),
                               static_cast<int>(std::lround(at.y() - half))),
                        opacity);
        return;
    }
    const QRectF place(at.x() - half, at.y() - half, 2 * half, 2 * half);
    layer.addPainted(place, [image, place, side, opacity](QPainter* painter) {
        painter->setOpacity(opacity);
        painter->drawImage(place, image, QRectF(0, 0, side, side));
    });
}

}  // namespace pavlune
