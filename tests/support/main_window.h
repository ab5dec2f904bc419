#pragma once

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "pavlune_services.h"

namespace pavlune::test {

// The program's own window over the real start-up root, loaded through the QML module as the
// program loads it. It lives as long as the engine that holds it.
class LoadedMainWindow {
public:
    LoadedMainWindow();

    QQmlApplicationEngine& engine() { return _engine; }
    // The window, null when the document did not load as one window.
    QQuickWindow* window() const { return _window; }
    // The window's start-up root, null without a window.
    PavluneServices* services() const;
    // The window's item named `objectName`, null when there is none.
    QQuickItem* item(const char* objectName) const;

private:
    QQmlApplicationEngine _engine;
    QQuickWindow* _window = nullptr;
};

}  // namespace pavlune::test
