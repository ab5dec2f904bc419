/*
 * Pins down the in-memory mesh: its built-in shapes, the statistics derived from its triangles,
 * its JSON view, and the transform and merge operations. Most expected numbers can be worked out
 * by hand from the small inputs, and stats() is the main probe, also for the shapes and for merge.
 * Each test builds its own meshes, so the tests share no state and run in any order.
 */
#include "harness/model3d/mesh3d.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace pavlune;

namespace {

// Checks all three components even when the first is off, because EXPECT does not return. A
// failure is reported at a line in here, not at the caller's.
void expectNear(const Vec3& actual, const Vec3& expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The first argument is the extent along z and the last the one along x, so box(2, 4, 6) spans x
// ±3, y ±2 and z ±1. The area is 2 * (2*4 + 4*6 + 2*6) = 88 and the volume 2*4*6 = 48.
TEST(Mesh3DTest, BoxTakesItsEdgesAlongZYXAndIsAClosedBox) {
    const Mesh3D box = Mesh3D::box(2, 4, 6);
    const MeshStats s = box.stats();
    EXPECT_EQ(s.vertexCount, 8);
    EXPECT_EQ(s.triangleCount, 12);
    EXPECT_EQ(s.min, (Vec3{-3, -2, -1}));
    EXPECT_EQ(s.max, (Vec3{3, 2, 1}));
    EXPECT_DOUBLE_EQ(s.surfaceArea, 88);
    EXPECT_DOUBLE_EQ(s.volume, 48);
    EXPECT_TRUE(s.watertight);
    EXPECT_EQ(s.toJson()["bounds"]["size"], Json({{"x", 6.0}, {"y", 4.0}, {"z", 2.0}}));

    EXPECT_EQ(box.vertices()[0], (Vec3{-3, -2, -1}));
    EXPECT_EQ(box.vertices()[6], (Vec3{3, 2, 1}));
    EXPECT_EQ(box.triangles()[2], (Tri3{4, 6, 5}));
    EXPECT_EQ(box.triangles()[11], (Tri3{1, 6, 2}));
    // The winding turns every normal inward: the bottom face's normal points up into the box.
    const Vec3 &a = box.vertices()[0], &b = box.vertices()[1], &c = box.vertices()[2];
    EXPECT_GT((b - a).cross(c - a).z, 0);
}

// Thirteen boxes of 8 vertices and 12 triangles give 104 and 156; no vertices are shared between
// boxes.
TEST(Mesh3DTest, DeerIsThirteenClosedBoxesAndScalesAsAFigure) {
    const Mesh3D deer = Mesh3D::deer(1);
    const MeshStats s = deer.stats();
    EXPECT_EQ(s.vertexCount, 104);
    EXPECT_EQ(s.triangleCount, 156);
    EXPECT_TRUE(s.watertight);
    EXPECT_NEAR(s.surfaceArea, 7.8912, 1e-9);
    EXPECT_NEAR(s.volume, 0.542648, 1e-9);
    expectNear(s.min, {-0.6592, -0.89, -0.26}, 1e-4);
    expectNear(s.max, {1.15, 1.5649, 0.26}, 1e-4);

    // Doubling every length multiplies area by 4 and volume by 8. The bounds double too, so the
    // scale moves each box away from the origin as well as enlarging it.
    const MeshStats twice = Mesh3D::deer(2).stats();
    EXPECT_NEAR(twice.surfaceArea, 4 * s.surfaceArea, 1e-9);
    EXPECT_NEAR(twice.volume, 8 * s.volume, 1e-9);
    expectNear(twice.min, s.min * 2, 1e-12);
    expectNear(twice.max, s.max * 2, 1e-12);
}

// Here b x c is (6, 0, -2), so a dot it is 6 and the volume 1. The area is half the length of (6,
// 3, -1), about 3.39.
TEST(Mesh3DTest, OneTriangleIsOpenAndItsVolumeIsTheTetrahedronWithTheOrigin) {
    const Vec3 a{1, 0, 0}, b{0, 2, 0}, c{1, 1, 3};
    const MeshStats s = Mesh3D({a, b, c}, {{0, 1, 2}}).stats();
    EXPECT_FALSE(s.watertight);
    EXPECT_DOUBLE_EQ(s.volume, std::abs(a.dot(b.cross(c))) / 6);
    EXPECT_DOUBLE_EQ(s.surfaceArea, (b - a).cross(c - a).length() / 2);
}

TEST(Mesh3DTest, EdgesCountByUnorderedPairs) {
    // Two copies of one triangle, the second wound the other way: every edge twice.
    EXPECT_TRUE(Mesh3D({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}}).stats().watertight);
    // A degenerate triangle's repeated index is an edge of that vertex with itself, counted once.
    EXPECT_FALSE(Mesh3D({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {0, 1, 0}}).stats().watertight);
}

TEST(Mesh3DTest, AMeshWithoutTrianglesHasTheZeroStatistics) {
    const Json expected = {{"vertices", 0},
                           {"triangles", 0},
                           {"bounds",
                            {{"min", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}}},
                             {"max", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}}},
                             {"size", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}}}}},
                           {"surface_area", 0.0},
                           {"volume", 0.0},
                           {"watertight", false}};
    // The second mesh has vertices but no triangles, and still reports zero vertices and zero
    // bounds.
    for (const Mesh3D& mesh : {Mesh3D(), Mesh3D({{1, 2, 3}, {4, 5, 6}}, {})}) {
        EXPECT_TRUE(mesh.isEmpty());
        // Comparing the dumped text also fixes the key order and the difference between 0 and 0.0,
        // which a comparison of values would let pass.
        EXPECT_EQ(mesh.stats().toJson().dump(), expected.dump());
    }
}

