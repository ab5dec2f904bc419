/*
 * Holds the layer that gathers a frame's node draws and lays them in horizontal bands to the
 * result of painting the same draws one by one. A list of items goes two ways, through a plain
 * painter in laidInTurn and through a NodeLayer in laidInBands, and the two images must agree in
 * every bit. A layer is used in a fixed order: begin() with origin and scale, then the draws, then
 * lay(), or startLaying() to go on without waiting. The last test reuses one layer for two frames
 * while the first may still be pending.
 */
#include "ui/graph/node_layer.h"

#include <gtest/gtest.h>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <optional>
#include <vector>

#include "support/held_pool.h"
#include "support/image_difference.h"
#include "ui/graph/label_sprites.h"
#include "ui/graph/sphere_sprites.h"
#include "ui/graph/sprite_blit.h"

using namespace pavlune;
using pavlune::test::largestDifference;
using Kind = SphereSprites::Kind;

namespace {

// One thing a node lays: a sprite of premultiplied noise (every alpha a sprite has), a glow or body
// disc as the sphere draws them, or a ring as around the selected node and the search's hits.
struct Item {
    enum { Noise, Glow, Body, Ring } kind;
    QPointF at;   // the top left corner of a noise sprite, else the centre
    double size;  // the noise sprite's side, else the radius
    // For a ring this is no opacity: it only picks colour and pen width, with the split at 0.91.
    double opacity;
};

const QColor kGlow(90, 200, 160);
const QColor kInner(220, 240, 230);
const QColor kOuter(40, 90, 70);

// The scenes use 0.92 for the white ring and 0.9 for the cyan one, either side of the split; the
// transparency comes from the colour's own alpha.
QColor ringColour(const Item& item) {
    return item.opacity > 0.91 ? QColor(255, 255, 255, 235) : QColor(60, 210, 230, 230);
}

// The items laid one after another with one painter, as the sphere drew its nodes before they were
// laid in bands.
QImage laidInTurn(const std::vector<Item>& items, QSize size, QPointF origin, SphereSprites& sprites) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // Starts clear because laying a layer clears its image too; any other ground would show up as
    // a difference.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.translate(origin);
    p.setRenderHint(QPainter::Antialiasing);
    for (const Item& item : items) {
        const int side = static_cast<int>(item.size);
        switch (item.kind) {
            case Item::Noise:
                // Same three arguments as in laidInBands, so both ways lay the same noise.
                blitSprite(&p, item.at, test::premultipliedNoise(side, side, side), item.opacity);
                break;
            case Item::Glow:
            case Item::Body: {
                const bool glow = item.kind == Item::Glow;
                const QImage& disc = sprites.sprite(SphereSprites::keyOf(
                    glow ? Kind::Glow : Kind::Body, glow ? kGlow : kInner, glow ? kGlow : kOuter, item.size));
                const double half = disc.height() / 2.0;  // the disc's side: its rows may run on, clear
                // The corner is rounded to a whole number before the painter's origin is added, so
                // a fractional centre does not resample the disc.
                blitSprite(&p, QPoint(qRound(item.at.x() - half), qRound(item.at.y() - half)), disc,
                           item.opacity);
                break;
            }
            case Item::Ring:
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(ringColour(item), 1.6 + (item.opacity > 0.91 ? 0 : 0.2)));
                p.drawEllipse(item.at, item.size, item.size);
                break;
        }
    }
    return image;
}

// The same items gathered on a layer and laid in bands of `bandRows`.
QImage laidInBands(const std::vector<Item>& items, QSize size, QPointF origin, int bandRows,
                   SphereSprites& sprites) {
    NodeLayer layer;
    // The origin goes in here instead of into a painter's translate, so items keep the same
    // coordinates in both ways.
    layer.begin(origin, 1);
    for (const Item& item : items) {
        const int side = static_cast<int>(item.size);
        switch (item.kind) {
            case Item::Noise:
                layer.addSprite(test::premultipliedNoise(side, side, side), item.at, item.opacity);
                break;
            case Item::Glow:
                sprites.draw(layer, Kind::Glow, kGlow, kGlow, item.at, item.size, item.opacity);
                break;
            case Item::Body:
                sprites.draw(layer, Kind::Body, kInner, kOuter, item.at, item.size, item.opacity);
                break;
            case Item::Ring: {
                const double width = 1.6 + (item.opacity > 0.91 ? 0 : 0.2);
                const QColor colour = ringColour(item);
                // The pen straddles the circle, so half its width lies outside: the ring of radius
                // 12.5 with a 1.6 pen reaches 13.3, and its box is 26.6 wide.
                const double reach = item.size + width / 2;
                // The painter callback runs when the layer is laid, after this loop is over, so it
                // captures its values by copy.
                layer.addPainted(QRectF(item.at.x() - reach, item.at.y() - reach, 2 * reach, 2 * reach),
                                 [item, colour, width](QPainter* p) {
                                     p->setBrush(Qt::NoBrush);
                                     p->setPen(QPen(colour, width));
                                     p->drawEllipse(item.at, item.size, item.size);
                                 });
                break;
            }
        }
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(200, 10, 10));  // whatever the last frame left: laying clears it
    layer.lay(image, bandRows);
    return image;
}

