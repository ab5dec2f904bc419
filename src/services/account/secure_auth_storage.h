#pragma once

#include <qcoro/qcorotask.h>
#include <memory>
#include <optional>

#include "services/account/auth_provider.h"

namespace pavlune {

class SecretStore;

// The application root's copy of the current session tokens and user, under the "rudo_" keys of the
// key store.
class SecureAuthStorage {
public:
    static constexpr const char* kAccessTokenKey = "rudo_access_token";
    static constexpr const char* kRefreshTokenKey = "rudo_refresh_token";
    static constexpr const char* kUserKey = "rudo_user";

    explicit SecureAuthStorage(std::shared_ptr<SecretStore> secrets) : _secrets(std::move(secrets)) {}

    // A present token is written, an absent one removed; the access token first.
    QCoro::Task<> saveTokens(std::optional<QString> accessToken, std::optional<QString> refreshToken);
    // Nothing when no access token is stored.
    QCoro::Task<std::optional<AuthTokens>> readTokens();
    QCoro::Task<> saveUser(AuthUser user);
    QCoro::Task<> clear();

    // The "rudo_user" text: id, email, displayName, photoUrl, phoneNumber, metadata; absent as null.
    static QString userText(const AuthUser& user);

private:
    static QCoro::Task<> _put(std::shared_ptr<SecretStore> secrets, QString key, std::optional<QString> value);

    std::shared_ptr<SecretStore> _secrets;
};

}  // namespace pavlune
