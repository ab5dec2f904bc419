#include "runner/view_controller.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLibrary>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "design/color_roles.h"
#include "harness/core/log_categories.h"
#include "runner/file_icon_engine.h"

namespace pavlune {

namespace {

// A window that is never exposed draws no frame; the application starts anyway, a little later.
constexpr int kWithoutFrameMs = 2000;

using StartEntry = bool (*)(QQmlEngine*, QQuickWindow*, const QStringList*);

// Qt Quick's QML types, registered by importing the module once. Qt 6.4 looks up the type behind
// `Accessible` the first time an accessible item is asked for its name or state and keeps that
// answer for the process: asked before the module is registered, every control stays unnamed and
// without a focus for the whole session.
void registerQuickTypes(QQmlEngine& engine) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nQtObject {}\n", QUrl());
}

}  // namespace

ViewController::ViewController(QStringList arguments) : _arguments(std::move(arguments)) {
    _window.setTitle(QStringLiteral("pavlune"));
    _window.setIcon(QIcon(new FileIconEngine(QStringLiteral(":/pavlune/runner/pavlune_deer.png"))));
    _window.setColor(QColor::fromRgba(
        QSettings().value(QLatin1String(kLastDarkSetting)).toBool() ? kDarkPage : kLightPage));
    // In device-independent pixels: Qt scales them by the screen's ratio.
    const QScreen* screen = _window.screen();
    _window.setGeometry(
        fitInto(QRect(kX, kY, kWidth, kHeight), screen ? screen->availableGeometry() : QRect()));
}

QRect ViewController::fitInto(QRect wanted, QRect available) {
    if (available.isEmpty())
        return wanted;
    const QSize size = wanted.size().boundedTo(available.size());
    const QPoint asked = available.topLeft() + wanted.topLeft();
    const int x = std::min(asked.x(), available.x() + available.width() - size.width());
    const int y = std::min(asked.y(), available.y() + available.height() - size.height());
    return {QPoint(std::max(x, available.x()), std::max(y, available.y())), size};
}

void ViewController::show() {
    // Before the window can be asked for its accessibility tree: a screen reader that is already
    // running asks as soon as the window is there.
    _engine = std::make_unique<QQmlEngine>();
    registerQuickTypes(*_engine);
    // Heard on the render thread as the frame is swapped, not when the event loop gets to it.
    connect(
        &_window, &QQuickWindow::frameSwapped, this, [] { qCInfo(lcStartup) << "first frame drawn"; },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    connect(&_window, &QQuickWindow::frameSwapped, this, &ViewController::startApplication,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    QTimer::singleShot(kWithoutFrameMs, this, &ViewController::startApplication);
    _window.show();
}

void ViewController::startApplication() {
    if (_started)
        return;
    _started = true;
    // Loaded once for the life of the process: QLibrary unloads only when asked to.
    QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/libapp.so"));
    const auto start = reinterpret_cast<StartEntry>(library.resolve("pavlune_start"));
    if (!start) {
        std::fprintf(stderr, "%s\n",
                     qUtf8Printable(QStringLiteral("pavlune 无法载入应用程序库：") + library.errorString()));
        QCoreApplication::exit(1);
        return;
    }
    if (!start(_engine.get(), &_window, &_arguments))
        QCoreApplication::exit(1);
}

}  // namespace pavlune
