#include "ui/workspace/workspace_page_controller.h"

#include <QFileInfo>

#include "harness/core/error_text.h"
#include "ui/workspace/workspace_rules.h"

namespace pavlune {

using namespace workspaceRules;

namespace {

const QString kDeviceFile = QStringLiteral("device_file");

Json deviceFile(const char* action, Json args) {
    return Json{{"action", action}, {"args", std::move(args)}};
}

// Why a reply is not ok: the request's failure, the reply's "error", or the fixed shape text.
QString whyNot(const PageReply& reply, const QString& noError) {
    if (reply.raised())
        return *reply.failure;
    if (!reply.isMap())
        return shapeText::kUnexpected;
    return reply.errorOr(noError);
}

}  // namespace

WorkspacePageController::WorkspacePageController(PersonaStore& store, std::shared_ptr<SshWorkspace> ssh,
                                                 std::shared_ptr<SecretStore> secrets, PageRequest request,
                                                 QObject* parent)
    : PageController(std::move(request), parent), _store(store), _ssh(std::move(ssh)), _secrets(std::move(secrets)) {
    connect(&_store, &PersonaStore::changed, this, &WorkspacePageController::changed);
}

QString WorkspacePageController::localName() const {
    const QString path = root();
    return displayName(path, textAt(_aliases, u8(path).c_str()));
}

QString WorkspacePageController::statusText() const {
    if (_localStatus == QLatin1String("ready"))
        return QStringLiteral("就绪");
    if (_localStatus == QLatin1String("external"))
        return QStringLiteral("外部路径");
    if (_localStatus == QLatin1String("missing"))
        return QStringLiteral("未初始化");
    return QStringLiteral("未知");
}

QString WorkspacePageController::sshLine() const {
    if (!_sshSettings)
        return {};
    const SshWorkspaceConfig& s = *_sshSettings;
    QString line = s.user + QLatin1Char('@') + s.host + QLatin1Char(':') + QString::number(s.port) +
                   QStringLiteral(" · ") + s.auth + QStringLiteral("认证");
    if (sshVerified())
        line += QStringLiteral(" · 验证于 ") + verifiedText(s.verifiedAt);
    return line;
}

std::optional<QString> WorkspacePageController::_relative() const {
    return relativeTo(_sandboxRoot, root());
}

void WorkspacePageController::load() {
    _load();
}

QCoro::Task<> WorkspacePageController::_load() {
    const Lifeline::Watch alive = watch();
    _loading = true;
    _error.clear();
    emit changed();
    try {
        Json status = deviceFile("status", Json::object());
        const std::optional<PageReply> reply = co_await send(kDeviceFile, std::move(status));
        if (!reply)
            co_return;
        if (reply->raised())
            throw StateError(*reply->failure);
        if (reply->ok() && reply->payload.contains("data") && reply->payload["data"].is_object()) {
            const Json roots = valueAt(reply->payload["data"], "roots");
            _sandboxRoot = roots.is_array() && !roots.empty() ? textOf(roots[0]) : QString();
        }
        std::shared_ptr<SshWorkspace> ssh = _ssh;
        std::optional<SshWorkspaceConfig> settings = co_await ssh->load();
        if (!alive.alive())
            co_return;
        _sshSettings = std::move(settings);
        std::shared_ptr<SecretStore> secrets = _secrets;
        const std::optional<QString> stored = co_await secrets->read(kAliasKey);
        if (!alive.alive())
            co_return;
        if (stored && !stored->isEmpty()) {
            const Json decoded = parseJson(stored->toUtf8());
            if (!decoded.is_object())
                throw StateError(QStringLiteral("工作区别名记录不是 JSON 对象"));
            Json aliases = Json::object();
            for (const auto& [key, value] : decoded.items())
                aliases[key] = u8(textOf(value));
            _aliases = std::move(aliases);
        } else {
            _aliases = Json::object();
        }
        co_await _verifyLocal();
    } catch (const std::exception& e) {
        if (!alive.alive())
            co_return;
        _error = QStringLiteral("后端未就绪：") + QString::fromStdString(e.what());
    }
    if (!alive.alive())
        co_return;
    _loading = false;
    emit changed();
}

QCoro::Task<> WorkspacePageController::_verifyLocal() {
    const QString path = root();
    if (path.isEmpty()) {
        _localStatus = QStringLiteral("none");
        co_return;
    }
    const std::optional<QString> relative = _relative();
    if (!relative) {
        _localStatus = QFileInfo(path).isDir() ? QStringLiteral("external") : QStringLiteral("missing");
        co_return;
    }
    Json list = deviceFile("list", Json{{"path", u8(*relative)}});
    const std::optional<PageReply> reply = co_await send(kDeviceFile, std::move(list));
    if (!reply)
        co_return;
    _localStatus = reply->ok() ? QStringLiteral("ready") : QStringLiteral("missing");
}

QCoro::Task<std::optional<PageReply>> WorkspacePageController::_sendPolicy(QString environment) {
    Json payload{{"action", "sandbox_policy_set"}, {"environment", u8(environment)}};
    co_return co_await send(QStringLiteral("rpc"), std::move(payload));
}

QCoro::Task<> WorkspacePageController::_writeAliases() {
    std::shared_ptr<SecretStore> secrets = _secrets;
    // A failed write is not reported: the names are a convenience, the next change writes them all.
    co_await secrets->write(kAliasKey, QString::fromStdString(_aliases.dump()));
}

void WorkspacePageController::createLocal() {
    _createLocal();
}

QCoro::Task<> WorkspacePageController::_createLocal() {
    Json mkdir = deviceFile("mkdir", Json{{"path", "workspace"}});
    const std::optional<PageReply> reply = co_await send(kDeviceFile, std::move(mkdir));
    if (!reply)
        co_return;
    if (!reply->ok()) {
        emit toast(QStringLiteral("创建失败：") + whyNot(*reply, QStringLiteral("未知错误")), true);
        co_return;
    }
    const QString path = textAt(valueAt(reply->payload, "data", Json::object()), "path");
    _store.setWorkspaceRoot(path);
    _store.setSandboxEnvironment(kLocalEnvironment);
    _aliases[u8(path)] = "本地工作区";
    _localStatus = QStringLiteral("none");
    emit changed();
    co_await _writeAliases();
    const std::optional<PageReply> policy = co_await _sendPolicy(kLocalEnvironment);
    if (!policy)
        co_return;
    co_await _verifyLocal();
    if (!shown())
        co_return;
    emit changed();
    if (policy->ok())
        emit toast(QStringLiteral("本地工作区已创建：") + path, false);
    else
        emit toast(QStringLiteral("本地工作区已创建：") + path + QStringLiteral("（沙箱策略未同步：") +
                       whyNot(*policy, shapeText::kUnexpected) + QStringLiteral("）"),
                   true);
}

void WorkspacePageController::setLocalCurrent() {
    _setCurrent(kLocalEnvironment, QStringLiteral("已设为当前工作区"), QStringLiteral("已设为当前工作区（沙箱策略未同步："));
}

void WorkspacePageController::setSshCurrent() {
    _setCurrent(kSshEnvironment, QStringLiteral("已将远端设为当前工作区（仅浏览与展示，Agent 写文件仍走本地）"),
                QStringLiteral("已切换（沙箱策略未同步："));
}

QCoro::Task<> WorkspacePageController::_setCurrent(QString environment, QString done, QString notSynced) {
    _store.setSandboxEnvironment(environment);
    const std::optional<PageReply> reply = co_await _sendPolicy(environment);
    if (!reply)
        co_return;
    emit changed();
    if (reply->raised())
        emit toast(notSynced + QStringLiteral("后端未就绪）"), true);
    else if (!reply->ok())
        emit toast(notSynced + whyNot(*reply, shapeText::kUnexpected) + QStringLiteral("）"), true);
    else
        emit toast(done, false);
}

void WorkspacePageController::rename(const QString& name) {
    const QString path = root();
    const QString trimmed = name.trimmed();
    if (path.isEmpty() || trimmed.isEmpty())
        return;
    _aliases[u8(path)] = u8(trimmed);
    emit changed();
    _writeAliases();
}

QStringList WorkspacePageController::deleteLocalDialog() const {
    const QString path = root();
    if (path.isEmpty())
        return {};
    const std::optional<QString> relative = _relative();
    const bool inside = relative && !relative->isEmpty();
    const QString body =
        inside ? QStringLiteral("将清空本条工作区记录，并删除 App 沙箱内的目录「") + *relative +
                     QStringLiteral("」。\n不会删除 App 私有目录之外的任何内容。")
               : QStringLiteral("将清空本条工作区记录。\n「") + path +
                     QStringLiteral("」在 App 沙箱之外，不会被删除，磁盘内容原样保留。");
    return {QStringLiteral("删除工作区记录？"), body};
}

void WorkspacePageController::deleteLocal() {
    _deleteLocal();
}

QCoro::Task<bool> WorkspacePageController::_backToBuiltin() {
    _store.setSandboxEnvironment(kBuiltinEnvironment);
    // Otherwise commands would still go where the page says nothing is current any more.
    const std::optional<PageReply> reply = co_await _sendPolicy(kBuiltinEnvironment);
    if (!reply)
        co_return false;
    if (reply->ok())
        co_return true;
    emit toast(QStringLiteral("沙箱策略未同步（仍在使用原工作区）：") + whyNot(*reply, shapeText::kUnexpected), true);
    co_return false;
}

QCoro::Task<> WorkspacePageController::_deleteLocal() {
    const QString path = root();
    if (path.isEmpty())
        co_return;
    const std::optional<QString> relative = _relative();
    const bool inside = relative && !relative->isEmpty();
    if (inside) {
        Json remove = deviceFile("delete", Json{{"path", u8(*relative)}});
        const std::optional<PageReply> reply = co_await send(kDeviceFile, std::move(remove));
        if (!reply)
            co_return;
        if (!reply->ok())
            emit toast(QStringLiteral("沙箱目录删除失败：") + whyNot(*reply, QStringLiteral("未知错误")) +
                           QStringLiteral("（记录仍会清除）"),
                       true);
    }
    const bool wasUsed = _store.sandboxEnvironment() != kBuiltinEnvironment;
    _store.setWorkspaceRoot(QVariant());
    _aliases.erase(u8(path));
    if (wasUsed)
        co_await _backToBuiltin();
    else
        _store.setSandboxEnvironment(kBuiltinEnvironment);
    if (!shown())
        co_return;
    co_await _writeAliases();
    co_await _verifyLocal();
    if (!shown())
        co_return;
    emit changed();
    emit toast(QStringLiteral("已清除工作区记录") + (inside ? QStringLiteral("及沙箱内目录") : QStringLiteral("（外部目录未动）")),
               false);
}

void WorkspacePageController::deleteSsh() {
    _deleteSsh();
}

QCoro::Task<> WorkspacePageController::_deleteSsh() {
    const Lifeline::Watch alive = watch();
    std::shared_ptr<SshWorkspace> ssh = _ssh;
    co_await ssh->remove();
    if (!alive.alive())
        co_return;
    _sshSettings.reset();
    if (sshCurrent())
        co_await _backToBuiltin();
    if (!shown())
        co_return;
    emit changed();
    emit toast(QStringLiteral("SSH 配置已清除"), false);
}

SshFormController* WorkspacePageController::sshForm() {
    return new SshFormController(_sshSettings, _ssh, request(), this);
}

void WorkspacePageController::formFinished(SshFormController* form, bool done) {
    // The form's view is still on its way out: the controller stays (the page owns it).
    if (form)
        form->close();
    if (done)
        _reloadSsh();
}

QCoro::Task<> WorkspacePageController::_reloadSsh() {
    const Lifeline::Watch alive = watch();
    std::shared_ptr<SshWorkspace> ssh = _ssh;
    std::optional<SshWorkspaceConfig> settings = co_await ssh->load();
    if (!alive.alive())
        co_return;
    _sshSettings = std::move(settings);
    emit changed();
}

SshBrowserController* WorkspacePageController::sshBrowser() {
    if (!_sshSettings)
        return nullptr;
    return new SshBrowserController(*_sshSettings, _ssh, request(), this);
}

}  // namespace pavlune
