#pragma once

#include <QPointF>
#include <QRgb>
#include <QSize>
#include <QtGlobal>
#include <array>
#include <vector>

namespace pavlune {

// Draws anti-aliased triangles and hairlines straight into some rows of a premultiplied ARGB32
// image, blending source-over, at a small fraction of what a painter call per shape costs. It draws
// as the raster paint engine does: a fill covers each pixel by the share of its area inside the
// triangle; a hairline is stepped along its longer axis and its coverage split between the two
// pixels nearest its middle. Every pixel's value comes from the shape alone, never from the rows
// being drawn, so rows drawn apart make the same picture as all rows drawn at once.
class TriangleRaster {
public:
    // The image of `size` whose rows of `stride` bytes start at `bits`; only rows `top` to `bottom`
    // (excluded) are touched.
    TriangleRaster(uchar* bits, qsizetype stride, QSize size, int top, int bottom);

    // Fills the triangle of these device corners with the premultiplied `colour`. A triangle with a
    // corner that is not a finite number draws nothing, here and in outline.
    void fill(const std::array<QPointF, 3>& corners, QRgb colour);
    // Sets the colour (premultiplied) and the width, at most a pixel, of the outlines that follow. A
    // pen is drawn a pixel wide, its colour weakened by the share of a pixel it is wide.
    void setPen(QRgb colour, double width);
    // Outlines the triangle of these device corners with the pen.
    void outline(const std::array<QPointF, 3>& corners);
    // The line from `from` to `to` with the pen.
    void hairline(QPointF from, QPointF to);

private:
    // An edge of a fill: its upper end, its lower end, how far it runs across per row down, and 1
    // when it runs down the triangle's way round, -1 when up.
    struct Edge {
        QPointF top;
        QPointF bottom;
        double slope = 0;
        double direction = 1;
    };
    // Adds to the row's running sums the share of row `row` that lies right of `edge`.
    void _addEdge(const Edge& edge, int row);
    // Adds `height` (signed) of edge standing at `x` to the running sums.
    void _addStep(double x, double height);
    QRgb* _row(int y) const { return reinterpret_cast<QRgb*>(_bits + y * _stride); }
    // Lays the pen at `coverage` / 255 over the pixel at `x`, `y`, if the pixel is one of the rows.
    void _plot(int x, int y, int coverage);

    uchar* _bits;
    qsizetype _stride;
    QSize _size;
    int _top;
    int _bottom;
    // Per column of the row being filled, what the coverage changes by from the column before it;
    // zero between fills.
    std::vector<float> _steps;
    // The pen's colour at each coverage, 0 to 255.
    std::array<QRgb, 256> _pen{};
};

}  // namespace pavlune
