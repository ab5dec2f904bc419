/*
 * Projects nodes from the sphere onto a canvas and finds the node under a tap. `project` fills its
 * three lists in step, so one index means the same node in each, and `pickNode` relies on that. A
 * tap must be given in the canvas's own coordinates.
 */
#include "ui/graph/sphere_geometry.h"

#include <algorithm>
#include <cmath>

namespace pavlune {

V3 SphereView::rotate(const V3& p) const {
    const double cp = std::cos(pitch);
    const double sp = std::sin(pitch);
    const double cy = std::cos(yaw);
    const double sy = std::sin(yaw);
    const double y = p.y * cp - p.z * sp;
    // The depth after the pitch, which the yaw then turns: with no pitch and a yaw of a quarter
    // turn, (0, 0, 1) becomes (1, 0, 0).
    const double z1 = p.y * sp + p.z * cp;
    return {p.x * cy + z1 * sy, y, -p.x * sy + z1 * cy};
}

QPointF SphereFrame::toScreen(const V3& r) const {
    // Offsets from the centre grow to 1.32 times at the front and shrink to 0.68 at the back.
    const double t = 1 + 0.32 * r.z;
    return {centre.x() + r.x * radius * t, centre.y() + r.y * radius * t};
}

void SphereFrame::project(const QList<V3>& positions, const SphereView& view, QSizeF size) {
    centre = QPointF(size.width() / 2, size.height() / 2);
    radius = std::min(size.width(), size.height()) / 2 * 0.82 * view.zoom;
    points.clear();
    depths.clear();
    rotated.clear();
    for (const V3& p : positions) {
        const V3 r = view.rotate(p);
        rotated.append(r);
        points.append(toScreen(r));
        depths.append(r.z);
    }
}

int pickNode(const QList<QPointF>& points, const QList<double>& depths, int nodeCount, QPointF tap) {
    // The shortest length bounds the loop, so lists of unequal length are not overrun.
    const qsizetype n = std::min({points.size(), depths.size(), qsizetype(nodeCount)});
    int best = -1;
    double bestDistance = 676;  // a 26 px radius, whatever the node's drawn size
    for (qsizetype i = 0; i < n; ++i) {
        if (depths[i] < 0)
            continue;
        const double dx = points[i].x() - tap.x();
        const double dy = points[i].y() - tap.y();
        const double d = dx * dx + dy * dy;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

}  // namespace pavlune
