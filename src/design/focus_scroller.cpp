#include "design/focus_scroller.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <algorithm>

namespace pavlune {

namespace {

// How far a viewport of `extent` must move for the span [start, end) to show: none when it shows
// already, or when it cannot fit and already shows in part.
qreal shiftFor(qreal start, qreal end, qreal extent) {
    const bool fits = end - start <= extent;
    if (start >= 0 && end <= extent)
        return 0;
    if (!fits && start < extent && end > 0)
        return 0;
    if (fits && end > extent)
        return end - extent;
    return start;
}

// One axis of a Flickable: its content position and the range that position may take.
struct Axis {
    const char* position;
    const char* origin;
    const char* leadingMargin;
    const char* trailingMargin;
    const char* contentExtent;
};
constexpr Axis kVertical{"contentY", "originY", "topMargin", "bottomMargin", "contentHeight"};
constexpr Axis kHorizontal{"contentX", "originX", "leftMargin", "rightMargin", "contentWidth"};

void scrollBy(QQuickItem* flickable, const Axis& axis, qreal shift, qreal viewExtent) {
    if (shift == 0)
        return;
    const qreal lowest = flickable->property(axis.origin).toReal() - flickable->property(axis.leadingMargin).toReal();
    const qreal highest = flickable->property(axis.origin).toReal() + flickable->property(axis.contentExtent).toReal() +
                          flickable->property(axis.trailingMargin).toReal() - viewExtent;
    // Content that fits its viewport does not scroll along that axis.
    if (highest <= lowest)
        return;
    const qreal now = flickable->property(axis.position).toReal();
    const qreal wanted = std::clamp(now + shift, lowest, highest);
    if (wanted != now)
        flickable->setProperty(axis.position, wanted);
}

}  // namespace

FocusScroller::FocusScroller(QObject* parent) : QObject(parent) {}

void FocusScroller::setScope(QQuickItem* scope) {
    if (scope == _scope)
        return;
    disconnect(_windowChange);
    _scope = scope;
    if (scope)
        _windowChange = connect(scope, &QQuickItem::windowChanged, this, &FocusScroller::_watch);
    _watch(scope ? scope->window() : nullptr);
    emit scopeChanged();
}

void FocusScroller::_watch(QQuickWindow* window) {
    if (window == _window)
        return;
    disconnect(_focusChange);
    _window = window;
    if (window)
        _focusChange = connect(window, &QQuickWindow::activeFocusItemChanged, this, &FocusScroller::_focusMoved);
}

void FocusScroller::_focusMoved() {
    if (!_window || !_scope || QGuiApplication::mouseButtons() != Qt::NoButton)
        return;
    QQuickItem* item = _window->activeFocusItem();
    if (item && _scope->isAncestorOf(item))
        reveal(item, _scope);
}

void FocusScroller::reveal(QQuickItem* item, const QQuickItem* scope) {
    for (QQuickItem* above = item->parentItem(); above && above != scope; above = above->parentItem()) {
        if (!above->inherits("QQuickFlickable"))
            continue;
        // Mapped again for each Flickable: an inner one that scrolled has moved the item.
        const QRectF box = item->mapRectToItem(above, QRectF(0, 0, item->width(), item->height()));
        scrollBy(above, kVertical, shiftFor(box.top(), box.bottom(), above->height()), above->height());
        scrollBy(above, kHorizontal, shiftFor(box.left(), box.right(), above->width()), above->width());
    }
}

}  // namespace pavlune
