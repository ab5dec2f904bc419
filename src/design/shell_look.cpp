#include "design/shell_look.h"

#include <QCoreApplication>

namespace pavlune {

ShellLook& ShellLook::instance() {
    // Owned by the application object, like the theme that reads it.
    static ShellLook* look = new ShellLook(QCoreApplication::instance());
    return *look;
}

ShellLook::ShellLook(QObject* parent) : QObject(parent) {}

ShellLook* ShellLook::create(QQmlEngine*, QJSEngine*) {
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

void ShellLook::apply(const Look& look) {
    if (look == _look)
        return;
    _look = look;
    emit changed();
}

double ShellLook::spacing() const {
    if (_look.density == QLatin1String("compact"))
        return 0.6;
    if (_look.density == QLatin1String("spacious"))
        return 1.4;
    return 1.0;
}

std::optional<QColor> ShellLook::accent(bool dark) const {
    if (!_look.accent.isValid())
        return std::nullopt;
    // Dark pages take a lighter tone of the same hue, as the designed accent does.
    return dark ? _look.accent.lighter(130) : _look.accent;
}

}  // namespace pavlune
