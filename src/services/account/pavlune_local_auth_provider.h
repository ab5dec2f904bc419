#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "harness/core/json.h"
#include "services/account/auth_provider.h"

namespace pavlune {

class SecretStore;

// Lets the operations on the pending verification code run one at a time, in the order they asked.
class CodeTurns : public QObject {
    Q_OBJECT
public:
    // Holds the turn while it lives.
    class Turn {
    public:
        explicit Turn(CodeTurns* owner) : _owner(owner) {}
        Turn(Turn&& other) noexcept : _owner(std::exchange(other._owner, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (_owner)
                _owner->_release();
        }

    private:
        CodeTurns* _owner;
    };

    QCoro::Task<Turn> take();

signals:
    void released();

private:
    void _release();
    bool _busy = false;
};

// The one account of this device, kept in the operating system's key store: an e-mail with a salted,
// iterated password hash, or an identity taken over from an outside sign-in. There is no account,
// mail or SMS server: a verification code reaches the user only through `localDelivery`, which the
// verification screen shows; it is never written to a file or a log. A sign-in issues a 30-day
// session of two random tokens.
class PavluneLocalAuthProvider : public AuthProvider {
    Q_OBJECT
public:
    static constexpr const char* kAccountKey = "pva_local_account_v1";
    static constexpr const char* kSessionKey = "pva_local_session_v1";
    static constexpr const char* kCodeKey = "pva_local_code_v1";
    static constexpr const char* kAccessTokenKey = "rudo_access_token";
    static constexpr const char* kRefreshTokenKey = "rudo_refresh_token";
    static constexpr int kRounds = 60000;
    static constexpr qint64 kSessionSeconds = 30LL * 24 * 3600;
    static constexpr qint64 kCodeSeconds = 600;
    static constexpr int kMaxAttempts = 5;
    static constexpr const char* kPurposeSignUp = "注册";
    static constexpr const char* kPurposeRecovery = "找回口令";

    struct Options {
        // Milliseconds since the epoch; the system clock when unset.
        std::function<qint64()> clockMs;
        // The Azure application id; the one the build was given when unset.
        std::optional<QString> microsoftClientId;
    };

    explicit PavluneLocalAuthProvider(std::shared_ptr<SecretStore> secrets, QObject* parent = nullptr);
    PavluneLocalAuthProvider(std::shared_ptr<SecretStore> secrets, Options options, QObject* parent = nullptr);

    AuthUser currentUser() const override { return _currentUser; }
    QString localDelivery() const override { return _localDelivery; }

    QCoro::Task<AuthResult> signUp(QString email, QString password) override;
    QCoro::Task<AuthResult> signInWithEmail(QString email, QString password) override;
    QCoro::Task<> sendVerificationCode(QString email) override;
    QCoro::Task<> sendResetEmail(QString email) override;
    QCoro::Task<> resetPassword(QString email, QString newPassword) override;
    QCoro::Task<AuthResult> checkCode(QString email, QString code) override;
    QCoro::Task<AuthResult> signInWithGoogle() override;
    QCoro::Task<AuthResult> signInWithApple() override;
    QCoro::Task<AuthResult> signInWithMicrosoft() override;
    QCoro::Task<bool> tryRestoreSession(QString token) override;

    // The address as it is stored and compared: trimmed, lower case.
    static QString normalisedEmail(const QString& email);
    static bool validEmail(const QString& email);

private:
    // The code it delivered.
    QCoro::Task<QString> _deliverCode(QString email, QString purpose);
    QCoro::Task<AuthResult> _checkCodeInTurn(QString email, QString code);
    QCoro::Task<> _resetInTurn(QString email, QString newPassword);
    QCoro::Task<AuthResult> _issueSession(Json account);
    // The account record; none when it is absent or not a JSON object.
    QCoro::Task<std::optional<Json>> _readAccount();
    QCoro::Task<std::optional<Json>> _readObject(QString key);
    // Writes and removals throw when the key store refuses them.
    QCoro::Task<> _write(QString key, QString value);
    QCoro::Task<> _remove(QString key);
    // Whether `password` gives the account's hash.
    static bool _passwordMatches(const Json& account, const QString& password);
    static AuthUser _userOf(const Json& account);
    double _nowSeconds() const;
    void _setLocalDelivery(const QString& text);
    void _announce(const AuthUser& user, std::optional<AuthTokens> tokens);

    std::shared_ptr<SecretStore> _secrets;
    Options _options;
    AuthUser _currentUser = AuthUser::offline();
    QString _localDelivery;
    CodeTurns _codeTurns;
};

}  // namespace pavlune
