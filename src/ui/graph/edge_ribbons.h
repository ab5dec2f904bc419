#pragma once

#include <QColor>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>
#include <atomic>
#include <functional>
#include <limits>
#include <vector>

class QPainter;

namespace pavlune {

// The sphere's edges (and its wire lines) as anti-aliased bands of their own width along their
// curves. Every edge is cut in thirds: the first in its start's colour, the middle in the two colours
// mixed, the last in its end's colour. The bands are rasterised by our own span loop straight into a
// layer of premultiplied pixels, each replacing what is under it rather than blending, and the layer
// is laid on the frame in one blit. Thousands of thin smoothed fills through the raster engine cost
// far more than their pixels: each is an outline to scan-convert and a fill to set up, and a blended
// one of more than a few spans is handed to the engine's thread pool. Where two edges cross, the
// later one shows; the fainter ones are filled first. The layer is filled in strips of rows on the
// thread pool, each strip filling every band that reaches it in the same order, so no two threads
// write one pixel and the result is the same however the rows are shared out. Storage is kept from
// frame to frame.
class EdgeRibbons {
public:
    // The rows `firstRow` up to `endRow` of the layer the bands are written to, and a box around
    // what was written so far.
    struct Pixels {
        quint32* bits = nullptr;
        qsizetype stride = 0;  // in pixels
        int width = 0, firstRow = 0, endRow = 0;
        int left = std::numeric_limits<int>::max(), top = std::numeric_limits<int>::max();
        int right = -1, bottom = -1;  // inclusive: below left and top while nothing is written
    };

    EdgeRibbons();
    ~EdgeRibbons();

    // Fills with the processor's AVX2 instructions where it has them (the default), else with the
    // baseline's alone; both give the same bits.
    void setWideVectors(bool use);
    // Forgets the last frame's edges, keeping their storage; waits for a fill of them still running.
    void clear();
    // The quadratic curve from `from` through the control point `via` to `to`, `width` across, at
    // `alpha`, shading from `fromColour` to `toColour`.
    void add(QPointF from, QPointF via, QPointF to, double width, const QColor& fromColour, const QColor& toColour,
             double alpha);
    // A line through `points`, `width` across, in one colour.
    void addLine(const QList<QPointF>& points, double width, const QColor& colour, double alpha);
    // Starts filling the gathered lines into the layer on the pool, for `painter`'s device and
    // transform, so that the painting thread can draw elsewhere meanwhile.
    void startFill(const QPainter* painter);
    // Called with device rows, `bottom` excluded, once the layer's edges on them are laid.
    using RowsLaid = std::function<void(int top, int bottom)>;

    // Lays the filled layer on `painter`, filling it first unless a fill was started, and hands every
    // row of the layer once to `laid` (when given) as soon as it is laid. At a pixel ratio of 1 the
    // layer goes on strip by strip as the pool fills them, so that what goes over the edges can
    // follow on a strip's rows while the others still fill; at other ratios in one piece.
    void paint(QPainter* painter, const RowsLaid& laid = {});
    // How many colours and alphas the last frame fills.
    int bucketsInUse() const;

private:
    class Segment;  // one straight stretch on the device
    // A band of rows of the layer, and what was written to it.
    struct Strip {
        Pixels target;
    };
    // The stretches of a run of pieces in fill order, built on the pool, and for each strip those
    // that reach it; a strip is filled by the runs' stretches in the runs' order.
    struct Batch {
        qsizetype first = 0, end = 0;  // the run's places in `_order`
        std::vector<Segment> segments;
        std::vector<std::vector<const Segment*>> reaching;  // by strip
        std::vector<QPointF> device;                        // one piece's points on the device, reused
        std::vector<QPointF> directions;                    // from each of those points to the next
    };
    // An edge's quadratic curve, cut into `segments` straight pieces, and the colours it shades
    // between. Its points and its thirds' colours are worked out where its stretches are built, on
    // the pool, rather than on the painting thread as it is added.
    struct Curve {
        QPointF from, via, to;
        int segments = 0;
        QColor fromColour, toColour;
        bool shaded = true;  // else every third is in the two colours mixed

        QPointF at(qsizetype i) const;  // the end of the `i`th piece, `from` at 0
    };
    // One stretch of one colour: the points `first` to `last` of the band (the whole line or edge)
    // from `bandFirst` to `bandLast`, which ends where it starts when `closed`. A line's points are
    // those of `_points`; an edge's those of its curve.
    struct Piece {
        qsizetype first = 0, last = 0, bandFirst = 0, bandLast = 0;
        bool closed = false;
        double half = 0;
        QRgb colour = 0;  // a line's, opaque; an edge's comes from its curve
        int alphaStep = 0;
        qsizetype curve = -1;  // in `_curves`, or none for a line
    };
    // The piece's colour, opaque: an edge's first third in its start's colour, its last in its end's,
    // the middle in the two mixed.
    QRgb _colourOf(const Piece& piece) const;
    // The piece's straight stretches on the device, between the cuts where they meet their neighbours.
    void _addSegments(const Piece& piece, double scale, QPointF shift, Batch& batch) const;
    // Starts building every piece's stretches on the pool, a run of pieces to a batch, each batch
    // sorting its stretches into the strips they reach; the last batch to end starts the fill.
    QFuture<void> _buildSegments(double scale, QPointF shift);
    // Starts filling the strips on the pool.
    void _startFilling();
    // Sorts the batch's stretches into the strips they reach, keeping their order.
    void _sortIntoStrips(Batch& batch) const;
    // Puts the pieces in fill order in `_order`: the faint edges are the ones behind the sphere,
    // filled first as a back-to-front order would.
    void _sortByAlpha();
    // Cuts `layer` into strips of rows.
    void _cutIntoStrips(const Pixels& layer);
    // Clears what the last frame drew in the strip's rows and fills the strip's stretches.
    void _fillStrip(Strip& strip);
    // Tells the painting thread that the strip is filled.
    void _markFilled(const Strip& strip);
    // Lays each strip on `painter` as the pool ends it, then hands its rows to `laid`.
    void _layStripsAsFilled(QPainter* painter, const RowsLaid& laid);
    // Waits for a fill under way; once a started fill ends, what it wrote is what the next one clears.
    void _settle();

    QList<QPointF> _points;
    std::vector<Curve> _curves;
    std::vector<Piece> _pieces;
    std::vector<Batch> _batches;
    std::vector<Strip> _strips;
    // By strip, whether the fill under way has filled it; how many it has filled, which the painting
    // thread waits on; and which strips the painting thread has laid.
    std::vector<std::atomic<bool>> _stripFilled;
    std::atomic<int> _stripsFilled = 0;
    std::vector<bool> _stripLaid;
    QList<int> _order;
    // The build, and the fill its last batch starts before the build ends. A continuation on the
    // build's future started the fill before, but Qt 6.4 runs a continuation twice when the future
    // ends while it is being attached (the second run crashes): a busy machine can keep the painting
    // thread away for as long as the whole build takes.
    QFuture<void> _building;
    QFuture<void> _filling;
    std::atomic<int> _batchesLeft = 0;
    bool _started = false;  // a fill was started for the next `paint`
    bool _wide = false;
    QImage _layer;
    QRect _dirty;  // the layer's pixels the last fill touched
};

}  // namespace pavlune
