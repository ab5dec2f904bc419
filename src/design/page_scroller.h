#pragma once

#include <QtQml/qqmlregistration.h>
#include <QElapsedTimer>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>

class QMouseEvent;
class QWheelEvent;

namespace pavlune {

// The body of a page, under which every scroll area moves the ways the desktop offers. The wheel
// and the touchpad scroll the scroll area under the pointer, anywhere over the page's body (Qt's
// overlay eats the wheel of a popup while a modal popup lies under it, as the drawer does under
// every page opened from it); a view with a wheel of its own (a zoom) keeps it. A mouse drag
// scrolls the scroll area under the press, as a finger does (a ScrollView takes drags only from a
// touch screen), and lets it glide on at the speed it was let go; a control that keeps its drags (a
// text field selecting, a slider, a dragged view) keeps them. `scrollByKey` turns PgUp, PgDn, Home
// and End into moves of the scroll area around the keyboard focus, or else of the page's largest.
class PageScroller : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit PageScroller(QQuickItem* parent = nullptr);

    // Scrolls by a view (PgUp, PgDn) or to the start or the end (Home, End); false for another key
    // or when nothing scrolls.
    Q_INVOKABLE bool scrollByKey(int key);

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool childMouseEventFilter(QQuickItem* item, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    // Scrolls by the wheel event `event` when it lies over this page's body; true when it did.
    bool _wheel(QWheelEvent* event);
    // The scroll area the keys move: the innermost one around the focus that scrolls, else the
    // largest one shown.
    QQuickItem* _keyTarget() const;
    // Follows a press until it turns into a drag this scroller takes; true once it did.
    bool _follow(QMouseEvent* event);
    void _dragTo(QPointF scenePosition);
    void _release(QPointF scenePosition);

    QPointer<QQuickWindow> _window;
    QPointer<QQuickItem> _pressedItem;
    QPointer<QQuickItem> _dragged;
    Qt::Orientation _axis = Qt::Vertical;
    QPointF _pressAt;
    qreal _startPosition = 0;
    // The pointer's last positions and when they were seen, for the speed of a release.
    QPointF _lastAt;
    qreal _velocity = 0;
    QElapsedTimer _lastSeen;
};

}  // namespace pavlune
