#include "ui/graph/edge_ribbons.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "support/held_pool.h"

using namespace pavlune;

namespace {

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

QImage painted(EdgeRibbons& ribbons, QSize size = {100, 100}, QColor background = Qt::black) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    ribbons.paint(&p);
    return image;
}

// A band `width` across along `points`, filled as a smoothed outline by the raster engine: what the
// bands must look like.
QImage smoothedFill(const QList<QPointF>& points, double width, const QColor& colour) {
    QPainterPath outline;
    QList<QPointF> offsets;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QPointF along = points[std::min(i + 1, points.size() - 1)] - points[std::max(i - 1, qsizetype(0))];
        offsets.append(QPointF(-along.y(), along.x()) * (width / 2 / std::hypot(along.x(), along.y())));
    }
    outline.moveTo(points[0] + offsets[0]);
    for (qsizetype i = 1; i < points.size(); ++i)
        outline.lineTo(points[i] + offsets[i]);
    for (qsizetype i = points.size() - 1; i >= 0; --i)
        outline.lineTo(points[i] - offsets[i]);
    outline.closeSubpath();
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(outline, colour);
    return image;
}

// The brightness of the red channel summed over an image.
double redIn(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qRed(image.pixel(x, y));
    return sum;
}

}  // namespace

TEST(EdgeRibbons, BandsLookLikeASmoothedFillOfTheirOutline) {
    QList<QPointF> arc;
    for (int k = 0; k <= 24; ++k)
        arc.append(QPointF(50 + 38 * std::cos(k * M_PI / 24), 55 - 38 * std::sin(k * M_PI / 24)));
    const struct {
        const char* name;
        QList<QPointF> points;
        double width;
        double alpha = 1;  // at half alpha a pixel filled twice where two pieces meet, or missed, shows
    } bands[] = {
        {"level", {{10.3, 40.6}, {90.2, 44.1}}, 2},
        {"steep", {{40.6, 8.2}, {47.1, 93.7}}, 2},
        {"diagonal", {{8.5, 91.2}, {91.7, 9.4}}, 2.4},
        {"hairline", {{10.3, 30.6}, {90.2, 71.1}}, 0.45},
        {"wide", {{12, 80.5}, {88, 20.5}}, 4.6},
        {"wire arc", arc, 0.7},
        {"edge arc", arc, 2.75},
        {"edge arc at half alpha", arc, 2.75, 0.5},
        {"bends at half alpha",
         {{8.2, 70.3}, {30.6, 48.1}, {56.4, 36.7}, {80.3, 38.2}, {92.5, 52.4}},
         2.2,
         0.5},
        {"near level bend at half alpha", {{5.5, 40.2}, {50.3, 43.6}, {95.1, 40.4}}, 1.8, 0.5},
        {"steep bends at half alpha", {{40.2, 5.5}, {46.8, 35.3}, {41.1, 65.2}, {45.6, 95.7}}, 1.6, 0.5},
        // Rows near the bend and the ends many pixels long: weighed eight at a time where AVX2 is.
        {"shallow wide bend at half alpha", {{4.5, 30.25}, {50.5, 40.75}, {95.5, 31.5}}, 3.5, 0.5},
    };
    for (const auto& band : bands) {
        for (const bool wide : {false, true}) {
            EdgeRibbons ribbons;
            ribbons.setWideVectors(wide);
            ribbons.addLine(band.points, band.width, kRed, band.alpha);
            const QImage ours = painted(ribbons);
            QColor colour = kRed;
            colour.setAlphaF(static_cast<float>(band.alpha));
            const QImage reference = smoothedFill(band.points, band.width, colour);
            int most = 0;
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 100; ++x)
                    most = std::max(most, std::abs(qRed(ours.pixel(x, y)) - qRed(reference.pixel(x, y))));
            // Pixel by pixel a tenth apart at most, at the rims, and the same ink in all.
            EXPECT_LE(most, 24) << band.name << (wide ? " wide" : "");
            EXPECT_NEAR(redIn(ours) / redIn(reference), 1, 0.03) << band.name << (wide ? " wide" : "");
        }
    }
}

