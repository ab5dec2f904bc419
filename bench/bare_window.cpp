// The anchor of the start-up figures: a bare Qt Quick window with nothing in it.
#include <QGuiApplication>
#include <QQuickView>
#include <QUrl>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setColor(QColor("#F7F8FA"));
    view.resize(1180, 760);
    view.show();
    return app.exec();
}
