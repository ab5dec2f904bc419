#pragma once

#include <QImage>
#include <QPointF>

class QPainter;

namespace pavlune {

// Lays a premultiplied sprite over what a painter draws on, at a constant opacity, with the same bits
// as `QPainter::drawImage`. The sphere blits a few thousand small sprites a frame, and on rows that
// short the raster engine's blend does most pixels one at a time around its aligned vector run: its
// own loop here covers whole rows eight pixels at a time, the last ones under a mask.
// Where the painter draws through a clip, a transform beyond a shift, another composition mode or onto
// anything but a premultiplied image, the painter blits as before.
void blitSprite(QPainter* painter, QPointF at, const QImage& sprite, double opacity);

// Lays `sprite` over `target` with its top left corner on the pixel `at`, clipped to the target, at
// the opacity `constAlpha` (0 to 255). Both images are premultiplied ARGB32. `wide` lets rows go eight
// pixels at a time where the processor can; without it they go one at a time, as on one that cannot.
void blendSprite(QImage& target, QPoint at, const QImage& sprite, int constAlpha, bool wide = true);

// Where the raster engine blits a sprite placed at `at` through a painter shifted by `shift`: on the
// nearest whole pixel.
QPoint blitPositionOf(QPointF at, QPointF shift);
// The raster engine's rounding of a blit's opacity: down to 1/256, then to 1/255.
int blendAlphaOf(double opacity);

}  // namespace pavlune