// The fill compiled for AVX2 and the baseline's give the same bits: bands of every slope, width and
// strength, crossing one another and the layer's sides, in two colours each, off the pixel grid.
// Enough of them that arithmetic done another way (a fused multiply-add) shows in some pixels.
TEST(EdgeRibbons, TheWideAndTheBaselineFillsGiveTheSameBits) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(-15, 415), width(0.3, 4.5), alpha(0.02, 1), channel(0, 255);
    const auto colour = [&] {
        return QColor::fromRgbF(channel(random) / 255, channel(random) / 255, channel(random) / 255);
    };
    std::vector<std::function<void(EdgeRibbons&)>> bands;
    for (int i = 0; i < 2000; ++i) {
        const QPointF from(place(random), place(random)), via(place(random), place(random)),
            to(place(random), place(random));
        const double w = width(random), a = alpha(random);
        const QColor start = colour(), end = colour();
        bands.push_back([=](EdgeRibbons& ribbons) { ribbons.add(from, via, to, w, start, end, a); });
    }
    for (int i = 0; i < 30; ++i) {
        QList<QPointF> points;
        for (int k = 0; k < 12; ++k)
            points.append(QPointF(place(random), place(random)));
        const double w = width(random) / 4, a = alpha(random);
        const QColor c = colour();
        bands.push_back([=](EdgeRibbons& ribbons) { ribbons.addLine(points, w, c, a); });
    }
    bands.push_back([](EdgeRibbons& ribbons) {
        ribbons.addLine({{3.5, 40.25}, {96.5, 40.25}}, 2.5, kRed, 0.7);
    });
    QImage images[2];
    for (const bool wide : {false, true}) {
        EdgeRibbons ribbons;
        ribbons.setWideVectors(wide);
        for (const auto& band : bands)
            band(ribbons);
        images[wide] = painted(ribbons, {400, 400}, Qt::transparent);  // the layer's own pixels, alpha too
    }
    EXPECT_EQ(images[0], images[1]);
    EXPECT_GT(redIn(images[0]), 100 * 255);  // something was drawn
}

TEST(EdgeRibbons, EdgesOfOneColourAndAlphaShareOnePath) {
    const struct {
        QColor from, to;
        double alpha;
        int buckets;  // with a first red edge at alpha 0.3
        QPointF end = {90, 50};
    } cases[] = {
        {kRed, kRed, 0.3, 1},
        {kRed, kRed, 0.299, 1},   // the same step
        {kRed, kRed, 0.33, 2},    // a step up
        {kBlue, kBlue, 0.3, 2},
        {kRed, kBlue, 0.3, 3},    // red, the mix, blue
        {kRed, kRed, 0.001, 1},   // too faint: not added
        // Ends under a pixel apart: all in the mix.
        {kRed, kBlue, 0.3, 2, {10.6, 50.8}},
    };
    for (const auto& c : cases) {
        EdgeRibbons ribbons;
        ribbons.add({10, 10}, {50, 0}, {90, 10}, 2, kRed, kRed, 0.3);
        ribbons.add({10, 50}, {50, 40}, c.end, 1, c.from, c.to, c.alpha);
        EXPECT_EQ(ribbons.bucketsInUse(), c.buckets) << c.alpha;
        ribbons.clear();
        EXPECT_EQ(ribbons.bucketsInUse(), 0);
    }
}

TEST(EdgeRibbons, AnEdgeShadesFromItsStartToItsEnd) {
    EdgeRibbons ribbons;
    ribbons.add({5, 50}, {50, 50}, {95, 50}, 4, kRed, kBlue, 1);
    const QImage image = painted(ribbons);
    EXPECT_EQ(image.pixelColor(15, 50), kRed);
    EXPECT_EQ(image.pixelColor(85, 50), kBlue);
    const QColor middle = image.pixelColor(50, 50);
    EXPECT_GT(middle.red(), 100);
    EXPECT_GT(middle.blue(), 100);
    // The width: 4 across, nothing 4 away.
    EXPECT_EQ(image.pixelColor(15, 51), kRed);
    EXPECT_EQ(image.pixelColor(15, 54), QColor(Qt::black));
}

TEST(EdgeRibbons, CrossingEdgesAreFilledWhereTheyCrossWhicheverWayTheyRun) {
    const struct {
        QPointF from, to;
    } crossings[] = {
        {{10, 90}, {90, 10}},
        {{90, 10}, {10, 90}},
        {{50, 5}, {50, 95}},
        {{50, 95}, {50, 5}},
    };
    for (const auto& c : crossings) {
        EdgeRibbons ribbons;
        ribbons.add({5, 50}, {50, 50}, {95, 50}, 6, kRed, kRed, 1);
        ribbons.add(c.from, (c.from + c.to) / 2, c.to, 6, kRed, kRed, 1);
        ASSERT_EQ(ribbons.bucketsInUse(), 1);
        EXPECT_EQ(painted(ribbons).pixelColor(50, 50), kRed);
    }
}

