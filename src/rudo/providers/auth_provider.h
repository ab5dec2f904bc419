#pragma once

#include <QObject>
#include <QString>

namespace pavlune {

struct AuthUser {
    QString id;
    QString displayName;
    friend bool operator==(const AuthUser&, const AuthUser&) = default;
};

// Who uses the chat shell. Until a device-local account exists, the offline user.
class AuthProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual AuthUser currentUser() const = 0;
};

// The device-local account; for now it only knows the offline user.
class PavluneLocalAuthProvider : public AuthProvider {
    Q_OBJECT
public:
    using AuthProvider::AuthProvider;
    AuthUser currentUser() const override {
        return {QStringLiteral("local_offline"), QStringLiteral("个人")};
    }
};

}  // namespace pavlune
