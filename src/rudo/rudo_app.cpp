/*
 * Turns the stored theme and language settings into the names the interface uses. Values are
 * computed from the settings store at each read, and the store's change signal is passed on so
 * that bindings read them again.
 */
#include "rudo/rudo_app.h"

#include "services/persona_store.h"

namespace pavlune {

RudoApp::RudoApp(AppScaffoldConfig config, PersonaStore& settings, QObject* parent)
    : QObject(parent), _config(std::move(config)), _settings(&settings), _home(_config) {
    connect(&settings, &PersonaStore::changed, this, &RudoApp::settingsChanged);
}

QString RudoApp::themeModeOf(const QString& setting) {
    if (setting == QStringLiteral("深色"))
        return QStringLiteral("dark");
    if (setting == QStringLiteral("跟随系统"))
        return QStringLiteral("system");
    return QStringLiteral("light");
}

QString RudoApp::localeOf(const QString& language) {
    if (language == QStringLiteral("繁體中文"))
        return QStringLiteral("zh_TW");
    if (language == QStringLiteral("English"))
        return QStringLiteral("en");
    return QStringLiteral("zh_CN");
}

QString RudoApp::themeMode() const {
    // The pointer clears itself when the store is destroyed; the empty setting then gives "light",
    // and "zh_CN" for the language.
    return themeModeOf(_settings ? _settings->themeMode() : QString());
}

QString RudoApp::localeName() const {
    return localeOf(_settings ? _settings->language() : QString());
}

}  // namespace pavlune
