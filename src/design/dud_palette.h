#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQmlPropertyMap>
#include <span>

#include "design/color_roles.h"

namespace pavlune {

// `DudPalette` for the screens: the chat shell's palette fields (names of the program's colour
// roles) and `isDark`, in the application's brightness, following `PavluneTheme` by itself.
class DudPalette : public QQmlPropertyMap {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit DudPalette(QObject* parent = nullptr);

    // The fields' names with the roles they name.
    static std::span<const ColorAlias> colorNames();

private:
    void _fill(bool dark);
};

// The chat theme record (`RudoThemeData`): colours, type sizes, radii and spacing, one set in both
// brightnesses, so the chat views keep their light colours in dark mode. Maps `colors`,
// `typography`, `radius` and `spacing`.
class RudoTheme : public QQmlPropertyMap {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit RudoTheme(QObject* parent = nullptr);

    // The chat colours' names with the roles they name.
    static std::span<const ColorAlias> colorNames();
};

// Every colour role by its own name (`ThemeColors.notice`), in the application's brightness: the
// colours the screens draw that none of the named sets above carries.
class ThemeColors : public QQmlPropertyMap {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit ThemeColors(QObject* parent = nullptr);

private:
    void _fill(bool dark);
};

}  // namespace pavlune
