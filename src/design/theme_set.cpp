#include "design/theme_set.h"

#include "design/color_roles.h"
#include "design/pavlune_theme.h"

namespace pavlune {

void ThemeSet::setDark(bool dark) {
    if (dark == _dark)
        return;
    _dark = dark;
    emit changed();
}

QColor ThemeSet::roleColor(const char* role) const {
    return ColorRoles::color(role, _dark);
}

void ThemeSet::followTheApplication() {
    PavluneTheme::instance().followBrightness(this, [this](bool dark) { setDark(dark); });
}

}  // namespace pavlune
