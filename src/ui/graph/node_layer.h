#pragma once

#include <QFuture>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <functional>
#include <vector>

class QPainter;

namespace pavlune {

// The sphere's nodes for one frame: sprite blits and a few shapes painted between them (rings, discs
// too large to keep as sprites), gathered in depth order on the painting thread, then laid onto the
// layer in bands of rows on the thread pool, so that the blends, most of the node work, go on every
// free core rather than on the painting thread alone. Bands share no pixels and each lays its draws in
// the order they were gathered, so every pixel sees the same blends in the same order as when the draws
// are laid one after another: the bits do not depend on how the rows are cut. Each band is a task of its
// own on the pool, and waiting for the layer waits for the bands alone, laying those still queued on
// the waiting thread. A map over the bands ended only once every helper it had asked the pool for had
// run, and a helper could sit in the pool's queue behind the edges' build and fill after the bands were
// all laid: the painting thread waited up to 12 ms for it before drawing the labels.
class NodeLayer {
public:
    using Paint = std::function<void(QPainter*)>;

    NodeLayer() = default;
    NodeLayer(const NodeLayer&) = delete;
    NodeLayer& operator=(const NodeLayer&) = delete;
    ~NodeLayer();

    // Starts a frame drawn through a painter shifted by `origin` onto a device of `ratio` device
    // pixels to a pixel, forgetting the last frame's draws and keeping their storage; waits for the
    // last frame's laying if it still runs.
    void begin(QPointF origin, double ratio);
    double ratio() const { return _ratio; }
    // A premultiplied sprite with its top left corner at `at`, in the painter's coordinates (it lands on
    // the nearest device pixel, as the raster engine blits it), at `opacity`. Only where `ratio` is 1.
    void addSprite(const QImage& sprite, QPointF at, double opacity);
    // A shape `paint` draws within `bounds` (the painter's coordinates) with an anti-aliased painter;
    // the painter's state is put back after it.
    void addPainted(QRectF bounds, Paint paint);
    // Starts clearing `target` (premultiplied, of this frame's ratio) and laying the draws on it on
    // the pool, in bands of `bandRows` device rows at once; where the ratio is not 1, in one band.
    // `target` must be left alone until `finish` returns.
    void startLaying(QImage& target, int bandRows);
    // Waits until the laying started last is done.
    void finish();
    // Clears `target` and lays the draws on it, as `startLaying` then `finish`.
    void lay(QImage& target, int bandRows);
    qsizetype count() const { return static_cast<qsizetype>(_draws.size()); }

private:
    struct Band {
        int top = 0, bottom = 0;
    };
    struct Draw {
        QImage sprite;  // kept here: the sprite cache may drop it before the layer is laid
        QPoint at;      // the sprite's device pixel
        int constAlpha = 0;
        Paint paint;              // set for a painted shape instead of a sprite
        int top = 0, bottom = 0;  // the device rows reached, bottom excluded
    };
    // Clears the rows `top` to `bottom` of `_target` and lays every draw reaching them.
    void _layBand(int top, int bottom, bool clip) const;

    // The image being laid, taken apart on the calling thread: asking the image for its pixels on
    // each band's thread would touch its shared data.
    struct Target {
        uchar* bits = nullptr;
        int width = 0, height = 0;
        qsizetype stride = 0;
        QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    };
    Target _target;
    std::vector<QFuture<void>> _laying;  // by band
    QPointF _origin;
    double _ratio = 1;
    std::vector<Draw> _draws;
    std::vector<Band> _bands;
};

}  // namespace pavlune
