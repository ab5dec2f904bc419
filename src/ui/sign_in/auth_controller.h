#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <functional>

#include "services/account/auth_provider.h"

namespace pavlune {

// The constant configuration of the sign-in flow.
struct AuthFlowConfig {
    static QStringList taglinePhrases() {
        return {QStringLiteral("Let's brainstorm"), QStringLiteral("Let's collaborate"),
                QStringLiteral("Let's create")};
    }
    static QString title() { return QStringLiteral("Log in or sign up"); }
    // The outside sign-ins offered (`AuthController::SocialAuthType` values), in display order: none
    // on this system.
    static QVariantList enabledSocialAuth() { return {}; }
};

// The state of the sign-in flow: the screen shown, whether an operation runs, the error to show, the
// e-mail in use, whether the user registers or logs in, and whether a password is being recovered.
// The screens call its operations; a successful sign-in ends in `onAuthenticated`.
class AuthController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by RudoApp.createAuthController()")
    Q_PROPERTY(Screen screen READ screen NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(bool isSignUp READ isSignUp NOTIFY changed)
    Q_PROPERTY(bool recovering READ recovering NOTIFY changed)
    Q_PROPERTY(QString localDelivery READ localDelivery NOTIFY localDeliveryChanged)
    Q_PROPERTY(QStringList taglinePhrases READ taglinePhrases CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QVariantList enabledSocialAuth READ enabledSocialAuth CONSTANT)
public:
    enum class Screen { LoginLanding, EmailEntry, PasswordEntry, ForgotPassword, VerificationCode, ResetPassword };
    Q_ENUM(Screen)
    enum class Reason { SignUp, ResetPassword };
    enum class SocialAuthType { Apple, Google, Microsoft, Phone };
    Q_ENUM(SocialAuthType)

    AuthController(std::function<void(const AuthUser&)> onAuthenticated, AuthProvider& provider,
                   QObject* parent = nullptr);

    Screen screen() const { return _screen; }
    bool isLoading() const { return _loading; }
    // "" while there is none.
    const QString& errorMessage() const { return _error; }
    const QString& email() const { return _email; }
    bool isSignUp() const { return _signUp; }
    Reason reason() const { return _reason; }
    bool recovering() const { return _reason == Reason::ResetPassword; }
    QString localDelivery() const;
    static QStringList taglinePhrases() { return AuthFlowConfig::taglinePhrases(); }
    static QString title() { return AuthFlowConfig::title(); }
    static QVariantList enabledSocialAuth() { return AuthFlowConfig::enabledSocialAuth(); }

    // Navigation: each clears the error and notifies at once.
    Q_INVOKABLE void goTo(pavlune::AuthController::Screen screen);
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goToEmailEntry(bool isSignUp);
    Q_INVOKABLE void submitEmail(const QString& email);

    // The operations; each ends with `isLoading` false and its failure in `errorMessage`.
    QCoro::Task<> signInWithEmail(QString password);
    QCoro::Task<> signUp(QString password);
    QCoro::Task<> signInWithSocial(SocialAuthType type);
    QCoro::Task<> sendResetEmail();
    QCoro::Task<> resendCode();
    QCoro::Task<> verifyCode(QString code);
    QCoro::Task<> resetPassword(QString newPassword);

    // The screens' submit steps, each started and left to run. The e-mail entry goes on only with
    // a trimmed text holding "@"; an empty password or a blank code does nothing.
    Q_INVOKABLE void enterEmail(const QString& text);
    Q_INVOKABLE void submitPassword(const QString& password);
    Q_INVOKABLE void socialSignIn(pavlune::AuthController::SocialAuthType type);
    Q_INVOKABLE void requestReset();
    Q_INVOKABLE void resend();
    Q_INVOKABLE void submitCode(const QString& code);
    // The reset screen's own error ("Password is required", "Passwords do not match"), else "" and
    // the reset starts.
    Q_INVOKABLE QString submitNewPassword(const QString& newPassword, const QString& confirmation);

    // What the screens show of the failure being handled: a state error as "Bad state: " + message.
    static QString failureText();

signals:
    void changed();
    void localDeliveryChanged();

private:
    // One exchange with the provider. It gets a watch on the controller and checks it after each
    // wait: a controller closed meanwhile must not be touched. The text the user typed for it (a
    // password or a code) comes as a parameter, so the step's closure holds nothing but `this`.
    using Step = std::function<QCoro::Task<>(QPointer<AuthController> self, QString typed)>;
    // Runs `step` between the loading marks; a step that throws leaves its failure text.
    QCoro::Task<> _attempt(Step step, QString typed = {});
    void _handle(const AuthResult& result);

    QPointer<AuthProvider> _provider;
    std::function<void(const AuthUser&)> _onAuthenticated;
    Screen _screen = Screen::LoginLanding;
    bool _loading = false;
    QString _error;
    QString _email;
    Reason _reason = Reason::SignUp;
    bool _signUp = false;
};

}  // namespace pavlune