// Comparisons with NaN are false, so a minimum can silently drop it depending on operand order. It
// has to show up on its own axis and leave x untouched.
TEST(Mesh3DTest, ANaNCoordinateMakesItsBoundsNaN) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const MeshStats s = Mesh3D({{0, nan, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}).stats();
    EXPECT_TRUE(std::isnan(s.min.y));
    EXPECT_TRUE(std::isnan(s.max.y));
    EXPECT_EQ(s.min.x, 0);
    EXPECT_EQ(s.max.x, 1);
}

// The default cap is 20000 triangles, or 60000 face indices. Vertex 3 is used only by the dropped
// last triangle, yet its x still stands at position 9.
TEST(Mesh3DTest, JsonViewCapsTheFacesButSendsEveryVertex) {
    std::vector<Vec3> vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {7, 8, 9}};
    std::vector<Tri3> triangles(20001, Tri3{0, 1, 2});
    triangles.back() = {1, 2, 3};
    const Mesh3D mesh(vertices, triangles);

    const Json view = mesh.toJson();
    std::vector<std::string> keys;
    for (const auto& item : view.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"vertices", "faces", "triangle_count", "rendered_triangles",
                                              "truncated"}));
    EXPECT_EQ(view["vertices"].size(), 12u);
    EXPECT_EQ(view["vertices"][9], 7.0);
    EXPECT_EQ(view["faces"].size(), 60000u);
    EXPECT_EQ(view["triangle_count"], 20001);
    EXPECT_EQ(view["rendered_triangles"], 20000);
    EXPECT_EQ(view["truncated"], true);

    const Json whole = mesh.toJson(30000);
    EXPECT_EQ(whole["faces"].size(), 60003u);
    EXPECT_EQ(whole["faces"].back(), 3);
    EXPECT_EQ(whole["truncated"], false);
}

// (1, 1, 0) scales to (2, 2, 0), turns about x to (2, 0, 2), about z to (0, 2, 2), and moves to
// (1, 3, 3). Another order of steps gives another point.
TEST(Mesh3DTest, TransformScalesThenTurnsAboutXThenZThenMoves) {
    const Mesh3D one({{1, 1, 0}}, {});
    const Mesh3D moved =
        one.transformed({.rotateXDeg = 90, .rotateZDeg = 90, .scale = 2, .translate = {1, 1, 1}});
    expectNear(moved.vertices()[0], {1, 3, 3}, 1e-12);
    EXPECT_EQ(&moved.triangles(), &one.triangles());  // the triangle list is shared, not copied
}

// The second box's indices grow by the 8 vertices before it, so (0, 1, 2) becomes (8, 9, 10).
// Welding equal corners would make each edge count four times instead of two.
TEST(Mesh3DTest, MergeShiftsIndicesAndKeepsEqualVerticesApart) {
    const Mesh3D box = Mesh3D::box(1, 1, 1);
    const Mesh3D both = Mesh3D::merge({box, box});
    EXPECT_EQ(both.vertices().size(), 16u);
    EXPECT_EQ(both.triangles().size(), 24u);
    EXPECT_EQ(both.triangles()[12], (Tri3{8, 9, 10}));
    EXPECT_EQ(both.vertices()[8], box.vertices()[0]);
    // Each box is closed on its own, so the merge is too.
    EXPECT_TRUE(both.stats().watertight);
}

// With one vertex only index 0 is valid. The constructor throws std::invalid_argument, not the
// MeshFormatException of the readers.
TEST(Mesh3DTest, ATriangleMustNameVerticesOfItsMesh) {
    EXPECT_THROW(Mesh3D({{0, 0, 0}}, {{0, 0, 1}}), std::invalid_argument);
    EXPECT_THROW(Mesh3D({{0, 0, 0}}, {{-1, 0, 0}}), std::invalid_argument);
}

// The double nearest 0.0005 lies slightly above it, so it rounds up to 0.001. The JSON form keeps
// the numbers unrounded.
TEST(Vec3Test, TextHasThreeDecimalsJoinedByCommas) {
    EXPECT_EQ((Vec3{1, -0.5, 0}).text(), "1.000,-0.500,0.000");
    EXPECT_EQ((Vec3{0.0005, 1234567.25, -2}).text(), "0.001,1234567.250,-2.000");
    EXPECT_EQ((Vec3{1, -0.5, 0}).toJson().dump(), R"({"x":1.0,"y":-0.5,"z":0.0})");
}

}  // namespace
