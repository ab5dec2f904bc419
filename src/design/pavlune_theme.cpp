/*
 * Works out whether the program shows light or dark and hands the answer to its two colour sets.
 * The mode setter, the desktop's scheme and the shell look all lead to the same refresh, which
 * ends by signalling the change.
 */
#include "design/pavlune_theme.h"

#include <QGuiApplication>
#include <QSettings>

#include "design/color_roles.h"
#include "design/shell_look.h"
#include "design/system_color_scheme.h"

namespace pavlune {

PavluneTheme& PavluneTheme::instance() {
    // Owned by the application object, so it ends before the statics it reads.
    static PavluneTheme* theme = new PavluneTheme(QCoreApplication::instance());
    return *theme;
}

PavluneTheme::PavluneTheme(QObject* parent)
    : QObject(parent),
      _mode(QSettings().value(QLatin1String(kLastDarkSetting)).toBool() ? QStringLiteral("dark")
                                                                        : QStringLiteral("light")),
      _system(new SystemColorScheme(this)) {
    _colors.setDark(isDark());
    _palette.setDark(isDark());
    connect(_system, &SystemColorScheme::changed, this, &PavluneTheme::_refresh);
    connect(&ShellLook::instance(), &ShellLook::changed, this, &PavluneTheme::_refresh);
}

void PavluneTheme::setMode(const QString& mode) {
    if (mode == _mode)
        return;
    _mode = mode;
    _refresh();
}

bool PavluneTheme::systemDark() const {
    return _system->isDark();
}

bool PavluneTheme::isDark() const {
    // A surface the user saved in the customization wins over the colour mode.
    const QString& surface = ShellLook::instance().surface();
    // With a surface set, any value but "dark" means light, and the mode is not looked at.
    if (!surface.isEmpty())
        return surface == QLatin1String("dark");
    if (_mode == QLatin1String("dark"))
        return true;
    return _mode == QLatin1String("system") && systemDark();
}

void PavluneTheme::_refresh() {
    const bool dark = isDark();
    // Compared before setDark below, while _colors still holds the previous brightness.
    if (dark != _colors.isDark())
        QSettings().setValue(QLatin1String(kLastDarkSetting), dark);
    _colors.setDark(dark);
    _palette.setDark(dark);
    // Sent even when the brightness stays: on a dark desktop, going from "dark" to "system"
    // changes only the mode.
    emit changed();
}

void PavluneTheme::followBrightness(QObject* receiver, std::function<void(bool dark)> refill) {
    refill(isDark());
    // The lambda carries the last brightness it passed on, since changed also comes without a
    // turn.
    connect(this, &PavluneTheme::changed, receiver, [this, dark = isDark(), refill]() mutable {
        if (isDark() == dark)
            return;
        dark = !dark;
        refill(dark);
    });
}

PavluneTheme* PavluneTheme::create(QQmlEngine*, QJSEngine*) {
    // Otherwise the engine could delete the shared instance.
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

}  // namespace pavlune
