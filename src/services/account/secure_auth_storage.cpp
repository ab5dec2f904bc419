/*
 * Puts the current session's tokens and user into the key store as separate entries, reads the
 * tokens back and removes all three entries. Saving goes through `_put`, which turns a refusal by
 * the store into an exception, while `clear` starts its removals itself and reports one failure
 * for them together. The entries are not written as a unit, so a throw can leave earlier ones
 * already changed.
 */
#include "services/account/secure_auth_storage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>
#include <vector>

#include "harness/core/json.h"
#include "harness/core/secret_store.h"

namespace pavlune {

namespace {

Json optionalText(const std::optional<QString>& text) {
    return text ? Json(u8(*text)) : Json(nullptr);
}

}  // namespace

// Static, so that after a wait it uses only its own parameters and no member. An absent value
// means removal, and `false` from either operation becomes the exception.
QCoro::Task<> SecureAuthStorage::_put(std::shared_ptr<SecretStore> secrets, QString key,
                                      std::optional<QString> value) {
    bool done = false;
    if (value)
        done = co_await secrets->write(key, *value);
    else
        done = co_await secrets->remove(key);
    if (!done)
        throw std::runtime_error(u8(QStringLiteral("安全存储写入失败：") + key));
}

QCoro::Task<> SecureAuthStorage::saveTokens(std::optional<QString> accessToken,
                                            std::optional<QString> refreshToken) {
    const std::shared_ptr<SecretStore> secrets = _secrets;  // the storage may be gone after a wait
    co_await _put(secrets, QString::fromLatin1(kAccessTokenKey), accessToken);
    // Reached only when the access token went through; if that step throws, the stored refresh
    // token stays as it was.
    co_await _put(secrets, QString::fromLatin1(kRefreshTokenKey), refreshToken);
}

QCoro::Task<std::optional<AuthTokens>> SecureAuthStorage::readTokens() {
    const std::shared_ptr<SecretStore> secrets = _secrets;
    const std::optional<QString> access = co_await secrets->read(QString::fromLatin1(kAccessTokenKey));
    if (!access)
        co_return std::nullopt;
    const std::optional<QString> refresh = co_await secrets->read(QString::fromLatin1(kRefreshTokenKey));
    // A missing refresh token does not void the result: it is passed on as absent.
    co_return AuthTokens{access, refresh};
}

QString SecureAuthStorage::userText(const AuthUser& user) {
    Json object = Json::object();
    object["id"] = u8(user.id);
    object["email"] = u8(user.email);
    object["displayName"] = u8(user.displayName);
    object["photoUrl"] = optionalText(user.photoUrl);
    object["phoneNumber"] = optionalText(user.phoneNumber);
    object["metadata"] = nullptr;
    // The metadata is a Qt map, so it travels through Qt's JSON text to become a `Json` value.
    if (user.metadata)
        object["metadata"] = Json::parse(QJsonDocument(QJsonObject::fromVariantMap(*user.metadata)).toJson().toStdString());
    return qs(object.dump());
}

QCoro::Task<> SecureAuthStorage::saveUser(AuthUser user) {
    co_await _put(_secrets, QString::fromLatin1(kUserKey), userText(user));
}

// The three removals run together; every one is awaited.
QCoro::Task<> SecureAuthStorage::clear() {
    std::vector<QCoro::Task<bool>> removals;
    for (const char* key : {kAccessTokenKey, kRefreshTokenKey, kUserKey})
        removals.push_back(_secrets->remove(QString::fromLatin1(key)));
    bool all = true;
    for (QCoro::Task<bool>& removal : removals) {
        const bool removed = co_await removal;
        // A refusal is only noted here, since throwing inside the loop would leave the remaining
        // removals unawaited.
        all = all && removed;
    }
    if (!all)
        throw std::runtime_error("安全存储删除失败：rudo_*");
}

}  // namespace pavlune
