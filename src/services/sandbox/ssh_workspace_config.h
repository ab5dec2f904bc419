#pragma once

#include <QString>

#include "harness/core/json.h"

namespace pavlune {

// The one remote workspace: an SSH server whose folders the workspace screen browses.
struct SshWorkspaceConfig {
    QString host;
    int port = 22;
    QString user;
    QString auth = QStringLiteral("密码");
    QString secret;  // the password, or the private key as PEM text
    QString passphrase;
    QString verifiedAt;  // local time of the last successful test, up to the seconds
    QString remoteInfo;  // the system description that test read

    static SshWorkspaceConfig fromJson(const Json& json);
    Json toJson() const;

    bool isPasswordAuth() const { return auth != QStringLiteral("私钥"); }
    SshWorkspaceConfig copyWith(const QString& verifiedAt, const QString& remoteInfo) const;
};

}  // namespace pavlune
