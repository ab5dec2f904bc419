#pragma once

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <chrono>
#include <memory>

namespace pavlune::test {

// Keeps every warning Qt reports while it lives; logs made while others live keep them too, so an
// outer log also sees what is reported while an inner one goes.
class WarningLog {
public:
    WarningLog();
    ~WarningLog();
    void add(const QString& warning) { _warnings.append(warning); }
    // Adds `warning` to `innermost` and every log it was made within.
    static void addToAll(WarningLog* innermost, const QString& warning);
    const QStringList& warnings() const { return _warnings; }

private:
    QStringList _warnings;
    WarningLog* _outer = nullptr;
};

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
    // The first item of the window (popups included) whose objectName is `name`.
    QQuickItem* find(const QString& name) const;
    // Spins the event loop until the window has no layout pass (polish) pending: sizes and positions
    // that bindings changed are final. False when one is still pending after `limit`.
    bool laidOut(std::chrono::milliseconds limit = std::chrono::seconds(5));
    const QStringList& warnings() const { return _log.warnings(); }

private:
    WarningLog _log;
    QQmlEngine _engine;
    std::unique_ptr<QQuickWindow> _window;
    QQuickItem* _root = nullptr;
};

// The first item named `name` in the item tree from `item` on, `item` itself included. Items made by
// views and repeaters have no object parent, so the search follows the item tree.
QQuickItem* findItem(QQuickItem* item, const QString& name);

// Presses Tab until the focus comes round and answers each focused control's accessible name.
QStringList tabChain(QQuickWindow& window);

// Expects Tab to reach at least one control, every one by a non-empty accessible name, `expected`
// among them.
void expectNamedTabChain(QQuickWindow& window, const QStringList& expected);

// Types `text` into the focused control, one key press a character, Chinese included.
void typeText(QQuickWindow& window, const QString& text);

}  // namespace pavlune::test
