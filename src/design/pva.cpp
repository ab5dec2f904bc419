/*
 * Gives the screens colours taken from the theme set's roles. The styles and the shadow store no
 * colour, only the set, and ask it on each read. They pass on its `changed` signal, so bindings
 * read again.
 */
#include "design/pva.h"

namespace pavlune {

namespace {

// A shadow on a dark page must be much denser to be seen at all.
qreal shadowAlphaIn(bool dark) {
    return dark ? 0.35 : 0.05;
}

}  // namespace

// Keeps the `role` pointer without copying the text, which must outlive the style.
PvaTextStyle::PvaTextStyle(ThemeSet* set, const char* role, qreal size, int weight, qreal height)
    : QObject(set), _set(set), _role(role), _size(size), _weight(weight), _height(height) {
    connect(set, &ThemeSet::changed, this, &PvaTextStyle::changed);
}

PvaShadow::PvaShadow(ThemeSet* set) : QObject(set), _set(set) {
    connect(set, &ThemeSet::changed, this, &PvaShadow::changed);
}

QColor PvaShadow::color() const {
    QColor shadow = _set->roleColor("shadow");
    // Replaces the role's own alpha with the value `shadowAlpha` reports.
    shadow.setAlphaF(shadowAlphaIn(_set->isDark()));
    return shadow;
}

Pva::Pva(QObject* parent) : ThemeSet(parent) {
    followTheApplication();
}

qreal Pva::shadowAlpha() const {
    return shadowAlphaIn(isDark());
}

QVariantList Pva::sphereNodes() const {
    QVariantList nodes;
    for (const char* role : {"accent", "purple", "cyan", "pink", "gold"})
        nodes.append(roleColor(role));
    return nodes;
}

}  // namespace pavlune
