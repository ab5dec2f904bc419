/*
 * Checks how projectMesh turns vertices, faces and angles into screen points and a drawing order,
 * and how paintMeshFrame fills and outlines the result. Several tests go through frontView, with
 * no turn and zoom 1 in a 260 × 260 area, so the middle is 130 and one model unit is 260 / (radius
 * × 2.6) pixels, which lets the expected numbers be worked out by hand. Projection turns and
 * scales about the model's origin. A model that lies elsewhere is centred earlier, by
 * model3dRules::geometryOf, which the last test goes through.
 */
#include "ui/model3d/mesh_projection.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <cmath>
#include <numeric>

#include "ui/model3d/model3d_rules.h"

using namespace pavlune;

namespace {

const QSizeF kArea(260, 260);

// The geometry is a temporary that is gone on return; callers work with the frame's own points and
// order.
MeshFrame frontView(std::vector<double> vertices, std::vector<int> faces) {
    return projectMesh(MeshGeometry(std::move(vertices), std::move(faces)), MeshAngles{0, 0, 1}, kArea);
}

}  // namespace

TEST(MeshProjectionTest, WhatIsCountedAndWhatIsDrawn) {
    const std::vector<double> triangle{0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Fewer than nine numbers or three corners give an empty frame, even when some vertices are
    // whole. Leftovers are dropped: ten numbers make three points, and seven corners make two
    // triangles. A corner outside the vertices drops only its own triangle, and the others keep
    // their index, hence {1} and not {0}.
    const struct {
        const char* name;
        std::vector<double> vertices;
        std::vector<int> faces;
        std::size_t points;
        std::vector<int> order;
    } cases[] = {
        {"eightNumbers", {0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2}, 0, {}},
        {"twoCorners", triangle, {0, 1}, 0, {}},
        {"tenNumbers", {0, 0, 0, 1, 0, 0, 0, 1, 0, 7}, {0, 1, 2}, 3, {0}},
        {"sevenCorners", triangle, {0, 1, 2, 2, 1, 0, 1}, 3, {0, 1}},
        {"cornerPastTheEnd", triangle, {0, 1, 3, 0, 1, 2}, 3, {1}},
        {"negativeCorner", triangle, {-1, 1, 2, 0, 1, 2}, 3, {1}},
    };
    for (const auto& c : cases) {
        const MeshFrame frame = frontView(c.vertices, c.faces);
        EXPECT_EQ(frame.points.size(), c.points) << c.name;
        // Sorted, because this test asks which triangles are drawn and not in what order.
        std::vector<int> order = frame.order;
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, c.order) << c.name;
    }
}

TEST(MeshProjectionTest, FrontViewPutsNearerTrianglesLastAndModelYUp) {
    // Triangle 0 at z = 1 (nearer), triangle 1 at z = -1; the radius is √2.
    const MeshFrame frame = frontView({0, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, -1, 1, 0, -1, 0, 1, -1}, {0, 1, 2, 3, 4, 5});
    EXPECT_EQ(frame.order, (std::vector<int>{1, 0}));
    // The farthest corner, such as (1, 0, 1), is √2 from the origin, so a unit is about 70.7
    // pixels: x = 1 lands near 200.7, and y = 1 near 59.3, since screen y grows downward.
    const double scale = 260 / (std::sqrt(2.0) * 2.6);
    EXPECT_DOUBLE_EQ(frame.points[0].x(), 130);
    EXPECT_DOUBLE_EQ(frame.points[1].x(), 130 + scale);
    EXPECT_DOUBLE_EQ(frame.points[2].y(), 130 - scale);
}

