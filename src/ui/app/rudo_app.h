#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <memory>

#include "ui/app/app_config.h"
#include "services/account/secure_auth_storage.h"
#include "ui/sign_in/auth_controller.h"
#include "ui/app/app_router.h"
#include "ui/app/wired_home_page.h"

namespace pavlune {

class PersonaStore;

// The root of the user interface: the theme mode and the language from the settings, the router and
// the home page over the chat shell's configuration. It keeps a copy of the signed-in session's
// tokens in the key store and, at its start, restores a stored session; until that has finished
// it is `restoring`.
class RudoApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the start-up root")
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY settingsChanged)
    Q_PROPERTY(QString localeName READ localeName NOTIFY settingsChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool restoring READ restoring NOTIFY restoringChanged)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(pavlune::AppRouter* router READ router CONSTANT)
    Q_PROPERTY(pavlune::WiredHomePage* home READ home CONSTANT)
public:
    RudoApp(AppScaffoldConfig config, PersonaStore& settings, std::shared_ptr<SecretStore> secrets,
            QObject* parent = nullptr);

    // "dark" for "深色", "system" for "跟随系统", else "light".
    static QString themeModeOf(const QString& setting);
    // "zh_TW" for "繁體中文", "en" for "English", else "zh_CN".
    static QString localeOf(const QString& language);

    QString themeMode() const;
    QString localeName() const;
    QString title() const { return _config.appTitle; }
    bool restoring() const { return _restoring; }
    // The composer's fallback hint.
    QString placeholder() const { return _config.chat.resolvedPlaceholder(); }
    // Resolves once the session restore has finished.
    QCoro::Task<> restored();
    // A sign-in flow over the device account for the auth page, which owns it; a sign-in leads home.
    Q_INVOKABLE pavlune::AuthController* createAuthController();
    const AppScaffoldConfig& config() const { return _config; }
    AppRouter* router() { return &_router; }
    WiredHomePage* home() { return &_home; }

signals:
    void settingsChanged();
    void restoringChanged();

private:
    QCoro::Task<> _mirror(AuthTokens tokens);
    QCoro::Task<> _tryRestoreSession();

    AppScaffoldConfig _config;
    SecureAuthStorage _authStorage;
    bool _restoring = true;
    QPointer<PersonaStore> _settings;
    AppRouter _router;
    WiredHomePage _home;
};

}  // namespace pavlune
