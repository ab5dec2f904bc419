// The second anchor of the start-up figures: a Qt Quick Controls window (Basic style) with a busy
// ring in the middle, loaded from QML, the least window that shows a ring with the controls. Beside
// the bare window it shows what QML, the controls' types and drawing a ring cost by themselves;
// pavlune's first frame is its empty page, and its ring is not a control.
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include "harness/core/log_categories.h"

using pavlune::lcStartup;

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle("Basic");
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 1180
    height: 760
    visible: true
    color: "#F7F8FA"
    BusyIndicator {
        anchors.centerIn: parent
        width: 28
        height: 28
    }
}
)");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [] { qCInfo(lcStartup) << "first frame drawn"; },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    return app.exec();
}
