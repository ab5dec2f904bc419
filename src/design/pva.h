#pragma once

#include <QtQml/qqmlregistration.h>
#include <QVariantList>

#include "design/theme_set.h"

namespace pavlune {

// A text style of the feature pages: its colour (a role, in the set's brightness), size, weight
// and line height.
class PvaTextStyle : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor color READ color NOTIFY changed FINAL)
    Q_PROPERTY(qreal size MEMBER _size CONSTANT FINAL)
    Q_PROPERTY(int weight MEMBER _weight CONSTANT FINAL)
    Q_PROPERTY(qreal height MEMBER _height CONSTANT FINAL)
public:
    PvaTextStyle(ThemeSet* set, const char* role, qreal size, int weight, qreal height);
    QColor color() const { return _set->roleColor(_role); }

signals:
    void changed();

private:
    ThemeSet* _set;
    const char* _role;
    qreal _size;
    int _weight;
    qreal _height;
};

// The cards' soft shadow: its colour (with its opacity), offset, blur and spread.
class PvaShadow : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor color READ color NOTIFY changed FINAL)
    Q_PROPERTY(int dx MEMBER _dx CONSTANT FINAL)
    Q_PROPERTY(int dy MEMBER _dy CONSTANT FINAL)
    Q_PROPERTY(int blur MEMBER _blur CONSTANT FINAL)
    Q_PROPERTY(int spread MEMBER _spread CONSTANT FINAL)
public:
    explicit PvaShadow(ThemeSet* set);
    QColor color() const;

signals:
    void changed();

private:
    ThemeSet* _set;
    int _dx = 0;
    int _dy = 4;
    int _blur = 14;
    int _spread = 0;
};

// The design tokens of the feature pages as the screens read them: the colour tokens (names of the
// program's colour roles), `sphereNodes`, the text styles `h1`, `h2`, `body`, `sub` and `caption`
// and `softShadow`, all in the application's brightness, which the set follows by itself.
class Pva : public ThemeSet {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY changed FINAL)
    Q_PROPERTY(qreal shadowAlpha READ shadowAlpha NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList sphereNodes READ sphereNodes NOTIFY changed FINAL)
    Q_PROPERTY(pavlune::PvaShadow* softShadow READ softShadow CONSTANT FINAL)
    Q_PROPERTY(pavlune::PvaTextStyle* h1 READ h1 CONSTANT FINAL)
    Q_PROPERTY(pavlune::PvaTextStyle* h2 READ h2 CONSTANT FINAL)
    Q_PROPERTY(pavlune::PvaTextStyle* body READ body CONSTANT FINAL)
    Q_PROPERTY(pavlune::PvaTextStyle* sub READ sub CONSTANT FINAL)
    Q_PROPERTY(pavlune::PvaTextStyle* caption READ caption CONSTANT FINAL)
    // The widest a page's column grows; a wider window centres it, as the chat home its messages.
    Q_PROPERTY(int pageWidth MEMBER _pageWidth CONSTANT FINAL)
public:
    explicit Pva(QObject* parent = nullptr);

    PAVLUNE_THEME_COLOR(bg, "page")
    PAVLUNE_THEME_COLOR(bgSoft, "pageSoft")
    PAVLUNE_THEME_COLOR(card, "card")
    PAVLUNE_THEME_COLOR(cardAlt, "cardAlt")
    PAVLUNE_THEME_COLOR(primary, "accent")
    PAVLUNE_THEME_COLOR(primaryDeep, "accent")
    PAVLUNE_THEME_COLOR(groupTitle, "accent")
    PAVLUNE_THEME_COLOR(onPrimary, "onAccent")
    PAVLUNE_THEME_COLOR(text, "text")
    PAVLUNE_THEME_COLOR(textSub, "textSub")
    PAVLUNE_THEME_COLOR(textDim, "textDim")
    PAVLUNE_THEME_COLOR(divider, "tileDivider")
    PAVLUNE_THEME_COLOR(border, "border")
    PAVLUNE_THEME_COLOR(iconBlueBg, "iconBlueBg")
    PAVLUNE_THEME_COLOR(iconBlue, "accent")
    PAVLUNE_THEME_COLOR(iconPurpleBg, "iconPurpleBg")
    PAVLUNE_THEME_COLOR(iconPurple, "purple")
    PAVLUNE_THEME_COLOR(iconCyanBg, "iconCyanBg")
    PAVLUNE_THEME_COLOR(iconCyan, "cyan")
    PAVLUNE_THEME_COLOR(iconGoldBg, "iconGoldBg")
    PAVLUNE_THEME_COLOR(iconGold, "gold")
    PAVLUNE_THEME_COLOR(iconPinkBg, "iconPinkBg")
    PAVLUNE_THEME_COLOR(iconPink, "pink")
    PAVLUNE_THEME_COLOR(iconGreenBg, "iconGreenBg")
    PAVLUNE_THEME_COLOR(iconGreen, "iconGreen")
    PAVLUNE_THEME_COLOR(iconRedBg, "iconRedBg")
    PAVLUNE_THEME_COLOR(iconRed, "iconRed")
    PAVLUNE_THEME_COLOR(green, "green")
    PAVLUNE_THEME_COLOR(orange, "orange")
    PAVLUNE_THEME_COLOR(red, "red")
    PAVLUNE_THEME_COLOR(cyan, "cyan")
    PAVLUNE_THEME_COLOR(purple, "purple")
    PAVLUNE_THEME_COLOR(gold, "gold")
    PAVLUNE_THEME_COLOR(pink, "pink")
    PAVLUNE_THEME_COLOR(shadow, "shadow")

    qreal shadowAlpha() const;
    // The knowledge-graph sphere's node colours, in order.
    QVariantList sphereNodes() const;
    PvaShadow* softShadow() { return &_softShadow; }
    PvaTextStyle* h1() { return &_h1; }
    PvaTextStyle* h2() { return &_h2; }
    PvaTextStyle* body() { return &_body; }
    PvaTextStyle* sub() { return &_sub; }
    PvaTextStyle* caption() { return &_caption; }

private:
    int _pageWidth = 960;
    PvaShadow _softShadow{this};
    PvaTextStyle _h1{this, "text", 22, 700, 1.3};
    PvaTextStyle _h2{this, "text", 16, 600, 1.4};
    PvaTextStyle _body{this, "text", 14, 500, 1.4};
    PvaTextStyle _sub{this, "textSub", 12, 400, 1.45};
    PvaTextStyle _caption{this, "textDim", 11, 400, 1.4};
};

}  // namespace pavlune
