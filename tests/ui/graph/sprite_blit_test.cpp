#include "ui/graph/sprite_blit.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <functional>

#include "support/image_difference.h"

using namespace pavlune;
using pavlune::test::largestDifference;

namespace {

using PainterSetUp = std::function<void(QPainter&)>;

QImage drawn(const QImage& start, const PainterSetUp& setup, const std::function<void(QPainter&)>& draw) {
    QImage image = start.copy();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    setup(p);
    draw(p);
    return image;
}

}  // namespace

TEST(SpriteBlit, LaysTheSameBitsAsThePainter) {
    const QImage target = test::premultipliedNoise(64, 48, 1);
    const struct {
        int width, height, x, y;
        double opacity;
        QPointF shift;
    } cases[] = {
        {1, 1, 10, 10, 1, {}},
        {7, 3, 5, 6, 0.5, {}},                 // shorter than one vector step
        {8, 2, 0, 0, 0.22, {}},                // exactly one
        {9, 5, 30, 20, 0.077, {}},             // one and a masked pixel
        {33, 17, 12, 9, 0.9999, {}},           // rounds down to 255/256 of the sprite
        {40, 40, 3, 3, 0.72, {48.84, 47.5}},   // a shift off the pixel grid, rounded as the engine does
        {20, 20, -7, -5, 0.6, {}},             // cut at the left and top
        {20, 20, 55, 40, 0.6, {0.49, -0.51}},  // and at the right and bottom
        {20, 20, 70, 10, 1, {}},               // wholly outside
        {20, 20, 10, 10, 0.003, {}},           // too faint to change a pixel
        {20, 20, 10, 10, 0, {}},
    };
    for (const auto& c : cases) {
        const QImage sprite = test::premultipliedNoise(c.width, c.height, 2 + c.width);
        const PainterSetUp shift = [&](QPainter& p) { p.translate(c.shift); };
        const QImage byPainter = drawn(target, shift, [&](QPainter& p) {
            p.setOpacity(c.opacity);
            p.drawImage(QPoint(c.x, c.y), sprite);
        });
        const QImage byBlit =
            drawn(target, shift, [&](QPainter& p) { blitSprite(&p, QPoint(c.x, c.y), sprite, c.opacity); });
        EXPECT_EQ(largestDifference(byPainter, byBlit), 0) << c.width << "x" << c.height << " at " << c.x;
    }
}

// Every processor this runs on may have the eight-pixel rows; the one-pixel rows are what one without
// them lays, and must give the same bits.
TEST(SpriteBlit, TheOnePixelRowsLayTheBitsOfTheWideOnes) {
    const QImage target = test::premultipliedNoise(64, 48, 3);
    const struct {
        int width, height, x, y, constAlpha;
    } cases[] = {
        {1, 1, 10, 10, 255},  {7, 3, 5, 6, 127},     {8, 2, 0, 0, 56},    {9, 5, 30, 20, 19},
        {33, 17, 12, 9, 254}, {20, 20, -7, -5, 153}, {20, 20, 55, 40, 1}, {64, 48, 0, 0, 200},
    };
    size_t changed = 0;
    for (const auto& c : cases) {
        const QImage sprite = test::premultipliedNoise(c.width, c.height, 7 + c.width);
        QImage wide = target.copy();
        blendSprite(wide, QPoint(c.x, c.y), sprite, c.constAlpha, true);
        QImage narrow = target.copy();
        blendSprite(narrow, QPoint(c.x, c.y), sprite, c.constAlpha, false);
        EXPECT_EQ(largestDifference(wide, narrow), 0) << c.width << "x" << c.height << " at " << c.x;
        changed += largestDifference(wide, target) != 0 ? 1 : 0;
    }
    // Only a clear single pixel may leave the target as it was.
    EXPECT_GE(changed, std::size(cases) - 1);
}

TEST(SpriteBlit, LeavesToThePainterWhatItCannotLayItself) {
    const QImage target = test::premultipliedNoise(64, 48, 3);
    const QImage sprite = test::premultipliedNoise(24, 20, 4);
    const struct {
        const char* what;
        PainterSetUp setup;
    } painters[] = {
        {"clipped", [](QPainter& p) { p.setClipRect(10, 10, 12, 9); }},
        {"scaled", [](QPainter& p) { p.scale(1.5, 1.5); }},
        {"resampled between pixels",
         [](QPainter& p) {
             p.setRenderHint(QPainter::SmoothPixmapTransform);
             p.translate(0.4, 0.3);
         }},
        {"another composition", [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Plus); }},
    };
    for (const auto& painter : painters) {
        const QImage byPainter = drawn(target, painter.setup, [&](QPainter& p) {
            p.setOpacity(0.6);
            p.drawImage(QPointF(8, 6), sprite);
        });
        const QImage byBlit =
            drawn(target, painter.setup, [&](QPainter& p) { blitSprite(&p, QPointF(8, 6), sprite, 0.6); });
        EXPECT_EQ(largestDifference(byPainter, byBlit), 0) << painter.what;
    }
    // An image of another format is drawn by the painter as well.
    QImage opaque = target.convertToFormat(QImage::Format_RGB32);
    const QImage byPainter = drawn(
        opaque, [](QPainter&) {},
        [&](QPainter& p) {
            p.setOpacity(0.6);
            p.drawImage(QPointF(8, 6), sprite);
        });
    const QImage byBlit = drawn(
        opaque, [](QPainter&) {}, [&](QPainter& p) { blitSprite(&p, QPointF(8, 6), sprite, 0.6); });
    EXPECT_EQ(largestDifference(byPainter, byBlit), 0);
}

TEST(SpriteBlit, RestoresThePaintersOpacity) {
    QImage target = test::premultipliedNoise(16, 16, 5);
    QPainter p(&target);
    p.setClipRect(0, 0, 8, 8);  // the painter's own way
    p.setOpacity(0.4);
    blitSprite(&p, QPointF(0, 0), test::premultipliedNoise(4, 4, 6), 0.9);
    EXPECT_DOUBLE_EQ(p.opacity(), 0.4);
}
