// The page host's C++ types reach QML in the module "Pavlune", registered as the application
// object is made.
#include <QCoreApplication>
#include <QQmlEngine>

#include "ui/page_host/page_controller.h"
#include "ui/page_host/page_registry.h"

namespace {

void registerPageHostTypes() {
    const char* uri = "Pavlune";
    qmlRegisterUncreatableType<pavlune::PageRegistry>(uri, 1, 0, "PageRegistry",
                                                      "the start-up services hold the page registry");
    qmlRegisterUncreatableType<pavlune::PageController>(uri, 1, 0, "PageController",
                                                        "a page's controller comes from the page registry");
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(registerPageHostTypes)
