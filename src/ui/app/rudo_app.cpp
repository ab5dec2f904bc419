/*
 * Ties the session, the settings and the home page together. At construction it subscribes to the
 * auth provider's tokens and then starts restoring the stored session. Each token change is
 * written to the key store by a coroutine of its own. These coroutines can outlive the object, so
 * they watch it through a guarded pointer and check that before they touch a member after a wait.
 */
#include "ui/app/rudo_app.h"

#include <QQmlEngine>

#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/signal_wait.h"
#include "services/persona_store.h"

namespace pavlune {

// The home page is built from the member `_config`, since the parameter has been moved from;
// `_config` is declared before `_home` and so is ready by then.
RudoApp::RudoApp(AppScaffoldConfig config, PersonaStore& settings, std::shared_ptr<SecretStore> secrets,
                 QObject* parent)
    : QObject(parent),
      _config(std::move(config)),
      _authStorage(std::move(secrets)),
      _settings(&settings),
      _home(_config) {
    connect(&settings, &PersonaStore::changed, this, &RudoApp::settingsChanged);
    connect(_config.auth.get(), &AuthProvider::tokensChanged, this,
            [this](const AuthTokens& tokens) { _mirror(tokens); });
    // Comes after the connections, so that tokens issued during the restore are mirrored too.
    _tryRestoreSession();
}

AuthController* RudoApp::createAuthController() {
    // The controller belongs to the QML engine and may outlive this object, so its callback must
    // not hold a plain pointer to the router.
    const QPointer<AppRouter> router(&_router);
    auto* controller = new AuthController(
        [router](const AuthUser&) {
            if (router)
                router->go(QStringLiteral("/"));
        },
        *_config.auth);
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::JavaScriptOwnership);
    return controller;
}

QCoro::Task<> RudoApp::restored() {
    // The flag drops once and for good, so a call after the restore returns without waiting for a
    // signal that will not come again.
    if (_restoring)
        co_await signalWithin(this, &RudoApp::restoringChanged);
}

// The copy follows every session the provider issues; a failed write leaves the user signed in.
QCoro::Task<> RudoApp::_mirror(AuthTokens tokens) {
    const QPointer<RudoApp> self(this);
    try {
        // Tokens without an access token mean there is no session, so the stored copy goes as
        // well.
        if (!tokens.accessToken) {
            co_await _authStorage.clear();
            co_return;
        }
        co_await _authStorage.saveTokens(tokens.accessToken, tokens.refreshToken);
        if (self)
            co_await _authStorage.saveUser(_config.auth->currentUser());
    } catch (...) {
        qCWarning(lcUi).noquote() << "session copy not saved:" << currentErrorText();
    }
}

// Never visible: whatever fails leaves the user signed out.
QCoro::Task<> RudoApp::_tryRestoreSession() {
    const QPointer<RudoApp> self(this);
    try {
        const std::optional<AuthTokens> tokens = co_await _authStorage.readTokens();
        if (self && tokens && tokens->accessToken) {
            const bool restored = co_await _config.auth->tryRestoreSession(*tokens->accessToken);
            // A refused token is removed from the store. An exception skips this step, so the
            // stored tokens stay for the next start.
            if (self && !restored)
                co_await _authStorage.clear();
        }
    } catch (...) {
        qCDebug(lcUi).noquote() << "session not restored:" << currentErrorText();
    }
    if (!self)
        co_return;
    // Reached after success, refusal and failure alike; the flag changes before the signal so that
    // listeners read the new value.
    _restoring = false;
    emit restoringChanged();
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
    // Once the settings object is gone the empty text falls through to "light"; localeName() ends
    // at "zh_CN" in the same way.
    return themeModeOf(_settings ? _settings->themeMode() : QString());
}

QString RudoApp::localeName() const {
    return localeOf(_settings ? _settings->language() : QString());
}

}  // namespace pavlune
