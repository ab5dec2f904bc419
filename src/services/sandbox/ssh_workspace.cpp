/*
 * Serves the SSH workspace: keeps its settings in the key store, tests a login and lists remote
 * folders. Unlike a kept connection, each test or listing opens a client of its own through open,
 * uses it and closes it, so operations share no connection state. The settings are passed in by
 * the caller and are not cached here. A test turns failures into text through describeError, while
 * a listing lets them reach the caller.
 */
#include "services/sandbox/ssh_workspace.h"

#include <algorithm>

#include "harness/core/async.h"
#include "harness/core/error_text.h"
#include "harness/core/secret_store.h"
#include "services/sandbox/ssh_error.h"

namespace pavlune {

namespace {

// Trimming removes the newline that commands print, so "ok\n" compares equal to "ok".
QString decoded(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).trimmed();
}

// Folders first, then by name without regard to case.
bool listedBefore(const SshDirEntry& a, const SshDirEntry& b) {
    if (a.isDir != b.isDir)
        return a.isDir;
    // Names that differ in case alone compare equal here; the stable sort then leaves them in the
    // order the server sent.
    return a.name.toLower() < b.name.toLower();
}

}  // namespace

SshWorkspace::SshWorkspace(std::shared_ptr<SecretStore> secrets, QString knownHostsPath,
                           SshWorkspaceLimits limits)
    : _secrets(std::move(secrets)), _knownHostsPath(std::move(knownHostsPath)), _limits(limits) {}

// Settings that are absent, empty or not a JSON object all read as nothing stored, so a damaged
// entry looks like a first use.
QCoro::Task<std::optional<SshWorkspaceConfig>> SshWorkspace::load() {
    const std::optional<QString> stored = co_await _secrets->read(QString::fromLatin1(kSecretKey));
    if (!stored || stored->isEmpty())
        co_return std::nullopt;
    const Json json = parseJsonOrDiscarded(u8(*stored));
    if (!json.is_object())
        co_return std::nullopt;
    co_return SshWorkspaceConfig::fromJson(json);
}

QCoro::Task<> SshWorkspace::save(SshWorkspaceConfig config) {
    // The store reports refusal as false. It is turned into an exception because nothing else
    // holds the settings once this call ends.
    const bool stored = co_await _secrets->write(QString::fromLatin1(kSecretKey), qs(config.toJson().dump()));
    if (!stored)
        throw StateError(QStringLiteral("系统密钥库不可用：SSH 工作区设置未保存"));
}

QCoro::Task<> SshWorkspace::remove() {
    co_await _secrets->remove(QString::fromLatin1(kSecretKey));
}

QCoro::Task<std::shared_ptr<SshClient>> SshWorkspace::open(SshWorkspaceConfig config) const {
    SshCredentials credentials;
    // The one secret field holds either the password or the private key text, depending on the
    // kind of login; the passphrase matters for a key alone.
    if (config.isPasswordAuth())
        credentials = {SshCredentials::Kind::password, config.secret, {}};
    else
        credentials = {SshCredentials::Kind::privateKey, config.secret, config.passphrase};
    const SshEndpoint endpoint{config.host, config.port, config.user};
    // Two sets of limits apply: the client's own limits for its steps, and the login limit around
    // the opening as a whole.
    return withTimeout(SshClient::open(endpoint, credentials, _knownHostsPath, _limits.client),
                       _limits.login);
}

// Goes further than a login, since a server may accept the credentials and still not run commands.
// Standard exceptions end up in the result's error text, so the caller has one place to look.
QCoro::Task<SshConnectResult> SshWorkspace::testConnection(SshWorkspaceConfig config) {
    SshConnectResult result;
    try {
        std::shared_ptr<SshClient> client = co_await open(config);
        const SshExecResult echo = co_await client->exec(QStringLiteral("echo ok"), _limits.exec);
        const QString echoed = decoded(echo.out);
        // The whole output must be "ok". A start-up file that prints a greeting first makes the
        // test fail, and the start of that output is quoted in the error.
        if (echoed != QStringLiteral("ok")) {
            result.error = QStringLiteral("已登录但 exec 验证异常：`echo ok` 返回「") + _clip(echoed, 40) +
                           QStringLiteral("」");
            result.serverVersion = client->serverVersion();
        } else {
            // This output is informative: its exit status is not looked at, and an empty answer
            // still leaves the test passed.
            const SshExecResult uname = co_await client->exec(QStringLiteral("uname -a"), _limits.exec);
            result.ok = true;
            result.serverVersion = client->serverVersion();
            result.uname = _clip(decoded(uname.out), 80);
        }
        client->close();
    } catch (const std::exception& error) {
        // Replaces the whole result, so nothing filled in before the failure remains beside the
        // error.
        result = SshConnectResult{false, describeError(error), {}, {}};
    }
    co_return result;
}

