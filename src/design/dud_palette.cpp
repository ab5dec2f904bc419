/*
 * Starts the palette following the application and looks up the monospaced text's colour.
 */
#include "design/dud_palette.h"

#include "design/color_roles.h"

namespace pavlune {

DudPalette::DudPalette(QObject* parent) : ThemeSet(parent) {
    followTheApplication();
}

QColor RudoTypography::monoColor() const {
    // The role has the same value in both brightnesses, so a fixed light lookup suits a constant
    // property.
    return ColorRoles::color("chatText", false);
}

}  // namespace pavlune