// Where two edges cross, the stronger one shows, whichever was added first: the faint edges are the
// ones behind the sphere. Of two equally strong, the one added later shows.
TEST(EdgeRibbons, TheStrongerOfTwoCrossingEdgesShowsAndThenTheLater) {
    const struct {
        QColor first;
        double firstAlpha;
        QColor second;
        double secondAlpha;
        QColor shown;
    } crossings[] = {
        {kRed, 0.3, kBlue, 0.6, kBlue},
        {kBlue, 0.6, kRed, 0.3, kBlue},
        {kRed, 0.5, kBlue, 0.5, kBlue},
        {kBlue, 0.5, kRed, 0.5, kRed},
    };
    for (const auto& c : crossings) {
        EdgeRibbons ribbons;
        ribbons.add({5, 50}, {50, 50}, {95, 50}, 6, c.first, c.first, c.firstAlpha);
        ribbons.add({50, 5}, {50, 50}, {50, 95}, 6, c.second, c.second, c.secondAlpha);
        const QColor centre = painted(ribbons).pixelColor(50, 50);
        EXPECT_GT(c.shown == kRed ? centre.red() : centre.blue(), 100)
            << c.firstAlpha << " " << c.secondAlpha;
        EXPECT_EQ(c.shown == kRed ? centre.blue() : centre.red(), 0) << c.firstAlpha << " " << c.secondAlpha;
    }
}

// The pool fills the layer while the painting thread draws elsewhere: the bands land where the
// painter's transform was when the fill started, under nothing drawn meanwhile, and the same as a
// fill done at once.
TEST(EdgeRibbons, AFillStartedAheadLaysTheSameBandsAsOneDoneAtOnce) {
    const auto withBands = [](EdgeRibbons& ribbons) {
        ribbons.add({10, 10}, {50, 0}, {90, 10}, 2, kRed, kBlue, 0.6);
        ribbons.addLine({{8, 80}, {50, 40}, {92, 85}}, 1.5, kRed, 0.4);
    };
    EdgeRibbons atOnce;
    withBands(atOnce);
    QImage expected(100, 100, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::black);
    {
        QPainter p(&expected);
        p.fillRect(0, 90, 20, 10, Qt::white);
        p.translate(3, 4);
        atOnce.paint(&p);
    }
    EdgeRibbons ahead;
    withBands(ahead);
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        p.translate(3, 4);
        ahead.startFill(&p);
        p.resetTransform();
        p.fillRect(0, 90, 20, 10, Qt::white);
        ahead.paint(&p);
    }
    EXPECT_EQ(image, expected);
    // Ribbons that go while their fill runs wait for it rather than leave the pool their freed layer.
    QPainter p(&image);
    EdgeRibbons going;
    withBands(going);
    going.startFill(&p);
}

// A frame may begin while the pool still fills the last one, or before the last one was laid: it
// must wait for that fill rather than change the bands under it, and show its own bands alone. With
// the pool kept busy a while, the last fill runs only after the next frame has begun.
TEST(EdgeRibbons, AFrameBegunWhileTheLastOneFillsShowsOnlyItsOwnBands) {
    const auto first = [](EdgeRibbons& ribbons) {
        ribbons.add({10, 10}, {50, 0}, {90, 10}, 2.5, kRed, kBlue, 0.8);
        ribbons.addLine({{5, 95}, {95, 55}}, 3, kRed, 1);
    };
    const auto second = [](EdgeRibbons& ribbons) { ribbons.addLine({{10, 50}, {90, 60}}, 2, kBlue, 0.7); };
    EdgeRibbons alone;
    second(alone);
    const QImage expected = painted(alone);
    for (const bool slowPool : {false, true}) {
        std::optional<test::SlowPool> slow;
        if (slowPool)
            slow.emplace(std::chrono::milliseconds(30));
        EdgeRibbons ribbons;
        first(ribbons);
        QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter p(&image);
            ribbons.startFill(&p);
        }
        ribbons.clear();
        second(ribbons);
        EXPECT_EQ(painted(ribbons), expected) << (slowPool ? "slow pool" : "");
    }
}

