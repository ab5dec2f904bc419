#pragma once

#include <QColor>
#include <span>
#include <string_view>

namespace pavlune {

// The light page, the "page" role's light value.
inline constexpr QRgb kLightPage = 0xFFF7F9F7;
// The dark page, the "page" role's dark value.
inline constexpr QRgb kDarkPage = 0xFF141618;
// The preference that remembers whether the program last showed its dark page: the settings are
// read from the key store only after the window shows, so the window and the start-up ring take
// this brightness until then, and a restart in dark mode shows no light page first.
inline constexpr const char* kLastDarkSetting = "pva.lastDark";

// One colour role of the program: what it colours, in light and in dark mode (ARGB).
struct ColorRole {
    const char* name;
    QRgb light;
    QRgb dark;
};

// The one source of every colour the screens draw. Each role is written once; the named sets the
// screens read (`Pva`, `DudPalette`, `RudoTheme.colors`, `PavluneTheme.colors`) give their own
// names to these roles (`Pva.bg` is the role "page"), and QML reads the rest as
// `ThemeColors.<role>`.
class ColorRoles {
public:
    static std::span<const ColorRole> all();
    // The role called `name`; nullptr when there is none.
    static const ColorRole* find(std::string_view name);
    // The colour of the role `name` in the given brightness; throws for an unknown role, which is a
    // slip of the program (every alias table is checked by the tests).
    static QColor color(std::string_view name, bool dark);
};

}  // namespace pavlune
