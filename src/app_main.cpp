#include "app_main.h"

#include <QFont>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>

#include "design/icons.h"
#include "harness/backend/embedded_backend.h"
#include "harness/core/log_categories.h"
#include "services/keychain_secret_store.h"
#include "services/sandbox/ssh_sandbox.h"
#include "services/update_service.h"
#include "ui/voice_sheet/media_backend.h"

namespace pavlune {

namespace {

void printErrors(const QQmlComponent& component) {
    for (const QQmlError& error : component.errors())
        qCWarning(lcStartup).noquote() << error.toString();
}

QStringList& storedLaunchArguments() {
    static QStringList arguments;
    return arguments;
}

}  // namespace

const QStringList& launchArguments() { return storedLaunchArguments(); }

void setUpScreens() {
    QGuiApplication::setFont(QFont("Noto Sans CJK SC"));
    Icons::preferTrueTypeFile();
    QQuickStyle::setStyle("Basic");
    // Text is drawn from the font's own hinted glyphs, as the desktop draws it, not from distance
    // fields. Their glyph atlases always have sides of a power of two, so a software OpenGL driver
    // (Mesa's llvmpipe) builds the text's drawing program once for every face; a distance-field
    // atlas takes whatever size its glyphs fill, and each new shape of one cost llvmpipe another
    // program, 50-100 ms on the render thread with the event loop waiting, the first time a reply
    // brought a bold or monospaced face to the screen.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
}

void setUpProcess() {
    selectMediaBackend();
    setUpScreens();
    EmbeddedBackend::setProcessServices({std::make_shared<KeychainSecretStore>(),
                                         std::make_shared<UpdateService>(), [](QString command, QString cwd) {
                                             return SshSandbox::instance().run(std::move(command),
                                                                               std::move(cwd));
                                         }});
}

bool loadWindowContent(QQmlEngine& engine, QQuickWindow& window) {
    QQmlComponent component(&engine);
    component.setData("import Pavlune.App\nMain {}\n", QUrl());
    auto* content = qobject_cast<QQuickItem*>(component.beginCreate(engine.rootContext()));
    if (!content) {
        printErrors(component);
        return false;
    }
    // In the window before it completes: what starts with the content (the services wait for its
    // first frame) finds the window.
    content->setParent(window.contentItem());
    content->setParentItem(window.contentItem());
    component.completeCreate();
    if (component.isError()) {
        printErrors(component);
        return false;
    }
    return true;
}

}  // namespace pavlune

bool pavlune_start(QQmlEngine* engine, QQuickWindow* window, const QStringList* arguments) {
    if (arguments) {
        pavlune::storedLaunchArguments() = *arguments;
        qCInfo(pavlune::lcStartup).noquote()
            << "launch arguments:"
            << QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(*arguments)).toJson(QJsonDocument::Compact));
    }
    pavlune::setUpProcess();
    return pavlune::loadWindowContent(*engine, *window);
}
