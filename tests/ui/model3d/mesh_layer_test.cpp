#include "ui/model3d/mesh_layer.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <functional>
#include <limits>

#include "support/image_difference.h"

using namespace pavlune;
using pavlune::test::largestDifference;

namespace {

const QSizeF kArea(300, 260);

// A wavy grid of `n` × `n` quads, two triangles each.
MeshGeometry wavyGrid(int n) {
    std::vector<double> vertices;
    for (int r = 0; r <= n; ++r) {
        for (int c = 0; c <= n; ++c)
            vertices.insert(vertices.end(),
                            {c * 0.05, r * 0.05, 0.1 * std::sin(c * 0.4) * std::cos(r * 0.3)});
    }
    std::vector<int> faces;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const int i = r * (n + 1) + c;
            faces.insert(faces.end(), {i, i + 1, i + n + 2, i, i + n + 2, i + n + 1});
        }
    }
    return {std::move(vertices), std::move(faces)};
}

// The view's area at `ratio` device pixels to a pixel, drawn by `draw` through an anti-aliased painter.
QImage drawn(double ratio, const std::function<void(QPainter&)>& draw) {
    QImage image((kArea * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(ratio, ratio);
    draw(painter);
    return image;
}

}  // namespace

// However the rows are cut, the layer holds the same bits; and it looks like the frame drawn in one
// go by a painter, within a few levels (the layer draws as the paint engine does, rounding apart).
TEST(MeshLayerTest, BandsDrawTheFrameAsOneBandDoes) {
    const MeshGeometry mesh = wavyGrid(40);
    for (const double ratio : {1.0, 2.0}) {
        // At zoom 4 the mesh runs past every side of the view.
        for (const double zoom : {1.0, 4.0}) {
            const MeshFrame frame = projectMesh(mesh, MeshAngles{-0.35, 0.9, zoom}, kArea);
            const auto inBands = [&](int bands) {
                MeshLayer layer;
                return drawn(ratio, [&](QPainter& p) {
                    layer.paint(p, kArea, frame, mesh, Qt::darkBlue, Qt::blue, bands);
                });
            };
            const QImage one = inBands(1);
            const QImage alone =
                drawn(ratio, [&](QPainter& p) { paintMeshFrame(p, frame, mesh, Qt::darkBlue, Qt::blue); });
            EXPECT_EQ(inBands(8), one) << ratio << " " << zoom;
            EXPECT_EQ(inBands(300), one) << ratio << " " << zoom;
            EXPECT_LE(largestDifference(one, alone), 16) << ratio << " " << zoom;
            EXPECT_GT(qAlpha(one.pixel(one.width() / 2, one.height() / 2)), 0) << ratio << " " << zoom;
        }
    }
}

// A painter that turns the view draws the frame itself; angles that are not numbers draw nothing.
TEST(MeshLayerTest, TurnedPaintersAndAnglesThatAreNotNumbers) {
    const MeshGeometry mesh = wavyGrid(10);
    const MeshFrame frame = projectMesh(mesh, MeshAngles{-0.35, 0.9, 1}, kArea);
    const auto turned = [&](QPainter& p) {
        p.translate(150, 130);
        p.rotate(20);
        p.translate(-150, -130);
    };
    MeshLayer layer;
    EXPECT_EQ(drawn(1,
                    [&](QPainter& p) {
                        turned(p);
                        layer.paint(p, kArea, frame, mesh, Qt::darkBlue, Qt::blue, 8);
                    }),
              drawn(1, [&](QPainter& p) {
                  turned(p);
                  paintMeshFrame(p, frame, mesh, Qt::darkBlue, Qt::blue);
              }));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const MeshFrame lost = projectMesh(mesh, MeshAngles{nan, 0.9, 1}, kArea);
    const QImage nothing =
        drawn(1, [&](QPainter& p) { layer.paint(p, kArea, lost, mesh, Qt::darkBlue, Qt::blue, 8); });
    EXPECT_EQ(nothing, drawn(1, [](QPainter&) {}));
}
