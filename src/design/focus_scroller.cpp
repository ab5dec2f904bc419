#include "design/focus_scroller.h"

#include <QGuiApplication>
#include <QQuickWindow>

#include "design/flickable_range.h"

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

void scrollBy(QQuickItem* flickable, Qt::Orientation axis, qreal shift) {
    if (shift != 0)
        scrollTo(flickable, axis, scrollPosition(flickable, axis) + shift);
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
        scrollBy(above, Qt::Vertical, shiftFor(box.top(), box.bottom(), above->height()));
        scrollBy(above, Qt::Horizontal, shiftFor(box.left(), box.right(), above->width()));
    }
}

}  // namespace pavlune
