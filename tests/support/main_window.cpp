#include "support/main_window.h"

#include <QCoreApplication>

namespace pavlune::test {

LoadedMainWindow::LoadedMainWindow() {
    _engine.addImportPath(QCoreApplication::applicationDirPath());
    _engine.loadData("import Pavlune\nMain {}\n");
    if (_engine.rootObjects().size() == 1)
        _window = qobject_cast<QQuickWindow*>(_engine.rootObjects().first());
}

PavluneServices* LoadedMainWindow::services() const {
    return _window ? _window->findChild<PavluneServices*>() : nullptr;
}

QQuickItem* LoadedMainWindow::item(const char* objectName) const {
    return _window ? _window->findChild<QQuickItem*>(QString::fromLatin1(objectName)) : nullptr;
}

}  // namespace pavlune::test
