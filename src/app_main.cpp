#include "app_main.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

#include "harness/backend/embedded_backend.h"
#include "services/keychain_secret_store.h"
#include "services/sandbox/ssh_sandbox.h"
#include "services/update_service.h"

namespace pavlune {

int runApplication(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName("pavlune");
    QGuiApplication::setApplicationVersion("0.0.11");
    QGuiApplication::setFont(QFont("Noto Sans CJK SC"));
    QQuickStyle::setStyle("Basic");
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
    return app.exec();
}

}  // namespace pavlune
