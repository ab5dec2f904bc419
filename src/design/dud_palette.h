/*
 * Supplies the QML chat screens with colours, type sizes, corner radii and spacing. DudPalette
 * gives its own names to colour roles and follows the application's brightness, while RudoTheme
 * holds four records that stay the same in light and dark. Colours are named by role, so their
 * values are changed in color_roles.cpp; the sizes are plain members here.
 */
#pragma once

#include <QtQml/qqmlregistration.h>

#include "design/theme_set.h"

namespace pavlune {

// `DudPalette` for the screens: the chat shell's palette fields (names of the program's colour
// roles) and `isDark`, in the application's brightness, which the set follows by itself.
class DudPalette : public ThemeSet {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed FINAL)
public:
    // The parent may be null: design_types.cpp makes the palette without one and leaves it to the
    // engine.
    explicit DudPalette(QObject* parent = nullptr);

    // Each entry pairs a property with a role, which must exist in the table of color_roles.cpp.
    // Some roles serve two properties: "accentSoft" stands behind selected and accentSoft,
    // "accent" behind indicator and accent, so changing such a role changes both.
    PAVLUNE_THEME_COLOR(text, "text")
    PAVLUNE_THEME_COLOR(textSecondary, "textSub")
    PAVLUNE_THEME_COLOR(textTertiary, "textTertiary")
    PAVLUNE_THEME_COLOR(textMuted, "textDim")
    PAVLUNE_THEME_COLOR(page, "page")
    PAVLUNE_THEME_COLOR(inputFill, "inputFill")
    PAVLUNE_THEME_COLOR(sidebar, "sidebar")
    PAVLUNE_THEME_COLOR(selected, "accentSoft")
    PAVLUNE_THEME_COLOR(card, "card")
    PAVLUNE_THEME_COLOR(cardMuted, "cardMuted")
    PAVLUNE_THEME_COLOR(borderSubtle, "borderSubtle")
    PAVLUNE_THEME_COLOR(divider, "hairline")
    PAVLUNE_THEME_COLOR(border, "border")
    PAVLUNE_THEME_COLOR(indicator, "accent")
    PAVLUNE_THEME_COLOR(accentSoft, "accentSoft")
    PAVLUNE_THEME_COLOR(accent, "accent")
    PAVLUNE_THEME_COLOR(link, "link")
    PAVLUNE_THEME_COLOR(highlight, "highlight")
    PAVLUNE_THEME_COLOR(splash, "splash")
    PAVLUNE_THEME_COLOR(star, "star")
    PAVLUNE_THEME_COLOR(danger, "danger")
    PAVLUNE_THEME_COLOR(scrim, "scrim")
    PAVLUNE_THEME_COLOR(sheetFill, "sheetFill")
};

// The chat views' colours: one set in both brightnesses, so the chat views keep their light
// colours in dark mode.
class RudoColors : public ThemeSet {
    Q_OBJECT
    QML_ANONYMOUS
public:
    // Unlike DudPalette, this set does not ask to follow the application.
    explicit RudoColors(QObject* parent) : ThemeSet(parent) {}

    // The roles used in this set have equal light and dark values. "assistantText" does not,
    // turning from black to white in dark mode, which is why assistantBubbleText takes "chatText"
    // instead: the light panel behind it stays light.
    PAVLUNE_THEME_COLOR(background, "chatPanel")
    PAVLUNE_THEME_COLOR(foreground, "chatText")
    PAVLUNE_THEME_COLOR(surface, "chatSurface")
    PAVLUNE_THEME_COLOR(primary, "chatAccent")
    PAVLUNE_THEME_COLOR(onPrimary, "chatSurface")
    PAVLUNE_THEME_COLOR(muted, "chatPanel")
    PAVLUNE_THEME_COLOR(mutedForeground, "chatTextSub")
    PAVLUNE_THEME_COLOR(accent, "chatTint")
    PAVLUNE_THEME_COLOR(link, "chatAccent")
    PAVLUNE_THEME_COLOR(error, "chatError")
    PAVLUNE_THEME_COLOR(border, "chatBorder")
    PAVLUNE_THEME_COLOR(userBubble, "chatTint")
    PAVLUNE_THEME_COLOR(userBubbleText, "chatText")
    PAVLUNE_THEME_COLOR(assistantBubble, "transparent")
    PAVLUNE_THEME_COLOR(assistantBubbleText, "chatText")
};

