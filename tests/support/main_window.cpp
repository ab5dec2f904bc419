#include "support/main_window.h"

#include <QCoreApplication>

#include "app_main.h"

namespace pavlune::test {

LoadedMainWindow::LoadedMainWindow() {
    _engine.addImportPath(QCoreApplication::applicationDirPath());
    // As the program does: the window is on screen before its content is loaded.
    _window.resize(1180, 760);
    _window.show();
    _loaded = loadWindowContent(_engine, _window);
}

PavluneServices* LoadedMainWindow::services() {
    return window() ? _window.findChild<PavluneServices*>() : nullptr;
}

QQuickItem* LoadedMainWindow::item(const char* objectName) {
    return window() ? _window.findChild<QQuickItem*>(QString::fromLatin1(objectName)) : nullptr;
}

}  // namespace pavlune::test