// However the depths fall (either side of zero, a hair apart or tied), triangles come back to front
// by mean depth, and tied ones in the mesh's order.
TEST(MeshProjectionTest, TrianglesComeBackToFrontTiesInTheMeshsOrder) {
    // The fixed seed gives the same mesh on every run.
    QRandomGenerator random(11);
    std::vector<double> vertices;
    std::vector<int> faces;
    std::vector<double> depths;
    for (int t = 0; t < 3000; ++t) {
        double z = random.bounded(7) - 3.0;  // many ties
        // The rules below overwrite one another, so the last that applies decides the depth: t =
        // 15 is a multiple of 3 and of 5 and ends up one representable step above the depth before
        // it.
        if (t % 3 == 0)
            z = random.generateDouble() * 2 - 1;
        if (t % 5 == 0)
            z = std::nextafter(depths.empty() ? 0.0 : depths.back(), 1.0);
        // Zero comes with both signs. They compare equal, so the order must treat them as a tie,
        // which a comparison of their bits would not do.
        if (t % 7 == 0)
            z = (t % 2 == 0) ? -0.0 : 0.0;
        const int first = static_cast<int>(vertices.size() / 3);
        vertices.insert(vertices.end(), {0, 0, z, 1, 0, z, 0, 1, z});
        faces.insert(faces.end(), {first, first + 1, first + 2});
        // The mean is summed from three corners because rounding can make it differ from z in the
        // last bit.
        depths.push_back((z + z + z) / 3);
    }
    const MeshFrame frame = frontView(vertices, faces);
    std::vector<int> every = frame.order;
    std::sort(every.begin(), every.end());
    std::vector<int> triangles(depths.size());
    std::iota(triangles.begin(), triangles.end(), 0);
    // This has to stop the test on failure: the loop below uses the entries of the order as
    // indexes into the depths.
    ASSERT_EQ(every, triangles);
    for (std::size_t i = 1; i < frame.order.size(); ++i) {
        const double before = depths[static_cast<std::size_t>(frame.order[i - 1])];
        const double after = depths[static_cast<std::size_t>(frame.order[i])];
        ASSERT_LE(before, after) << i;
        if (before == after)
            ASSERT_LT(frame.order[i - 1], frame.order[i]) << i;
    }
}

TEST(MeshProjectionTest, AllVerticesAtTheOriginLandOnTheCentre) {
    // The radius is 0 here, so a plain division by it would give no finite scale. The points must
    // still land on the middle and the triangle must stay in the order.
    const MeshFrame frame = frontView(std::vector<double>(9, 0.0), {0, 1, 2});
    ASSERT_EQ(frame.points.size(), 3U);
    for (const QPointF& p : frame.points)
        EXPECT_EQ(p, QPointF(130, 130));
    EXPECT_EQ(frame.order, std::vector<int>{0});
}

TEST(MeshProjectionTest, PitchAndYawTurnAsTheViewSays) {
    // A quarter turn of yaw brings +x to depth -1 and +z to screen x.
    const MeshGeometry mesh({1, 0, 0, 0, 0, 1, 0, 0, 0}, {0, 1, 2});
    // The radius is 1, so a unit is 100 pixels: vertex 0 turns edge-on to x = 130 and vertex 1
    // moves to x = 230. The tolerance covers the cosine of M_PI / 2, which is not exactly zero.
    const MeshFrame frame = projectMesh(mesh, MeshAngles{0, M_PI / 2, 1}, kArea);
    const double scale = 260 / 2.6;
    EXPECT_NEAR(frame.points[0].x(), 130, 1e-9);
    EXPECT_NEAR(frame.points[1].x(), 130 + scale, 1e-9);
    // A quarter turn of pitch brings +z up the screen.
    const MeshFrame pitched = projectMesh(mesh, MeshAngles{-M_PI / 2, 0, 2}, kArea);
    // Zoom 2 doubles the scale, so y = 130 - 200 = -70: points outside the area are kept as they
    // are.
    EXPECT_NEAR(pitched.points[1].y(), 130 - 2 * scale, 1e-9);
}

