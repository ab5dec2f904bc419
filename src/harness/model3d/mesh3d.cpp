/*
 * Builds, combines, moves and measures indexed triangle meshes. The constructor that takes arrays
 * checks the indices once, and box() and merge() go through it, so the loops that look up corners
 * later do so without a range test. A transformed mesh gets new vertices but shares the triangle
 * array of its source, which works because the arrays are const and the vertex count stays the
 * same. The deer is put together from these same steps.
 */
#include "harness/model3d/mesh3d.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace pavlune {

namespace {

// One box of the deer: its extents along x, y and z, its turn about z in degrees and its place.
struct DeerPart {
    double ex, ey, ez, rotateZ, tx, ty, tz;
};

// Neighbouring boxes overlap: the body reaches down to y = 0.15 - 0.31 = -0.16, while the legs
// reach up to -0.5 + 0.39 = -0.11. Nothing cuts the overlap out, so the volume that stats() gives
// for the deer counts it once per box.
constexpr DeerPart kDeerParts[] = {
    {1.0, 0.62, 0.52, 0, 0, 0.15, 0},           // body
    {0.34, 0.62, 0.34, -28, 0.58, 0.55, 0},     // neck
    {0.46, 0.34, 0.32, -12, 0.86, 0.86, 0},     // head
    {0.18, 0.16, 0.2, 0, 1.06, 0.78, 0},        // muzzle
    {0.16, 0.78, 0.16, 0, 0.34, -0.5, 0.17},    // front leg
    {0.16, 0.78, 0.16, 0, 0.34, -0.5, -0.17},   // front leg
    {0.16, 0.78, 0.16, 0, -0.36, -0.5, 0.17},   // hind leg
    {0.16, 0.78, 0.16, 0, -0.36, -0.5, -0.17},  // hind leg
    {0.08, 0.46, 0.08, 18, 0.94, 1.2, 0.11},    // antler
    {0.08, 0.3, 0.08, 36, 1.02, 1.42, 0.2},     // antler tip
    {0.08, 0.46, 0.08, 18, 0.94, 1.2, -0.11},   // antler
    {0.08, 0.3, 0.08, 36, 1.02, 1.42, -0.2},    // antler tip
    {0.12, 0.22, 0.12, 32, -0.55, 0.34, 0},     // tail
};

// NaN stays in a bound once seen.
double lower(double bound, double v) {
    return v < bound || std::isnan(v) ? v : bound;
}
double upper(double bound, double v) {
    return v > bound || std::isnan(v) ? v : bound;
}

// Whether every edge, by its unordered index pair, belongs to exactly two triangles. Sorting the
// packed pairs counts them without a map of its own per edge.
bool everyEdgeTwice(const std::vector<Tri3>& triangles) {
    std::vector<quint64> edges;
    edges.reserve(triangles.size() * 3);
    const auto add = [&edges](int i, int j) {
        // Ordering the pair gives 3-1 and 1-3 the same key. The constructor has refused negative
        // indices, so the two halves cannot run into each other.
        const auto lo = static_cast<quint64>(std::min(i, j));
        const auto hi = static_cast<quint64>(std::max(i, j));
        edges.push_back(lo << 32 | hi);
    };
    for (const Tri3& t : triangles) {
        add(t.a, t.b);
        add(t.b, t.c);
        add(t.c, t.a);
    }
    // Without triangles the loop below would find no bad run and answer true.
    if (edges.empty())
        return false;
    std::sort(edges.begin(), edges.end());
    for (std::size_t run = 0; run < edges.size();) {
        std::size_t next = run + 1;
        while (next < edges.size() && edges[next] == edges[run])
            ++next;
        // A border edge gives a run of 1, an edge shared by three triangles a run of 3. A box
        // passes with 36 entries in 18 runs of 2.
        if (next - run != 2)
            return false;
        run = next;
    }
    return true;
}

}  // namespace

Mesh3D::Mesh3D()
    : _vertices(std::make_shared<const std::vector<Vec3>>()),
      _triangles(std::make_shared<const std::vector<Tri3>>()) {}

Mesh3D::Mesh3D(std::vector<Vec3> vertices, std::vector<Tri3> triangles) {
    const auto count = static_cast<qint64>(vertices.size());
    const auto valid = [count](int i) { return i >= 0 && i < count; };
    for (const Tri3& t : triangles) {
        if (!valid(t.a) || !valid(t.b) || !valid(t.c))
            throw std::invalid_argument("triangle index outside the vertex list");
    }
    _vertices = std::make_shared<const std::vector<Vec3>>(std::move(vertices));
    _triangles = std::make_shared<const std::vector<Tri3>>(std::move(triangles));
}

Mesh3D Mesh3D::box(double lz, double ly, double lx) {
    const double hx = lx / 2, hy = ly / 2, hz = lz / 2;
    std::vector<Vec3> vertices{{-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, hy, -hz}, {-hx, hy, -hz},
                               {-hx, -hy, hz},  {hx, -hy, hz},  {hx, hy, hz},  {-hx, hy, hz}};
    // Corners 0 to 3 lie at -hz, and corner i + 4 faces corner i at +hz. The triangles must keep
    // one common winding, or their signed volumes in stats() would partly cancel.
    std::vector<Tri3> triangles{{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}, {0, 4, 5}, {0, 5, 1},
                                {3, 2, 6}, {3, 6, 7}, {0, 3, 7}, {0, 7, 4}, {1, 5, 6}, {1, 6, 2}};
    return Mesh3D(std::move(vertices), std::move(triangles));
}

