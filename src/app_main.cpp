#include "app_main.h"

#include <QFont>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>

#include "harness/backend/embedded_backend.h"
#include "harness/core/version.h"
#include "harness/store/data_folder_lock.h"
#include "harness/store/harness_store.h"
#include "services/keychain_secret_store.h"
#include "services/sandbox/ssh_sandbox.h"
#include "services/update_service.h"
#include "ui/voice_sheet/media_backend.h"
#include "window_doorbell.h"

namespace pavlune {

namespace {

// Start-up measurements turn on "pavlune.startup" to hear when the first frame is on screen.
Q_LOGGING_CATEGORY(lcStartup, "pavlune.startup", QtWarningMsg)

void logFirstFrame(const QQmlApplicationEngine& engine) {
    for (QObject* root : engine.rootObjects()) {
        if (auto* window = qobject_cast<QQuickWindow*>(root)) {
            // Heard on the render thread as the frame is swapped, not when the event loop gets to it.
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window, [] { qCInfo(lcStartup) << "first frame drawn"; },
                Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
        }
    }
}

void bringWindowsToFront() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        window->show();
        window->raise();
        window->requestActivate();
    }
}

}  // namespace

int runApplication(int argc, char** argv) {
    selectMediaBackend();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName("pavlune");
    QGuiApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QGuiApplication::setFont(QFont("Noto Sans CJK SC"));
    QQuickStyle::setStyle("Basic");

    // One program per data folder: a second one would lose the first one's records.
    const QString dataFolder = HarnessStore::processRoot();
    DataFolderLock lock(dataFolder);
    if (!lock.acquire()) {
        WindowDoorbell::ring(dataFolder);
        std::fprintf(stderr, "%s\n",
                     qUtf8Printable(QStringLiteral("pavlune 已在运行（数据文件夹 ") + dataFolder +
                                    QStringLiteral("，进程 ") + QString::number(lock.holder()) +
                                    QStringLiteral("），本次启动未做任何改动。")));
        return 3;
    }
    WindowDoorbell doorbell(dataFolder);
    QObject::connect(&doorbell, &WindowDoorbell::rung, &app, bringWindowsToFront);
    EmbeddedBackend::setProcessServices({std::make_shared<KeychainSecretStore>(),
                                         std::make_shared<UpdateService>(), [](QString command, QString cwd) {
                                             return SshSandbox::instance().run(std::move(command),
                                                                               std::move(cwd));
                                         }});

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.loadData("import Pavlune\nMain {}\n");
    logFirstFrame(engine);
    return app.exec();
}

}  // namespace pavlune
