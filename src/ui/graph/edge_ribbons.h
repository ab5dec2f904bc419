#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>

class QPainter;

namespace pavlune {

// The sphere's edges (and its wire lines) gathered into filled paths by colour and alpha, so that
// a frame fills a few hundred paths instead of stroking thousands of curves with a gradient pen
// each. Every edge is a ribbon of its own width along its curve, cut in thirds: the first in its
// start's colour, the middle in the two colours mixed, the last in its end's colour. The paths are
// filled on a layer of their own, each replacing what is under it rather than blending, and the
// layer is laid on the frame in one blit: the raster engine hands every blended fill of more than a
// few spans to its thread pool, and on a busy machine that hand-over costs more than the pixels.
// Where two edges cross, the nearer one shows. Storage is kept from frame to frame.
class EdgeRibbons {
public:
    // Forgets the last frame's edges, keeping their storage.
    void clear();
    // The quadratic curve from `from` through the control point `via` to `to`, `width` across, at
    // `alpha`, shading from `fromColour` to `toColour`.
    void add(QPointF from, QPointF via, QPointF to, double width, const QColor& fromColour, const QColor& toColour,
             double alpha);
    // A line through `points`, `width` across, in one colour.
    void addLine(const QList<QPointF>& points, double width, const QColor& colour, double alpha);
    // Fills the gathered lines, the fainter ones first.
    void paint(QPainter* painter);
    // How many colours and alphas the last frame fills.
    int bucketsInUse() const;

private:
    struct Bucket {
        QColor colour;
        int alphaStep = 0;
        QList<QPainterPath> paths;  // the first `used` hold this frame's ribbons
        qsizetype used = 0;
        int ribbonsInLast = 0;
    };
    QPainterPath& _pathFor(const QColor& colour, int alphaStep);
    bool _offsetsFor(double width);
    void _addPiece(QPainterPath& path, int first, int last) const;

    QHash<quint64, int> _index;  // (rgb, alpha step) -> bucket
    QList<Bucket> _buckets;
    QList<int> _order;
    QList<QPointF> _line;     // the curve's points, reused
    QList<QPointF> _offsets;  // half the width across the curve at each point
    QImage _layer;
};

}  // namespace pavlune
