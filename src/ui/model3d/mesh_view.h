#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>
#include <QVariant>

#include "ui/model3d/mesh_geometry.h"
#include "ui/model3d/mesh_layer.h"
#include "ui/model3d/mesh_projection.h"

namespace pavlune {

// The mesh drawn orthographically and flat-shaded, back to front, with translucent fills and thin
// edges. It draws again only when the mesh (by identity), an angle, the zoom, a colour or its size
// changed, so a still view costs nothing.
class MeshView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A MeshGeometry, as the page's controller hands it over.
    Q_PROPERTY(QVariant geometry READ geometry WRITE setGeometry NOTIFY geometryChanged)
    Q_PROPERTY(double pitch READ pitch WRITE setPitch NOTIFY anglesChanged)
    Q_PROPERTY(double yaw READ yaw WRITE setYaw NOTIFY anglesChanged)
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY anglesChanged)
    Q_PROPERTY(QColor edgeColor READ edgeColor WRITE setEdgeColor NOTIFY coloursChanged)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY coloursChanged)
public:
    explicit MeshView(QQuickItem* parent = nullptr);

    QVariant geometry() const { return QVariant::fromValue(_mesh); }
    void setGeometry(const QVariant& geometry);
    double pitch() const { return _angles.pitch; }
    void setPitch(double pitch);
    double yaw() const { return _angles.yaw; }
    void setYaw(double yaw);
    double zoom() const { return _angles.zoom; }
    void setZoom(double zoom);
    QColor edgeColor() const { return _edge; }
    void setEdgeColor(const QColor& colour);
    QColor fillColor() const { return _fill; }
    void setFillColor(const QColor& colour);
    // How many frames were drawn: tests see that a still view is not drawn again. (Not a property:
    // a threaded renderer paints off the UI thread.)
    int framesDrawn() const { return _framesDrawn; }

    void paint(QPainter* painter) override;

signals:
    void geometryChanged();
    void anglesChanged();
    void coloursChanged();

private:
    void _setAngle(double& angle, double value);

    MeshGeometry _mesh;
    MeshAngles _angles{-0.35, 0.7, 1.0};
    QColor _edge = Qt::darkBlue;
    QColor _fill = Qt::blue;
    MeshLayer _layer;
    int _framesDrawn = 0;
};

}  // namespace pavlune
