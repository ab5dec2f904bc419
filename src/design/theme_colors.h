/*
 * Exposes the program's colour roles to QML as typed, read-only properties. A read goes through
 * the generated getter to `ThemeSet::roleColor`, which works the colour out afresh from the role
 * name and the set's brightness, so no colour is stored here. The two accent roles first ask
 * `ShellLook` for the user's colour. The properties share the inherited `changed` signal, which
 * fires when the brightness turns or the saved look changes, so bindings to them are evaluated
 * again together.
 */
#pragma once

#include <QtQml/qqmlregistration.h>

#include "design/theme_set.h"

namespace pavlune {

// Every colour role by its own name (`ThemeColors.notice`), in the application's brightness: the
// colours the screens draw that none of the named sets carries. Each role of `ColorRoles` is here
// once.
class ThemeColors : public ThemeSet {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // The default argument matters: QML builds a singleton without a `create` function through its
    // default constructor, and the base class offers none. The constructor also starts following
    // the application's brightness; without that the set would stay at its initial light state.
    explicit ThemeColors(QObject* parent = nullptr);

    // Each entry declares a property and its getter, so the first argument must be a valid C++
    // identifier and unique in the class. The second is the role name looked up at run time; the
    // compiler does not compare it with the first, so a misspelt string still builds. Keep both
    // the same when adding a role. `accent` and `chatAccent` are matched by their strings in
    // `roleColor`: in dark mode a user's accent is lightened for the former and left as chosen for
    // the latter, so renaming either string would lose the user's colour.
    PAVLUNE_THEME_COLOR(page, "page")
    PAVLUNE_THEME_COLOR(pageSoft, "pageSoft")
    PAVLUNE_THEME_COLOR(sidebar, "sidebar")
    PAVLUNE_THEME_COLOR(inputFill, "inputFill")
    PAVLUNE_THEME_COLOR(card, "card")
    PAVLUNE_THEME_COLOR(cardAlt, "cardAlt")
    PAVLUNE_THEME_COLOR(cardMuted, "cardMuted")
    PAVLUNE_THEME_COLOR(sheetFill, "sheetFill")
    PAVLUNE_THEME_COLOR(text, "text")
    PAVLUNE_THEME_COLOR(textSub, "textSub")
    PAVLUNE_THEME_COLOR(textTertiary, "textTertiary")
    PAVLUNE_THEME_COLOR(textDim, "textDim")
    PAVLUNE_THEME_COLOR(accent, "accent")
    PAVLUNE_THEME_COLOR(onAccent, "onAccent")
    PAVLUNE_THEME_COLOR(accentSoft, "accentSoft")
    PAVLUNE_THEME_COLOR(secondaryContainer, "secondaryContainer")
    PAVLUNE_THEME_COLOR(onSecondaryContainer, "onSecondaryContainer")
    PAVLUNE_THEME_COLOR(link, "link")
    PAVLUNE_THEME_COLOR(selection, "selection")
    PAVLUNE_THEME_COLOR(star, "star")
    PAVLUNE_THEME_COLOR(danger, "danger")
    PAVLUNE_THEME_COLOR(border, "border")
    PAVLUNE_THEME_COLOR(control, "control")
    PAVLUNE_THEME_COLOR(borderSubtle, "borderSubtle")
    PAVLUNE_THEME_COLOR(hairline, "hairline")
    PAVLUNE_THEME_COLOR(outline, "outline")
    PAVLUNE_THEME_COLOR(tileDivider, "tileDivider")
    PAVLUNE_THEME_COLOR(highlight, "highlight")
    PAVLUNE_THEME_COLOR(splash, "splash")
    PAVLUNE_THEME_COLOR(switchThumbOff, "switchThumbOff")
    PAVLUNE_THEME_COLOR(switchTrackOff, "switchTrackOff")
    PAVLUNE_THEME_COLOR(green, "green")
    PAVLUNE_THEME_COLOR(orange, "orange")
    PAVLUNE_THEME_COLOR(red, "red")
    PAVLUNE_THEME_COLOR(cyan, "cyan")
    PAVLUNE_THEME_COLOR(purple, "purple")
    PAVLUNE_THEME_COLOR(gold, "gold")
    PAVLUNE_THEME_COLOR(pink, "pink")
    PAVLUNE_THEME_COLOR(iconGreen, "iconGreen")
    PAVLUNE_THEME_COLOR(iconRed, "iconRed")
    PAVLUNE_THEME_COLOR(iconBlueBg, "iconBlueBg")
    PAVLUNE_THEME_COLOR(iconPurpleBg, "iconPurpleBg")
    PAVLUNE_THEME_COLOR(iconCyanBg, "iconCyanBg")
    PAVLUNE_THEME_COLOR(iconGoldBg, "iconGoldBg")
    PAVLUNE_THEME_COLOR(iconPinkBg, "iconPinkBg")
    PAVLUNE_THEME_COLOR(iconGreenBg, "iconGreenBg")
    PAVLUNE_THEME_COLOR(iconRedBg, "iconRedBg")
    PAVLUNE_THEME_COLOR(shadow, "shadow")
    PAVLUNE_THEME_COLOR(chatPanel, "chatPanel")
    PAVLUNE_THEME_COLOR(chatText, "chatText")
    PAVLUNE_THEME_COLOR(chatTextSub, "chatTextSub")
    PAVLUNE_THEME_COLOR(chatSurface, "chatSurface")
    PAVLUNE_THEME_COLOR(chatAccent, "chatAccent")
    PAVLUNE_THEME_COLOR(chatTint, "chatTint")
    PAVLUNE_THEME_COLOR(chatError, "chatError")
    PAVLUNE_THEME_COLOR(chatBorder, "chatBorder")
    PAVLUNE_THEME_COLOR(assistantText, "assistantText")
    PAVLUNE_THEME_COLOR(transparent, "transparent")
    PAVLUNE_THEME_COLOR(scrim, "scrim")
    PAVLUNE_THEME_COLOR(modalDim, "modalDim")
    PAVLUNE_THEME_COLOR(mediaScrim, "mediaScrim")
    PAVLUNE_THEME_COLOR(shadowTint, "shadowTint")
    PAVLUNE_THEME_COLOR(notice, "notice")
    PAVLUNE_THEME_COLOR(onSolid, "onSolid")
    PAVLUNE_THEME_COLOR(terminalGround, "terminalGround")
    PAVLUNE_THEME_COLOR(terminalPanel, "terminalPanel")
    PAVLUNE_THEME_COLOR(terminalText, "terminalText")
    PAVLUNE_THEME_COLOR(terminalOutput, "terminalOutput")
    PAVLUNE_THEME_COLOR(terminalDim, "terminalDim")
    PAVLUNE_THEME_COLOR(terminalHint, "terminalHint")
    PAVLUNE_THEME_COLOR(terminalSelection, "terminalSelection")
    PAVLUNE_THEME_COLOR(terminalPrompt, "terminalPrompt")
    PAVLUNE_THEME_COLOR(terminalError, "terminalError")
    PAVLUNE_THEME_COLOR(terminalWarn, "terminalWarn")
    PAVLUNE_THEME_COLOR(aboutBarrier, "aboutBarrier")
    PAVLUNE_THEME_COLOR(codeGround, "codeGround")
    PAVLUNE_THEME_COLOR(brandMicrosoftRed, "brandMicrosoftRed")
    PAVLUNE_THEME_COLOR(brandMicrosoftGreen, "brandMicrosoftGreen")
    PAVLUNE_THEME_COLOR(brandMicrosoftBlue, "brandMicrosoftBlue")
    PAVLUNE_THEME_COLOR(brandMicrosoftYellow, "brandMicrosoftYellow")
    PAVLUNE_THEME_COLOR(brandGoogleBlue, "brandGoogleBlue")
    PAVLUNE_THEME_COLOR(brandGoogleGreen, "brandGoogleGreen")
    PAVLUNE_THEME_COLOR(brandGoogleYellow, "brandGoogleYellow")
    PAVLUNE_THEME_COLOR(brandGoogleRed, "brandGoogleRed")
};

}  // namespace pavlune