TEST(MeshProjectionTest, FillAlphaFollowsTheScreenArea) {
    // The alpha rises from 0.16 in a straight line to 0.5 at 900 and stays there: 450 gives 0.16 +
    // 0.34 / 2 = 0.33. The sign of the area plays no part.
    const struct {
        double twiceArea;
        double alpha;
    } cases[] = {{0, 0.16}, {450, 0.33}, {900, 0.5}, {-900, 0.5}, {5000, 0.5}};
    for (const auto& c : cases)
        EXPECT_NEAR(fillAlpha(c.twiceArea), c.alpha, 1e-12) << c.twiceArea;
}

TEST(MeshProjectionTest, ClockwiseTrianglesAreFilledOthersOnlyOutlined) {
    // Screen-clockwise (y grows downward): P0 (100,100), P1 (130,100), P2 (100,130) gives v = 900.
    const struct {
        // Twice the area is 30 × 30 = 900, so the fill's alpha is 0.5, or about 128 of 255.
        // Swapping two corners covers the same pixels but turns the triangle the other way.
        const char* name;
        std::vector<QPointF> points;
        int alpha;  // of the fill inside, 0: not filled
    } cases[] = {
        {"clockwise", {{100, 100}, {130, 100}, {100, 130}}, 128},
        {"counterClockwise", {{100, 100}, {100, 130}, {130, 100}}, 0},
    };
    // The frame's points are given by hand, so these zero vertices do not decide where the
    // triangle falls.
    const MeshGeometry mesh({0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2});
    for (const auto& c : cases) {
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintMeshFrame(painter, MeshFrame{c.points, {0}}, mesh, Qt::black, QColor(0, 0, 255));
        painter.end();
        // Pixel (108, 108) lies well inside, clear of all three edges; (115, 100) lies on the top
        // edge.
        EXPECT_NEAR(qAlpha(image.pixel(108, 108)), c.alpha, 1) << c.name;
        EXPECT_GT(qAlpha(image.pixel(115, 100)), 0) << c.name << ": the edge is drawn";
    }
}

// An imported model whose origin lies at a corner (a cube from 0 to 2 on every axis, and one far
// off on x) is drawn in the middle of the view, turned or not, and as large as a centred one.
TEST(MeshProjectionTest, AnImportedModelIsDrawnInTheMiddleOfTheView) {
    const auto cube = [](double x0) {
        Json vertices = Json::array();
        // The three bits of the number choose the end of each axis: corner 5 is binary 101, which
        // gives (x0 + 2, 0, 2).
        for (int corner = 0; corner < 8; ++corner) {
            vertices.push_back(x0 + 2 * (corner & 1));
            vertices.push_back(2 * ((corner >> 1) & 1));
            vertices.push_back(2 * ((corner >> 2) & 1));
        }
        return Json{{"vertices", vertices}, {"faces", Json::array({0, 1, 3, 0, 3, 2, 4, 5, 7, 4, 7, 6})}};
    };
    for (const double x0 : {0.0, 40.0}) {
        const MeshGeometry mesh = model3dRules::geometryOf(cube(x0));
        for (const MeshAngles angles : {MeshAngles{0, 0, 1}, MeshAngles{0.4, 0.9, 1}}) {
            const MeshFrame frame = projectMesh(mesh, angles, kArea);
            ASSERT_EQ(frame.points.size(), 8U);
            QPointF least = frame.points.front();
            QPointF most = least;
            for (const QPointF& p : frame.points) {
                least = QPointF(std::min(least.x(), p.x()), std::min(least.y(), p.y()));
                most = QPointF(std::max(most.x(), p.x()), std::max(most.y(), p.y()));
            }
            // A cube is symmetric about its middle, so the bounds of its corners stay centred when
            // it is turned as well.
            const QRectF drawn(least, most);
            EXPECT_NEAR(drawn.center().x(), 130, 0.5) << x0;
            EXPECT_NEAR(drawn.center().y(), 130, 0.5) << x0;
            if (angles.yaw == 0) {
                // The cube's half side is 1 and its corners lie √3 from its middle.
                EXPECT_NEAR(drawn.width(), 2 * 260 / (std::sqrt(3.0) * 2.6), 0.01) << x0;
            }
        }
    }
}
