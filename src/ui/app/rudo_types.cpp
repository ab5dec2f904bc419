// The chat shell's controllers reach QML in the module "PavluneUi", registered as the application
// object is made.
#include <QCoreApplication>
#include <QQmlEngine>

#include "ui/sign_in/auth_controller.h"
#include "ui/composer/composer_controller.h"
#include "ui/drawer/drawer_controller.h"

namespace {

using namespace pavlune;

void registerRudoTypes() {
    const char* uri = "PavluneUi";
    qmlRegisterType<ComposerController>(uri, 1, 0, "ComposerController");
    qmlRegisterType<DrawerController>(uri, 1, 0, "DrawerController");
    qmlRegisterUncreatableType<AuthController>(uri, 1, 0, "AuthController",
                                               QStringLiteral("made by RudoApp.createAuthController()"));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(registerRudoTypes)
