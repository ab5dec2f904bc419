#pragma once

#include <QColor>
#include <QQmlPropertyMap>

namespace pavlune {

// The light page: the window's colour until the settings have been read (the desktop program
// shows it before it loads the screens).
inline constexpr QRgb kLightPage = 0xFFF7F9F7;

// The chat shell's own palette, one constant set per brightness.
struct DudColors {
    bool isDark = false;
    QColor text, textSecondary, textTertiary, textMuted, page, inputFill, sidebar, selected, card, cardMuted;
    QColor borderSubtle, divider, border, indicator, accentSoft, accent, link, highlight, splash, star,
        danger;
    QColor scrim;
    QColor sheetFill;  // the fixed fill of shell sheets

    static const DudColors& light();
    static const DudColors& dark();
};

// `DudPalette` for the screens: the fields of the set that matches the application's brightness,
// following `PavluneTheme` by itself.
class DudPalette : public QQmlPropertyMap {
    Q_OBJECT
public:
    explicit DudPalette(QObject* parent = nullptr);
    const DudColors& active() const;

private:
    void _fill();
    bool _dark = false;
};

// The chat theme record (`RudoThemeData`): colours, type sizes, radii and spacing, one constant set
// in both brightnesses, so the chat views keep their light colours in dark mode. Maps `colors`,
// `typography`, `radius` and `spacing`.
class RudoTheme : public QQmlPropertyMap {
    Q_OBJECT
public:
    explicit RudoTheme(QObject* parent = nullptr);
};

}  // namespace pavlune