// The chat views' type sizes and weights, and the monospaced text's size and colour.
class RudoTypography : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int sm MEMBER _sm CONSTANT FINAL)
    Q_PROPERTY(int base MEMBER _base CONSTANT FINAL)
    Q_PROPERTY(int lg MEMBER _lg CONSTANT FINAL)
    Q_PROPERTY(int xl MEMBER _xl CONSTANT FINAL)
    Q_PROPERTY(int xxl MEMBER _xxl CONSTANT FINAL)
    Q_PROPERTY(int regular MEMBER _regular CONSTANT FINAL)
    Q_PROPERTY(int semibold MEMBER _semibold CONSTANT FINAL)
    Q_PROPERTY(int bold MEMBER _bold CONSTANT FINAL)
    Q_PROPERTY(int mono MEMBER _mono CONSTANT FINAL)
    Q_PROPERTY(QColor monoColor READ monoColor CONSTANT FINAL)
public:
    explicit RudoTypography(QObject* parent) : QObject(parent) {}
    // Looked up in the role table instead of stored like the sizes, so a change to the role
    // reaches it.
    QColor monoColor() const;

private:
    // The properties over these members are CONSTANT and have no change signal; a size that is to
    // change at run time needs a NOTIFY signal, or bindings keep the old value.
    int _sm = 13;
    int _base = 14;
    int _lg = 17;
    int _xl = 20;
    int _xxl = 24;
    // Font weights on the usual scale, where 400 is normal and 700 is bold.
    int _regular = 400;
    int _semibold = 600;
    int _bold = 700;
    // Two below sm, the smallest of the ordinary text sizes.
    int _mono = 11;
};

// The chat views' corner radii.
class RudoRadius : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int xs MEMBER _xs CONSTANT FINAL)
    Q_PROPERTY(int sm MEMBER _sm CONSTANT FINAL)
    Q_PROPERTY(int md MEMBER _md CONSTANT FINAL)
    Q_PROPERTY(int lg MEMBER _lg CONSTANT FINAL)
    Q_PROPERTY(int pill MEMBER _pill CONSTANT FINAL)
public:
    explicit RudoRadius(QObject* parent) : QObject(parent) {}

private:
    // Step names do not carry over between the records: lg is 20 here, 17 in the typography and 16
    // in the spacing.
    int _xs = 4;
    int _sm = 8;
    int _md = 16;
    int _lg = 20;
    // Meant to exceed half of an item's height. A Qt Quick Rectangle limits its radius to half its
    // shorter side, so one 100 wide and 40 high gets 20 and fully round ends.
    int _pill = 999;
};

// The chat views' spacing steps.
class RudoSpacing : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int xs MEMBER _xs CONSTANT FINAL)
    Q_PROPERTY(int sm MEMBER _sm CONSTANT FINAL)
    Q_PROPERTY(int md MEMBER _md CONSTANT FINAL)
    Q_PROPERTY(int lg MEMBER _lg CONSTANT FINAL)
    Q_PROPERTY(int xl MEMBER _xl CONSTANT FINAL)
    Q_PROPERTY(int xxl MEMBER _xxl CONSTANT FINAL)
public:
    explicit RudoSpacing(QObject* parent) : QObject(parent) {}

private:
    // The steps grow by 4 up to lg (16), then by 8 up to xxl (32).
    int _xs = 4;
    int _sm = 8;
    int _md = 12;
    int _lg = 16;
    int _xl = 24;
    int _xxl = 32;
};

// The chat theme record (`RudoThemeData`): `colors`, `typography`, `radius` and `spacing`.
class RudoTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(pavlune::RudoColors* colors READ colors CONSTANT FINAL)
    Q_PROPERTY(pavlune::RudoTypography* typography READ typography CONSTANT FINAL)
    Q_PROPERTY(pavlune::RudoRadius* radius READ radius CONSTANT FINAL)
    Q_PROPERTY(pavlune::RudoSpacing* spacing READ spacing CONSTANT FINAL)
public:
    explicit RudoTheme(QObject* parent = nullptr) : QObject(parent) {}

    // These four return pointers to members: they are never null, live as long as the theme, and
    // must not be deleted by the caller.
    RudoColors* colors() { return &_colors; }
    RudoTypography* typography() { return &_typography; }
    RudoRadius* radius() { return &_radius; }
    RudoSpacing* spacing() { return &_spacing; }

private:
    // Each record is a member and also a QObject child of the theme. That is sound because members
    // are destroyed before the QObject base and take themselves off its list of children, so the
    // base does not delete them again.
    RudoColors _colors{this};
    RudoTypography _typography{this};
    RudoRadius _radius{this};
    RudoSpacing _spacing{this};
};

}  // namespace pavlune
