#include "ui/graph/label_sprites.h"

#include <gtest/gtest.h>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "support/image_difference.h"

using namespace pavlune;
using pavlune::test::largestDifference;

namespace {

LabelSprites::Style style() {
    QFont font;
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    return {font, QColor(230, 232, 240), QColor(36, 40, 52), QColor(90, 96, 110), QColor(80, 140, 250)};
}

QImage blank() {
    QImage image(160, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(20, 24, 32));
    return image;
}

}  // namespace

TEST(LabelSprites, ABlitLooksLikeTheLabelPaintedDirectly) {
    const struct {
        QString text;
        double strength;
        bool selected;
    } labels[] = {
        {"vector search", 1, false},
        {"向量检索", 0.78, false},
        {"the faintest in front", 0.55, false},
        {"a node behind", 0.32, false},
        {"the selected one", 0.9, true},
    };
    for (const auto& l : labels) {
        LabelSprites sprites;
        sprites.setStyle(style());
        const double width = QFontMetricsF(style().font).horizontalAdvance(l.text);
        QImage direct = blank();
        QImage blitted = blank();
        {
            QPainter p(&direct);
            p.setRenderHint(QPainter::Antialiasing);
            LabelSprites::paintLabel(&p, style(), l.text, width, QPointF(12, 9), l.strength, l.selected);
        }
        {
            QPainter p(&blitted);
            p.setRenderHint(QPainter::Antialiasing);
            // Off the pixel grid by less than half a pixel: the label lands on the whole pixel.
            sprites.draw(&p, l.text, width, QPointF(12.3, 8.8), l.strength, l.selected);
        }
        // A fading label is its full-strength sprite laid at its strength, the others are kept to
        // 1/32, and text on a clear sprite is blended without the gamma the raster engine applies
        // over opaque pixels: the glyphs' smoothed rims, thin ideograph strokes the most, differ by up
        // to a tenth.
        EXPECT_LE(largestDifference(direct, blitted), 24) << l.text.toStdString();
    }
}

TEST(LabelSprites, ALabelOnAKeptCardLaysTheSameBitsAsOneRenderedAfresh) {
    const struct {
        QString text;
        double strength;
        bool selected;
    } after[] = {
        {"关键词一", 0.9, false},   // the same card
        {"关键词二", 0.32, false},  // a faint one: its card does not fade with it
        {"关键词三", 0.9, true},    // the selected outline
        {"关键词四", 0.95, true},
    };
    const double width = QFontMetricsF(style().font).horizontalAdvance("关键词零");
    for (const auto& l : after) {
        LabelSprites kept;
        kept.setStyle(style());
        LabelSprites fresh;
        fresh.setStyle(style());
        QImage onKept = blank();
        QImage onFresh = blank();
        {
            QPainter scratch(&onKept);
            kept.draw(&scratch, "关键词零", width, QPointF(5, 5), 0.7, false);
            kept.draw(&scratch, "关键词零", width, QPointF(5, 5), 0.9, true);
        }
        onKept = blank();
        {
            QPainter p(&onKept);
            kept.draw(&p, l.text, width, QPointF(12, 9), l.strength, l.selected);
        }
        {
            QPainter p(&onFresh);
            fresh.draw(&p, l.text, width, QPointF(12, 9), l.strength, l.selected);
        }
        EXPECT_EQ(largestDifference(onKept, onFresh), 0) << l.text.toStdString();
    }
}

TEST(LabelSprites, ALabelIsRenderedOncePerLook) {
    LabelSprites sprites;
    sprites.setStyle(style());
    QImage image = blank();
    QPainter p(&image);
    const struct {
        QString text;
        double strength;
        bool selected;
        int count;  // sprites kept after drawing it
    } draws[] = {
        {"graph", 0.8, false, 1},  {"graph", 0.805, false, 1},
        {"graph", 0.55, false, 1},  // every strength the label fades to is one sprite
        {"graph", 0.32, false, 2},  // too faint to fade as a whole: rendered for its own
        {"graph", 0.9, true, 3},   {"graph", 0.95, true, 4},  // the selected outline does not fade
        {"graphs", 0.9, true, 5},
    };
    for (const auto& d : draws) {
        sprites.draw(&p, d.text, 40, QPointF(5, 5), d.strength, d.selected);
        EXPECT_EQ(sprites.count(), d.count) << d.text.toStdString() << " " << d.strength;
    }
    // Another look forgets them all.
    sprites.setStyle(style());
    EXPECT_EQ(sprites.count(), 0);
}
