#include "design/page_scroller.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QStyleHints>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "design/flickable_range.h"

namespace pavlune {

namespace {

// A release later than this after the pointer last moved lets the content stop where it is.
constexpr qint64 kStillMs = 100;
// Slower releases (pixels a second) do not glide.
constexpr qreal kLeastGlide = 100;
// PgUp and PgDn keep this share of the last view in sight.
constexpr qreal kPageShare = 0.9;
// How far one line of the wheel scrolls, as a Flickable's own wheel does; a notch is 120.
constexpr qreal kWheelLine = 24;
constexpr qreal kNotch = 120;

qreal along(QPointF point, Qt::Orientation axis) {
    return axis == Qt::Vertical ? point.y() : point.x();
}

bool isFlickable(const QQuickItem* item) {
    return item->inherits("QQuickFlickable");
}

// Whatever holds a press keeps the drag it wants: an item that keeps its grab (a slider on its
// way, a view's own drag), a pointer handler that drags, a scroll area already flicking.
bool pressIsKept(QMouseEvent* event) {
    const QEventPoint& point = event->point(0);
    if (QObject* grabber = event->exclusiveGrabber(point)) {
        const auto* item = qobject_cast<QQuickItem*>(grabber);
        if (!item || item->keepMouseGrab() || isFlickable(item))
            return true;
    }
    for (const QObject* passive : event->passiveGrabbers(point)) {
        if (passive->inherits("QQuickDragHandler") || passive->inherits("QQuickPinchHandler"))
            return true;
    }
    return false;
}

// The innermost scroll area from `item` up to `top` (exclusive) that scrolls along `axis`; none
// when the press lies in a text editor first, which drags to select.
QQuickItem* scrollAreaAbove(QQuickItem* item, const QQuickItem* top, Qt::Orientation axis) {
    for (QQuickItem* above = item; above && above != top; above = above->parentItem()) {
        if (above->inherits("QQuickTextInput") || above->inherits("QQuickTextEdit"))
            return nullptr;
        if (isFlickable(above) && scrollRange(above, axis).scrolls())
            return above;
    }
    return nullptr;
}

// The topmost shown item at `scenePoint` from `item` down, `item` itself included, in paint order.
QQuickItem* topItemAt(QQuickItem* item, QPointF scenePoint) {
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem* one, const QQuickItem* other) { return one->z() < other->z(); });
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        QQuickItem* child = *it;
        if (!child->isVisible() || child->opacity() <= 0)
            continue;
        if (child->clip() && !child->contains(child->mapFromScene(scenePoint)))
            continue;
        if (QQuickItem* found = topItemAt(child, scenePoint))
            return found;
    }
    return item->contains(item->mapFromScene(scenePoint)) ? item : nullptr;
}

// An item that takes the wheel with a handler of its own (a view's zoom).
bool hasWheelHandler(const QQuickItem* item) {
    for (const QObject* child : item->children()) {
        if (child->inherits("QQuickWheelHandler"))
            return true;
    }
    return false;
}

// The innermost shown scroll area under `item` that lies under `scenePoint` and scrolls along `axis`.
QQuickItem* scrollAreaAt(QQuickItem* item, QPointF scenePoint, Qt::Orientation axis) {
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible())
            continue;
        if (QQuickItem* inner = scrollAreaAt(child, scenePoint, axis))
            return inner;
        if (isFlickable(child) && child->contains(child->mapFromScene(scenePoint)) && scrollRange(child, axis).scrolls())
            return child;
    }
    return nullptr;
}

// The largest shown scroll area under `item` that scrolls vertically.
QQuickItem* largestScrollArea(const QQuickItem* item, qreal* area) {
    QQuickItem* best = nullptr;
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible())
            continue;
        if (isFlickable(child) && scrollRange(child, Qt::Vertical).scrolls() && child->width() * child->height() > *area) {
            *area = child->width() * child->height();
            best = child;
        }
        if (QQuickItem* inner = largestScrollArea(child, area))
            best = inner;
    }
    return best;
}

}  // namespace

PageScroller::PageScroller(QQuickItem* parent) : QQuickItem(parent) {
    setFiltersChildMouseEvents(true);
    // Takes no press itself, but the moves and the release of a drag it took reach it.
    setAcceptedMouseButtons(Qt::LeftButton);
}

void PageScroller::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange)
        return;
    if (_window)
        _window->removeEventFilter(this);
    // Installed after the overlay's, so it hears the wheel first.
    _window = value.window;
    if (_window)
        _window->installEventFilter(this);
}

bool PageScroller::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Wheel)
        return _wheel(static_cast<QWheelEvent*>(event));
    return QQuickItem::eventFilter(watched, event);
}

