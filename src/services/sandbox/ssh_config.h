#pragma once

#include <QString>

#include "harness/core/json.h"
#include "services/sandbox/ssh_client.h"

namespace pavlune {

// The SSH sandbox's host settings. Password, key and passphrase are kept only in the key store and
// in memory.
struct SshConfig {
    static inline const QString kAuthPassword = QStringLiteral("密码");
    static inline const QString kAuthKey = QStringLiteral("私钥");

    QString host;
    int port = 22;
    QString user;
    QString auth = kAuthPassword;
    QString password;
    QString privateKey;
    QString passphrase;

    static SshConfig fromJson(const Json& json);
    Json toJson() const;

    // Host, user, a port in 1..65535 and the credential of the chosen kind are all there.
    bool usable() const;
    // "user@host:port", the remote target of every result.
    QString display() const;

    SshEndpoint endpoint() const { return {host, port, user}; }
    SshCredentials credentials() const;
};

}  // namespace pavlune
