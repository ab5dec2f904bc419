#pragma once

#include <QObject>
#include <QPointer>

#include "rudo/app_config.h"
#include "rudo/routing/app_router.h"
#include "rudo/routing/wired_home_page.h"

namespace pavlune {

class PersonaStore;

// The root of the user interface: the theme mode and the language from the settings, the router and
// the home page over the chat shell's configuration.
class RudoApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY settingsChanged)
    Q_PROPERTY(QString localeName READ localeName NOTIFY settingsChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(pavlune::AppRouter* router READ router CONSTANT)
    Q_PROPERTY(pavlune::WiredHomePage* home READ home CONSTANT)
public:
    RudoApp(AppScaffoldConfig config, PersonaStore& settings, QObject* parent = nullptr);

    // "dark" for "深色", "system" for "跟随系统", else "light".
    static QString themeModeOf(const QString& setting);
    // "zh_TW" for "繁體中文", "en" for "English", else "zh_CN".
    static QString localeOf(const QString& language);

    QString themeMode() const;
    QString localeName() const;
    QString title() const { return _config.appTitle; }
    const AppScaffoldConfig& config() const { return _config; }
    AppRouter* router() { return &_router; }
    WiredHomePage* home() { return &_home; }

signals:
    void settingsChanged();

private:
    AppScaffoldConfig _config;
    QPointer<PersonaStore> _settings;
    AppRouter _router;
    WiredHomePage _home;
};

}  // namespace pavlune
