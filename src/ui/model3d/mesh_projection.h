#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <array>
#include <cstddef>
#include <vector>

#include "ui/model3d/mesh_geometry.h"

class QPainter;

namespace pavlune {

// How the mesh is turned and scaled: rotation about X (pitch), then about Y (yaw), in radians.
struct MeshAngles {
    double pitch = 0;
    double yaw = 0;
    double zoom = 1;
};

// One frame of the mesh view: every vertex's screen point and the triangles to draw, back to
// front (ascending mean depth). Triangles with a corner outside the vertex list are left out.
struct MeshFrame {
    std::vector<QPointF> points;
    std::vector<int> order;
};

// The orthographic projection of `mesh` into an area of `size`: the origin at the area's centre,
// scaled so that the sphere about the origin through the farthest vertex fits 2.6 radii across.
// Empty when the mesh has fewer than three vertices or no triangle.
MeshFrame projectMesh(const MeshGeometry& mesh, const MeshAngles& angles, QSizeF size);

// The screen corners in `frame` of triangle `triangle` of the mesh whose faces are `faces`.
inline std::array<QPointF, 3> cornersOf(const MeshFrame& frame, const std::vector<int>& faces, int triangle) {
    const int* corner = faces.data() + 3 * static_cast<std::ptrdiff_t>(triangle);
    return {frame.points[static_cast<std::size_t>(corner[0])],
            frame.points[static_cast<std::size_t>(corner[1])],
            frame.points[static_cast<std::size_t>(corner[2])]};
}

// The fill's alpha of a triangle whose screen area is `twiceArea` / 2: faint for small triangles,
// 0.5 from 900 (twice the area) on.
double fillAlpha(double twiceArea);

// The fill's alpha is kept to this many steps, so that neighbouring triangles share one colour.
constexpr int kFillSteps = 256;
// The step (0 to 255) of the fill's alpha of a triangle with these screen corners, or -1 for a
// triangle running counter-clockwise on the screen, which is only outlined.
int fillStep(const std::array<QPointF, 3>& corners);
// The colour of a triangle's fill at alpha step `step` of `fill`.
QColor fillColourOf(const QColor& fill, int step);
// The colour of every triangle's outline, `edge` at alpha 0.55.
QColor outlineColourOf(const QColor& edge);
// The width of the outline, in pixels of the view.
constexpr double kOutlineWidth = 0.7;

// Draws `frame` through `painter` in its order: triangles running clockwise on the screen filled with
// `fill` at their alpha, every triangle outlined in `edge` at alpha 0.55, 0.7 wide.
void paintMeshFrame(QPainter& painter, const MeshFrame& frame, const MeshGeometry& mesh, const QColor& edge,
                    const QColor& fill);

}  // namespace pavlune
