#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>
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

// The fill's alpha of a triangle whose screen area is `twiceArea` / 2: faint for small triangles,
// 0.5 from 900 (twice the area) on.
double fillAlpha(double twiceArea);

// Draws the triangles of a frame one at a time: triangles running clockwise on the screen filled with
// `fill` at their alpha, every triangle outlined in `edge` at alpha 0.55, 0.7 wide. Holds references
// to the frame and the mesh.
class MeshFramePainter {
public:
    MeshFramePainter(const MeshFrame& frame, const MeshGeometry& mesh, const QColor& edge,
                     const QColor& fill);
    // Sets the pen of `painter`, which then draws nothing but triangles until the last one is drawn.
    void begin(QPainter& painter);
    // Triangle `triangle` of the mesh, one of the frame's order.
    void draw(QPainter& painter, int triangle);

private:
    const MeshFrame& _frame;
    const std::vector<int>& _faces;
    QColor _edge;
    QColor _fill;
    int _brushStep = -1;
};

// Draws `frame` in its order (see MeshFramePainter).
void paintMeshFrame(QPainter& painter, const MeshFrame& frame, const MeshGeometry& mesh, const QColor& edge,
                    const QColor& fill);

}  // namespace pavlune
