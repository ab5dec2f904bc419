#include "design/pavlune_theme.h"

#include <QGuiApplication>
#include <memory>

#include "design/system_color_scheme.h"

namespace pavlune {

namespace {

QColor rgb(QRgb value) {
    return QColor::fromRgba(value);
}

ApplicationTheme makeLight() {
    ApplicationTheme t;
    t.seed = rgb(0xFF4A90D9);
    t.primary = rgb(0xFF4A90D9);
    t.onPrimary = rgb(0xFFFFFFFF);
    t.primaryContainer = rgb(0xFFE4EEF7);
    t.onPrimaryContainer = rgb(0xFF111111);
    t.secondary = rgb(0xFF4A90D9);
    t.onSecondary = rgb(0xFFFFFFFF);
    t.secondaryContainer = rgb(0xFFE4EEF7);
    t.onSecondaryContainer = rgb(0xFF0E3074);
    t.tertiary = rgb(0xFF4A90D9);
    t.surface = rgb(0xFFFFFFFF);
    t.onSurface = rgb(0xFF111111);
    t.onSurfaceVariant = rgb(0xFF64748B);
    t.outline = rgb(0x4DB9DDD7);
    t.outlineVariant = rgb(0x29B9DDD7);
    t.error = rgb(0xFFDC2626);
    t.page = rgb(0xFFF7F9F7);
    t.text = rgb(0xFF111111);
    t.icon = rgb(0xFF64748B);
    t.appBar = rgb(0xFFF7F9F7);
    t.divider = rgb(0x29B9DDD7);
    t.drawer = rgb(0xFFF2F5F3);
    t.bottomSheet = rgb(0xFFFFFFFF);
    t.cursor = rgb(0xFF4A90D9);
    t.selection = rgb(0x3D4A90D9);  // the primary at 24 %
    t.hint = rgb(0xFFA3AEBD);
    t.switchThumbOn = rgb(0xFFFFFFFF);
    t.switchThumbOff = rgb(0xFFFFFFFF);
    t.switchTrackOn = rgb(0xFF4A90D9);
    t.switchTrackOff = rgb(0xFFE1E5EE);
    return t;
}

ApplicationTheme makeDark() {
    ApplicationTheme t;
    t.seed = rgb(0xFF7BB5E3);
    t.primary = rgb(0xFF7BB5E3);
    t.onPrimary = rgb(0xFF141618);
    t.primaryContainer = rgb(0xFF2A3A4A);
    t.onPrimaryContainer = rgb(0xFFE2E8F0);
    t.secondary = rgb(0xFF7BB5E3);
    t.onSecondary = rgb(0xFF141618);
    t.secondaryContainer = rgb(0xFF24344A);
    t.onSecondaryContainer = rgb(0xFFE2E8F0);
    t.tertiary = rgb(0xFF7BB5E3);
    t.surface = rgb(0xFF212B36);
    t.onSurface = rgb(0xFFE2E8F0);
    t.onSurfaceVariant = rgb(0xFF94A3B8);
    t.outline = rgb(0xFF46545F);
    t.outlineVariant = rgb(0xFF303A44);
    t.error = rgb(0xFFEF4444);
    t.page = rgb(0xFF141618);
    t.text = rgb(0xFFE2E8F0);
    t.icon = rgb(0xFF94A3B8);
    t.appBar = rgb(0xFF141618);
    t.divider = rgb(0xFF303A44);
    t.drawer = rgb(0xFF1B2027);
    t.bottomSheet = rgb(0xFF212B36);
    t.cursor = rgb(0xFF7BB5E3);
    t.selection = rgb(0x3D7BB5E3);
    t.hint = rgb(0xFF64748B);
    t.switchThumbOn = rgb(0xFF141618);
    t.switchThumbOff = rgb(0xFF94A3B8);
    t.switchTrackOn = rgb(0xFF7BB5E3);
    t.switchTrackOff = rgb(0xFF303A44);
    return t;
}

void fill(QQmlPropertyMap& map, const ApplicationTheme& t) {
    const std::pair<const char*, QVariant> values[] = {
        {"seed", t.seed},
        {"primary", t.primary},
        {"onPrimary", t.onPrimary},
        {"primaryContainer", t.primaryContainer},
        {"onPrimaryContainer", t.onPrimaryContainer},
        {"secondary", t.secondary},
        {"onSecondary", t.onSecondary},
        {"secondaryContainer", t.secondaryContainer},
        {"onSecondaryContainer", t.onSecondaryContainer},
        {"tertiary", t.tertiary},
        {"surface", t.surface},
        {"onSurface", t.onSurface},
        {"onSurfaceVariant", t.onSurfaceVariant},
        {"outline", t.outline},
        {"outlineVariant", t.outlineVariant},
        {"error", t.error},
        {"page", t.page},
        {"text", t.text},
        {"icon", t.icon},
        {"iconSize", t.iconSize},
        {"appBar", t.appBar},
        {"divider", t.divider},
        {"drawer", t.drawer},
        {"bottomSheet", t.bottomSheet},
        {"cursor", t.cursor},
        {"selection", t.selection},
        {"hint", t.hint},
        {"switchThumbOn", t.switchThumbOn},
        {"switchThumbOff", t.switchThumbOff},
        {"switchTrackOn", t.switchTrackOn},
        {"switchTrackOff", t.switchTrackOff},
    };
    // One insert of them all: each key inserted alone would rebuild the map's meta-object.
    QVariantHash all;
    for (const auto& [name, value] : values)
        all.insert(QString::fromLatin1(name), value);
    map.insert(all);
}

}  // namespace

const ApplicationTheme& ApplicationTheme::light() {
    static const ApplicationTheme theme = makeLight();
    return theme;
}

const ApplicationTheme& ApplicationTheme::dark() {
    static const ApplicationTheme theme = makeDark();
    return theme;
}

PavluneTheme& PavluneTheme::instance() {
    // Owned by the application object, so it ends before the statics it reads.
    static PavluneTheme* theme = new PavluneTheme(QCoreApplication::instance());
    return *theme;
}

PavluneTheme::PavluneTheme(QObject* parent) : QObject(parent), _system(new SystemColorScheme(this)) {
    fill(_colors, current());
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

const ApplicationTheme& PavluneTheme::current() const {
    return isDark() ? ApplicationTheme::dark() : ApplicationTheme::light();
}

void PavluneTheme::_refresh() {
    const bool dark = isDark();
    if (dark != _lastDark) {
        _lastDark = dark;
        fill(_colors, current());
    }
    emit changed();
}

void PavluneTheme::followBrightness(QObject* receiver, std::function<void(bool dark)> refill) {
    auto dark = std::make_shared<bool>(isDark());
    refill(*dark);
    connect(this, &PavluneTheme::changed, receiver, [this, dark, refill] {
        if (isDark() == *dark)
            return;
        *dark = !*dark;
        refill(*dark);
    });
}

}  // namespace pavlune
