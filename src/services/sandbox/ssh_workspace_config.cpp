/*
 * Converts the workspace settings between their struct and a JSON object. Both directions use the
 * same eight keys, so a key renamed in one must be renamed in the other, or its stored value is
 * lost on the next read.
 */
#include "services/sandbox/ssh_workspace_config.h"

namespace pavlune {

SshWorkspaceConfig SshWorkspaceConfig::fromJson(const Json& json) {
    SshWorkspaceConfig config;
    config.host = textAt(json, "host");
    bool ok = false;
    // Text that is no whole number, such as "abc", clears `ok` and gives port 22; "2222" gives
    // 2222.
    const int port = textAt(json, "port", QStringLiteral("22")).toInt(&ok);
    config.port = ok ? port : 22;
    config.user = textAt(json, "user");
    config.auth = textAt(json, "auth", QStringLiteral("密码"));
    config.secret = textAt(json, "secret");
    config.passphrase = textAt(json, "passphrase");
    config.verifiedAt = textAt(json, "verified_at");
    config.remoteInfo = textAt(json, "remote_info");
    return config;
}

Json SshWorkspaceConfig::toJson() const {
    Json json = Json::object();
    json["host"] = u8(host);
    json["port"] = port;
    json["user"] = u8(user);
    json["auth"] = u8(auth);
    json["secret"] = u8(secret);
    json["passphrase"] = u8(passphrase);
    json["verified_at"] = u8(verifiedAt);
    json["remote_info"] = u8(remoteInfo);
    return json;
}

// Both values replace the old ones even when empty; the login settings stay as they are.
SshWorkspaceConfig SshWorkspaceConfig::copyWith(const QString& newVerifiedAt,
                                                const QString& newRemoteInfo) const {
    SshWorkspaceConfig copy = *this;
    copy.verifiedAt = newVerifiedAt;
    copy.remoteInfo = newRemoteInfo;
    return copy;
}

}  // namespace pavlune
