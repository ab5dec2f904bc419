#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQmlEngine>
#include <QColor>
#include <QObject>
#include <functional>

#include "design/theme_set.h"

namespace pavlune {

class SystemColorScheme;

// The active application theme's colours by the names the standard controls take (names of the
// program's colour roles: the Controls palette, drawers, sheets, dividers, text fields and
// switches), and `iconSize`. `PavluneTheme` sets their brightness.
class ControlColors : public ThemeSet {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int iconSize MEMBER _iconSize CONSTANT FINAL)
public:
    explicit ControlColors(QObject* parent) : ThemeSet(parent) {}

    PAVLUNE_THEME_COLOR(seed, "accent")
    PAVLUNE_THEME_COLOR(primary, "accent")
    PAVLUNE_THEME_COLOR(onPrimary, "onAccent")
    PAVLUNE_THEME_COLOR(primaryContainer, "accentSoft")
    PAVLUNE_THEME_COLOR(onPrimaryContainer, "text")
    PAVLUNE_THEME_COLOR(secondary, "accent")
    PAVLUNE_THEME_COLOR(onSecondary, "onAccent")
    PAVLUNE_THEME_COLOR(secondaryContainer, "secondaryContainer")
    PAVLUNE_THEME_COLOR(onSecondaryContainer, "onSecondaryContainer")
    PAVLUNE_THEME_COLOR(tertiary, "accent")
    PAVLUNE_THEME_COLOR(surface, "card")
    PAVLUNE_THEME_COLOR(onSurface, "text")
    PAVLUNE_THEME_COLOR(onSurfaceVariant, "textSub")
    PAVLUNE_THEME_COLOR(outline, "outline")
    PAVLUNE_THEME_COLOR(outlineVariant, "hairline")
    PAVLUNE_THEME_COLOR(error, "danger")
    PAVLUNE_THEME_COLOR(page, "page")
    PAVLUNE_THEME_COLOR(text, "text")
    PAVLUNE_THEME_COLOR(icon, "textSub")
    PAVLUNE_THEME_COLOR(appBar, "page")
    PAVLUNE_THEME_COLOR(divider, "hairline")
    PAVLUNE_THEME_COLOR(drawer, "pageSoft")
    PAVLUNE_THEME_COLOR(bottomSheet, "card")
    PAVLUNE_THEME_COLOR(cursor, "accent")
    PAVLUNE_THEME_COLOR(selection, "selection")
    PAVLUNE_THEME_COLOR(hint, "textDim")
    PAVLUNE_THEME_COLOR(switchThumbOn, "onAccent")
    PAVLUNE_THEME_COLOR(switchThumbOff, "switchThumbOff")
    PAVLUNE_THEME_COLOR(switchTrackOn, "accent")
    PAVLUNE_THEME_COLOR(switchTrackOff, "switchTrackOff")

private:
    int _iconSize = 20;
};

// The palette of the standard controls (Qt Quick Controls' Basic style), one token per palette
// role; the window's content hands it to the window. What the style draws one on the other keeps
// 4.5:1 for text and 3:1 for a control's parts: a highlighted list item (a combo box's) is
// `highlightedText` on `light`, a check box's border `mid` on `base`, a switch's knob `window` on
// its track, `dark` when checked and `midlight` when not.
class ControlPalette : public ThemeSet {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit ControlPalette(QObject* parent) : ThemeSet(parent) {}

    PAVLUNE_THEME_COLOR(window, "page")
    PAVLUNE_THEME_COLOR(windowText, "text")
    PAVLUNE_THEME_COLOR(base, "card")
    PAVLUNE_THEME_COLOR(alternateBase, "pageSoft")
    PAVLUNE_THEME_COLOR(text, "text")
    PAVLUNE_THEME_COLOR(button, "card")
    PAVLUNE_THEME_COLOR(buttonText, "text")
    PAVLUNE_THEME_COLOR(brightText, "onAccent")
    PAVLUNE_THEME_COLOR(highlight, "accent")
    PAVLUNE_THEME_COLOR(highlightedText, "onAccent")
    PAVLUNE_THEME_COLOR(placeholderText, "textDim")
    PAVLUNE_THEME_COLOR(toolTipBase, "card")
    PAVLUNE_THEME_COLOR(toolTipText, "text")
    PAVLUNE_THEME_COLOR(light, "accent")
    PAVLUNE_THEME_COLOR(midlight, "control")
    PAVLUNE_THEME_COLOR(mid, "control")
    PAVLUNE_THEME_COLOR(dark, "accent")
    PAVLUNE_THEME_COLOR(link, "link")
};

// The application's brightness: the theme mode from the settings ("light", "dark" or "system") and,
// for "system", the brightness the desktop reports. Every token set of the screens follows
// `isDark`. One per process; the screens reach it as the QML singleton `PavluneTheme`.
class PavluneTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY changed)
    Q_PROPERTY(pavlune::ControlColors* colors READ colors CONSTANT FINAL)
    Q_PROPERTY(pavlune::ControlPalette* palette READ palette CONSTANT FINAL)
public:
    static PavluneTheme& instance();
    // The QML singleton is the process's one instance, which no engine owns.
    static PavluneTheme* create(QQmlEngine*, QJSEngine*);

    const QString& mode() const { return _mode; }
    void setMode(const QString& mode);
    bool isDark() const;
    bool systemDark() const;
    ControlColors* colors() { return &_colors; }
    ControlPalette* palette() { return &_palette; }

    // Calls `refill` with the brightness now, and again each time it turns between light and dark,
    // for as long as `receiver` lives: token sets refill themselves only when their colours change.
    void followBrightness(QObject* receiver, std::function<void(bool dark)> refill);

signals:
    void changed();

private:
    explicit PavluneTheme(QObject* parent);
    void _refresh();

    // Until the settings say otherwise, the brightness the program last showed.
    QString _mode;
    SystemColorScheme* _system = nullptr;
    ControlColors _colors{this};
    ControlPalette _palette{this};
};

}  // namespace pavlune
