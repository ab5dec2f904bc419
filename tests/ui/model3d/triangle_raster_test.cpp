#include "ui/model3d/triangle_raster.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "support/image_difference.h"

using namespace pavlune;
using pavlune::test::largestDifference;

namespace {

constexpr QRgb kOpaqueBlue = 0xff0000ffU;

// An empty image of `size` with `draw` applied to rows `top` to `bottom` (all rows when not given).
QImage drawn(QSize size, const std::function<void(TriangleRaster&)>& draw, int top = 0, int bottom = -1) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    TriangleRaster raster(image.bits(), image.bytesPerLine(), size, top, bottom < 0 ? size.height() : bottom);
    draw(raster);
    return image;
}

// The alpha of every pixel of `image`, row by row.
std::vector<int> alphas(const QImage& image) {
    std::vector<int> all;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            all.push_back(qAlpha(image.pixel(x, y)));
    }
    return all;
}

}  // namespace

// Each pixel is covered by the share of its area inside the triangle, in 256ths cut down, a whole
// pixel counting as 255; corners off the image or far beyond it change nothing inside it.
TEST(TriangleRasterTest, FillsEachPixelByTheShareOfItInside) {
    const std::vector<int> none(16, 0);
    const std::vector<int> whole(16, 255);
    // The half of a 4 × 4 image above its diagonal: whole pixels above, halves on it.
    const std::vector<int> upperLeft{255, 255, 255, 128, 255, 255, 128, 0, 255, 128, 0, 0, 128, 0, 0, 0};
    const double huge = 1e12;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::array<QPointF, 3> corners;
        std::vector<int> alpha;
    } cases[] = {
        {"upperLeft", {QPointF(0, 0), QPointF(4, 0), QPointF(0, 4)}, upperLeft},
        {"otherWayRound", {QPointF(0, 0), QPointF(0, 4), QPointF(4, 0)}, upperLeft},
        {"cornersOffTheImage", {QPointF(-4, -4), QPointF(8, -4), QPointF(-4, 8)}, upperLeft},
        {"pastEverySide", {QPointF(-huge, -huge), QPointF(huge, -huge), QPointF(0, huge)}, whole},
        {"leftOfTheImage", {QPointF(-9, 0), QPointF(-1, 2), QPointF(-5, 4)}, none},
        {"rightOfTheImage", {QPointF(5, 0), QPointF(9, 2), QPointF(5, 4)}, none},
        {"flat", {QPointF(0, 1), QPointF(4, 1), QPointF(2, 1)}, none},
        {"notANumber", {QPointF(0, 0), QPointF(nan, 0), QPointF(0, 4)}, none},
        {"infinite", {QPointF(0, 0), QPointF(4, 0), QPointF(0, std::numeric_limits<double>::infinity())}, none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(alphas(drawn(QSize(4, 4), [&](TriangleRaster& r) { r.fill(c.corners, kOpaqueBlue); })), c.alpha)
            << c.name;
}

// A fill leaves no trace for the next one, wherever the last one ran; a second coat lays the colour
// over the first.
TEST(TriangleRasterTest, FillsFollowOneAnotherCleanly) {
    // Fills that end inside the image, before it and past it, then one across all of it.
    const std::array<QPointF, 3> wide{QPointF(0, 0), QPointF(8, 0.5), QPointF(0.5, 8)};
    const QImage alone = drawn(QSize(8, 8), [&](TriangleRaster& r) { r.fill(wide, kOpaqueBlue); });
    const QImage after = drawn(QSize(8, 8), [&](TriangleRaster& r) {
        r.fill({QPointF(1.2, 1.3), QPointF(3.6, 2.2), QPointF(1.5, 3.9)}, 0);
        r.fill({QPointF(-3, 5), QPointF(-0.5, 6.01), QPointF(-1, 7.5)}, 0);
        r.fill({QPointF(5.5, -1e9), QPointF(9.7, 7.7), QPointF(6.5, 7.2)}, 0);
        r.fill(wide, kOpaqueBlue);
    });
    EXPECT_EQ(after, alone);
    const QRgb halfBlue = qPremultiply(qRgba(0, 0, 255, 128));
    const QImage twice = drawn(QSize(2, 2), [&](TriangleRaster& r) {
        r.fill({QPointF(0, 0), QPointF(4, 0), QPointF(0, 4)}, halfBlue);
        r.fill({QPointF(0, 0), QPointF(4, 0), QPointF(0, 4)}, halfBlue);
    });
    EXPECT_EQ(qAlpha(twice.pixel(0, 0)), 192);  // 128 + 128 × 127 / 255
}

// A hairline covers the two pixels about its middle by how near each one lies, and the first and
// last pixels along it by how much of them it reaches; a pen narrower than a pixel weakens it.
TEST(TriangleRasterTest, HairlinesShareTheirCoverageAcrossThem) {
    const struct {
        const char* name;
        QPointF from;
        QPointF to;
        double width;
        std::vector<int> alpha;  // of the 6 × 4 image
    } cases[] = {
        {"onPixelMiddles", {1, 1.5}, {5, 1.5}, 1, {0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"betweenRows", {1, 2}, {5, 2}, 1, {0, 0, 0, 0, 0, 0, 0, 127, 127, 127, 127, 0, 0, 128, 128, 128, 128, 0, 0, 0, 0, 0, 0, 0}},
        {"backwards", {5, 2}, {1, 2}, 1, {0, 0, 0, 0, 0, 0, 0, 127, 127, 127, 127, 0, 0, 128, 128, 128, 128, 0, 0, 0, 0, 0, 0, 0}},
        {"halfPixelEnds", {1.5, 1.5}, {4.5, 1.5}, 1, {0, 0, 0, 0, 0, 0, 0, 127, 255, 255, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"down", {2.5, 0}, {2.5, 4}, 1, {0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0}},
        {"halfAPen", {1, 1.5}, {5, 1.5}, 0.5, {0, 0, 0, 0, 0, 0, 0, 127, 127, 127, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"pastTheImage", {-100, 1.5}, {100, 1.5}, 1, {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"aPoint", {2, 2}, {2, 2}, 1, std::vector<int>(24, 0)},
        {"notANumber", {2, std::numeric_limits<double>::quiet_NaN()}, {4, 2}, 1, std::vector<int>(24, 0)},
    };
    for (const auto& c : cases) {
        const QImage image = drawn(QSize(6, 4), [&](TriangleRaster& r) {
            r.setPen(0xff000000U, c.width);
            r.hairline(c.from, c.to);
        });
        EXPECT_EQ(alphas(image), c.alpha) << c.name;
    }
}

// Fills and outlines of triangles of every shape look as the paint engine draws them with an
// anti-aliased painter and a pen of 0.7 pixels, within a few levels; and rows drawn apart make the
// same bits as all rows at once.
TEST(TriangleRasterTest, DrawsAsThePaintEngineDoesInRowsOrWhole) {
    QRandomGenerator random(7);
    QColor fill(0, 0, 255);
    fill.setAlphaF(0.4F);
    QColor edge(Qt::darkBlue);
    edge.setAlphaF(0.55F);
    const QSize size(70, 70);
    for (const double extent : {3.0, 12.0, 60.0}) {
        for (int n = 0; n < 40; ++n) {
            std::array<QPointF, 3> corners;
            for (QPointF& corner : corners)
                corner = QPointF(5 + random.generateDouble() * extent, 5 + random.generateDouble() * extent);
            QImage painted(size, QImage::Format_ARGB32_Premultiplied);
            painted.fill(Qt::transparent);
            {
                QPainter painter(&painted);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(QPen(edge, 0.7));
                painter.setBrush(fill);
                painter.drawPolygon(corners.data(), 3);
            }
            const auto draw = [&](TriangleRaster& r) {
                r.fill(corners, qPremultiply(fill.rgba64()).toArgb32());
                r.setPen(qPremultiply(edge.rgba64()).toArgb32(), 0.7);
                r.outline(corners);
            };
            const QImage whole = drawn(size, draw);
            EXPECT_LE(largestDifference(whole, painted), 4) << extent << " " << n;
            // Three bands, one a single row; each leaves every other row untouched.
            QImage inRows(size, QImage::Format_ARGB32_Premultiplied);
            for (const auto& [top, bottom] : {std::pair{0, 23}, std::pair{23, 24}, std::pair{24, 70}}) {
                const QImage band = drawn(size, draw, top, bottom);
                for (int y = 0; y < size.height(); ++y) {
                    if (y >= top && y < bottom)
                        std::memcpy(inRows.scanLine(y), band.constScanLine(y), static_cast<std::size_t>(band.bytesPerLine()));
                    else
                        ASSERT_EQ(band.copy(0, y, size.width(), 1), drawn(QSize(size.width(), 1), [](TriangleRaster&) {}));
                }
            }
            EXPECT_EQ(inRows, whole) << extent << " " << n;
        }
    }
}
