#pragma once

#include <Qt>

class QQuickItem;

namespace pavlune {

// What a Flickable's content position may be along one axis: from `lowest` (its start shows) to
// `highest` (its end shows). Content that fits its view has highest <= lowest and does not scroll.
struct ScrollRange {
    qreal lowest = 0;
    qreal highest = 0;
    bool scrolls() const { return highest > lowest + 0.5; }
};

// The range of `flickable`'s content position along `axis` (contentY for vertical, contentX for
// horizontal), its origin and margins counted.
ScrollRange scrollRange(const QQuickItem* flickable, Qt::Orientation axis);

// The content position of `flickable` along `axis` now.
qreal scrollPosition(const QQuickItem* flickable, Qt::Orientation axis);

// Moves `flickable`'s content along `axis` to `position`, kept within its range; content that fits
// its view stays. True when it moved.
bool scrollTo(QQuickItem* flickable, Qt::Orientation axis, qreal position);

}  // namespace pavlune
