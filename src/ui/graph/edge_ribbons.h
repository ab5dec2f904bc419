#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QPainterPath>
#include <QPointF>

class QPainter;

namespace pavlune {

// The sphere's edges gathered into one filled path per colour and alpha, so that a frame fills a
// few dozen paths instead of stroking thousands of curves with a gradient pen each. Every edge is a
// ribbon of its own width along its curve, cut in thirds: the first in its start's colour, the
// middle in the two colours mixed, the last in its end's colour. Storage is kept from frame to
// frame.
class EdgeRibbons {
public:
    // Forgets the last frame's edges, keeping their storage.
    void clear();
    // The quadratic curve from `from` through the control point `via` to `to`, `width` across, at
    // `alpha`, shading from `fromColour` to `toColour`.
    void add(QPointF from, QPointF via, QPointF to, double width, const QColor& fromColour, const QColor& toColour,
             double alpha);
    // Fills the gathered edges, the fainter ones first.
    void paint(QPainter* painter);
    // How many paths the last frame fills.
    int bucketsInUse() const;

private:
    struct Bucket {
        QColor colour;
        int alphaStep = 0;
        QPainterPath path;
    };
    QPainterPath& _pathFor(const QColor& colour, int alphaStep);
    void _addPiece(QPainterPath& path, int first, int last) const;

    QHash<quint64, int> _index;  // (rgb, alpha step) -> bucket
    QList<Bucket> _buckets;
    QList<int> _order;
    QList<QPointF> _line;     // the curve's points, reused
    QList<QPointF> _offsets;  // half the width across the curve at each point
};

}  // namespace pavlune
