/*
 * Renders each label once as an image and afterwards only blits it. `draw` reduces a request to a
 * key, `_sprite` looks that key up, and on a miss it copies the blank card from `_card` and paints
 * the text over it. Both caches hold images made for the current style, line height and pixel
 * ratio, so a change of any of these empties them. `setStyle` must run before the first `draw`,
 * because the card's image height comes from `_lineHeight`.
 */
#include "ui/graph/label_sprites.h"

#include <QFontMetricsF>
#include <QHashFunctions>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/graph/sprite_blit.h"

namespace pavlune {

namespace {

// A double, so that a step divided by it stays a fraction: 16 / 32 gives 0.5, where integers would
// give 0.
constexpr double kStrengthSteps = 32;
// From this strength up the card, its outline and the text all fade alike, so a label is its
// full-strength sprite laid at that opacity; fainter, the card stops fading and the label is rendered
// for its own strength, as is the selected one, whose outline does not fade.
constexpr double kFadesFrom = 0.35;
// Room around the card for its outline's smoothed rim, in pixels.
constexpr int kRim = 1;

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

}  // namespace

size_t qHash(const LabelSprites::Key& key, size_t seed) {
    return qHashMulti(seed, key.text, key.strength, key.selected);
}

// The cards' bound comes on top of the sprites': the default of 8 MiB allows 1 MiB more for cards.
LabelSprites::LabelSprites(qsizetype maxBytes) : _sprites(maxBytes), _cards(maxBytes / 8) {}

void LabelSprites::setStyle(const Style& style) {
    _style = style;
    _lineHeight = QFontMetricsF(style.font).height();
    _sprites.clear();
    _cards.clear();
}

void LabelSprites::paintLabel(QPainter* painter, const Style& style, const QString& text, double width,
                              QPointF at, double strength, bool selected) {
    paintCard(painter, style, width, at, strength, selected);
    paintText(painter, style, text, width, at, strength);
}

void LabelSprites::paintCard(QPainter* painter, const Style& style, double width, QPointF at, double strength,
                             bool selected) {
    // The 9 and 4 are the text's margins, 4.5 on the left and right and 2 above and below;
    // `paintText` offsets by the same amounts.
    const QRectF card(at, QSizeF(width + 9, QFontMetricsF(style.font).height() + 4));
    // Below 0.35 the fill holds at 0.82 * 0.35 = 0.287, so a faint label still covers what lies
    // behind it.
    painter->setBrush(withAlpha(style.card, 0.82 * std::clamp(strength, 0.35, 1.0)));
    painter->setPen(selected ? QPen(withAlpha(style.primary, 0.75), 1.1)
                             : QPen(withAlpha(style.divider, 0.6 * strength), 0.7));
    painter->drawRoundedRect(card, 5, 5);
}

void LabelSprites::paintText(QPainter* painter, const Style& style, const QString& text, double width,
                             QPointF at, double strength) {
    painter->setFont(style.font);
    painter->setPen(withAlpha(style.text, strength));
    painter->drawText(QRectF(at.x() + 4.5, at.y() + 2, width + 1, QFontMetricsF(style.font).height()),
                      Qt::AlignLeft | Qt::AlignTop, text);
}

const QImage& LabelSprites::_card(const CardKey& key, double ratio) {
    if (const QImage* kept = _cards.find(key))
        return *kept;
    // Rounded up so a fractional size is not cut: a width of 40.3 gives 50 for the card and 52
    // with the rim on both sides.
    const QSize logical(static_cast<int>(std::ceil(key.width + 9)) + 2 * kRim,
                        static_cast<int>(std::ceil(_lineHeight + 4)) + 2 * kRim);
    QImage image((QSizeF(logical) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is moved into the cache.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paintCard(&painter, _style, key.width, QPointF(kRim, kRim), key.strength / kStrengthSteps,
                  key.selected);
    }
    return _cards.keep(key, std::move(image));
}

const QImage& LabelSprites::_sprite(const Key& key, double width, double ratio) {
    // The keys do not hold the ratio, so images of another ratio would be found as if they fitted.
    if (ratio != _ratio) {
        _sprites.clear();
        _cards.clear();
        _ratio = ratio;
    }
    if (const QImage* kept = _sprites.find(key))
        return *kept;
    // A deep copy, so the text goes on this label alone and the kept card stays blank. The width
    // is not part of the sprite's key: one text must come with one width for as long as the style
    // lasts.
    QImage image = _card({width, key.strength, key.selected}, ratio).copy();
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paintText(&painter, _style, key.text, width, QPointF(kRim, kRim), key.strength / kStrengthSteps);
    }
    return _sprites.keep(key, std::move(image));
}

void LabelSprites::draw(QPainter* painter, const QString& text, double width, QPointF at, double strength,
                        bool selected) {
    const double ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    strength = std::clamp(strength, 0.0, 1.0);
    const bool fades = strength >= kFadesFrom && !selected;
    // An unselected label at 0.7 uses step 32 and is laid at 0.7; one at 0.2 rounds 6.4 to step 6,
    // is rendered for 0.1875 and laid at full opacity.
    const Key key{text, static_cast<int>(fades ? kStrengthSteps : std::lround(strength * kStrengthSteps)),
                  selected};
    const QImage& image = _sprite(key, width, ratio);
    // On a whole device pixel the raster engine copies the rows rather than resampling the image.
    const QTransform toDevice = painter->deviceTransform();
    const QPointF onDevice = toDevice.map(at);
    const QPointF whole(std::round(onDevice.x()), std::round(onDevice.y()));
    // The rounded device point is mapped back to the painter's coordinates, then moved by the rim,
    // since the card starts that far inside its image.
    blitSprite(painter, toDevice.inverted().map(whole) - QPointF(kRim, kRim), image, fades ? strength : 1);
}

}  // namespace pavlune
