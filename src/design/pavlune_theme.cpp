#include "design/pavlune_theme.h"

#include <QGuiApplication>

#include "design/system_color_scheme.h"

namespace pavlune {

namespace {

// The roles the application theme gives the standard controls: the Controls palette, drawers,
// sheets, dividers, text fields and switches.
constexpr ColorAlias kColorNames[] = {
    {"seed", "accent"},
    {"primary", "accent"},
    {"onPrimary", "onAccent"},
    {"primaryContainer", "accentSoft"},
    {"onPrimaryContainer", "text"},
    {"secondary", "accent"},
    {"onSecondary", "onAccent"},
    {"secondaryContainer", "secondaryContainer"},
    {"onSecondaryContainer", "onSecondaryContainer"},
    {"tertiary", "accent"},
    {"surface", "card"},
    {"onSurface", "text"},
    {"onSurfaceVariant", "textSub"},
    {"outline", "outline"},
    {"outlineVariant", "hairline"},
    {"error", "danger"},
    {"page", "page"},
    {"text", "text"},
    {"icon", "textSub"},
    {"appBar", "page"},
    {"divider", "hairline"},
    {"drawer", "pageSoft"},
    {"bottomSheet", "card"},
    {"cursor", "accent"},
    {"selection", "selection"},
    {"hint", "textDim"},
    {"switchThumbOn", "onAccent"},
    {"switchThumbOff", "switchThumbOff"},
    {"switchTrackOn", "accent"},
    {"switchTrackOff", "switchTrackOff"},
};

void fill(QQmlPropertyMap& map, bool dark) {
    // One insert of them all: each key inserted alone would rebuild the map's meta-object.
    QVariantHash all = ColorRoles::named(kColorNames, dark);
    all.insert(QStringLiteral("iconSize"), 20);
    map.insert(all);
}

}  // namespace

std::span<const ColorAlias> PavluneTheme::colorNames() {
    return kColorNames;
}

PavluneTheme& PavluneTheme::instance() {
    // Owned by the application object, so it ends before the statics it reads.
    static PavluneTheme* theme = new PavluneTheme(QCoreApplication::instance());
    return *theme;
}

PavluneTheme::PavluneTheme(QObject* parent) : QObject(parent), _system(new SystemColorScheme(this)) {
    fill(_colors, isDark());
    connect(_system, &SystemColorScheme::changed, this, &PavluneTheme::_refresh);
}

void PavluneTheme::setMode(const QString& mode) {
    if (mode == _mode)
        return;
    _mode = mode;
    _refresh();
}

bool PavluneTheme::systemDark() const {
    return _system->isDark();
}

bool PavluneTheme::isDark() const {
    if (_mode == QLatin1String("dark"))
        return true;
    return _mode == QLatin1String("system") && systemDark();
}

void PavluneTheme::_refresh() {
    const bool dark = isDark();
    if (dark != _lastDark) {
        _lastDark = dark;
        fill(_colors, dark);
    }
    emit changed();
}

void PavluneTheme::followBrightness(QObject* receiver, std::function<void(bool dark)> refill) {
    refill(isDark());
    connect(this, &PavluneTheme::changed, receiver, [this, dark = isDark(), refill]() mutable {
        if (isDark() == dark)
            return;
        dark = !dark;
        refill(dark);
    });
}

PavluneTheme* PavluneTheme::create(QQmlEngine*, QJSEngine*) {
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

}  // namespace pavlune
