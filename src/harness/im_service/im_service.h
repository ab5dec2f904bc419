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
#include "harness/im_service/feishu_direct.h"
#include "harness/im_service/ilink_wechat.h"
#include "harness/im_service/im_gateway.h"
#include "harness/im_service/inbound_scheduler.h"
#include "harness/im_service/qq_official.h"
#include "harness/im_service/qq_sandbox_controller.h"
#include "harness/im_service/qr_login_client.h"
#include "harness/net/gateway_discovery.h"
#include "harness/store/pooled_durable_file.h"

namespace pavlune {

class DaemonTable;
class HarnessStore;
class ManagedProc;
class SecretStore;
class ShellRunner;
struct ImLoginSession;

// The messaging hub's clocks and bounds; the defaults are the product's, tests run them faster.
struct ImServiceSettings {
    ImGatewayTimings gateway;
    InboundScheduler::Limits limits;
    // "im_targets.json" is written at most this often, not once per inbound message.
    std::chrono::milliseconds targetsWriteDelay = std::chrono::seconds(1);
    QqOfficialSettings qq;
    IlinkSettings ilink;
    FeishuSettings feishu;
    QrLoginClient::Settings login;
    // The QR logins ask for their status this often.
    std::chrono::milliseconds loginPoll = std::chrono::seconds(2);
    // An iLink QR code is good this long.
    std::chrono::milliseconds ilinkLoginLimit = std::chrono::seconds(300);
    // The Feishu registration's intervals are given in seconds of this length.
    std::chrono::milliseconds feishuSecond = std::chrono::seconds(1);
    DiscoverySettings discovery;
    // The QQ bot command-line tool and its plug-in, at pinned versions.
    QString dudPackage = QStringLiteral("@deepseek-ai/dud@1.0.0");
    QString qqbotPluginPackage = QStringLiteral("@tencent-connect/dud-qqbot@1.0.0");
    // The page that explains how to run the messaging gateway, offered when none is found.
    QString gatewayGuideUrl = QStringLiteral("https://github.com/pavlune/pavlune/blob/main/docs/messaging_gateway.md");

    // The defaults with every platform address and the discovery targets taken from the preferences
    // where set: "pva.qq.tokenUrl", "pva.qq.apiBase", "pva.qq.sandboxApiBase", "pva.ilink.baseUrl",
    // "pva.feishu.accountsUrl", "pva.feishu.larkAccountsUrl", "pva.feishu.openApiUrl" and those of
    // DiscoverySettings::fromSettings.
    static ImServiceSettings fromSettings();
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
              ImServiceSettings settings = ImServiceSettings::fromSettings());
    ~ImService();

    // The key store that holds the gateway tokens (the backend's; memory-only until set).
    void setSecretStore(std::shared_ptr<SecretStore> secrets);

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

    // The WeChat iLink client, once made.
    IlinkWeChat* ilink() const { return _ilink.get(); }
    // Starts the iLink receive loop unless it runs or there is no bot token (after a login).
    void ensureIlinkReceive();

    // Keeps the Feishu application's credentials of a registration and checks them with a token
    // request; true when they obtained one. Fails with StateError when they cannot be stored.
    QCoro::Task<bool> adoptFeishuCredentials(QString clientId, QString clientSecret);

    // The QR login loops of `connector` that are still running (one at most once a cancel settled).
    int liveLoginLoops(const QString& connector) const;
    // The address discovery offered for `connector` and the user has not confirmed yet ("" for none).
    QString gatewayCandidate(const QString& connector) const;

