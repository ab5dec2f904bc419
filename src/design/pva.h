#pragma once

#include <QColor>
#include <QList>
#include <QQmlPropertyMap>

namespace pavlune {

// One of the two constant token sets of the feature pages.
struct PvaTokens {
    QColor bg, bgSoft, card, cardAlt, primary, primaryDeep, groupTitle, onPrimary;
    QColor text, textSub, textDim, divider, border;
    QColor iconBlueBg, iconBlue, iconPurpleBg, iconPurple, iconCyanBg, iconCyan, iconGoldBg, iconGold;
    QColor iconPinkBg, iconPink, iconGreenBg, iconGreen, iconRedBg, iconRed;
    QColor green, orange, red, cyan, purple, gold, pink;
    QList<QColor> sphereNodes;
    QColor shadow;
    qreal shadowAlpha = 0;

    static const PvaTokens& light();
    static const PvaTokens& dark();
};

// The design tokens as the screens read them: every colour token by name, the text styles `h1`,
// `h2`, `body`, `sub` and `caption` (maps of color, size, weight, height) and `softShadow` (color
// with its opacity, dx, dy, blur), all from the set that matches the application's brightness.
// The active set follows `PavluneTheme` by itself, so no page has to sync it.
class Pva : public QQmlPropertyMap {
    Q_OBJECT
public:
    explicit Pva(QObject* parent = nullptr);

    const PvaTokens& active() const;

private:
    void _fill();
    bool _dark = false;
};

}  // namespace pavlune
