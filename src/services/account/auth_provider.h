#pragma once

#include <qcoro/qcorotask.h>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace pavlune {

// Who uses the chat shell.
struct AuthUser {
    QString id;
    QString email;
    QString displayName;
    std::optional<QString> photoUrl;
    std::optional<QString> phoneNumber;
    std::optional<QVariantMap> metadata;
    friend bool operator==(const AuthUser&, const AuthUser&) = default;

    // The user before any sign-in.
    static AuthUser offline() {
        return {QStringLiteral("local_offline"), QString(), QStringLiteral("个人"), {}, {}, {}};
    }
};

// The tokens of an issued session; both may be absent for a listener that clears its copy.
struct AuthTokens {
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
};

// The outcome of a sign-in: the signed-in user, or the message to show.
struct AuthResult {
    std::optional<AuthUser> user;
    QString message;

    static AuthResult success(AuthUser signedIn) { return {std::move(signedIn), QString()}; }
    static AuthResult failure(QString text) { return {std::nullopt, std::move(text)}; }
    bool ok() const { return user.has_value(); }
};

// The sign-in interface of the chat shell. Refusals that the screens show are returned as failed
// results; operations that cannot go on in the current state throw `StateError`.
class AuthProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual AuthUser currentUser() const = 0;

    virtual QCoro::Task<AuthResult> signUp(QString email, QString password) = 0;
    virtual QCoro::Task<AuthResult> signInWithEmail(QString email, QString password) = 0;
    virtual QCoro::Task<> sendVerificationCode(QString email) = 0;
    virtual QCoro::Task<> sendResetEmail(QString email) = 0;
    virtual QCoro::Task<> resetPassword(QString email, QString newPassword) = 0;
    virtual QCoro::Task<AuthResult> checkCode(QString email, QString code) = 0;
    virtual QCoro::Task<AuthResult> signInWithGoogle() = 0;
    virtual QCoro::Task<AuthResult> signInWithApple() = 0;
    virtual QCoro::Task<AuthResult> signInWithMicrosoft() = 0;
    virtual QCoro::Task<bool> tryRestoreSession(QString token) = 0;

    // The last delivered verification notice, "" when there is none.
    virtual QString localDelivery() const = 0;

signals:
    // Delivered on a later turn of the event loop than the step that caused them.
    void authStateChanged(const pavlune::AuthUser& user);
    void tokensChanged(const pavlune::AuthTokens& tokens);
    void localDeliveryChanged();
};

}  // namespace pavlune

Q_DECLARE_METATYPE(pavlune::AuthUser)
Q_DECLARE_METATYPE(pavlune::AuthTokens)
