/*
 * Drives the sign-in flow as a small state machine. Navigation calls only switch the screen, while
 * each exchange with the provider runs inside `_attempt`, which sets the loading mark, turns a
 * throw into error text and notifies at the end. A provider result goes to `_handle`, which keeps
 * the refusal's message or passes the user to the callback. The exchanges by e-mail use the
 * address stored by `submitEmail`, so that step comes first. Once a reset e-mail is sent, the
 * reason steers what a new code, a checked code and a step back do.
 */
#include "ui/sign_in/auth_controller.h"

#include "harness/core/error_text.h"

namespace pavlune {

namespace {

const QString kNoPhoneSignIn = QStringLiteral(
    "本应用无短信服务端，不支持手机号登录；请使用邮箱与口令，或 Google / Apple / Microsoft 登录。");

}  // namespace

AuthController::AuthController(std::function<void(const AuthUser&)> onAuthenticated, AuthProvider& provider,
                               QObject* parent)
    : QObject(parent), _provider(&provider), _onAuthenticated(std::move(onAuthenticated)) {
    connect(&provider, &AuthProvider::localDeliveryChanged, this, &AuthController::localDeliveryChanged);
}

// The provider is held weakly, so once it is destroyed this reads as empty instead of touching it.
QString AuthController::localDelivery() const {
    return _provider ? _provider->localDelivery() : QString();
}

// Rethrows the exception being handled to sort it by type, so it may be called only inside a catch
// block; with no exception in flight the bare `throw` ends the program.
QString AuthController::failureText() {
    try {
        throw;
    } catch (const StateError& error) {
        return QStringLiteral("Bad state: ") + QString::fromUtf8(error.what());
    } catch (...) {
        return currentErrorText();
    }
}

void AuthController::goTo(Screen screen) {
    _error.clear();
    _screen = screen;
    emit changed();
}

void AuthController::goBack() {
    switch (_screen) {
    case Screen::LoginLanding:
        // There is nothing before the landing screen, yet going to it again still clears the error
        // and notifies.
        goTo(Screen::LoginLanding);
        return;
    case Screen::EmailEntry:
        goTo(Screen::LoginLanding);
        return;
    case Screen::PasswordEntry:
        goTo(Screen::EmailEntry);
        return;
    case Screen::ForgotPassword:
        goTo(Screen::PasswordEntry);
        return;
    case Screen::VerificationCode:
        // The code screen is reached on two ways, so the reason decides which one is walked back.
        goTo(recovering() ? Screen::ForgotPassword : Screen::EmailEntry);
        return;
    case Screen::ResetPassword:
        goTo(Screen::VerificationCode);
        return;
    }
}

void AuthController::goToEmailEntry(bool isSignUp) {
    _signUp = isSignUp;
    goTo(Screen::EmailEntry);
}

void AuthController::submitEmail(const QString& email) {
    _email = email.trimmed();
    goTo(Screen::PasswordEntry);
}

// `step` is taken by value because its closure must outlive every wait: the lambda's coroutine
// reads the captured `this` through it after resuming, when the caller's local lambda is already
// gone.
QCoro::Task<> AuthController::_attempt(Step step, QString typed) {
    const QPointer<AuthController> self(this);
    _loading = true;
    _error.clear();
    emit changed();
    try {
        co_await step(self, std::move(typed));
    } catch (...) {
        if (self)
            _error = failureText();
    }
    // The controller may have been destroyed during the step, so the watch is read before any
    // member is.
    if (!self)
        co_return;
    _loading = false;
    emit changed();
}

// Does not notify: it is called from steps only, and `_attempt` emits `changed` after them.
void AuthController::_handle(const AuthResult& result) {
    if (!result.ok()) {
        _error = result.message;
        return;
    }
    if (_onAuthenticated)
        _onAuthenticated(*result.user);
}

QCoro::Task<> AuthController::signInWithEmail(QString password) {
    const auto step = [this](QPointer<AuthController> self, QString password) -> QCoro::Task<> {
        const AuthResult result = co_await _provider->signInWithEmail(_email, password);
        if (self)
            _handle(result);
    };
    return _attempt(step, password);
}

QCoro::Task<> AuthController::signUp(QString password) {
    const auto step = [this](QPointer<AuthController> self, QString password) -> QCoro::Task<> {
        const AuthResult result = co_await _provider->signUp(_email, password);
        if (self)
            _handle(result);
    };
    return _attempt(step, password);
}

QCoro::Task<> AuthController::signInWithSocial(SocialAuthType type) {
    return _attempt([this, type](QPointer<AuthController> self, QString) -> QCoro::Task<> {
        // Starts as the refusal, so `Phone`, which has no branch below, shows this message without
        // any call to the provider.
        AuthResult result = AuthResult::failure(kNoPhoneSignIn);
        if (type == SocialAuthType::Apple)
            result = co_await _provider->signInWithApple();
        else if (type == SocialAuthType::Google)
            result = co_await _provider->signInWithGoogle();
        else if (type == SocialAuthType::Microsoft)
            result = co_await _provider->signInWithMicrosoft();
        if (self)
            _handle(result);
    });
}

QCoro::Task<> AuthController::sendResetEmail() {
    return _attempt([this](QPointer<AuthController> self, QString) -> QCoro::Task<> {
        co_await _provider->sendResetEmail(_email);
        if (!self)
            co_return;
        // Reached only when the request did not throw, so a failure leaves screen and reason as
        // they were. No `goTo` is needed, as `_attempt` clears the error before and notifies
        // after.
        _reason = Reason::ResetPassword;
        _screen = Screen::VerificationCode;
    });
}

// While a password is being recovered a new code is a recovery code too: only such a code opens the
// password reset.
QCoro::Task<> AuthController::resendCode() {
    return _attempt([this](QPointer<AuthController>, QString) -> QCoro::Task<> {
        if (recovering())
            co_await _provider->sendResetEmail(_email);
        else
            co_await _provider->sendVerificationCode(_email);
    });
}

QCoro::Task<> AuthController::verifyCode(QString code) {
    const auto step = [this](QPointer<AuthController> self, QString code) -> QCoro::Task<> {
        const AuthResult result = co_await _provider->checkCode(_email, code);
        if (!self)
            co_return;
        // During recovery a valid code opens the reset screen instead of signing in; a refused one
        // still goes to `_handle` for its message.
        if (result.ok() && recovering())
            _screen = Screen::ResetPassword;
        else
            _handle(result);
    };
    return _attempt(step, code);
}

QCoro::Task<> AuthController::resetPassword(QString newPassword) {
    const auto step = [this](QPointer<AuthController> self, QString newPassword) -> QCoro::Task<> {
        co_await _provider->resetPassword(_email, newPassword);
        if (!self)
            co_return;
        // A throw from the reset skips this sign-in, which uses the new password to finish the
        // flow.
        const AuthResult result = co_await _provider->signInWithEmail(_email, newPassword);
        if (self)
            _handle(result);
    };
    return _attempt(step, newPassword);
}

void AuthController::enterEmail(const QString& text) {
    const QString email = text.trimmed();
    if (!email.isEmpty() && email.contains(QLatin1Char('@')))
        submitEmail(email);
}

void AuthController::submitPassword(const QString& password) {
    if (password.isEmpty())
        return;
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    if (_signUp)
        signUp(password);
    else
        signInWithEmail(password);
}

void AuthController::socialSignIn(SocialAuthType type) {
    signInWithSocial(type);
}

void AuthController::requestReset() {
    sendResetEmail();
}

void AuthController::resend() {
    resendCode();
}

void AuthController::submitCode(const QString& code) {
    const QString trimmed = code.trimmed();
    if (!trimmed.isEmpty())
        verifyCode(trimmed);
}

// An empty return means that the reset has started, not that it succeeded; a later failure shows
// in `errorMessage`.
QString AuthController::submitNewPassword(const QString& newPassword, const QString& confirmation) {
    if (newPassword.isEmpty())
        return QStringLiteral("Password is required");
    if (newPassword != confirmation)
        return QStringLiteral("Passwords do not match");
    resetPassword(newPassword);
    return {};
}

}  // namespace pavlune
