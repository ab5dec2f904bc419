#pragma once

#include <QColor>
#include <QFont>
#include <QHashFunctions>
#include <QImage>
#include <QPointF>
#include <QString>

#include "ui/graph/sprite_cache.h"

class QPainter;

namespace pavlune {

// The sphere's node labels (a rounded card with the name on it), each rendered once for its
// strength and then blitted. Drawn one by one each is an outlined rounded rectangle, whose smoothed
// outline is scan-converted afresh, and a text layout: together most of the painting thread's frame.
// A label is known by its text, whether it is the selected one and, for the faintest and the
// selected one only, its strength in steps of 1/32: the others are one sprite laid at their strength
// as an opacity, so a turning sphere renders them once. It lands on a whole pixel; the least recently used go
// first once the pixels pass the bound.
class LabelSprites {
public:
    // The colours and font every label is drawn with.
    struct Style {
        QFont font;
        QColor text, card, divider, primary;
    };
    struct Key {
        QString text;
        int strength = 0;  // steps of 1/32; all 32 for a label that fades as a whole
        bool selected = false;
        bool operator==(const Key&) const = default;
    };

    explicit LabelSprites(qsizetype maxBytes = 8 << 20);

    // Sets the look of every label and forgets those drawn with another.
    void setStyle(const Style& style);
    // The height of a label's text line.
    double lineHeight() const { return _lineHeight; }
    // Draws `text`, `width` across, in a card whose top left corner is `at` (in the painter's
    // coordinates, on the nearest whole pixel) at `strength` from 0 to 1.
    void draw(QPainter* painter, const QString& text, double width, QPointF at, double strength,
              bool selected);
    qsizetype count() const { return _sprites.count(); }

    // Paints the label straight onto `painter` with its card's top left corner at `at`: the card,
    // then the text over it, as a sprite is rendered.
    static void paintLabel(QPainter* painter, const Style& style, const QString& text, double width,
                           QPointF at, double strength, bool selected);
    static void paintCard(QPainter* painter, const Style& style, double width, QPointF at, double strength,
                          bool selected);
    static void paintText(QPainter* painter, const Style& style, const QString& text, double width,
                          QPointF at, double strength);

private:
    // Labels as wide as one another share their card, two thirds of a label's rendering (its smoothed
    // outline): a new label starts from a copy of the card kept for its width and look.
    struct CardKey {
        double width = 0;
        int strength = 0;
        bool selected = false;
        bool operator==(const CardKey&) const = default;
        friend size_t qHash(const CardKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.width, key.strength, key.selected);
        }
    };
    const QImage& _sprite(const Key& key, double width, double ratio);
    const QImage& _card(const CardKey& key, double ratio);

    Style _style;
    double _lineHeight = 0;
    double _ratio = 1;  // the device pixel ratio the kept sprites are rendered for
    SpriteCache<Key> _sprites;
    SpriteCache<CardKey> _cards;
};

size_t qHash(const LabelSprites::Key& key, size_t seed = 0);

}  // namespace pavlune
