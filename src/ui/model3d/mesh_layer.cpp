#include "ui/model3d/mesh_layer.h"

#include <QFuture>
#include <QPainter>
#include <QPen>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "ui/model3d/triangle_raster.h"

namespace pavlune {

namespace {

// The device rows a triangle may touch, `bottom` excluded.
struct Rows {
    int top = 0;
    int bottom = 0;
};

// Beyond its corners' rows, a triangle's outline reaches half the pen's width and the smoothing a
// pixel further.
constexpr int kMargin = 2;

// The device row of `y` kept within the layer's `height` rows; a point that is not a number
// (an angle that is not one) lands on row 0.
int rowOf(double y, int height) {
    if (!(y >= 0))
        return 0;
    return y < height ? static_cast<int>(y) : height;
}

// The rows each triangle of the frame's order reaches on a layer of `height` device rows at `ratio`.
std::vector<Rows> rowsReached(const MeshFrame& frame, const std::vector<int>& faces, double ratio,
                              int height) {
    std::vector<Rows> reached;
    reached.reserve(frame.order.size());
    for (const int t : frame.order) {
        const int* corner = faces.data() + 3 * static_cast<std::ptrdiff_t>(t);
        const double a = frame.points[corner[0]].y();
        const double b = frame.points[corner[1]].y();
        const double c = frame.points[corner[2]].y();
        const int top = rowOf(std::min({a, b, c}) * ratio - kMargin, height);
        const int bottom = rowOf(std::ceil(std::max({a, b, c}) * ratio) + kMargin, height);
        reached.push_back({top, std::max(top, bottom)});
    }
    return reached;
}

// The first rows of at most `bands` bands and the end of the last one: each band holds about as many
// triangles, each counted at the middle of its rows.
std::vector<int> bandEdges(const std::vector<Rows>& reached, int height, int bands) {
    std::vector<qint64> perRow(static_cast<std::size_t>(height) + 1, 0);
    qint64 total = 0;
    for (const Rows& rows : reached) {
        if (rows.top < rows.bottom) {
            ++perRow[static_cast<std::size_t>((rows.top + rows.bottom) / 2)];
            ++total;
        }
    }
    std::vector<int> edges{0};
    qint64 counted = 0;
    for (int row = 0; row + 1 < height && total > 0 && static_cast<int>(edges.size()) < bands; ++row) {
        counted += perRow[static_cast<std::size_t>(row)];
        if (counted * bands >= total * static_cast<qint64>(edges.size()))
            edges.push_back(row + 1);
    }
    edges.push_back(height);
    return edges;
}

// The outlines of a pen wider than a device pixel, which the paint engine strokes, joins and all,
// into rows `top` to `bottom` (excluded) of the layer. They are drawn through a clip to those rows in
// the view's coordinates: a painter shifted by the band's top would round the outlines anew, and a
// clip changes how the engine smooths some outlines, so every band is clipped alike and the bits do
// not depend on the cuts.
class EngineOutlines {
public:
    EngineOutlines(uchar* bits, qsizetype stride, QSize pixels, double ratio, int top, int bottom,
                   const QColor& edge)
        : _layer(bits, pixels.width(), pixels.height(), stride, QImage::Format_ARGB32_Premultiplied) {
        _layer.setDevicePixelRatio(ratio);
        _painter.begin(&_layer);
        _painter.setRenderHint(QPainter::Antialiasing);
        _painter.setClipRect(QRectF(0, top / ratio, pixels.width() / ratio, (bottom - top) / ratio));
        _painter.setPen(QPen(outlineColourOf(edge), kOutlineWidth));
    }
    void draw(const std::array<QPointF, 3>& corners) { _painter.drawPolygon(corners.data(), 3); }

private:
    QImage _layer;
    QPainter _painter;
};

QRgb premultiplied(const QColor& colour) {
    return qPremultiply(colour.rgba64()).toArgb32();
}

}  // namespace

void MeshLayer::paint(QPainter& painter, QSizeF size, const MeshFrame& frame, const MeshGeometry& mesh,
                      const QColor& edge, const QColor& fill, int bands) {
    const QTransform toDevice = painter.deviceTransform();
    const double ratio = toDevice.m11();
    if (toDevice.type() > QTransform::TxScale || ratio != toDevice.m22() || !(ratio > 0)) {
        paintMeshFrame(painter, frame, mesh, edge, fill);
        return;
    }
    const QSize pixels(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio)));
    if (pixels.isEmpty())
        return;
    if (_image.size() != pixels)
        _image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    _image.setDevicePixelRatio(ratio);

    const std::vector<Rows> reached = rowsReached(frame, mesh.faces(), ratio, pixels.height());
    const std::vector<int> edges = bandEdges(reached, pixels.height(), std::max(bands, 1));
    const QRgb outline = premultiplied(outlineColourOf(edge));
    std::array<QRgb, kFillSteps> fills{};
    for (int step = 0; step < kFillSteps; ++step)
        fills[static_cast<std::size_t>(step)] = premultiplied(fillColourOf(fill, step));
    // The image's pixels taken on this thread: asking the image for them on a band's thread would
    // touch its shared data.
    uchar* const bits = _image.bits();
    const qsizetype stride = _image.bytesPerLine();
    const std::vector<int>& faces = mesh.faces();
    const auto drawBand = [&](int top, int bottom) {
        std::memset(bits + top * stride, 0, static_cast<std::size_t>((bottom - top) * stride));
        TriangleRaster raster(bits, stride, pixels, top, bottom);
        std::optional<EngineOutlines> wide;
        if (kOutlineWidth * ratio > 1)
            wide.emplace(bits, stride, pixels, ratio, top, bottom, edge);
        else
            raster.setPen(outline, kOutlineWidth * ratio);
        for (std::size_t i = 0; i < frame.order.size(); ++i) {
            if (reached[i].top >= bottom || reached[i].bottom <= top)
                continue;
            const std::array<QPointF, 3> corners = cornersOf(frame, faces, frame.order[i]);
            const std::array<QPointF, 3> onDevice{corners[0] * ratio, corners[1] * ratio, corners[2] * ratio};
            const int step = fillStep(corners);
            if (step >= 0)
                raster.fill(onDevice, fills[static_cast<std::size_t>(step)]);
            if (wide)
                wide->draw(corners);
            else
                raster.outline(onDevice);
        }
    };
    std::vector<QFuture<void>> others;
    for (std::size_t b = 0; b + 2 < edges.size(); ++b)
        others.push_back(
            QtConcurrent::run([&drawBand, top = edges[b], bottom = edges[b + 1]] { drawBand(top, bottom); }));
    drawBand(edges[edges.size() - 2], edges.back());
    for (QFuture<void>& band : others)
        band.waitForFinished();
    painter.drawImage(QPointF(0, 0), _image);
}

}  // namespace pavlune