bool PageScroller::_wheel(QWheelEvent* event) {
    QQuickItem* body = parentItem();
    if (!body || !isVisible() || !_window)
        return false;
    const QPointF at = event->scenePosition();
    if (!body->contains(body->mapFromScene(at)))
        return false;
    // Only where nothing else (a dialog over the page) covers the page's body.
    QQuickItem* top = topItemAt(_window->contentItem(), at);
    if (!top || (top != body && !body->isAncestorOf(top)))
        return false;
    const bool pixels = !event->pixelDelta().isNull();
    const QPointF delta = pixels ? QPointF(event->pixelDelta())
                                 : QPointF(event->angleDelta()) *
                                       (QGuiApplication::styleHints()->wheelScrollLines() * kWheelLine / kNotch);
    const Qt::Orientation axis = std::abs(delta.y()) >= std::abs(delta.x()) ? Qt::Vertical : Qt::Horizontal;
    QQuickItem* area = nullptr;
    for (QQuickItem* above = top; above && above != body && !area; above = above->parentItem()) {
        if (hasWheelHandler(above))
            return false;
        if (isFlickable(above) && scrollRange(above, axis).scrolls())
            area = above;
    }
    if (!area)
        area = scrollAreaAt(this, at, axis);
    if (!area && axis == Qt::Vertical) {
        // Beside the page's column on a wide window.
        qreal largest = 0;
        area = largestScrollArea(this, &largest);
    }
    if (!area)
        return false;
    scrollTo(area, axis, scrollPosition(area, axis) - along(delta, axis));
    event->accept();
    return true;
}

bool PageScroller::scrollByKey(int key) {
    QQuickItem* target = _keyTarget();
    if (!target)
        return false;
    const qreal now = scrollPosition(target, Qt::Vertical);
    const qreal view = target->height() * kPageShare;
    switch (key) {
    case Qt::Key_PageDown:
        scrollTo(target, Qt::Vertical, now + view);
        return true;
    case Qt::Key_PageUp:
        scrollTo(target, Qt::Vertical, now - view);
        return true;
    case Qt::Key_Home:
        scrollTo(target, Qt::Vertical, scrollRange(target, Qt::Vertical).lowest);
        return true;
    case Qt::Key_End:
        scrollTo(target, Qt::Vertical, scrollRange(target, Qt::Vertical).highest);
        return true;
    default:
        return false;
    }
}

QQuickItem* PageScroller::_keyTarget() const {
    QQuickItem* focus = window() ? window()->activeFocusItem() : nullptr;
    if (focus && isAncestorOf(focus)) {
        for (QQuickItem* above = focus; above && above != this; above = above->parentItem()) {
            if (isFlickable(above) && above->isVisible() && scrollRange(above, Qt::Vertical).scrolls())
                return above;
        }
    }
    qreal area = 0;
    return largestScrollArea(this, &area);
}

bool PageScroller::childMouseEventFilter(QQuickItem* item, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // A touch screen's drags reach the scroll areas as they are.
    if (mouse->source() != Qt::MouseEventNotSynthesized)
        return false;
    if (type == QEvent::MouseButtonPress) {
        _pressedItem = mouse->button() == Qt::LeftButton ? item : nullptr;
        _pressAt = mouse->scenePosition();
        return false;
    }
    if (type == QEvent::MouseButtonRelease) {
        _pressedItem = nullptr;
        return false;
    }
    return _pressedItem && (mouse->buttons() & Qt::LeftButton) && _follow(mouse);
}

bool PageScroller::_follow(QMouseEvent* event) {
    if (_dragged)
        return false;
    const QPointF moved = event->scenePosition() - _pressAt;
    const int threshold = QGuiApplication::styleHints()->startDragDistance();
    Qt::Orientation axis = Qt::Vertical;
    if (std::abs(moved.y()) > threshold && std::abs(moved.y()) >= std::abs(moved.x()))
        axis = Qt::Vertical;
    else if (std::abs(moved.x()) > threshold)
        axis = Qt::Horizontal;
    else
        return false;
    QQuickItem* area = pressIsKept(event) ? nullptr : scrollAreaAbove(_pressedItem.data(), this, axis);
    _pressedItem = nullptr;
    if (!area)
        return false;
    _dragged = area;
    _axis = axis;
    // The content moves as far as the pointer has since the press.
    _startPosition = scrollPosition(area, axis);
    _lastAt = event->scenePosition();
    _velocity = 0;
    _lastSeen.start();
    // The pressed control loses the press: the drag is no click.
    event->setExclusiveGrabber(event->point(0), this);
    setKeepMouseGrab(true);
    return true;
}

void PageScroller::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragged) {
        event->ignore();
        return;
    }
    _dragTo(event->scenePosition());
}

void PageScroller::mouseReleaseEvent(QMouseEvent* event) {
    if (!_dragged) {
        event->ignore();
        return;
    }
    _release(event->scenePosition());
    setKeepMouseGrab(false);
    ungrabMouse();
}

void PageScroller::mouseUngrabEvent() {
    _dragged = nullptr;
    setKeepMouseGrab(false);
}

void PageScroller::_dragTo(QPointF scenePosition) {
    if (!_dragged)
        return;
    scrollTo(_dragged, _axis, _startPosition - along(scenePosition - _pressAt, _axis));
    const qint64 elapsed = _lastSeen.restart();
    if (elapsed > 0)
        _velocity = along(scenePosition - _lastAt, _axis) * 1000.0 / qreal(elapsed);
    _lastAt = scenePosition;
}

void PageScroller::_release(QPointF scenePosition) {
    QQuickItem* area = _dragged;
    _dragged = nullptr;
    if (!area)
        return;
    scrollTo(area, _axis, _startPosition - along(scenePosition - _pressAt, _axis));
    if (_lastSeen.elapsed() > kStillMs || std::abs(_velocity) < kLeastGlide)
        return;
    const qreal across = 0;
    if (_axis == Qt::Vertical)
        QMetaObject::invokeMethod(area, "flick", Q_ARG(qreal, across), Q_ARG(qreal, _velocity));
    else
        QMetaObject::invokeMethod(area, "flick", Q_ARG(qreal, _velocity), Q_ARG(qreal, across));
}

}  // namespace pavlune
