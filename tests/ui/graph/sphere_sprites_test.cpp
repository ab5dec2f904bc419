#include "ui/graph/sphere_sprites.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <cmath>

#include "support/image_difference.h"

using namespace pavlune;
using pavlune::test::largestDifference;
using Kind = SphereSprites::Kind;

namespace {

const QColor kRed(220, 60, 60);
const QColor kBlue(60, 90, 220);

QImage blank(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(20, 24, 32));
    return image;
}

// Lays `layer` over `target` as the sphere lays its nodes over what is under them.
void layOver(NodeLayer& layer, QImage& target) {
    QImage nodes(target.size(), QImage::Format_ARGB32_Premultiplied);
    layer.lay(nodes, 32);
    QPainter p(&target);
    p.drawImage(0, 0, nodes);
}

}  // namespace

TEST(SphereSprites, KeysTellApartWhatLooksDifferentAndShareWhatDoesNot) {
    const struct {
        SphereSprites::Key a, b;
        bool same;
    } cases[] = {
        {SphereSprites::keyOf(Kind::Glow, kRed, kRed, 10.2), SphereSprites::keyOf(Kind::Glow, kRed, kRed, 10.3), true},
        // Alpha is the blit's opacity, not the sprite's.
        {SphereSprites::keyOf(Kind::Glow, kRed, kRed, 10),
         SphereSprites::keyOf(Kind::Glow, QColor(220, 60, 60, 40), kRed, 10), true},
        {SphereSprites::keyOf(Kind::Glow, kRed, kRed, 10), SphereSprites::keyOf(Kind::Glow, kRed, kRed, 11), false},
        {SphereSprites::keyOf(Kind::Glow, kRed, kRed, 2), SphereSprites::keyOf(Kind::Glow, kRed, kRed, 2.2), false},
        {SphereSprites::keyOf(Kind::Glow, kRed, kRed, 10), SphereSprites::keyOf(Kind::Glow, kBlue, kBlue, 10), false},
        {SphereSprites::keyOf(Kind::Glow, kRed, kRed, 10), SphereSprites::keyOf(Kind::Body, kRed, kRed, 10), false},
        {SphereSprites::keyOf(Kind::Body, kRed, kBlue, 10), SphereSprites::keyOf(Kind::Body, kRed, kRed, 10), false},
        {SphereSprites::keyOf(Kind::Body, QColor(221, 60, 60), kRed, 10), SphereSprites::keyOf(Kind::Body, kRed, kRed, 10),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.same);
        if (c.same) {
            EXPECT_EQ(qHash(c.a), qHash(c.b));
        }
    }
    SphereSprites sprites;
    EXPECT_NE(sprites.sprite(cases[2].a), sprites.sprite(cases[2].b));
    EXPECT_NE(sprites.sprite(cases[4].a), sprites.sprite(cases[4].b));
    EXPECT_NE(sprites.sprite(cases[5].a), sprites.sprite(cases[5].b));
    EXPECT_EQ(sprites.count(), 4);  // the red glow of radius 10 is drawn once
}

TEST(SphereSprites, ABlitLooksLikeTheDiscPaintedDirectly) {
    const struct {
        Kind kind;
        QColor inner, outer;
        double radius, opacity;
    } discs[] = {
        {Kind::Glow, kRed, kRed, 24, 0.22},
        {Kind::Glow, kBlue, kBlue, 7.3, 0.077},
        {Kind::Body, QColor(240, 190, 190), QColor(100, 40, 40), 9.6, 0.9},
        {Kind::Body, QColor(190, 200, 250), QColor(40, 50, 100), 3.1, 0.34},
    };
    for (const auto& d : discs) {
        QImage direct = blank(80);
        QImage blitted = blank(80);
        {
            QPainter p(&direct);
            p.setRenderHint(QPainter::Antialiasing);
            p.setOpacity(d.opacity);
            SphereSprites::paintDisc(&p, d.kind, d.inner, d.outer, QPointF(40, 40), d.radius);
        }
        SphereSprites sprites;
        NodeLayer layer;
        layer.begin(QPointF(), 1);
        sprites.draw(layer, d.kind, d.inner, d.outer, QPointF(40, 40), d.radius, d.opacity);
        layOver(layer, blitted);
        // A few levels off at the rim, from the radius kept to a step; never a different picture.
        EXPECT_LE(largestDifference(direct, blitted), 24) << d.radius;
        EXPECT_NE(direct, blank(80));
    }
}

TEST(SphereSprites, TheKeptPixelsStayWithinTheBound) {
    const qsizetype bound = 256 * 1024;
    SphereSprites sprites(bound);
    QImage target = blank(200);
    NodeLayer layer;
    layer.begin(QPointF(), 1);
    for (int step = 0; step < 60; ++step)
        for (const QColor& colour : {kRed, kBlue})
            sprites.draw(layer, Kind::Glow, colour, colour, QPointF(100, 100), 2 + step, 0.5);
    EXPECT_LE(sprites.bytes(), bound);
    EXPECT_GT(sprites.count(), 1);
    // A disc larger than the whole bound is still drawn.
    sprites.draw(layer, Kind::Body, kRed, kBlue, QPointF(100, 100), 250, 1);
    // The layer keeps the discs the cache has dropped since they were added.
    layOver(layer, target);
    EXPECT_EQ(target.pixelColor(100, 100).alpha(), 255);
    EXPECT_NE(target.pixel(100, 100), blank(1).pixel(0, 0));
    EXPECT_LE(sprites.bytes(), bound);
}

// A disc drawn through its slot frame after frame looks as it would drawn afresh, whatever changed
// since the slot's last draw: its colours, its kind, or its radius across a step's rounding bound.
TEST(SphereSprites, ASlotDrawsTheDiscAsItLooksNow) {
    const double bound = 0.5 * std::pow(1.04, 10.5);  // where radii round from step 10 to 11
    const struct {
        Kind kind;
        QColor inner, outer;
        double radius;
    } draws[] = {
        {Kind::Glow, kRed, kRed, 10},
        {Kind::Glow, kRed, kRed, 10.1},
        {Kind::Glow, kBlue, kBlue, 10.1},
        {Kind::Body, kBlue, kBlue, 10.1},
        {Kind::Body, kBlue, kRed, 10.1},
        {Kind::Body, kRed, kRed, 10.1},
        {Kind::Body, kRed, kBlue, 10.1},
        {Kind::Body, kRed, kBlue, bound * (1 - 1e-12)},
        {Kind::Body, kRed, kBlue, bound * (1 + 1e-12)},
        {Kind::Body, kRed, kBlue, bound * (1 - 1e-12)},
        {Kind::Body, kRed, kBlue, 0.3},
        {Kind::Body, kRed, kBlue, 0.6},
        {Kind::Body, kRed, kBlue, 3},
    };
    const auto laid = [](SphereSprites& sprites, const auto& d, int slot) {
        NodeLayer layer;
        layer.begin(QPointF(), 1);
        sprites.draw(layer, d.kind, d.inner, d.outer, QPointF(20, 20), d.radius, 0.8, slot);
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        layer.lay(image, 16);
        return image;
    };
    // A bound too small to keep any sprite: the slot keeps its own.
    for (const qsizetype kept : {qsizetype(32 << 20), qsizetype(64)}) {
        SphereSprites slotted(kept);
        for (const auto& d : draws) {
            SphereSprites fresh;
            EXPECT_EQ(laid(slotted, d, 3), laid(fresh, d, -1)) << d.radius << " kept " << kept;
        }
    }
}
