#include "ui/model3d/mesh_projection.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

namespace pavlune {

namespace {

// A triangle and its mean depth as orderedBits.
struct Keyed {
    quint64 key;
    int triangle;
};

// The bits of `depth` as a number whose unsigned order is the depth's order: a negative depth has
// every bit turned, any other only its sign bit.
quint64 orderedBits(double depth) {
    const auto bits = std::bit_cast<quint64>(depth);
    return (bits >> 63) != 0 ? ~bits : bits | (quint64{1} << 63);
}

// Sorts `keyed` by key, least first, equal keys in the order given: a byte at a time from the lowest,
// which for the few thousand triangles of a frame costs a fraction of comparing them; a byte every
// key shares is skipped.
void sortByKey(std::vector<Keyed>& keyed) {
    std::vector<Keyed> sorted(keyed.size());
    for (int shift = 0; shift < 64; shift += 8) {
        std::array<std::size_t, 256> starts{};
        for (const Keyed& item : keyed)
            ++starts[(item.key >> shift) & 255];
        if (std::find(starts.begin(), starts.end(), keyed.size()) != starts.end())
            continue;
        std::size_t start = 0;
        for (std::size_t& bucket : starts)
            start += std::exchange(bucket, start);
        for (const Keyed& item : keyed)
            sorted[starts[(item.key >> shift) & 255]++] = item;
        keyed.swap(sorted);
    }
}

}  // namespace

MeshFrame projectMesh(const MeshGeometry& mesh, const MeshAngles& angles, QSizeF size) {
    const std::vector<double>& v = mesh.vertices();
    const std::vector<int>& f = mesh.faces();
    if (v.size() < 9 || f.size() < 3)
        return {};
    const std::size_t n = v.size() / 3;
    const std::size_t m = f.size() / 3;
    double radius = 0.0001;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = v[3 * i], y = v[3 * i + 1], z = v[3 * i + 2];
        radius = std::max(radius, std::sqrt(x * x + y * y + z * z));
    }
    const double scale = std::min(size.width(), size.height()) / (radius * 2.6) * angles.zoom;
    const double cx = size.width() / 2, cy = size.height() / 2;
    const double cp = std::cos(angles.pitch), sp = std::sin(angles.pitch);
    const double cyaw = std::cos(angles.yaw), syaw = std::sin(angles.yaw);

    MeshFrame frame;
    frame.points.resize(n);
    std::vector<double> depth(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = v[3 * i], y = v[3 * i + 1], z = v[3 * i + 2];
        const double y1 = y * cp - z * sp;
        const double z1 = y * sp + z * cp;
        const double x2 = x * cyaw + z1 * syaw;
        depth[i] = -x * syaw + z1 * cyaw;
        frame.points[i] = QPointF(cx + x2 * scale, cy - y1 * scale);
    }

    // Sorting (depth, triangle) pairs keeps the keys beside the numbers: no lookups while sorting.
    std::vector<Keyed> keyed;
    keyed.reserve(m);
    const auto inRange = [n](int corner) { return corner >= 0 && static_cast<std::size_t>(corner) < n; };
    for (std::size_t t = 0; t < m; ++t) {
        const int a = f[3 * t], b = f[3 * t + 1], c = f[3 * t + 2];
        if (!inRange(a) || !inRange(b) || !inRange(c))
            continue;
        keyed.push_back({orderedBits((depth[a] + depth[b] + depth[c]) / 3), static_cast<int>(t)});
    }
    sortByKey(keyed);
    frame.order.reserve(keyed.size());
    for (const Keyed& item : keyed)
        frame.order.push_back(item.triangle);
    return frame;
}

double fillAlpha(double twiceArea) {
    const double t = std::clamp(std::abs(twiceArea) / 900, 0.0, 1.0);
    return 0.16 + (0.5 - 0.16) * t;
}

int fillStep(const std::array<QPointF, 3>& corners) {
    const double v = (corners[1].x() - corners[0].x()) * (corners[2].y() - corners[0].y()) -
                     (corners[1].y() - corners[0].y()) * (corners[2].x() - corners[0].x());
    return v >= 0 ? static_cast<int>(std::lround(fillAlpha(v) * (kFillSteps - 1))) : -1;
}

QColor fillColourOf(const QColor& fill, int step) {
    QColor colour = fill;
    colour.setAlphaF(static_cast<float>(step) / (kFillSteps - 1));
    return colour;
}

QColor outlineColourOf(const QColor& edge) {
    QColor colour = edge;
    colour.setAlphaF(0.55F);
    return colour;
}

void paintMeshFrame(QPainter& painter, const MeshFrame& frame, const MeshGeometry& mesh, const QColor& edge,
                    const QColor& fill) {
    painter.setPen(QPen(outlineColourOf(edge), kOutlineWidth));
    // Changing the brush costs a state change; most triangles share the step of their neighbours.
    int brushStep = -2;
    for (const int t : frame.order) {
        const std::array<QPointF, 3> corners = cornersOf(frame, mesh.faces(), t);
        const int step = fillStep(corners);
        if (step != brushStep) {
            brushStep = step;
            if (step < 0)
                painter.setBrush(Qt::NoBrush);
            else
                painter.setBrush(fillColourOf(fill, step));
        }
        painter.drawPolygon(corners.data(), 3);
    }
}

}  // namespace pavlune
