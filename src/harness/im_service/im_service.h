#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <unordered_map>

#include "harness/core/action_table.h"
#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/im_service/im_adapter_status.h"
#include "harness/im_service/im_gateway.h"
#include "harness/im_service/inbound_scheduler.h"

namespace pavlune {

class DaemonTable;
class HarnessStore;
class ManagedProc;
class SecretStore;
class ShellRunner;

// The messaging hub's clocks and bounds; the defaults are the product's, tests run them faster.
struct ImServiceSettings {
    ImGatewayTimings gateway;
    InboundScheduler::Limits limits;
    // "im_targets.json" is written at most this often, not once per inbound message.
    std::chrono::milliseconds targetsWriteDelay = std::chrono::seconds(1);
};

// The messaging hub behind "im_event": the connectors' gateway configuration (tokens in the key
// store), their gateway connections, the targets learned from inbound messages, proactive sends,
// and the one inbound scheduler through which every route asks the agent.
class ImService {
public:
    // One chat turn of an inbound message, as the backend runs it (read tools only).
    using InboundTurn = std::function<QCoro::Task<Json>(Json payload)>;
    // The engine keys of the model selected in the model list.
    using SelectedParams = std::function<QCoro::Task<Json>()>;

    static constexpr int kTargetsPerConnector = 20;
    static constexpr int kTargetIdLimit = 256;

    ImService(HarnessStore& store, ShellRunner& shell, InboundTurn turn, SelectedParams selectedParams,
              ImServiceSettings settings = {});
    ~ImService();

    // The key store that holds the gateway tokens (the backend's; memory-only until set).
    void setSecretStore(std::shared_ptr<SecretStore> secrets) { _secrets = std::move(secrets); }

    void registerTopics(TopicTable& topics);

    // Loads the stored configuration and targets once; overlapping calls share the one load.
    QCoro::Task<> load();
    // "im_event": loads first, then runs the payload's action.
    QCoro::Task<Json> handle(Json payload);

    // The agent's reply text to one inbound message, answered in the session "im_gateway" with the
    // selected model; `sender` keeps what the agent recalls to that sender's own earlier turns. A
    // fixed text when the turn produced none.
    QCoro::Task<QString> reply(QString text, QString sender = {}) const;

    // The status of the connectors "qq", "wechat" and "feishu", in that order.
    QList<ImAdapterStatus> adapters() const;
    ImAdapterStatus adapterOf(const QString& id) const;

    // The scheduler every inbound route goes through.
    InboundScheduler& scheduler() { return *_scheduler; }
    // The gateway connection of `connector`, if there is one.
    ImGateway* gateway(const QString& connector) const;

    // Starts the QQ bot daemon under "qq_sandbox" (stopping one already running there) with the
    // sandbox environment plus `environment`. Fails with StateError when it cannot start.
    QCoro::Task<std::shared_ptr<ManagedProc>> startDaemon(QHash<QString, QString> environment);

private:
    void _fillActions();
    QCoro::Task<> _load();
    QCoro::Task<Json> _configure(Json payload);
    QCoro::Task<Json> _connect(Json payload);
    Json _disconnect(const Json& payload);
    Json _getConfig(const Json& payload) const;
    Json _sendProactive(const Json& payload);
    Json _sendRoute(const QString& route, const QString& to, const QString& text);
    QCoro::Task<> _persist();
    QCoro::Task<> _storeToken(QString id, QString token);
    QCoro::Task<QString> _tokenOf(QString id);
    QCoro::Task<PromptAnswer> _answerPrompt(QString connector, InboundPrompt prompt);
    void _rememberTarget(const QString& connector, const QString& targetId, const QString& type);
    void _writeTargets() const;
    void _applyAllowlist(const QString& id);
    Json _configOf(const QString& id) const;
    Json _shownRecord(const QString& id) const;
    Json _adaptersJson() const;
    // A new gateway for `config`'s connector in place of its current one, which is closed.
    ImGateway* _replaceGateway(const ImGatewayConfig& config);
    void _dropGateway(const QString& id);

    HarnessStore& _store;
    ShellRunner& _shell;
    InboundTurn _turn;
    SelectedParams _selectedParams;
    ImServiceSettings _settings;
    std::shared_ptr<SecretStore> _secrets;
    std::unique_ptr<DaemonTable> _daemons;
    std::unique_ptr<InboundScheduler> _scheduler;
    ActionTable _actions;
    // Connector records as stored, without their tokens, in the order first configured.
    QHash<QString, Json> _configs;
    QStringList _configOrder;
    // Tokens known in this run (configured, or read in the clear from an older file); the others
    // are read from the key store when a connection needs them.
    QHash<QString, QString> _tokens;
    // Connectors whose file record still holds the token itself; it moves at the next save.
    QSet<QString> _plainTokens;
    Json _targets = Json::object();
    QTimer _targetsTimer;
    std::unordered_map<QString, std::unique_ptr<ImGateway>> _gateways;
    bool _loaded = false;
    std::shared_ptr<detail::Settled> _loading;
    // Last: coroutines that outlive the service (a load, a turn, a connect) leave it alone.
    Lifeline _lifeline;
};

}  // namespace pavlune
