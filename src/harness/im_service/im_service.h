#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>

#include "harness/core/json.h"
#include "harness/im_service/im_adapter_status.h"

namespace pavlune {

class DaemonTable;
class ManagedProc;
class ShellRunner;

// The messaging hub that answers inbound platform messages with the agent's reply and runs the QQ
// bot daemon in the sandbox. The connectors arrive with the messaging subsystem.
class ImService {
public:
    // One chat turn of an inbound message, as the backend runs it (read tools only).
    using InboundTurn = std::function<QCoro::Task<Json>(Json payload)>;
    // The engine keys of the model selected in the model list.
    using SelectedParams = std::function<QCoro::Task<Json>()>;

    ImService(ShellRunner& shell, InboundTurn turn, SelectedParams selectedParams);
    ~ImService();

    // The agent's reply text to one inbound platform message, answered in the session "im_gateway"
    // with the selected model; a fixed text when the turn produced none.
    QCoro::Task<QString> reply(QString text) const;

    // The status of the connectors "qq", "wechat" and "feishu", in that order.
    QList<ImAdapterStatus> adapters() const;
    ImAdapterStatus adapterOf(const QString& id) const;

    // Starts the QQ bot daemon under "qq_sandbox" (stopping one already running there) with the
    // sandbox environment plus `environment`. Fails with StateError when it cannot start.
    QCoro::Task<std::shared_ptr<ManagedProc>> startDaemon(QHash<QString, QString> environment);

private:
    ShellRunner& _shell;
    InboundTurn _turn;
    SelectedParams _selectedParams;
    std::unique_ptr<DaemonTable> _daemons;
};

}  // namespace pavlune