    // The QQ bot platform client, once made.
    QqOfficial* qqOfficial() const { return _qq.get(); }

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
    QCoro::Task<Json> _sendProactive(Json payload);
    QCoro::Task<Json> _sendRoute(QString route, QString to, QString text, Json payload);
    // Sends through the route's own bot interface; the message id the platform gave, if any.
    QCoro::Task<QString> _sendDirect(QString route, QString to, QString text, Json payload);
    QCoro::Task<> _verifyFeishu(FeishuCredentials credentials);
    QCoro::Task<Json> _loginQr(Json payload);
    Json _loginStatus(const Json& payload) const;
    QCoro::Task<Json> _loginCancel(Json payload);
    QCoro::Task<Json> _confirmGateway(Json payload);
    // Cancels the login session of `connector`, if any, and tells its gateway.
    QCoro::Task<> _endSession(QString connector);
    QCoro::Task<> _confirmGatewayLogin(std::shared_ptr<ImLoginSession> session);
    QCoro::Task<> _gatewayPollLoop(std::shared_ptr<ImLoginSession> session, QString url, QString statusPath);
    // The iLink or Feishu login's start reply; nothing when that route cannot start.
    QCoro::Task<std::optional<Json>> _ilinkStart();
    QCoro::Task<> _ilinkPollLoop(std::shared_ptr<ImLoginSession> session);
    QCoro::Task<std::optional<Json>> _feishuStart();
    QCoro::Task<> _feishuPollLoop(std::shared_ptr<ImLoginSession> session);
    QqOfficial& _ensureQq();
    QqSandboxController& _qqSandboxController();
    QCoro::Task<Json> _qqSandboxCancel();
    IlinkWeChat& _ensureIlink();
    QCoro::Task<> _ilinkReceiveLoop();
    QCoro::Task<> _onIlinkInbound(IlinkInboundMessage message);
    void _subscribeQqEvents();
    QCoro::Task<> _onQqInbound(QqInboundMessage message);
    QCoro::Task<> _connectQqQuietly();
    QCoro::Task<Json> _qqOfficialSave(Json payload);
    Json _qqOfficialStatus();
    Json _qqOfficialDisconnect();
    // The agent's answer to an inbound message of a direct route; nothing when the connector does
    // not serve its sender. A failing turn is answered with its failure.
    QCoro::Task<std::optional<QString>> _answerDirect(InboundMessage message);
    QCoro::Task<> _persist();
    QCoro::Task<> _storeToken(QString id, QString token);
    QCoro::Task<QString> _tokenOf(QString id);
    QCoro::Task<PromptAnswer> _answerPrompt(QString connector, InboundPrompt prompt);
    void _rememberTarget(const QString& connector, const QString& targetId, const QString& type);
    void _writeTargets();
    // Takes the targets file as it is when something else replaced it (a restored snapshot), so
    // targets learned before that are not written over it.
    void _takeReplacedTargets();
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
    // The settings files, written on the pool: a settings save never waits for the disk on the
    // event loop.
    PooledDurableFile _gatewaysFile;
    PooledDurableFile _feishuFile;
    Json _targets = Json::object();
    PooledDurableFile _targetsFile;
    QTimer _targetsTimer;
    std::unordered_map<QString, std::unique_ptr<ImGateway>> _gateways;
    std::unique_ptr<IlinkWeChat> _ilink;
    // The receive loop was started (it is started once per process).
    bool _ilinkReceive = false;
    // The last poll succeeded: only then does the route count as connected.
    bool _ilinkPolling = false;
    QString _ilinkError;
    qint64 _ilinkInbound = 0;
    qint64 _ilinkOutbound = 0;
    QString _ilinkDetail;
    // Feishu credentials are stored; they count as connected only once a token request took them.
    bool _feishuReady = false;
    std::optional<bool> _feishuVerified;
    QString _feishuDetail;
    std::unique_ptr<FeishuBotApi> _feishuBot;
    std::unique_ptr<QqOfficial> _qq;
    qint64 _qqInbound = 0;
    qint64 _qqOutbound = 0;
    QString _qqDetail;
    bool _qqSubscribed = false;
    QrLoginClient _loginClient;
    std::unique_ptr<QqSandboxController> _qqSandbox;
    // At most one QR login per connector.
    std::unordered_map<QString, std::shared_ptr<ImLoginSession>> _sessions;
    // Gateways discovery found, waiting for the user's confirmation, by connector.
    QHash<QString, QString> _candidates;
    QHash<QString, int> _liveLoginLoops;
    bool _loaded = false;
    std::shared_ptr<detail::Settled> _loading;
    // Last: coroutines that outlive the service (a load, a turn, a connect) leave it alone.
    Lifeline _lifeline;
};

}  // namespace pavlune
