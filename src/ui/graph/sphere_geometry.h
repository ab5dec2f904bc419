#pragma once

#include <QList>
#include <QPointF>
#include <QSizeF>

#include "ui/graph/graph_model.h"

namespace pavlune {

// The view of the sphere: rotation about the horizontal axis (pitch), then about the vertical axis
// (yaw), a perspective that enlarges what is near, and the scale.
struct SphereView {
    double yaw = 0.5;
    double pitch = -0.35;
    double zoom = 1.0;

    V3 rotate(const V3& p) const;
};

// Where the nodes landed on a canvas: one entry per node, in node order.
struct SphereFrame {
    QPointF centre;
    double radius = 0;  // the sphere's radius on screen before perspective
    QList<QPointF> points;
    QList<double> depths;  // z of the rotated point, 1 at the front
    QList<V3> rotated;

    // Projects `positions` onto a canvas of `size`, reusing the lists' storage.
    void project(const QList<V3>& positions, const SphereView& view, QSizeF size);
    // An already rotated point on screen.
    QPointF toScreen(const V3& rotated) const;
};

// The front node nearest to `tap` within 26 px, over the points and depths of the last paint; the
// lower index on equal distances; -1 for none.
int pickNode(const QList<QPointF>& points, const QList<double>& depths, int nodeCount, QPointF tap);

}  // namespace pavlune
