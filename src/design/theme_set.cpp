#include "design/theme_set.h"

#include "design/color_roles.h"
#include "design/pavlune_theme.h"
#include "design/shell_look.h"

namespace pavlune {

void ThemeSet::setDark(bool dark) {
    if (dark == _dark)
        return;
    _dark = dark;
    emit changed();
}

ThemeSet::ThemeSet(QObject* parent) : QObject(parent) {
    connect(&ShellLook::instance(), &ShellLook::changed, this, &ThemeSet::changed);
}

QColor ThemeSet::roleColor(const char* role) const {
    const std::string_view name(role);
    // The chat views keep one accent in both brightnesses; so does the one the user chose.
    if (name == "accent" || name == "chatAccent") {
        if (const std::optional<QColor> accent = ShellLook::instance().accent(_dark && name == "accent"))
            return *accent;
    }
    return ColorRoles::color(role, _dark);
}

void ThemeSet::followTheApplication() {
    PavluneTheme::instance().followBrightness(this, [this](bool dark) { setDark(dark); });
}

}  // namespace pavlune
