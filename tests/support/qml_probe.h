#pragma once

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <memory>

namespace pavlune::test {

// Loads QML into a window of its own and keeps every warning the engine or Qt's message handler
// reports while it lives, so a test can say "loads without one warning".
class QmlProbe {
public:
    QmlProbe();
    ~QmlProbe();

    // Creates `qml` (a document that imports what it needs) as the window's content; false when it
    // could not be created.
    bool load(const QByteArray& qml);
    QQmlEngine& engine() { return _engine; }
    QQuickWindow& window() { return *_window; }
    QQuickItem* root() const { return _root; }
    // The first item below the root whose objectName is `name`.
    QQuickItem* find(const QString& name) const;
    const QStringList& warnings() const { return _warnings; }

private:
    QQmlEngine _engine;
    std::unique_ptr<QQuickWindow> _window;
    QQuickItem* _root = nullptr;
    QStringList _warnings;
};

}  // namespace pavlune::test
