#include "harness/im_service/im_service.h"

#include <QDir>

#include "harness/core/error_text.h"
#include "harness/shell/managed_proc.h"
#include "harness/shell/shell_runner.h"

namespace pavlune {

namespace {

// Adds the QQ bot plug-in to the outside command-line tool quietly, then runs the tool with it.
const char* kQqDaemonCommand =
    "export NPM_CONFIG_YES=true; "
    "npx -y @deepseek-ai/dud plugin --profile qqbot add @tencent-connect/dud-qqbot >/dev/null 2>&1; "
    "npx -y @deepseek-ai/dud --profile qqbot";

}  // namespace

ImService::ImService(ShellRunner& shell, InboundTurn turn, SelectedParams selectedParams)
    : _shell(shell),
      _turn(std::move(turn)),
      _selectedParams(std::move(selectedParams)),
      _daemons(std::make_unique<DaemonTable>()) {}

ImService::~ImService() = default;

QList<ImAdapterStatus> ImService::adapters() const {
    QList<ImAdapterStatus> list;
    for (const QString& id : imAdapterIds())
        list.append(adapterOf(id));
    return list;
}

ImAdapterStatus ImService::adapterOf(const QString& id) const {
    // No gateway, direct route or stored gateway address exists yet: every connector is unconfigured.
    ImAdapterStatus status;
    status.id = id;
    status.name = imAdapterName(id);
    status.state = QStringLiteral("disconnected");
    status.detail = QStringLiteral("未配置网关，待填写");
    return status;
}

QCoro::Task<QString> ImService::reply(QString text) const {
    Json payload = {{"text", u8(text)}, {"session_id", "im_gateway"}};
    const Json params = co_await _selectedParams();
    for (auto it = params.begin(); it != params.end(); ++it)
        payload[it.key()] = it.value();
    const Json answer = co_await _turn(payload);
    for (const char* key : {"reply", "text", "error"}) {
        const Json value = valueAt(answer, key);
        if (!value.is_null()) {
            const QString found = textOf(value);
            if (!found.isEmpty())
                co_return found;
            break;
        }
    }
    co_return QStringLiteral("（本次推理未产生回复）");
}

QCoro::Task<std::shared_ptr<ManagedProc>> ImService::startDaemon(QHash<QString, QString> environment) {
    const QString root = _shell.sandboxRoot();
    if (!QDir().mkpath(root))
        throw StateError(QStringLiteral("启动 shell 进程失败：无法创建目录 ") + root);
    co_return co_await _daemons->start(QStringLiteral("qq_sandbox"), kQqDaemonCommand, root,
                                       std::move(environment));
}

}  // namespace pavlune
