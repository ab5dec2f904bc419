#include "ui/model3d/mesh_layer.h"

#include <QFuture>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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
    // The image's pixels taken on this thread: asking the image for them on a band's thread would
    // touch its shared data.
    uchar* const bits = _image.bits();
    const qsizetype stride = _image.bytesPerLine();
    const auto drawBand = [&](int top, int bottom) {
        std::memset(bits + top * stride, 0, static_cast<std::size_t>((bottom - top) * stride));
        // The whole layer through a clip to the band, in the coordinates of the view: a painter shifted
        // by the band's top would round the outlines anew. A clip changes how the raster engine smooths
        // some outlines, so a single band is clipped too: the bits do not depend on the cuts.
        QImage whole(bits, pixels.width(), pixels.height(), stride, QImage::Format_ARGB32_Premultiplied);
        whole.setDevicePixelRatio(ratio);
        QPainter band(&whole);
        band.setRenderHint(QPainter::Antialiasing);
        band.setClipRect(QRectF(0, top / ratio, pixels.width() / ratio, (bottom - top) / ratio));
        MeshFramePainter triangles(frame, mesh, edge, fill);
        triangles.begin(band);
        for (std::size_t i = 0; i < frame.order.size(); ++i) {
            if (reached[i].top < bottom && reached[i].bottom > top)
                triangles.draw(band, frame.order[i]);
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
