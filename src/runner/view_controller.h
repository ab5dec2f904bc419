#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRect>
#include <QStringList>
#include <memory>

namespace pavlune {

// The program's one window and the engine that fills it. The window is shown at once with the
// page's colour alone (only the engine and Qt Quick's own types come before it); once that first
// frame is on screen the application library is loaded and starts its content in the window. So
// the window appears about as fast as an empty one does, and loading the application (its
// libraries, the module's types, the screens) happens while it is already there.
//
// The window's title, origin, size and icon are set here and nowhere else.
class ViewController : public QObject {
    Q_OBJECT
public:
    static constexpr int kX = 10;
    static constexpr int kY = 10;
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;

    // `arguments` are handed to the application as they are (see `launchArguments`).
    explicit ViewController(QStringList arguments = {});

    // Shows the window; the application starts once its first frame is on screen.
    void show();

    // Where a window that asks for `wanted` (its origin relative to the screen's available area)
    // goes on a screen whose available area is `available`: as large as asked where that fits, and
    // moved and shrunk so that no part of it lies outside.
    static QRect fitInto(QRect wanted, QRect available);

private:
    void startApplication();

    QStringList _arguments;
    bool _started = false;
    // Before the window: members go in reverse order, so the window and its content go first.
    std::unique_ptr<QQmlEngine> _engine;
    QQuickWindow _window;
};

}  // namespace pavlune
