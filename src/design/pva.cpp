#include "design/pva.h"

#include "design/pavlune_theme.h"

namespace pavlune {

namespace {

constexpr ColorAlias kColorNames[] = {
    {"bg", "page"},
    {"bgSoft", "pageSoft"},
    {"card", "card"},
    {"cardAlt", "cardAlt"},
    {"primary", "accent"},
    {"primaryDeep", "accent"},
    {"groupTitle", "accent"},
    {"onPrimary", "onAccent"},
    {"text", "text"},
    {"textSub", "textSub"},
    {"textDim", "textDim"},
    {"divider", "tileDivider"},
    {"border", "border"},
    {"iconBlueBg", "iconBlueBg"},
    {"iconBlue", "accent"},
    {"iconPurpleBg", "iconPurpleBg"},
    {"iconPurple", "purple"},
    {"iconCyanBg", "iconCyanBg"},
    {"iconCyan", "cyan"},
    {"iconGoldBg", "iconGoldBg"},
    {"iconGold", "gold"},
    {"iconPinkBg", "iconPinkBg"},
    {"iconPink", "pink"},
    {"iconGreenBg", "iconGreenBg"},
    {"iconGreen", "iconGreen"},
    {"iconRedBg", "iconRedBg"},
    {"iconRed", "iconRed"},
    {"green", "green"},
    {"orange", "orange"},
    {"red", "red"},
    {"cyan", "cyan"},
    {"purple", "purple"},
    {"gold", "gold"},
    {"pink", "pink"},
    {"shadow", "shadow"},
};

constexpr const char* kSphereNodes[] = {"accent", "purple", "cyan", "pink", "gold"};

QVariantMap textStyle(const QColor& color, qreal size, int weight, qreal height) {
    return {{"color", color}, {"size", size}, {"weight", weight}, {"height", height}};
}

}  // namespace

std::span<const ColorAlias> Pva::colorNames() {
    return kColorNames;
}

std::span<const char* const> Pva::sphereNodeRoles() {
    return kSphereNodes;
}

Pva::Pva(QObject* parent) : QQmlPropertyMap(this, parent) {
    PavluneTheme::instance().followBrightness(this, [this](bool dark) { _fill(dark); });
}

void Pva::_fill(bool dark) {
    // One insert of them all: each key inserted alone would rebuild the map's meta-object.
    QVariantHash all = ColorRoles::named(kColorNames, dark);
    QVariantList nodes;
    for (const char* role : kSphereNodes)
        nodes.append(ColorRoles::color(role, dark));
    all.insert(QStringLiteral("sphereNodes"), nodes);
    const qreal shadowAlpha = dark ? 0.35 : 0.05;
    all.insert(QStringLiteral("shadowAlpha"), shadowAlpha);
    all.insert(QStringLiteral("dark"), dark);

    QColor shadow = ColorRoles::color("shadow", dark);
    shadow.setAlphaF(shadowAlpha);
    all.insert(QStringLiteral("softShadow"),
               QVariantMap{{"color", shadow}, {"dx", 0}, {"dy", 4}, {"blur", 14}, {"spread", 0}});
    const QColor text = ColorRoles::color("text", dark);
    all.insert(QStringLiteral("h1"), textStyle(text, 22, 700, 1.3));
    all.insert(QStringLiteral("h2"), textStyle(text, 16, 600, 1.4));
    all.insert(QStringLiteral("body"), textStyle(text, 14, 500, 1.4));
    all.insert(QStringLiteral("sub"), textStyle(ColorRoles::color("textSub", dark), 12, 400, 1.45));
    all.insert(QStringLiteral("caption"), textStyle(ColorRoles::color("textDim", dark), 11, 400, 1.4));
    insert(all);
}

}  // namespace pavlune
