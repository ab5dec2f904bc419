#include "runner/view_controller.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdio>

#include "design/color_roles.h"
#include "harness/core/log_categories.h"

namespace pavlune {

namespace {

constexpr int kWidth = 1180;
constexpr int kHeight = 760;
// A window that is never exposed draws no frame; the application starts anyway, a little later.
constexpr int kWithoutFrameMs = 2000;

using StartEntry = bool (*)(QQmlEngine*, QQuickWindow*);

}  // namespace

ViewController::ViewController() {
    _window.setTitle(QStringLiteral("pavlune"));
    _window.setColor(QColor::fromRgba(kLightPage));
    _window.resize(kWidth, kHeight);
}

void ViewController::show() {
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
    _engine = std::make_unique<QQmlEngine>();
    if (!start(_engine.get(), &_window))
        QCoreApplication::exit(1);
}

}  // namespace pavlune
