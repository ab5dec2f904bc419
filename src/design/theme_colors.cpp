/*
 * Ties the colour set to the application's brightness from its construction.
 */
#include "design/theme_colors.h"

namespace pavlune {

ThemeColors::ThemeColors(QObject* parent) : ThemeSet(parent) {
    followTheApplication();
}

}  // namespace pavlune
