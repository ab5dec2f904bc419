#include "ui/workspace/ssh_form_controller.h"

namespace pavlune {

SshFormController::SshFormController(std::optional<SshWorkspaceConfig> saved, std::shared_ptr<SshWorkspace> service,
                                     PageRequest request, QObject* parent)
    : PageController(std::move(request), parent),
      _saved(std::move(saved)),
      _service(std::move(service)),
      _auth(_saved ? _saved->auth : QStringLiteral("密码")) {}

QString SshFormController::secretHint() const {
    if (_keepsSaved() && !_saved->secret.isEmpty())
        return kKeptSecret;
    return isKey() ? QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----") : QString();
}

QString SshFormController::passphraseHint() const {
    return _keepsSaved() && !_saved->passphrase.isEmpty() ? kKeptSecret : QString();
}

void SshFormController::_set(bool testing, bool passed, QString message) {
    _testing = testing;
    _passed = passed;
    _message = std::move(message);
    emit changed();
}

void SshFormController::chooseAuth(const QString& auth) {
    _auth = auth.isEmpty() ? QStringLiteral("密码") : auth;
    _set(_testing, false, QString());
}

void SshFormController::test(const QVariantMap& fields) {
    if (_testing)
        return;
    SshWorkspaceConfig config;
    config.host = fields.value("host").toString().trimmed();
    bool number = false;
    const int port = fields.value("port").toString().trimmed().toInt(&number, 10);
    config.port = number ? port : 0;
    config.user = fields.value("user").toString().trimmed();
    config.auth = _auth;
    // A key keeps its surrounding whitespace and line breaks; a password is trimmed.
    const QString typed = fields.value("secret").toString();
    config.secret = isKey() ? typed : typed.trimmed();
    config.passphrase = fields.value("passphrase").toString();
    if (config.secret.isEmpty() && _keepsSaved())
        config.secret = _saved->secret;
    if (config.passphrase.isEmpty() && _keepsSaved())
        config.passphrase = _saved->passphrase;
    if (config.host.isEmpty() || config.port < 1 || config.port > 65535 || config.user.isEmpty()) {
        _set(false, false, QStringLiteral("请填写有效主机、用户名与端口（1~65535）"));
        return;
    }
    if (config.secret.isEmpty()) {
        _set(false, false, isKey() ? QStringLiteral("请粘贴 OpenSSH 私钥文本") : QStringLiteral("请输入密码"));
        return;
    }
    _set(true, false, QString());
    _test(std::move(config));
}

QCoro::Task<> SshFormController::_test(SshWorkspaceConfig config) {
    const Lifeline::Watch alive = watch();
    std::shared_ptr<SshWorkspace> service = _service;
    const SshConnectResult result = co_await service->testConnection(config);
    if (!alive.alive())
        co_return;  // closed meanwhile: nothing is saved, nothing shown
    if (!result.ok) {
        _set(false, false, result.error);
        co_return;
    }
    const QString stamp = now().toString(Qt::ISODate).left(19);
    const SshWorkspaceConfig stamped = config.copyWith(stamp, result.uname);
    try {
        co_await service->save(stamped);
    } catch (const std::exception& e) {
        if (alive.alive())
            _set(false, false, QStringLiteral("连接成功，但配置保存失败：") + QString::fromStdString(e.what()));
        co_return;
    }
    if (!alive.alive())
        co_return;
    _saved = stamped;
    _set(false, true,
         QStringLiteral("握手成功 · ") + result.serverVersion + QStringLiteral("\n远端：") + result.uname);
}

}  // namespace pavlune
