// The design system's C++ types reach QML as the module "PavluneUi", registered as the application
// object is made, so every engine of the process (the window's and the tests') has them.
#include <QCoreApplication>
#include <QQmlEngine>

#include "design/dialog_rules.h"
#include "design/dud_palette.h"
#include "design/icons.h"
#include "design/pavlune_glyph.h"
#include "design/pavlune_theme.h"
#include "design/progress_ring.h"
#include "design/pva.h"
#include "design/pva_language.h"
#include "design/pva_toast.h"
#include "design/time_of_day.h"

namespace pavlune {

namespace {

// Hands a process-wide object to an engine as a singleton. C++ ownership must be set first: an
// engine otherwise takes over the object its singleton callback returns and deletes it when it
// goes away, which would leave the next engine with a dangling pointer.
template <typename T>
QObject* processWide(T& object) {
    QQmlEngine::setObjectOwnership(&object, QQmlEngine::CppOwnership);
    return &object;
}

}  // namespace

}  // namespace pavlune

namespace {

using namespace pavlune;

void registerDesignTypes() {
    const char* uri = "PavluneUi";
    // The theme and the language are one object for the whole process, so every engine sees the
    // same state. The callbacks run when an engine first needs the singleton, not during
    // registration.
    qmlRegisterSingletonType<PavluneTheme>(uri, 1, 0, "PavluneTheme", [](QQmlEngine*, QJSEngine*) {
        return processWide(PavluneTheme::instance());
    });
    qmlRegisterSingletonType<PvaLanguage>(uri, 1, 0, "PvaLanguage", [](QQmlEngine*, QJSEngine*) {
        return processWide(PvaLanguage::instance());
    });
    // Per engine, owned by it; each follows the process's theme.
    qmlRegisterSingletonType<Pva>(uri, 1, 0, "Pva",
                                  [](QQmlEngine*, QJSEngine*) -> QObject* { return new Pva; });
    qmlRegisterSingletonType<DudPalette>(uri, 1, 0, "DudPalette",
                                         [](QQmlEngine*, QJSEngine*) -> QObject* { return new DudPalette; });
    qmlRegisterSingletonType<RudoTheme>(uri, 1, 0, "RudoTheme",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new RudoTheme; });
    qmlRegisterSingletonType<ThemeColors>(uri, 1, 0, "ThemeColors",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new ThemeColors; });
    // An ordinary type, unlike the singletons around it: QML makes a new instance for each place
    // that declares one.
    qmlRegisterType<PavluneGlyph>(uri, 1, 0, "PavluneGlyph");
    qmlRegisterType<ProgressRing>(uri, 1, 0, "ProgressRing");
    qmlRegisterSingletonType<Icons>(uri, 1, 0, "Icons",
                                    [](QQmlEngine*, QJSEngine*) -> QObject* { return new Icons; });
    qmlRegisterSingletonType<DialogRules>(uri, 1, 0, "DialogRules",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new DialogRules; });
    qmlRegisterType<PvaToast>(uri, 1, 0, "PvaToast");
    qmlRegisterType<TimeOfDay>(uri, 1, 0, "TimeOfDay");
}

}  // namespace

// The QCoreApplication constructor runs the function, so it must not rely on an engine or window.
// The macro builds new identifiers from the name it gets, so the name has to be unqualified.
Q_COREAPP_STARTUP_FUNCTION(registerDesignTypes)
