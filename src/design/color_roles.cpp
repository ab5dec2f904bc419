#include "design/color_roles.h"

#include <stdexcept>
#include <string>

namespace pavlune {

namespace {

// Light and dark value of every role. The chat views' own colours ("chat…") stay the same in dark
// mode; so do the shell's overlays and the sign-in providers' brand colours. Text roles keep 4.5:1
// and the parts of controls 3:1 against the grounds they are drawn on, in both brightnesses.
constexpr ColorRole kRoles[] = {
    // Pages, cards and text.
    {"page", kLightPage, kDarkPage},
    {"pageSoft", 0xFFF2F5F3, 0xFF1B2027},
    {"sidebar", 0xFFF2F5F3, 0xFF141618},
    {"inputFill", 0xFFF7F9F7, 0xFF1B2027},
    {"card", 0xFFFFFFFF, 0xFF212B36},
    {"cardAlt", 0xFFFBFCFD, 0xFF26313C},
    {"cardMuted", 0xFFF1F4F6, 0xFF26313C},
    {"sheetFill", 0xFFF8F9FA, 0xFF303136},
    {"text", 0xFF111111, 0xFFE2E8F0},
    {"textSub", 0xFF55647A, 0xFF96A4B9},
    {"textTertiary", 0xFF5E6C80, 0xFF8E9BAD},
    {"textDim", 0xFF607086, 0xFF8C9AAD},
    // Accents.
    {"accent", 0xFF266CB5, 0xFF7BB5E3},
    {"onAccent", 0xFFFFFFFF, 0xFF141618},
    {"accentSoft", 0xFFE4EEF7, 0xFF2A3A4A},
    {"secondaryContainer", 0xFFE4EEF7, 0xFF24344A},
    {"onSecondaryContainer", 0xFF0E3074, 0xFFE2E8F0},
    {"link", 0xFF2563EB, 0xFF7BB5E3},
    {"selection", 0x3D4A90D9, 0x3D7BB5E3},
    {"star", 0xFFD97706, 0xFFF59E0B},
    {"danger", 0xFFDC2626, 0xFFF87171},
    // Lines.
    {"border", 0xFFB9DDD7, 0xFF38444D},
    {"borderSubtle", 0x14B9DDD7, 0xFF262E36},
    {"hairline", 0x29B9DDD7, 0xFF303A44},
    {"outline", 0x4DB9DDD7, 0xFF46545F},
    {"tileDivider", 0xFFDCE8E4, 0xFF38444D},
    // The parts of the standard controls that must show against the page and the cards: box
    // borders, an unchecked switch's track, scroll bar handles.
    {"control", 0xFF7E8D9F, 0xFF7A8899},
    // Pressed and hovered shell controls, switches.
    {"highlight", 0x0A111111, 0x14FFFFFF},
    {"splash", 0x14111111, 0x24FFFFFF},
    {"switchThumbOff", 0xFFFFFFFF, 0xFF94A3B8},
    {"switchTrackOff", 0xFFE1E5EE, 0xFF303A44},
    // Accent colours and the icon circles' fills.
    {"green", 0xFF2FAE74, 0xFF10B981},
    {"orange", 0xFFF0A02C, 0xFFF59E0B},
    {"red", 0xFFE8585B, 0xFFEF4444},
    {"cyan", 0xFF2FB3AE, 0xFF5EC8C0},
    {"purple", 0xFF9068E8, 0xFFA78BFA},
    {"gold", 0xFFE8A83A, 0xFFF5C063},
    {"pink", 0xFFE86AA0, 0xFFE88AB4},
    {"iconGreen", 0xFF2FAE74, 0xFF34D399},
    {"iconRed", 0xFFE8585B, 0xFFF87171},
    {"iconBlueBg", 0xFFE7EFFE, 0xFF24344A},
    {"iconPurpleBg", 0xFFF0EAFE, 0xFF2A2540},
    {"iconCyanBg", 0xFFE4F7F6, 0xFF1E3A38},
    {"iconGoldBg", 0xFFFEF3DF, 0xFF3A3018},
    {"iconPinkBg", 0xFFFDEAF2, 0xFF3A2230},
    {"iconGreenBg", 0xFFE5F7EE, 0xFF14352A},
    {"iconRedBg", 0xFFFDECEC, 0xFF3B1518},
    {"shadow", 0xFF2C3E6B, 0xFF000000},
    // The chat views: the same in both brightnesses, except the assistant's text.
    {"chatPanel", 0xFFF7F9F7, 0xFFF7F9F7},
    {"chatText", 0xFF111111, 0xFF111111},
    {"chatTextSub", 0xFF64748B, 0xFF64748B},
    {"chatSurface", 0xFFFFFFFF, 0xFFFFFFFF},
    {"chatAccent", 0xFF4A90D9, 0xFF4A90D9},
    {"chatTint", 0xFFE4EEF7, 0xFFE4EEF7},
    {"chatError", 0xFFDC2626, 0xFFDC2626},
    {"chatBorder", 0xFFB9DDD7, 0xFFB9DDD7},
    {"assistantText", 0xFF000000, 0xFFFFFFFF},
    // Overlays and notices of the shell; "onSolid" draws on their solid fills and on the send button.
    {"transparent", 0x00000000, 0x00000000},
    {"scrim", 0x61000000, 0x99000000},
    {"modalDim", 0x52000000, 0x52000000},
    {"mediaScrim", 0xCC000000, 0xCC000000},
    {"shadowTint", 0x0D000000, 0x0D000000},
    {"notice", 0xFF323232, 0xFF323232},
    {"onSolid", 0xFFFFFFFF, 0xFFFFFFFF},
    // The sandbox terminal and its SSH dialog: a dark terminal in both brightnesses.
    {"terminalGround", 0xFF0F172A, 0xFF0F172A},
    {"terminalPanel", 0xFF1E293B, 0xFF1E293B},
    {"terminalText", 0xFFE2E8F0, 0xFFE2E8F0},
    {"terminalOutput", 0xFFA5B4CB, 0xFFA5B4CB},
    {"terminalDim", 0xFF94A3B8, 0xFF94A3B8},
    {"terminalHint", 0xFF64748B, 0xFF64748B},
    {"terminalSelection", 0xFF334155, 0xFF334155},
    {"terminalPrompt", 0xFF4ADE80, 0xFF4ADE80},
    {"terminalError", 0xFFF87171, 0xFFF87171},
    {"terminalWarn", 0xFFFBBF24, 0xFFFBBF24},
    // The about card's barrier (black at 45 %) and the white ground a QR code needs to be read.
    {"aboutBarrier", 0x73000000, 0x73000000},
    {"codeGround", 0xFFFFFFFF, 0xFFFFFFFF},
    // The sign-in providers' marks.
    {"brandMicrosoftRed", 0xFFF25022, 0xFFF25022},
    {"brandMicrosoftGreen", 0xFF7FBA00, 0xFF7FBA00},
    {"brandMicrosoftBlue", 0xFF00A4EF, 0xFF00A4EF},
    {"brandMicrosoftYellow", 0xFFFFB900, 0xFFFFB900},
    {"brandGoogleBlue", 0xFF4285F4, 0xFF4285F4},
    {"brandGoogleGreen", 0xFF34A853, 0xFF34A853},
    {"brandGoogleYellow", 0xFFFBBC05, 0xFFFBBC05},
    {"brandGoogleRed", 0xFFEA4335, 0xFFEA4335},
};

}  // namespace

std::span<const ColorRole> ColorRoles::all() {
    return kRoles;
}

const ColorRole* ColorRoles::find(std::string_view name) {
    for (const ColorRole& role : kRoles) {
        if (name == role.name)
            return &role;
    }
    return nullptr;
}

QColor ColorRoles::color(std::string_view name, bool dark) {
    const ColorRole* role = find(name);
    if (!role)
        throw std::logic_error("no colour role " + std::string(name));
    return QColor::fromRgba(dark ? role->dark : role->light);
}

}  // namespace pavlune