// What goes over the edges follows them row by row: every row of the device is handed over exactly
// once, and only after the edges on it are laid, so laying something over each band as it comes
// gives the picture of laying it over the whole layer at the end. Edges span many strips; at a pixel
// ratio of 2 the layer goes on in one piece.
TEST(EdgeRibbons, RowsAreHandedOverOnceEachAfterTheirEdgesAreLaid) {
    const auto withEdges = [](EdgeRibbons& ribbons) {
        for (int i = 0; i < 40; ++i)
            ribbons.add({5.0 + i * 7, 3.0 + i * 2}, {150, 160.0 - i * 3}, {290.0 - i * 5, 300.0 - i * 6},
                        1 + (i % 4) * 0.7, i % 2 ? kRed : kBlue, kBlue, 0.2 + (i % 5) * 0.18);
        ribbons.addLine({{2, 250}, {150, 20}, {298, 250}}, 2, kRed, 0.9);
    };
    QImage over(300, 300, QImage::Format_ARGB32_Premultiplied);
    over.fill(QColor(0, 120, 0, 120));
    for (const double ratio : {1.0, 2.0}) {
        const QSize pixels(300, 300);
        QImage expected(pixels, QImage::Format_ARGB32_Premultiplied);
        expected.setDevicePixelRatio(ratio);
        expected.fill(Qt::black);
        {
            EdgeRibbons ribbons;
            withEdges(ribbons);
            QPainter p(&expected);
            ribbons.paint(&p);
        }
        const QImage edgesAlone = expected.copy();
        {
            QPainter p(&expected);
            p.resetTransform();
            p.drawImage(QPoint(0, 0), over);
        }
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::black);
        std::vector<int> handedOver(pixels.height(), 0);
        bool rowsLaidFirst = true;
        {
            EdgeRibbons ribbons;
            withEdges(ribbons);
            QPainter p(&image);
            ribbons.paint(&p, [&](int top, int bottom) {
                for (int y = top; y < bottom; ++y) {
                    ++handedOver[y];
                    rowsLaidFirst = rowsLaidFirst && std::equal(image.constScanLine(y),
                                                                image.constScanLine(y) + image.bytesPerLine(),
                                                                edgesAlone.constScanLine(y));
                }
                p.save();
                p.resetTransform();
                p.drawImage(QPoint(0, top), over, QRect(0, top, over.width(), bottom - top));
                p.restore();
            });
        }
        EXPECT_EQ(std::count(handedOver.begin(), handedOver.end(), 1), pixels.height()) << ratio;
        EXPECT_TRUE(rowsLaidFirst) << ratio;
        EXPECT_EQ(image, expected) << ratio;
    }
}

// Each frame builds its stretches and then fills its strips on the pool, the fill started as the
// build ends on some pool thread. Frames of one small band in quick succession make the build end
// just as the fill is being started many times over: every frame must finish and lay its band.
TEST(EdgeRibbons, FramesInQuickSuccessionEachLayTheirBand) {
    EdgeRibbons ribbons;
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    int laid = 0;
    constexpr int kFrames = 20000;
    for (int i = 0; i < kFrames; ++i) {
        const double y = 10.5 + i % 40;
        ribbons.clear();
        ribbons.addLine({{4, y}, {60, y}}, 2, kRed, 1);
        image.fill(Qt::black);
        QPainter p(&image);
        ribbons.paint(&p);
        laid += image.pixel(32, static_cast<int>(y)) == kRed.rgb() ? 1 : 0;
    }
    EXPECT_EQ(laid, kFrames);
}

TEST(EdgeRibbons, AFrameReusesTheLastFramesPaths) {
    EdgeRibbons ribbons;
    ribbons.add({10, 10}, {50, 0}, {90, 10}, 2, kRed, kBlue, 0.3);
    ribbons.clear();
    EXPECT_EQ(painted(ribbons), [] {
        QImage black(100, 100, QImage::Format_ARGB32_Premultiplied);
        black.fill(Qt::black);
        return black;
    }());
    ribbons.add({10, 10}, {50, 0}, {90, 10}, 2, kBlue, kBlue, 0.3);
    EXPECT_EQ(ribbons.bucketsInUse(), 1);
}

// The layer is filled in bands of rows apart: a band must come out the same wherever the rows are
// cut across it. Moved down a whole pixel at a time, at half alpha so that a pixel filled twice
// would show, each band must paint the same pixels moved down, to within rounding.
TEST(EdgeRibbons, ABandLooksTheSameWhereverItLiesOnTheLayer) {
    const struct {
        const char* name;
        QList<QPointF> points;
        double width;
    } bands[] = {
        {"steep", {{40.625, 8.25}, {47.125, 93.75}}, 2},
        {"shallow", {{6.5, 20.375}, {93.25, 31.125}}, 2.5},
        {"bent", {{10.25, 60.5}, {50.5, 12.75}, {90.125, 70.25}}, 1.5},
    };
    const auto paintedAt = [](const QList<QPointF>& points, double width, int down) {
        EdgeRibbons ribbons;
        ribbons.addLine(points, width, kRed, 0.5);
        QImage image(100, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        p.translate(0, down);
        ribbons.paint(&p);
        return image;
    };
    for (const auto& band : bands) {
        const QImage first = paintedAt(band.points, band.width, 0);
        for (int down = 1; down <= 80; ++down) {
            const QImage moved = paintedAt(band.points, band.width, down);
            int most = 0;
            for (int y = 0; y + down < 200; ++y)
                for (int x = 0; x < 100; ++x)
                    most = std::max(most, std::abs(qRed(first.pixel(x, y)) - qRed(moved.pixel(x, y + down))));
            EXPECT_LE(most, 2) << band.name << " moved down " << down;
        }
    }
}
