#include "design/dud_palette.h"

#include "design/pavlune_theme.h"

namespace pavlune {

namespace {

QColor c(QRgb value) {
    return QColor::fromRgba(value);
}

DudColors makeLight() {
    DudColors p;
    p.isDark = false;
    p.text = c(0xFF111111), p.textSecondary = c(0xFF64748B), p.textTertiary = c(0xFF8A97A8);
    p.textMuted = c(0xFFA3AEBD), p.page = c(kLightPage), p.inputFill = c(0xFFF7F9F7),
    p.sidebar = c(0xFFF2F5F3);
    p.selected = c(0xFFE4EEF7), p.card = c(0xFFFFFFFF), p.cardMuted = c(0xFFF1F4F6);
    p.borderSubtle = c(0x14B9DDD7), p.divider = c(0x29B9DDD7), p.border = c(0xFFB9DDD7);
    p.indicator = c(0xFF4A90D9), p.accentSoft = c(0xFFE4EEF7), p.accent = c(0xFF4A90D9),
    p.link = c(0xFF2563EB);
    p.highlight = c(0x0A111111), p.splash = c(0x14111111), p.star = c(0xFFD97706), p.danger = c(0xFFDC2626);
    p.scrim = c(0x61000000);
    p.sheetFill = c(0xFFF8F9FA);
    return p;
}

DudColors makeDark() {
    DudColors p;
    p.isDark = true;
    p.text = c(0xFFE2E8F0), p.textSecondary = c(0xFF94A3B8), p.textTertiary = c(0xFF7A8899);
    p.textMuted = c(0xFF64748B), p.page = c(0xFF141618), p.inputFill = c(0xFF1B2027),
    p.sidebar = c(0xFF141618);
    p.selected = c(0xFF2A3A4A), p.card = c(0xFF212B36), p.cardMuted = c(0xFF26313C);
    p.borderSubtle = c(0xFF262E36), p.divider = c(0xFF303A44), p.border = c(0xFF38444D);
    p.indicator = c(0xFF7BB5E3), p.accentSoft = c(0xFF2A3A4A), p.accent = c(0xFF7BB5E3),
    p.link = c(0xFF7BB5E3);
    p.highlight = c(0x14FFFFFF), p.splash = c(0x24FFFFFF), p.star = c(0xFFF59E0B), p.danger = c(0xFFEF4444);
    p.scrim = c(0x99000000);
    p.sheetFill = c(0xFF303136);
    return p;
}

QVariantMap colorMap(std::initializer_list<std::pair<const char*, QRgb>> values) {
    QVariantMap map;
    for (const auto& [name, value] : values)
        map.insert(QString::fromLatin1(name), QColor::fromRgba(value));
    return map;
}

}  // namespace

const DudColors& DudColors::light() {
    static const DudColors colors = makeLight();
    return colors;
}

const DudColors& DudColors::dark() {
    static const DudColors colors = makeDark();
    return colors;
}

DudPalette::DudPalette(QObject* parent) : QQmlPropertyMap(this, parent) {
    PavluneTheme::instance().followBrightness(this, [this](bool dark) {
        _dark = dark;
        _fill();
    });
}

const DudColors& DudPalette::active() const {
    return _dark ? DudColors::dark() : DudColors::light();
}

void DudPalette::_fill() {
    const DudColors& p = active();
    const std::pair<const char*, QColor> colors[] = {
        {"text", p.text},
        {"textSecondary", p.textSecondary},
        {"textTertiary", p.textTertiary},
        {"textMuted", p.textMuted},
        {"page", p.page},
        {"inputFill", p.inputFill},
        {"sidebar", p.sidebar},
        {"selected", p.selected},
        {"card", p.card},
        {"cardMuted", p.cardMuted},
        {"borderSubtle", p.borderSubtle},
        {"divider", p.divider},
        {"border", p.border},
        {"indicator", p.indicator},
        {"accentSoft", p.accentSoft},
        {"accent", p.accent},
        {"link", p.link},
        {"highlight", p.highlight},
        {"splash", p.splash},
        {"star", p.star},
        {"danger", p.danger},
        {"scrim", p.scrim},
        {"sheetFill", p.sheetFill},
    };
    // One insert of them all: each key inserted alone would rebuild the map's meta-object.
    QVariantHash all;
    for (const auto& [name, color] : colors)
        all.insert(QString::fromLatin1(name), color);
    all.insert(QStringLiteral("isDark"), p.isDark);
    insert(all);
}

RudoTheme::RudoTheme(QObject* parent) : QQmlPropertyMap(this, parent) {
    insert(QStringLiteral("colors"), colorMap({
                                         {"background", 0xFFF7F9F7},
                                         {"foreground", 0xFF111111},
                                         {"surface", 0xFFFFFFFF},
                                         {"primary", 0xFF4A90D9},
                                         {"onPrimary", 0xFFFFFFFF},
                                         {"muted", 0xFFF7F9F7},
                                         {"mutedForeground", 0xFF64748B},
                                         {"accent", 0xFFE4EEF7},
                                         {"link", 0xFF4A90D9},
                                         {"error", 0xFFDC2626},
                                         {"border", 0xFFB9DDD7},
                                         {"userBubble", 0xFFE4EEF7},
                                         {"userBubbleText", 0xFF111111},
                                         {"assistantBubble", 0x00000000},
                                         {"assistantBubbleText", 0xFF111111},
                                     }));
    insert(QStringLiteral("typography"), QVariantMap{{"sm", 13},
                                                     {"base", 14},
                                                     {"lg", 17},
                                                     {"xl", 20},
                                                     {"xxl", 24},
                                                     {"regular", 400},
                                                     {"semibold", 600},
                                                     {"bold", 700},
                                                     {"mono", 11},
                                                     {"monoColor", QColor::fromRgb(0x111111)}});
    insert(QStringLiteral("radius"),
           QVariantMap{{"xs", 4}, {"sm", 8}, {"md", 16}, {"lg", 20}, {"pill", 999}});
    insert(QStringLiteral("spacing"),
           QVariantMap{{"xs", 4}, {"sm", 8}, {"md", 12}, {"lg", 16}, {"xl", 24}, {"xxl", 32}});
}

}  // namespace pavlune