// Run on both images once their nodes are down, with fresh label sprites each time, so the label
// itself adds no difference and blends over whatever pixels the nodes left.
void labelOver(QImage& image, QPointF origin) {
    QFont font;
    font.setPixelSize(11);
    LabelSprites labels;
    labels.setStyle(
        {font, QColor(230, 232, 240), QColor(36, 40, 52), QColor(90, 96, 110), QColor(80, 140, 250)});
    QPainter p(&image);
    p.translate(origin);
    p.setRenderHint(QPainter::Antialiasing);
    const QString text = QStringLiteral("关键词 over a band edge");
    // The width has to be measured with the font given in the style above.
    labels.draw(&p, text, QFontMetricsF(font).horizontalAdvance(text), QPointF(20.3, 25.6), 0.78, false);
}

}  // namespace

TEST(NodeLayer, BandsLayTheBitsOfLayingEveryNodeInTurn) {
    const QSize size(150, 110);
    // 7.49 lies just under the rounding bound and 5.5 right on it, so rounding item and origin
    // differently in the two ways would shift a sprite by a pixel.
    const QPointF origin(7.49, 5.5);  // the canvas's corner lies off the pixel grid
    // In the last scene the noise sprite lies wholly outside: from -20 with side 10 and the origin
    // added, it ends near -2.5 in x and -4.5 in y.
    const struct {
        const char* scene;
        std::vector<Item> items;
    } scenes[] = {
        {"noise across band edges",
         {{Item::Noise, {10, 8}, 20, 0.9},
          {Item::Noise, {14.5, 24.4}, 33, 0.6},
          {Item::Noise, {40, 0}, 9, 1},
          {Item::Noise, {20, 15}, 40, 0.3}}},
        {"nodes overlapping in depth order",
         {{Item::Glow, {30, 31.7}, 28, 0.077},
          {Item::Body, {30, 31.7}, 8.8, 0.34},
          {Item::Glow, {40, 40}, 30, 0.3},
          {Item::Body, {40, 40}, 9.4, 0.9},
          {Item::Glow, {44.6, 47.2}, 14, 0.22},
          {Item::Body, {44.6, 47.2}, 4.4, 1}}},
        {"the selected node's ring under the next node",
         {{Item::Glow, {60, 32}, 35, 0.32},
          {Item::Body, {60, 32}, 10.9, 0.95},
          {Item::Ring, {60, 32}, 12.5, 0.92},
          {Item::Ring, {60, 32}, 15.1, 0.9},
          {Item::Glow, {70.2, 44.1}, 22, 0.25},
          {Item::Body, {70.2, 44.1}, 7, 0.8}}},
        {"search rings across band edges",
         {{Item::Body, {20.4, 15.8}, 6, 0.9},
          {Item::Ring, {20.4, 15.8}, 8.6, 0.9},
          {Item::Body, {90.1, 63.9}, 5, 0.7},
          {Item::Ring, {90.1, 63.9}, 7.6, 0.9},
          {Item::Noise, {84, 58}, 12, 0.5}}},
        {"cut at every side",
         {{Item::Glow, {-4, 50}, 20, 0.5},
          {Item::Glow, {140, 50}, 20, 0.5},
          {Item::Glow, {70, -5}, 20, 0.5},
          {Item::Glow, {70, 103}, 20, 0.5},
          {Item::Ring, {140, 103}, 12, 0.92},
          {Item::Noise, {-20, -20}, 10, 1}}},
    };
    for (const auto& s : scenes) {
        // Shared by the reference and every band height of a scene, so the disc images are the
        // same and only the laying can differ.
        SphereSprites sprites;
        QImage expected = laidInTurn(s.items, size, origin, sprites);
        labelOver(expected, origin);
        // One row puts an edge under every line, 7 leaves a short last band of 5 of the 110 rows,
        // and 200 exceeds the image, giving a single band.
        for (int bandRows : {1, 7, 16, 32, 200}) {
            QImage banded = laidInBands(s.items, size, origin, bandRows, sprites);
            labelOver(banded, origin);
            EXPECT_EQ(largestDifference(expected, banded), 0) << s.scene << ", bands of " << bandRows;
        }
    }
}

