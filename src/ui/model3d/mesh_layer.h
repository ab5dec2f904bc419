#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>

#include "ui/model3d/mesh_geometry.h"
#include "ui/model3d/mesh_projection.h"

class QPainter;

namespace pavlune {

// A frame of the mesh view drawn onto a layer of its own in bands of rows on Qt's thread pool, then
// onto the view: the drawing goes on every free core rather than on the painting thread alone. The
// cuts are placed so that the bands reach about as many triangles each, wherever the mesh lies on the
// view. Each band draws the triangles that reach its rows, in the frame's order, straight into the
// layer's pixels (a painter call per triangle costs many times more), as the paint engine draws them;
// every pixel sees the same draws in the same order as when the frame is drawn in one go. An outline
// wider than a device pixel (on a dense screen) is still stroked by the paint engine.
class MeshLayer {
public:
    // Draws `frame` of a view of `size` through `painter`, as paintMeshFrame does, in at most `bands`
    // bands. A painter that turns or stretches the view draws the frame itself, in one go.
    void paint(QPainter& painter, QSizeF size, const MeshFrame& frame, const MeshGeometry& mesh,
               const QColor& edge, const QColor& fill, int bands);

private:
    QImage _image;  // kept from frame to frame
};

}  // namespace pavlune
