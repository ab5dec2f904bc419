/*
 * Builds SSH settings from the typed fields and the saved ones, then tests, saves or clears them
 * through the injected services. The public calls start private coroutines, which check the
 * dialog's lifeline after each wait. A save or clear goes to the service first, then to the
 * terminal, and done() follows only if the dialog is still open. Failed input and test results
 * reach the view through _say(), which sets the message and emits changed().
 */
#include "ui/sandbox/ssh_dialog_controller.h"

#include "harness/core/error_text.h"

namespace pavlune {

// The terminal is also the QObject parent and deletes the dialog with itself, so `_terminal` is
// used without a null check.
SshDialogController::SshDialogController(std::optional<SshConfig> initial, TerminalServices services,
                                         SandboxTerminalController* terminal)
    : QObject(terminal), _initial(std::move(initial)), _services(std::move(services)), _terminal(terminal) {}

// Tells the view that a password is saved without handing it over.
QString SshDialogController::passwordHint() const {
    return _initial && !_initial->password.isEmpty() ? kKeptSecret : QString();
}

QString SshDialogController::keyHint() const {
    return _initial && !_initial->privateKey.isEmpty() ? kKeptSecret : QString();
}

QString SshDialogController::passphraseHint() const {
    return _initial && !_initial->passphrase.isEmpty() ? kKeptSecret : QStringLiteral("可选");
}

SshConfig SshDialogController::collect(const QVariantMap& fields) const {
    SshConfig config;
    config.host = fields.value("host").toString().trimmed();
    bool number = false;
    const int port = fields.value("port").toString().trimmed().toInt(&number);
    // " 2222 " gives 2222, while "22a" or an empty field gives 22.
    config.port = number ? port : 22;
    config.user = fields.value("user").toString().trimmed();
    // Anything but the key method counts as password, so `auth` always holds one of the two
    // constants.
    config.auth = fields.value("auth").toString() == SshConfig::kAuthKey ? SshConfig::kAuthKey
                                                                          : SshConfig::kAuthPassword;
    const SshConfig saved = _initial.value_or(SshConfig{});
    if (config.auth == SshConfig::kAuthPassword) {
        // Not trimmed, unlike host and user, because spaces can be part of a secret.
        config.password = fields.value("password").toString();
        if (config.password.isEmpty())
            config.password = saved.password;
    } else {
        config.privateKey = fields.value("key").toString();
        config.passphrase = fields.value("passphrase").toString();
        // A new key comes with its own passphrase (none when its field is empty); the saved key
        // keeps the saved one unless another is typed.
        if (config.privateKey.isEmpty()) {
            config.privateKey = saved.privateKey;
            if (config.passphrase.isEmpty())
                config.passphrase = saved.passphrase;
        }
    }
    return config;
}

// changed() also notifies `testing`, so callers set `_testing` before they call this.
void SshDialogController::_say(QString message, bool success) {
    _message = std::move(message);
    _success = success;
    emit changed();
}

bool SshDialogController::_fillIn(const SshConfig& config) {
    if (!config.host.isEmpty() && !config.user.isEmpty() && config.usable())
        return true;
    _say(QStringLiteral("请填写主机、用户名与") +
             (config.auth == SshConfig::kAuthKey ? QStringLiteral("私钥") : QStringLiteral("密码")),
         false);
    return false;
}

void SshDialogController::test(const QVariantMap& fields) {
    const SshConfig config = collect(fields);
    // A running test is checked first, so a second press neither starts another nor replaces its
    // message.
    if (_testing || !_fillIn(config))
        return;
    _test(config);
}

QCoro::Task<> SshDialogController::_test(SshConfig config) {
    if (!_services.testSsh)
        co_return;
    const Lifeline::Watch alive = _lifeline.watch();
    _testing = true;
    // Clears the last result and lets the view see that the test has begun.
    _say(QString(), false);
    const auto testSsh = _services.testSsh;
    QString message;
    bool success = false;
    try {
        // testSsh reports failure by throwing; the text it returns is appended to the success
        // message.
        message = QStringLiteral("握手+认证成功：") + co_await testSsh(std::move(config));
        success = true;
    } catch (...) {
        message = QStringLiteral("连接失败：") + currentErrorText();
    }
    if (!alive.alive())
        co_return;
    _testing = false;
    _say(message, success);
}

void SshDialogController::save(const QVariantMap& fields) {
    const SshConfig config = collect(fields);
    if (!_fillIn(config))
        return;
    _save(config);
}

QCoro::Task<> SshDialogController::_save(SshConfig config) {
    if (!_services.saveSsh)
        co_return;
    const Lifeline::Watch alive = _lifeline.watch();
    const auto saveSsh = _services.saveSsh;
    // Passes a copy, as the terminal still needs the settings afterwards.
    const bool persisted = co_await saveSsh(config);
    if (!alive.alive())
        co_return;
    co_await _terminal->sshSaved(std::move(config), persisted);
    // Checked again because the terminal may wait for the environment switch, during which the
    // dialog can close.
    if (alive.alive())
        emit done();
}

void SshDialogController::disconnect() {
    if (_services.disconnectSsh)
        _services.disconnectSsh();
    // Leaves the dialog open, as done() is not emitted.
    _say(QStringLiteral("已断开 SSH 会话。"), false);
}

void SshDialogController::clear() { _clear(); }

QCoro::Task<> SshDialogController::_clear() {
    if (!_services.clearSsh)
        co_return;
    const Lifeline::Watch alive = _lifeline.watch();
    const auto clearSsh = _services.clearSsh;
    co_await clearSsh();
    if (!alive.alive())
        co_return;
    // The terminal drops its own copy of the settings here and may return to the local
    // environment.
    co_await _terminal->sshCleared();
    if (alive.alive())
        emit done();
}

// Ends the watches of pending coroutines, so they return without touching the dialog; it does not
// delete the object.
void SshDialogController::close() { _lifeline.end(); }

}  // namespace pavlune
