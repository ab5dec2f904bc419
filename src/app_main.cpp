#include "app_main.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

namespace pavlune {

int runApplication(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName("pavlune");
    QGuiApplication::setApplicationVersion("0.0.11");
    QGuiApplication::setFont(QFont("Noto Sans CJK SC"));
    QQuickStyle::setStyle("Basic");

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.loadData("import Pavlune\nMain {}\n");
    return app.exec();
}

}  // namespace pavlune