TEST(NodeLayer, OnAScaledDeviceTheDiscsArePaintedInTurn) {
    const QPointF origin(4.5, 3.25);
    const std::vector<Item> items = {{Item::Glow, {30, 20}, 18, 0.5}, {Item::Body, {30, 20}, 6, 0.9}};
    QImage expected(120, 90, QImage::Format_ARGB32_Premultiplied);
    // With 120 by 90 pixels at ratio 2, the painter sees 60 by 45 units; positions and radii below
    // are in those units.
    expected.setDevicePixelRatio(2);
    expected.fill(Qt::transparent);
    {
        QPainter p(&expected);
        p.translate(origin);
        p.setRenderHint(QPainter::Antialiasing);
        SphereSprites sprites;
        for (const Item& item : items) {
            const bool glow = item.kind == Item::Glow;
            // The sprite is made in device pixels, so the glow of radius 18 is keyed at 36.
            const QImage& disc = sprites.sprite(SphereSprites::keyOf(
                glow ? Kind::Glow : Kind::Body, glow ? kGlow : kInner, glow ? kGlow : kOuter, 2 * item.size));
            const int side = disc.height();  // its rows may run on, clear, past the disc
            // Half the side in pixels, halved again for the ratio of 2; the target is then side /
            // 2 units wide, one sprite pixel to one device pixel.
            const double half = side / 4.0;
            p.setOpacity(item.opacity);
            p.drawImage(QRectF(item.at.x() - half, item.at.y() - half, 2 * half, 2 * half), disc,
                        QRectF(0, 0, side, side));
        }
    }
    QImage banded(120, 90, QImage::Format_ARGB32_Premultiplied);
    banded.setDevicePixelRatio(2);
    NodeLayer layer;
    // The scale matches the ratio set on the image, and the items are still given in unscaled
    // units.
    layer.begin(origin, 2);
    SphereSprites sprites;
    sprites.draw(layer, Kind::Glow, kGlow, kGlow, items[0].at, items[0].size, items[0].opacity);
    sprites.draw(layer, Kind::Body, kInner, kOuter, items[1].at, items[1].size, items[1].opacity);
    layer.lay(banded, 16);
    EXPECT_EQ(largestDifference(expected, banded), 0);
    // Guards against two blank images agreeing. Pixel (60, 40) is (30, 20) in units, or (25.5,
    // 16.75) less the origin, about 5.6 from the centre and so inside the body of radius 6.
    EXPECT_NE(banded.pixel(60, 40), 0u);
}

// The painting thread goes on while the pool lays the nodes, and a layer may begin its next frame
// before the last one's laying ran: it must wait for that laying rather than change the draws under
// it. With the pool kept busy a while, the first laying runs only after the next frame has begun.
TEST(NodeLayer, AFrameBegunWhileTheLastOneIsLaidWaitsForIt) {
    const QPointF origin(3, 2);
    const auto first = [](NodeLayer& layer) {
        layer.addSprite(test::premultipliedNoise(30, 30, 7), QPointF(10, 10), 0.9);
        layer.addSprite(test::premultipliedNoise(20, 20, 8), QPointF(30, 40), 0.6);
    };
    // A different sprite at a different place, so a first frame laid with the second's draws
    // cannot match its reference.
    const auto second = [](NodeLayer& layer) {
        layer.addSprite(test::premultipliedNoise(25, 25, 9), QPointF(50, 5), 1);
    };
    // Each reference comes from a layer of its own that lays one frame and waits for it, so no
    // frames can mix.
    const auto laidAlone = [&](auto draws) {
        NodeLayer layer;
        layer.begin(origin, 1);
        draws(layer);
        QImage image(100, 80, QImage::Format_ARGB32_Premultiplied);
        layer.lay(image, 16);
        return image;
    };
    const QImage expectedFirst = laidAlone(first);
    const QImage expectedSecond = laidAlone(second);
    for (const bool slowPool : {false, true}) {
        // Declared outside the if so that the pool stays held up through both frames of the round;
        // it is left empty in the first round.
        std::optional<test::SlowPool> slow;
        if (slowPool)
            slow.emplace(std::chrono::milliseconds(30));
        NodeLayer layer;
        layer.begin(origin, 1);
        first(layer);
        QImage firstImage(100, 80, QImage::Format_ARGB32_Premultiplied);
        firstImage.fill(QColor(200, 10, 10));
        // Returns without waiting, so firstImage has to outlive the laying.
        layer.startLaying(firstImage, 16);
        layer.begin(origin, 1);
        second(layer);
        QImage secondImage(100, 80, QImage::Format_ARGB32_Premultiplied);
        layer.lay(secondImage, 16);
        // Read with no explicit wait: the second begin() must already have seen the first laying
        // through.
        EXPECT_EQ(largestDifference(firstImage, expectedFirst), 0) << (slowPool ? "slow pool" : "");
        EXPECT_EQ(largestDifference(secondImage, expectedSecond), 0) << (slowPool ? "slow pool" : "");
    }
}
