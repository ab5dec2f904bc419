#include "design/dud_palette.h"

#include "design/pavlune_theme.h"

namespace pavlune {

namespace {

constexpr ColorAlias kDudNames[] = {
    {"text", "text"},
    {"textSecondary", "textSub"},
    {"textTertiary", "textTertiary"},
    {"textMuted", "textDim"},
    {"page", "page"},
    {"inputFill", "inputFill"},
    {"sidebar", "sidebar"},
    {"selected", "accentSoft"},
    {"card", "card"},
    {"cardMuted", "cardMuted"},
    {"borderSubtle", "borderSubtle"},
    {"divider", "hairline"},
    {"border", "border"},
    {"indicator", "accent"},
    {"accentSoft", "accentSoft"},
    {"accent", "accent"},
    {"link", "link"},
    {"highlight", "highlight"},
    {"splash", "splash"},
    {"star", "star"},
    {"danger", "danger"},
    {"scrim", "scrim"},
    {"sheetFill", "sheetFill"},
};

constexpr ColorAlias kRudoNames[] = {
    {"background", "chatPanel"},
    {"foreground", "chatText"},
    {"surface", "chatSurface"},
    {"primary", "chatAccent"},
    {"onPrimary", "chatSurface"},
    {"muted", "chatPanel"},
    {"mutedForeground", "chatTextSub"},
    {"accent", "chatTint"},
    {"link", "chatAccent"},
    {"error", "chatError"},
    {"border", "chatBorder"},
    {"userBubble", "chatTint"},
    {"userBubbleText", "chatText"},
    {"assistantBubble", "transparent"},
    {"assistantBubbleText", "chatText"},
};

QVariantMap toMap(const QVariantHash& hash) {
    QVariantMap map;
    for (auto it = hash.begin(); it != hash.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

}  // namespace

std::span<const ColorAlias> DudPalette::colorNames() {
    return kDudNames;
}

DudPalette::DudPalette(QObject* parent) : QQmlPropertyMap(this, parent) {
    PavluneTheme::instance().followBrightness(this, [this](bool dark) { _fill(dark); });
}

void DudPalette::_fill(bool dark) {
    // One insert of them all: each key inserted alone would rebuild the map's meta-object.
    QVariantHash all = ColorRoles::named(kDudNames, dark);
    all.insert(QStringLiteral("isDark"), dark);
    insert(all);
}

std::span<const ColorAlias> RudoTheme::colorNames() {
    return kRudoNames;
}

RudoTheme::RudoTheme(QObject* parent) : QQmlPropertyMap(this, parent) {
    // The chat roles keep one value in both brightnesses.
    insert(QStringLiteral("colors"), toMap(ColorRoles::named(kRudoNames, false)));
    insert(QStringLiteral("typography"), QVariantMap{{"sm", 13},
                                                     {"base", 14},
                                                     {"lg", 17},
                                                     {"xl", 20},
                                                     {"xxl", 24},
                                                     {"regular", 400},
                                                     {"semibold", 600},
                                                     {"bold", 700},
                                                     {"mono", 11},
                                                     {"monoColor", ColorRoles::color("chatText", false)}});
    insert(QStringLiteral("radius"),
           QVariantMap{{"xs", 4}, {"sm", 8}, {"md", 16}, {"lg", 20}, {"pill", 999}});
    insert(QStringLiteral("spacing"),
           QVariantMap{{"xs", 4}, {"sm", 8}, {"md", 12}, {"lg", 16}, {"xl", 24}, {"xxl", 32}});
}

ThemeColors::ThemeColors(QObject* parent) : QQmlPropertyMap(this, parent) {
    PavluneTheme::instance().followBrightness(this, [this](bool dark) { _fill(dark); });
}

void ThemeColors::_fill(bool dark) {
    QVariantHash all;
    for (const ColorRole& role : ColorRoles::all())
        all.insert(QString::fromLatin1(role.name), QColor::fromRgba(dark ? role.dark : role.light));
    insert(all);
}

}  // namespace pavlune
