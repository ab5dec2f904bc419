/*
 * Runs commands on the configured SSH host over one kept connection. A command passes from run
 * through loadConfig, which caches the settings, to ensureClient, which reuses the open client or
 * joins the opening already under way, and its output is then unwrapped into a result map.
 * Changing or clearing the settings drops the connection, so later commands log in with the new
 * ones. The members _client, _connected and _connecting describe the connection together and have
 * to change together.
 */
#include "services/sandbox/ssh_sandbox.h"

#include <QStandardPaths>

#include "harness/core/error_text.h"
#include "harness/core/secret_store.h"
#include "harness/core/signal_wait.h"
#include "harness/shell/shell_end_marker.h"
#include "harness/shell/shell_result.h"
#include "services/keychain_secret_store.h"
#include "services/sandbox/ssh_error.h"

namespace pavlune {

namespace {

// The folder is handed back as given, and the remote mark is set although nothing ran, so the
// failure is still shown as the host's.
ShellResult failureResult(const QString& cwd, const QString& error) {
    ShellResult result;
    result.ok = false;
    result.stdoutText = QString();
    result.error = error;
    result.cwd = cwd;
    result.remote = true;
    return result;
}

}  // namespace

SshSandbox::SshSandbox(std::shared_ptr<SecretStore> secrets, QString knownHostsPath, SshSandboxLimits limits)
    : _secrets(std::move(secrets)), _knownHostsPath(std::move(knownHostsPath)), _limits(limits) {}

SshSandbox::~SshSandbox() {
    disconnect();
}

SshSandbox& SshSandbox::instance() {
    // Never destroyed: its connection's thread must not be waited for after the application object.
    static auto* sandbox = new SshSandbox(std::make_shared<KeychainSecretStore>(), defaultKnownHostsPath());
    return *sandbox;
}

QString SshSandbox::defaultKnownHostsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/known_hosts";
}

QCoro::Task<std::optional<SshConfig>> SshSandbox::loadConfig() {
    // QCoro's Task moves from any non-const lvalue given to co_return: copies are spelled out.
    if (_settings)
        co_return std::optional<SshConfig>(_settings);
    const std::optional<QString> stored = co_await _secrets->read(QString::fromLatin1(kSecretKey));
    // Text that is missing, empty or not a JSON object leaves the cache unset, so the next call
    // asks the key store again.
    if (stored && !stored->isEmpty()) {
        const Json json = parseJsonOrDiscarded(u8(*stored));
        if (json.is_object())
            _settings = SshConfig::fromJson(json);
    }
    co_return std::optional<SshConfig>(_settings);
}

QCoro::Task<bool> SshSandbox::saveConfig(SshConfig config) {
    // The text is made first because the next statement moves the settings away.
    const QString text = qs(config.toJson().dump());
    _settings = std::move(config);
    disconnect();
    co_return co_await _secrets->write(QString::fromLatin1(kSecretKey), text);
}

QCoro::Task<> SshSandbox::clearConfig() {
    _settings.reset();
    disconnect();
    co_await _secrets->remove(QString::fromLatin1(kSecretKey));
}

// The client is taken out of the member before it is closed, so a loss reported during close no
// longer matches the current client. Resetting _connecting also tells commands still waiting in
// ensureClient that their connection is no longer wanted.
void SshSandbox::disconnect() {
    std::shared_ptr<SshClient> client = std::move(_client);
    _client.reset();
    _connected = false;
    _connecting.reset();
    if (client)
        client->close();
}

QCoro::Task<std::shared_ptr<SshClient>> SshSandbox::connect(SshConfig config) const {
    return SshClient::open(config.endpoint(), config.credentials(), _knownHostsPath, _limits.client);
}

void SshSandbox::adopt(std::shared_ptr<SshClient> client) {
    _client = std::move(client);
    _connected = true;
    std::weak_ptr<SshClient> opened = _client;
    // A late report from an earlier client must not mark its successor as lost, hence the
    // comparison. The expired check covers the case where both sides are null and would compare
    // equal. The weak pointer keeps the callback from holding its own client alive.
    _client->setOnLost([this, opened] {
        if (!opened.expired() && _client == opened.lock())
            _connected = false;
    });
}