Mesh3D Mesh3D::deer(double scale) {
    std::vector<Mesh3D> parts;
    for (const DeerPart& p : kDeerParts)
        parts.push_back(
            box(p.ez, p.ey, p.ex).transformed({.rotateZDeg = p.rotateZ, .translate = {p.tx, p.ty, p.tz}}));
    // Scaling after the merge scales the places along with the sizes: at scale 2 the centre of the
    // head moves from x = 0.86 to 1.72.
    return merge(parts).transformed({.scale = scale, .translate = {}});
}

Mesh3D Mesh3D::merge(const std::vector<Mesh3D>& meshes) {
    std::vector<Vec3> vertices;
    std::vector<Tri3> triangles;
    for (const Mesh3D& m : meshes) {
        // Taken before the insert: triangle {0, 1, 2} of a second box becomes {8, 9, 10}.
        const auto offset = static_cast<int>(vertices.size());
        vertices.insert(vertices.end(), m.vertices().begin(), m.vertices().end());
        for (const Tri3& t : m.triangles())
            triangles.push_back({t.a + offset, t.b + offset, t.c + offset});
    }
    return Mesh3D(std::move(vertices), std::move(triangles));
}

Mesh3D Mesh3D::transformed(const MeshTransform& transform) const {
    const double rx = transform.rotateXDeg * std::numbers::pi / 180;
    const double rz = transform.rotateZDeg * std::numbers::pi / 180;
    const double cx = std::cos(rx), sx = std::sin(rx), cz = std::cos(rz), sz = std::sin(rz);
    const double s = transform.scale;
    const Vec3& t = transform.translate;
    std::vector<Vec3> moved;
    moved.reserve(_vertices->size());
    for (const Vec3& v : *_vertices) {
        const double x = v.x * s, y = v.y * s, z = v.z * s;
        const double y1 = y * cx - z * sx, z1 = y * sx + z * cx;
        // Works on y1, the result of the turn about x, so swapping the two turns would give
        // another pose when both angles are set. With rotateZDeg = 90 alone, (1, 0, 0) goes to (0,
        // 1, 0), up to rounding.
        const double x2 = x * cz - y1 * sz, y2 = x * sz + y1 * cz;
        moved.push_back({x2 + t.x, y2 + t.y, z1 + t.z});
    }
    Mesh3D result;
    result._vertices = std::make_shared<const std::vector<Vec3>>(std::move(moved));
    result._triangles = _triangles;
    return result;
}

MeshStats Mesh3D::stats() const {
    // Also keeps the infinite starting bounds below out of the result when there is no vertex.
    if (isEmpty())
        return {};
    constexpr double inf = std::numeric_limits<double>::infinity();
    MeshStats stats;
    stats.vertexCount = static_cast<qint64>(_vertices->size());
    stats.triangleCount = static_cast<qint64>(_triangles->size());
    stats.min = {inf, inf, inf};
    stats.max = {-inf, -inf, -inf};
    for (const Vec3& v : *_vertices) {
        stats.min = {lower(stats.min.x, v.x), lower(stats.min.y, v.y), lower(stats.min.z, v.z)};
        stats.max = {upper(stats.max.x, v.x), upper(stats.max.y, v.y), upper(stats.max.z, v.z)};
    }
    const std::vector<Vec3>& vs = *_vertices;
    double signedVolume = 0;
    for (const Tri3& t : *_triangles) {
        const Vec3 &a = vs[t.a], &b = vs[t.b], &c = vs[t.c];
        stats.surfaceArea += (b - a).cross(c - a).length() / 2;
        // The signed volume of the tetrahedron between the origin and the triangle. In a 1 x 1 x 1
        // box each triangle gives -1/12, the sum is -1 and the absolute value 1. For an open mesh
        // the sum depends on where the origin lies, so it is a true volume only for a closed one.
        signedVolume += a.dot(b.cross(c)) / 6;
    }
    stats.volume = std::abs(signedVolume);
    stats.watertight = everyEdgeTwice(*_triangles);
    return stats;
}

Json Mesh3D::toJson(int maxTriangles) const {
    const auto total = static_cast<qint64>(_triangles->size());
    // A negative limit counts as 0. With 25000 triangles and the default limit, 20000 are rendered
    // and `truncated` is true. The vertices are not cut, so the indices of the kept faces stay
    // valid.
    const qint64 rendered = std::clamp<qint64>(maxTriangles, 0, total);
    Json vertices = Json::array();
    vertices.get_ref<Json::array_t&>().reserve(_vertices->size() * 3);
    for (const Vec3& v : *_vertices) {
        vertices.push_back(v.x);
        vertices.push_back(v.y);
        vertices.push_back(v.z);
    }
    Json faces = Json::array();
    faces.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(rendered) * 3);
    for (qint64 i = 0; i < rendered; ++i) {
        const Tri3& t = (*_triangles)[i];
        faces.push_back(t.a);
        faces.push_back(t.b);
        faces.push_back(t.c);
    }
    return {{"vertices", std::move(vertices)},
            {"faces", std::move(faces)},
            {"triangle_count", total},
            {"rendered_triangles", rendered},
            {"truncated", rendered < total}};
}

}  // namespace pavlune
