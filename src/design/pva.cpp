#include "design/pva.h"

#include "design/pavlune_theme.h"

namespace pavlune {

namespace {

QColor c(QRgb value) {
    return QColor::fromRgb(value);
}

PvaTokens makeLight() {
    PvaTokens t;
    t.bg = c(0xF7F9F7), t.bgSoft = c(0xF2F5F3), t.card = c(0xFFFFFF), t.cardAlt = c(0xFBFCFD);
    t.primary = c(0x4A90D9), t.primaryDeep = c(0x4A90D9), t.groupTitle = c(0x4A90D9),
    t.onPrimary = c(0xFFFFFF);
    t.text = c(0x111111), t.textSub = c(0x64748B), t.textDim = c(0xA3AEBD);
    t.divider = c(0xDCE8E4), t.border = c(0xB9DDD7);
    t.iconBlueBg = c(0xE7EFFE), t.iconBlue = c(0x4A90D9), t.iconPurpleBg = c(0xF0EAFE),
    t.iconPurple = c(0x9068E8);
    t.iconCyanBg = c(0xE4F7F6), t.iconCyan = c(0x2FB3AE), t.iconGoldBg = c(0xFEF3DF),
    t.iconGold = c(0xE8A83A);
    t.iconPinkBg = c(0xFDEAF2), t.iconPink = c(0xE86AA0), t.iconGreenBg = c(0xE5F7EE),
    t.iconGreen = c(0x2FAE74);
    t.iconRedBg = c(0xFDECEC), t.iconRed = c(0xE8585B);
    t.green = c(0x2FAE74), t.orange = c(0xF0A02C), t.red = c(0xE8585B), t.cyan = c(0x2FB3AE);
    t.purple = c(0x9068E8), t.gold = c(0xE8A83A), t.pink = c(0xE86AA0);
    t.sphereNodes = {c(0x4A90D9), c(0x9068E8), c(0x2FB3AE), c(0xE86AA0), c(0xE8A83A)};
    t.shadow = c(0x2C3E6B), t.shadowAlpha = 0.05;
    return t;
}

PvaTokens makeDark() {
    PvaTokens t;
    t.bg = c(0x141618), t.bgSoft = c(0x1B2027), t.card = c(0x212B36), t.cardAlt = c(0x26313C);
    t.primary = c(0x7BB5E3), t.primaryDeep = c(0x7BB5E3), t.groupTitle = c(0x7BB5E3),
    t.onPrimary = c(0x141618);
    t.text = c(0xE2E8F0), t.textSub = c(0x94A3B8), t.textDim = c(0x64748B);
    t.divider = c(0x38444D), t.border = c(0x38444D);
    t.iconBlueBg = c(0x24344A), t.iconBlue = c(0x7BB5E3), t.iconPurpleBg = c(0x2A2540),
    t.iconPurple = c(0xA78BFA);
    t.iconCyanBg = c(0x1E3A38), t.iconCyan = c(0x5EC8C0), t.iconGoldBg = c(0x3A3018),
    t.iconGold = c(0xF5C063);
    t.iconPinkBg = c(0x3A2230), t.iconPink = c(0xE88AB4), t.iconGreenBg = c(0x14352A),
    t.iconGreen = c(0x34D399);
    t.iconRedBg = c(0x3B1518), t.iconRed = c(0xF87171);
    t.green = c(0x10B981), t.orange = c(0xF59E0B), t.red = c(0xEF4444), t.cyan = c(0x5EC8C0);
    t.purple = c(0xA78BFA), t.gold = c(0xF5C063), t.pink = c(0xE88AB4);
    t.sphereNodes = {c(0x7BB5E3), c(0xA78BFA), c(0x5EC8C0), c(0xE88AB4), c(0xF5C063)};
    t.shadow = c(0x000000), t.shadowAlpha = 0.35;
    return t;
}

QVariantMap textStyle(const QColor& color, qreal size, int weight, qreal height) {
    return {{"color", color}, {"size", size}, {"weight", weight}, {"height", height}};
}

}  // namespace

const PvaTokens& PvaTokens::light() {
    static const PvaTokens tokens = makeLight();
    return tokens;
}

const PvaTokens& PvaTokens::dark() {
    static const PvaTokens tokens = makeDark();
    return tokens;
}

Pva::Pva(QObject* parent) : QQmlPropertyMap(this, parent) {
    PavluneTheme::instance().followBrightness(this, [this](bool dark) {
        _dark = dark;
        _fill();
    });
}

const PvaTokens& Pva::active() const {
    return _dark ? PvaTokens::dark() : PvaTokens::light();
}

void Pva::_fill() {
    const PvaTokens& t = active();
    const std::pair<const char*, QColor> colors[] = {
        {"bg", t.bg},
        {"bgSoft", t.bgSoft},
        {"card", t.card},
        {"cardAlt", t.cardAlt},
        {"primary", t.primary},
        {"primaryDeep", t.primaryDeep},
        {"groupTitle", t.groupTitle},
        {"onPrimary", t.onPrimary},
        {"text", t.text},
        {"textSub", t.textSub},
        {"textDim", t.textDim},
        {"divider", t.divider},
        {"border", t.border},
        {"iconBlueBg", t.iconBlueBg},
        {"iconBlue", t.iconBlue},
        {"iconPurpleBg", t.iconPurpleBg},
        {"iconPurple", t.iconPurple},
        {"iconCyanBg", t.iconCyanBg},
        {"iconCyan", t.iconCyan},
        {"iconGoldBg", t.iconGoldBg},
        {"iconGold", t.iconGold},
        {"iconPinkBg", t.iconPinkBg},
        {"iconPink", t.iconPink},
        {"iconGreenBg", t.iconGreenBg},
        {"iconGreen", t.iconGreen},
        {"iconRedBg", t.iconRedBg},
        {"iconRed", t.iconRed},
        {"green", t.green},
        {"orange", t.orange},
        {"red", t.red},
        {"cyan", t.cyan},
        {"purple", t.purple},
        {"gold", t.gold},
        {"pink", t.pink},
        {"shadow", t.shadow},
    };
    // One insert of them all: each key inserted alone would rebuild the map's meta-object.
    QVariantHash all;
    for (const auto& [name, color] : colors)
        all.insert(QString::fromLatin1(name), color);
    QVariantList nodes;
    for (const QColor& node : t.sphereNodes)
        nodes.append(node);
    all.insert(QStringLiteral("sphereNodes"), nodes);
    all.insert(QStringLiteral("shadowAlpha"), t.shadowAlpha);
    all.insert(QStringLiteral("dark"), _dark);

    QColor shadow = t.shadow;
    shadow.setAlphaF(t.shadowAlpha);
    all.insert(QStringLiteral("softShadow"),
               QVariantMap{{"color", shadow}, {"dx", 0}, {"dy", 4}, {"blur", 14}, {"spread", 0}});
    all.insert(QStringLiteral("h1"), textStyle(t.text, 22, 700, 1.3));
    all.insert(QStringLiteral("h2"), textStyle(t.text, 16, 600, 1.4));
    all.insert(QStringLiteral("body"), textStyle(t.text, 14, 500, 1.4));
    all.insert(QStringLiteral("sub"), textStyle(t.textSub, 12, 400, 1.45));
    all.insert(QStringLiteral("caption"), textStyle(t.textDim, 11, 400, 1.4));
    insert(all);
}

}  // namespace pavlune
