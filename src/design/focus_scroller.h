#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

class QQuickWindow;

namespace pavlune {

// Keeps the control that has the keyboard focus visible: when the window's focus moves to an item
// inside `scope`, every Flickable between the two (a ScrollView's included, innermost first) scrolls
// just enough for the item to show. Without it Tab would rest on controls a scroll area has clipped,
// where neither the user nor a screen reader can see them. A focus a pointer press gave is left
// alone: the pressed control shows already, and moving it under the pointer would lose the click.
class FocusScroller : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* scope READ scope WRITE setScope NOTIFY scopeChanged)
public:
    explicit FocusScroller(QObject* parent = nullptr);

    QQuickItem* scope() const { return _scope; }
    void setScope(QQuickItem* scope);

    // Scrolls the Flickables from `item` up to `scope` (exclusive) so that `item` shows. An item
    // taller or wider than a viewport that already shows part of it is not moved along that axis.
    static void reveal(QQuickItem* item, const QQuickItem* scope);

signals:
    void scopeChanged();

private:
    void _watch(QQuickWindow* window);
    void _focusMoved();

    QPointer<QQuickItem> _scope;
    QPointer<QQuickWindow> _window;
    QMetaObject::Connection _windowChange;
    QMetaObject::Connection _focusChange;
};

}  // namespace pavlune
