// The anchor of the start-up figures: a bare Qt Quick window with nothing in it. It says when its
// first frame is on screen as the program does (category "pavlune.startup").
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickView>
#include <QUrl>

#include "harness/core/log_categories.h"

using pavlune::lcStartup;

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setColor(QColor("#F7F8FA"));
    view.resize(1180, 760);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view, [] { qCInfo(lcStartup) << "first frame drawn"; },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    view.show();
    return app.exec();
}
