/*
 * Holds what the picture depends on and redraws it on request. A setter that sees a change stores
 * the value, signals it and calls update(), which only schedules a paint, so several changes
 * before the next one cost a single projection. paint() then projects the mesh for the item's
 * current size and hands the frame to the layer.
 */
#include "ui/model3d/mesh_view.h"

#include <QPainter>
#include <QThreadPool>

namespace pavlune {

MeshView::MeshView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void MeshView::setGeometry(const QVariant& geometry) {
    // A variant that cannot be converted gives a default-constructed mesh, compared and stored
    // like any other.
    const MeshGeometry mesh = geometry.value<MeshGeometry>();
    if (mesh.sameAs(_mesh))
        return;
    _mesh = mesh;
    emit geometryChanged();
    update();
}

void MeshView::_setAngle(double& angle, double value) {
    // A NaN on either side counts as a change, so a view that once got one draws again.
    if (angle == value)
        return;
    angle = value;
    emit anglesChanged();
    update();
}

void MeshView::setPitch(double pitch) {
    _setAngle(_angles.pitch, pitch);
}

void MeshView::setYaw(double yaw) {
    _setAngle(_angles.yaw, yaw);
}

void MeshView::setZoom(double zoom) {
    _setAngle(_angles.zoom, zoom);
}

void MeshView::setEdgeColor(const QColor& colour) {
    if (colour == _edge)
        return;
    _edge = colour;
    emit coloursChanged();
    update();
}

void MeshView::setFillColor(const QColor& colour) {
    if (colour == _fill)
        return;
    _fill = colour;
    emit coloursChanged();
    update();
}

void MeshView::paint(QPainter* painter) {
    const MeshFrame frame = projectMesh(_mesh, _angles, size());
    _layer.paint(*painter, size(), frame, _mesh, _edge, _fill,
                 QThreadPool::globalInstance()->maxThreadCount());
    ++_framesDrawn;
}

}  // namespace pavlune
