/*
 * Reads and moves a Flickable's content through property names, which needs none of Qt Quick's
 * private headers. axisOf picks the names for an axis, scrollRange computes the limits from them,
 * and scrollTo clamps to those limits before it writes. Nothing is cached, so each call sees the
 * current geometry.
 */
#include "design/flickable_range.h"

#include <QQuickItem>
#include <algorithm>

namespace pavlune {

namespace {

// The names of a Flickable's properties along one axis.
struct Axis {
    const char* position;
    const char* origin;
    const char* leadingMargin;
    const char* trailingMargin;
    const char* contentExtent;
};
// The names must stand in the order of Axis's fields.
constexpr Axis kVertical{"contentY", "originY", "topMargin", "bottomMargin", "contentHeight"};
constexpr Axis kHorizontal{"contentX", "originX", "leftMargin", "rightMargin", "contentWidth"};

const Axis& axisOf(Qt::Orientation orientation) {
    return orientation == Qt::Vertical ? kVertical : kHorizontal;
}

// A property the item lacks reads as 0, with no error.
qreal number(const QQuickItem* item, const char* name) {
    return item->property(name).toReal();
}

}  // namespace

ScrollRange scrollRange(const QQuickItem* flickable, Qt::Orientation axis) {
    const Axis& names = axisOf(axis);
    const qreal view = axis == Qt::Vertical ? flickable->height() : flickable->width();
    const qreal origin = number(flickable, names.origin);
    // With origin 0, both margins 10, content 1000 and view 400, the range is -10 to 610.
    return {origin - number(flickable, names.leadingMargin),
            origin + number(flickable, names.contentExtent) + number(flickable, names.trailingMargin) - view};
}

qreal scrollPosition(const QQuickItem* flickable, Qt::Orientation axis) {
    return number(flickable, axisOf(axis).position);
}

bool scrollTo(QQuickItem* flickable, Qt::Orientation axis, qreal position) {
    const ScrollRange range = scrollRange(flickable, axis);
    // This check must precede the clamp: content shorter than its view has highest below lowest,
    // and std::clamp is undefined for such bounds.
    if (!range.scrolls())
        return false;
    const qreal now = scrollPosition(flickable, axis);
    const qreal wanted = std::clamp(position, range.lowest, range.highest);
    if (wanted == now)
        return false;
    flickable->setProperty(axisOf(axis).position, wanted);
    return true;
}

}  // namespace pavlune
