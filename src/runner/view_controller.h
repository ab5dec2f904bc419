#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <memory>

namespace pavlune {

// The program's one window and the engine that fills it. The window is shown at once with the
// page's colour alone; once that first frame is on screen the application library is loaded and
// starts its content in the window. So the window appears as fast as an empty one does, and
// loading the application (its libraries, the engine, the module's types, the screens) happens
// while it is already there.
class ViewController : public QObject {
    Q_OBJECT
public:
    ViewController();

    // Shows the window; the application starts once its first frame is on screen.
    void show();

private:
    void startApplication();

    bool _started = false;
    // Before the window: members go in reverse order, so the window and its content go first.
    std::unique_ptr<QQmlEngine> _engine;
    QQuickWindow _window;
};

}  // namespace pavlune
