#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <vector>

#include "ui/graph/node_layer.h"
#include "ui/graph/sprite_cache.h"

class QPainter;

namespace pavlune {

// The sphere's soft discs (a node's glow and its shaded body), each rendered once and then blitted.
// Drawn one by one they are radial-gradient fills, which the raster engine splits over its thread
// pool: most of a frame went on waking threads rather than on pixels. A disc is known by its kind,
// its two colours and its radius on the device, kept to 4 % steps so that a turning sphere reuses
// what it rendered; the least recently used discs go first once the pixels pass the bound. A disc the
// caller draws every frame (a node's glow, its body) may name a slot of its own: while the disc keeps
// its kind, colours and radius step, its slot gives the sprite without working out a key or looking it
// up, which was half of gathering a frame's nodes. A slot keeps its sprite alive, so the kept pixels
// may pass the bound by the sprites the slots hold.
class SphereSprites {
public:
    // A glow runs from the inner colour at the centre to the same colour fully clear at the rim; a
    // body from the inner colour, at a highlight up and left of the centre, to the outer one.
    enum class Kind : quint8 { Glow, Body };
    struct Key {
        Kind kind = Kind::Glow;
        QRgb inner = 0;
        QRgb outer = 0;
        int step = 0;
        bool operator==(const Key&) const = default;
    };

    explicit SphereSprites(qsizetype maxBytes = 32 << 20);

    // The disc of `radius` device pixels, its colours taken without their alpha.
    static Key keyOf(Kind kind, const QColor& inner, const QColor& outer, double radius);
    // Adds the disc centred on `at` with `radius` in the layer's painter coordinates at `opacity`;
    // `slot`, when not negative, is the caller's number for this disc from frame to frame.
    void draw(NodeLayer& layer, Kind kind, const QColor& inner, const QColor& outer, QPointF at,
              double radius, double opacity, int slot = -1);
    // The rendered disc of `key`, rendered now when it is not kept: a square as high as the image, its
    // rows running on, clear, to a whole number of eight pixels.
    const QImage& sprite(const Key& key);
    qsizetype count() const { return _sprites.count(); }
    qsizetype bytes() const { return _sprites.bytes(); }
    void clear();

    // Paints the disc straight onto `painter`: how a sprite is rendered, and the way for a disc too
    // large to keep.
    static void paintDisc(QPainter* painter, Kind kind, const QColor& inner, const QColor& outer, QPointF at,
                          double radius);

private:
    // What a slot drew last, and the device radii that keep its radius step.
    struct Slot {
        Kind kind = Kind::Glow;
        QColor inner, outer;
        double lowest = 1, highest = 0;
        QImage sprite;
    };
    // The sprite of the disc, through `slot` where there is one.
    const QImage& _spriteFor(int slot, Kind kind, const QColor& inner, const QColor& outer, double radius);

    SpriteCache<Key> _sprites;
    std::vector<Slot> _slots;
};

size_t qHash(const SphereSprites::Key& key, size_t seed = 0);

}  // namespace pavlune
