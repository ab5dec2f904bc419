#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <array>

#include "design/pva.h"
#include "ui/graph/edge_ribbons.h"
#include "ui/graph/graph_page_controller.h"
#include "ui/graph/label_sprites.h"
#include "ui/graph/node_layer.h"
#include "ui/graph/sphere_sprites.h"

namespace pavlune {

// Draws the graph page's sphere: a backdrop over the whole item and, in the centred square canvas,
// the halo, a faint wire sphere, a fixed highlight arc, the edges as arcs over the surface, the
// nodes as shaded balls and thinned-out labels. Leaves where every node landed in the page's frame
// for the tap. Paints only when the view or the data changed: an idle sphere costs no frames.
class SpherePainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pavlune::GraphPageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(int paints READ paints NOTIFY painted)
public:
    explicit SpherePainter(QQuickItem* parent = nullptr);

    GraphPageController* controller() const { return _controller; }
    void setController(GraphPageController* controller);
    int paints() const { return _paints; }
    // The square the sphere is drawn in, in item coordinates.
    QRectF canvas() const;

    // A tap at an item point, passed to the page in canvas coordinates.
    Q_INVOKABLE void tap(double x, double y);

    void paint(QPainter* painter) override;

signals:
    void controllerChanged();
    void painted();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    // What decides whether a repaint is due, beside the size.
    struct Key {
        double yaw = 0, pitch = 0, zoom = 0, animation = 0;
        int generation = -1, selected = -2;
        QString hit;
        bool operator==(const Key&) const = default;
    };
    struct Label {
        QString text;
        double width = 0;
    };
    Key _key() const;
    void _maybeRepaint();
    QColor _nodeColour(int index) const;
    void _takeShades();
    const Label& _label(const QString& name);
    void _drawBackdrop(QPainter* p) const;
    void _drawStill(QPainter* p, const QRectF& area, const SphereFrame& frame);
    void _addMesh(const SphereFrame& frame);
    void _drawTopHighlight(QPainter* p, const SphereFrame& frame) const;
    void _addEdges(const SphereFrame& frame);
    // Starts laying the nodes on `_front`, sized for `p`'s device, on the pool.
    void _startFront(const QPainter* p, const QRectF& area, const SphereFrame& frame);
    // Draws the labels over the nodes once they are laid.
    void _finishFront(const QRectF& area, const SphereFrame& frame);
    // Lays the edges, then the nodes and labels over them, on `p`.
    void _layEdgesAndFront(QPainter* p);
    // Gathers the nodes, back to front, on `_nodes`.
    void _addNodes(const SphereFrame& frame);
    void _addRing(QPointF at, double radius, const QColor& colour, double width);
    void _drawLabels(QPainter* p, const SphereFrame& frame, QSizeF size);

    QPointer<GraphPageController> _controller;
    Pva _tokens;
    Key _paintedKey;
    // The highlight of a ball's shading is kept to eighths of its depth: a ninth shade would not show
    // on a ball this small, and each one is a sprite more.
    static constexpr int kHighlightSteps = 9;
    // A palette colour's ball shading: from its highlight, by steps of depth, to its rim.
    struct Shades {
        std::array<QColor, kHighlightSteps> lit;
        QColor rim;
    };
    QList<QColor> _palette;
    QList<Shades> _shades;  // by palette colour, worked out once per data generation and theme
    QList<int> _nodeTones;  // each node's palette colour, for the data generation `_coloursFor`
    int _coloursFor = -1;
    QFont _labelFont;
    QHash<QString, Label> _labels;
    SphereSprites _sprites;
    NodeLayer _nodes;
    LabelSprites _labelSprites;
    EdgeRibbons _edges;
    QImage _front;  // the nodes and labels, laid over the edges
    QImage _still;  // the backdrop, halo, rim and highlight for `_stillRadius` at the item's size
    double _stillRadius = 0;
    QList<QPointF> _meshLine;
    // Kept from frame to frame so that a frame allocates nothing once the graph is drawn.
    QList<int> _order;
    QList<double> _radii;  // each node's drawn radius, where its label goes beside it
    int _paints = 0;
};

// The palette index of a name: the same for the same name, spread evenly over `size` entries.
int paletteIndex(const QString& name, int size);

}  // namespace pavlune
