#pragma once

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "pavlune_services.h"

namespace pavlune::test {

// The program's own window with the real start-up root in it, its content loaded through the QML
// module as the program loads it. The content lives as long as this.
class LoadedMainWindow {
public:
    LoadedMainWindow();

    QQmlEngine& engine() { return _engine; }
    // The window, null when the content did not load.
    QQuickWindow* window() { return _loaded ? &_window : nullptr; }
    // The window's start-up root, null without a window.
    PavluneServices* services();
    // The window's item named `objectName`, null when there is none.
    QQuickItem* item(const char* objectName);

private:
    // Before the window: members go in reverse order, so the window and its content go first.
    QQmlEngine _engine;
    QQuickWindow _window;
    bool _loaded = false;
};

}  // namespace pavlune::test