QCoro::Task<SshListing> SshWorkspace::listDir(SshWorkspaceConfig config, QString path) {
    std::shared_ptr<SshClient> client = co_await open(config);
    SshListing listing;
    listing.path = path;
    // An empty path means the folder where the SFTP session starts. It is resolved first so that
    // the listing carries a real path from which the caller can go on.
    if (path.isEmpty())
        listing.path = co_await client->realPath(QStringLiteral("."), _limits.sftp);
    const QList<SftpEntry> found = co_await client->listDir(listing.path, _limits.sftp);
    for (const SftpEntry& raw : found) {
        // The folder itself and its parent are entries of the protocol's listing, not contents.
        if (raw.name == "." || raw.name == "..")
            continue;
        SshDirEntry entry{raw.name, raw.isDir, raw.size, std::nullopt};
        // A time the server did not send stays unset instead of turning into 1970.
        if (raw.mtime)
            entry.mtime = QDateTime::fromSecsSinceEpoch(*raw.mtime);
        listing.entries << entry;
    }
    std::stable_sort(listing.entries.begin(), listing.entries.end(), listedBefore);
    client->close();
    co_return listing;
}

// The ellipsis comes on top of the limit: with n = 40, a text of 40 is returned whole and one of
// 41 becomes 40 characters and the mark.
QString SshWorkspace::_clip(const QString& text, int n) {
    return text.size() > n ? text.left(n) + QStringLiteral("…") : text;
}

// Chooses the text by the error's dynamic type, from the most specific to the plain message.
// SshError comes first because its kind tells causes apart that a message alone would not.
QString SshWorkspace::describeError(const std::exception& error) {
    if (const auto* ssh = dynamic_cast<const SshError*>(&error)) {
        using Kind = SshError::Kind;
        // There is no default case, so a compiler that warns about unhandled enumerators can point
        // out a new kind; until it has a case, it falls through to the plain message at the end.
        switch (ssh->kind()) {
            case Kind::authDenied:
                return QStringLiteral("认证失败：用户名/密码或私钥未被服务器接受");
            case Kind::keyEncrypted:
                return QStringLiteral("私钥受口令保护：请填写密钥口令");
            case Kind::keyUndecodable:
                return QStringLiteral(
                    "私钥解析失败：请粘贴 OpenSSH 私钥全文（-----BEGIN ... PRIVATE KEY-----）");
            case Kind::channelRefused:
                return QStringLiteral("无法打开远端会话：") + ssh->message();
            case Kind::sftpStatus:
                return QStringLiteral("sftp 错误：") + ssh->message() + QStringLiteral("（code ") +
                       QString::number(ssh->code()) + QStringLiteral("）");
            case Kind::authAborted:
                return QStringLiteral("认证中断：") + ssh->message();
            case Kind::handshake:
                return QStringLiteral("SSH 握手失败/超时：") + ssh->message();
            case Kind::sftp:
                return QStringLiteral("sftp 错误：") + ssh->message();
            case Kind::network:
                return QStringLiteral("网络错误：") + ssh->message();
            case Kind::timeout:
                return QStringLiteral("操作超时");
            // These messages are shown without a prefix.
            case Kind::hostKeyChanged:
            case Kind::hostKey:
            case Kind::closed:
                return ssh->message();
        }
    }
    // A time limit can also arrive as this separate type; the user reads the same words as for the
    // SSH timeout kind.
    if (dynamic_cast<const TimeoutError*>(&error))
        return QStringLiteral("操作超时");
    if (const auto* format = dynamic_cast<const Json::exception*>(&error))
        return QStringLiteral("数据格式错误：") + QString::fromUtf8(format->what());
    return QString::fromUtf8(error.what());
}

}  // namespace pavlune
