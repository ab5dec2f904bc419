/*
 * Converts the SSH settings between their stored JSON form and SshConfig, and derives from them
 * what a connection needs. fromJson accepts whatever it finds without rejecting it, so usable has
 * to be asked before credentials are used to log in. The two auth labels double as the stored
 * values: changing their text would stop saved settings from matching.
 */
#include "services/sandbox/ssh_config.h"

#include <cmath>

namespace pavlune {

namespace {

// A stored number gives its integer part; anything else is read as integer text, 22 when it is none.
int portOf(const Json& value) {
    // The clamp comes before the narrowing so that a huge number cannot wrap into a valid port:
    // 4294967318 becomes 1048576, which usable refuses, where a bare cast to int would give 22.
    if (value.is_number_integer())
        return int(std::clamp<qint64>(value.get<qint64>(), -1, 1 << 20));
    if (value.is_number_float()) {
        // NaN and infinity have no integer part and give 22; 2222.9 gives 2222.
        const double d = value.get<double>();
        return std::isfinite(d) ? int(std::clamp(std::trunc(d), -1.0, double(1 << 20))) : 22;
    }
    bool ok = false;
    const int parsed = textOf(value).toInt(&ok);
    return ok ? parsed : 22;
}

}  // namespace

SshConfig SshConfig::fromJson(const Json& json) {
    SshConfig config;
    config.host = textAt(json, "host");
    config.port = portOf(valueAt(json, "port"));
    config.user = textAt(json, "user");
    config.auth = textAt(json, "auth", kAuthPassword);
    config.password = textAt(json, "password");
    config.privateKey = textAt(json, "private_key");
    config.passphrase = textAt(json, "passphrase");
    return config;
}

// The keys must match those read by fromJson. Password, key and passphrase go out as plain text,
// so the result belongs in the key store.
Json SshConfig::toJson() const {
    return Json{{"host", u8(host)},
                {"port", port},
                {"user", u8(user)},
                {"auth", u8(auth)},
                {"password", u8(password)},
                {"private_key", u8(privateKey)},
                {"passphrase", u8(passphrase)}};
}

bool SshConfig::usable() const {
    const bool credential = auth == kAuthKey ? !privateKey.isEmpty() : !password.isEmpty();
    return !host.isEmpty() && !user.isEmpty() && port >= 1 && port <= 65535 && credential;
}

QString SshConfig::display() const {
    return user + "@" + host + ":" + QString::number(port);
}

SshCredentials SshConfig::credentials() const {
    // Key login with an empty key matches neither branch and yields default credentials.
    if (auth == kAuthKey && !privateKey.isEmpty())
        return {SshCredentials::Kind::privateKey, privateKey, passphrase};
    if (auth == kAuthPassword)
        return {SshCredentials::Kind::password, password, {}};
    return {};
}

}  // namespace pavlune
