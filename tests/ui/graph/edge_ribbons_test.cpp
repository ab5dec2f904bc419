#include "ui/graph/edge_ribbons.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>

using namespace pavlune;

namespace {

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

QImage painted(EdgeRibbons& ribbons) {
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    ribbons.paint(&p);
    return image;
}

}  // namespace

TEST(EdgeRibbons, EdgesOfOneColourAndAlphaShareOnePath) {
    const struct {
        QColor from, to;
        double alpha;
        int buckets;  // with a first red edge at alpha 0.3
    } cases[] = {
        {kRed, kRed, 0.3, 1},
        {kRed, kRed, 0.299, 1},   // the same step
        {kRed, kRed, 0.33, 2},    // a step up
        {kBlue, kBlue, 0.3, 2},
        {kRed, kBlue, 0.3, 3},    // red, the mix, blue
        {kRed, kRed, 0.001, 1},   // too faint: not added
    };
    for (const auto& c : cases) {
        EdgeRibbons ribbons;
        ribbons.add({10, 10}, {50, 0}, {90, 10}, 2, kRed, kRed, 0.3);
        ribbons.add({10, 50}, {50, 40}, {90, 50}, 1, c.from, c.to, c.alpha);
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