QCoro::Task<std::shared_ptr<SshClient>> SshSandbox::ensureClient(SshConfig config) {
    if (_client && _connected)
        co_return std::shared_ptr<SshClient>(_client);
    // The local copy keeps the pending outcome alive while this command waits, even if disconnect
    // resets the member.
    std::shared_ptr<PendingClient> pending = _connecting;
    if (!pending) {
        pending = std::make_shared<PendingClient>();
        _connecting = pending;
        detail::settle(connect(config), pending);
    }
    // An outcome that is already there is not waited for, since its signal has passed.
    if (!pending->done)
        co_await signalWithin(&pending->signal, &detail::Settled::done);
    // The first waiter to resume adopts the client and clears _connecting. Later waiters come to
    // the other branch, find the same client in _client and share it; after a disconnect they find
    // a different one or none, and fail.
    if (_connecting == pending) {
        _connecting.reset();
        if (!pending->error)
            adopt(*pending->value);
    } else if (!pending->error && _client != *pending->value) {
        // Dropped while it was being opened (new settings, or the user left SSH).
        throw SshError(SshError::Kind::closed, QStringLiteral("连接已关闭"));
    }
    if (pending->error)
        std::rethrow_exception(pending->error);
    co_return std::shared_ptr<SshClient>(*pending->value);
}

QCoro::Task<Json> SshSandbox::run(QString command, QString cwd) {
    const std::optional<SshConfig> settings = co_await loadConfig();
    if (!settings || !settings->usable()) {
        co_return failureResult(cwd, QStringLiteral("远端沙箱未配置：点终端右上「⚙」填写 SSH 主机/用户/凭据，"
                                                    "连接测试通过后再执行命令。"))
            .toJson();
    }
    // The tilde stays unquoted so that the remote shell expands it to the home folder; quoted, it
    // would name a folder called "~".
    const QString operand = cwd == "." ? QStringLiteral("~") : ShellEndMarker::shellQuote(cwd);
    // A command meant for a folder that is gone must not run in the login folder instead.
    const WrappedCommand wrapped = ShellEndMarker::wrap(command, operand, MissingFolder::refuse);
    QString failure;
    try {
        std::shared_ptr<SshClient> client = co_await ensureClient(*settings);
        const SshExecResult done = co_await client->run(wrapped.script, _limits.run, _limits.shellStart);
        // A command that ended without an exit status counts as failed, with status 1.
        ShellResult result = ShellEndMarker::unwrap(QString::fromUtf8(done.out), QString::fromUtf8(done.err),
                                                    done.exitStatus.value_or(1), cwd, wrapped.marker);
        result.real = true;
        result.remote = true;
        result.remoteTarget = settings->display();
        co_return result.toJson();
    } catch (const std::exception& error) {
        failure = QString::fromStdString(error.what());
    }
    // After any failure the connection is given up, so the next command opens a new one.
    disconnect();
    co_return failureResult(
        cwd, QStringLiteral("SSH 执行失败（") + settings->display() + QStringLiteral("）：") + failure +
                 QStringLiteral(" —— 命令未在远端执行；请检查网络/凭据，或切回「内置沙箱」。"))
        .toJson();
}

// Leaves the kept connection and the cached settings untouched, so unsaved settings can be tried.
// Failures are thrown, unlike in run.
QCoro::Task<QString> SshSandbox::testConnection(SshConfig config) {
    std::shared_ptr<SshClient> client = co_await connect(config);
    const SshExecResult done = co_await client->exec(QStringLiteral("uname -a && id -un"), _limits.test);
    client->close();
    // A missing status passes as 0, so the dereference below is reached with a value present.
    if (done.exitStatus.value_or(0) != 0) {
        throw StateError(QStringLiteral("远端 uname 退出码 ") + QString::number(*done.exitStatus) +
                         QStringLiteral("：") + QString::fromUtf8(done.err).trimmed());
    }
    co_return QString::fromUtf8(done.out).trimmed();
}

}  // namespace pavlune
