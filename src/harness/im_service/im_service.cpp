/*
 * Answers the "im_event" actions that configure, connect and send through the WeChat, QQ and
 * Feishu connectors, and passes incoming messages to the turn callback. handle() waits for load()
 * to read the stored state, then dispatches to the handlers set up by _fillActions(). Messages
 * from a gateway, from the iLink poll loop and from the QQ client all go through the one
 * scheduler, which calls reply(). The service may be destroyed while a coroutine is suspended, so
 * a coroutine that needs members after a co_await takes a Lifeline watch first and checks it on
 * resuming.
 */
#include "harness/im_service/im_service.h"

#include <QDateTime>
#include <QDir>
#include <qcoro/qcorotimer.h>
#include <QRegularExpression>
#include <QSet>
#include <array>
#include <optional>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/owner_gone.h"
#include "harness/core/preference.h"
#include "harness/core/secret_store.h"
#include "harness/core/signal_wait.h"
#include "harness/core/time_util.h"
#include "harness/im_service/im_secrets.h"
#include "harness/im_service/qr_login_session.h"
#include "harness/shell/managed_proc.h"
#include "harness/shell/shell_runner.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

// Adds the QQ bot plug-in to the outside command-line tool quietly, then runs the tool with it, both at
// the versions the settings pin, so the package runner never fetches whatever is newest.
QString qqDaemonCommand(const ImServiceSettings& settings) {
    // The ";" after the first command, in place of "&&", lets the tool start even when adding the
    // plug-in fails. Both packages are filled in by a single arg() call, so a "%2" inside the
    // first name would not be replaced again.
    return QStringLiteral("export NPM_CONFIG_YES=true; npx -y %1 plugin --profile qqbot add %2 >/dev/null 2>&1; "
                          "npx -y %1 --profile qqbot")
        .arg(settings.dudPackage, settings.qqbotPluginPackage);
}

const char* kGatewaysFile = "im_gateways.json";
const char* kTargetsFile = "im_targets.json";
const char* kTokenRef = "token_ref";
// The keys "configure" takes, in the order they are applied. "allow_from" lists the sender ids a
// connector answers (separated by commas or blanks; empty: everyone).
const std::array<const char*, 8> kConfigKeys = {"url",       "guid",        "user_id",     "token",
                                                "login_path", "status_path", "cancel_path", "allow_from"};

// "connector" is asked before "id", and only when both are absent or null does the action fall
// back to "wechat".
QString connectorOf(const Json& payload) {
    for (const char* key : {"connector", "id"}) {
        const Json value = valueAt(payload, key);
        if (!value.is_null())
            return textOf(value);
    }
    return QStringLiteral("wechat");
}

// The first of `keys` the payload has (not null), as text; "" when none.
QString firstText(const Json& payload, std::initializer_list<const char*> keys) {
    // An empty string counts as present: {"text": "", "message": "hi"} gives "" and the second key
    // is not looked at.
    for (const char* key : keys) {
        const Json value = valueAt(payload, key);
        if (!value.is_null())
            return textOf(value);
    }
    return {};
}

// {"ok": false, "error": message} with `extra`'s entries after it.
Json errorReply(const QString& message, const Json& extra = Json::object()) {
    // The extra entries are assigned by key, so one named "ok" or "error" would overwrite the
    // standard entry.
    Json reply = BackendCore::_err(message);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        reply[it.key()] = it.value();
    return reply;
}

// The targets of the file's content, per connector; entries that are not objects are left out.
Json targetsIn(const Json& file) {
    Json targets = Json::object();
    const Json map = valueAt(file, "targets");
    // Anything but an object under "targets" gives the empty object, so a file of another shape
    // reads as no targets. A connector whose list held nothing usable still gets an entry, with an
    // empty array.
    if (!map.is_object())
        return targets;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().is_array())
            continue;
        Json list = Json::array();
        for (const Json& target : it.value()) {
            if (target.is_object())
                list.push_back(target);
        }
        targets[it.key()] = list;
    }
    return targets;
}

// Not waited for: a target file that cannot be written costs only the remembered targets.
QCoro::Task<> writeTargets(PooledDurableFile* file, Json content) {
    // _writeTargets() starts this without awaiting it, so an exception that left it would reach
    // nobody and is logged here instead. The content is a by-value parameter and lives in the
    // coroutine's frame, because the caller has returned by the time a suspended write goes on.
    try {
        co_await file->writeDocument(std::move(content));
    } catch (...) {
        qCWarning(lcBackend) << "im_targets.json could not be written:" << currentErrorText();
    }
}

// Cuts out the first "Bad state: " wherever it stands, so "x Bad state: y" becomes "x y"; a second
// one would stay.
QString withoutBadState(const QString& text) {
    static const QString prefix = QStringLiteral("Bad state: ");
    const qsizetype at = text.indexOf(prefix);
    if (at < 0)
        return text;
    QString rest = text;
    rest.remove(at, prefix.size());
    return rest;
}

}  // namespace

// An address keeps its built-in default unless the preferences hold a text for its key. Limits,
// delays, package names and the login settings are not read here and keep the defaults of their
// structs.
ImServiceSettings ImServiceSettings::fromSettings() {
    ImServiceSettings settings;
    const auto address = [](const char* key, QString& value) { value = preferenceText(key).value_or(value); };
    address("pva.qq.tokenUrl", settings.qq.tokenUrl);
    address("pva.qq.apiBase", settings.qq.apiBase);
    address("pva.qq.sandboxApiBase", settings.qq.sandboxApiBase);
    address("pva.ilink.baseUrl", settings.ilink.baseUrl);
    address("pva.feishu.accountsUrl", settings.feishu.accountsUrl);
    address("pva.feishu.larkAccountsUrl", settings.feishu.larkAccountsUrl);
    address("pva.feishu.openApiUrl", settings.feishu.openApiUrl);
    settings.discovery = DiscoverySettings::fromSettings();
    return settings;
}

ImService::ImService(HarnessStore& store, ShellRunner& shell, InboundTurn turn, SelectedParams selectedParams,
                     ImServiceSettings settings)
    : _store(store),
      _shell(shell),
      _turn(std::move(turn)),
      _selectedParams(std::move(selectedParams)),
      _settings(std::move(settings)),
      _secrets(std::make_shared<MemorySecretStore>()),
      _daemons(std::make_unique<DaemonTable>()),
      _scheduler(std::make_unique<InboundScheduler>(
          [this](InboundMessage message) { return reply(message.text, message.senderKey()); },
          _settings.limits)),
      _actions(QStringLiteral("未知 im_event 动作：")),
      _gatewaysFile(store, QString::fromLatin1(kGatewaysFile), PooledDurableFile::Shape::document),
      _feishuFile(store, FeishuCredentials::fileName(), PooledDurableFile::Shape::document),
      _targetsFile(store, QString::fromLatin1(kTargetsFile), PooledDurableFile::Shape::document),
      _loginClient(_settings.login) {
    // One write covers all targets learned during the delay: _rememberTarget() starts the timer
    // only while it is idle, and the timer writes whatever _targets holds when it fires.
    _targetsTimer.setSingleShot(true);
    QObject::connect(&_targetsTimer, &QTimer::timeout, [this] { _writeTargets(); });
    _fillActions();
}

ImService::~ImService() {
    // This comes first because cancelling sessions and closing gateways below can resume
    // coroutines that wait on them. With the lifeline ended they find the service gone at their
    // next check and leave its members alone.
    _lifeline.end();
    _qqSandbox.reset();
    for (auto& [id, session] : _sessions)
        session->cancel.cancel(QStringLiteral("closing"));
    _sessions.clear();
    _qq.reset();
    _ilink.reset();
    _feishuBot.reset();
    // Asked here, written before the targets file's writer goes.
    if (_targetsTimer.isActive())
        _writeTargets();
    _targetsTimer.stop();
    // Connections close without reconnecting; then the turns still queued end, finding their
    // gateways gone.
    for (auto& [id, gateway] : _gateways)
        gateway->disconnect();
    _gateways.clear();
    _scheduler.reset();
}

// Handlers whose result is at hand wrap it with replyNow(), the others return their coroutine. By
// the time one runs, handle() has awaited load(), so a handler may read the configuration and the
// targets directly.
void ImService::_fillActions() {
    const ActionTable::Handler list = [this](Json) { return replyNow(BackendCore::_ok({{"adapters", _adaptersJson()}})); };
    _actions.on({"list_adapters", "list", "status"}, list)
        .on("configure", [this](Json payload) { return _configure(std::move(payload)); })
        .on("connect", [this](Json payload) { return _connect(std::move(payload)); })
        .on("disconnect", [this](Json payload) { return replyNow(_disconnect(payload)); })
        .on({"send_targets", "targets"},
            [this](Json) {
                // The file may have been replaced since it was last read; the reply then shows the
                // new content instead of the remembered one.
                _takeReplacedTargets();
                return replyNow(BackendCore::_ok({{"targets", _targets}}));
            })
        .on("get_config", [this](Json payload) { return replyNow(_getConfig(payload)); })
        .on({"send", "send_message"}, [this](Json payload) { return _sendProactive(std::move(payload)); })
        .on({"login_qr", "qr_session"}, [this](Json payload) { return _loginQr(std::move(payload)); })
        .on("login_status", [this](Json payload) { return replyNow(_loginStatus(payload)); })
        .on("login_cancel", [this](Json payload) { return _loginCancel(std::move(payload)); })
        .on("gateway_confirm", [this](Json payload) { return _confirmGateway(std::move(payload)); })
        .on("qq_sandbox_start", [this](Json) { return _qqSandboxController().start(); })
        .on("qq_sandbox_status",
            [this](Json) { return replyNow(_qqSandbox ? _qqSandbox->poll() : Json{{"active", false}, {"status", "idle"}}); })
        .on("qq_sandbox_cancel", [this](Json) { return _qqSandboxCancel(); })
        .on("qq_official_save", [this](Json payload) { return _qqOfficialSave(std::move(payload)); })
        .on("qq_official_status", [this](Json) { return replyNow(_qqOfficialStatus()); })
        .on("qq_official_disconnect", [this](Json) { return replyNow(_qqOfficialDisconnect()); });
}

// Clients that exist already were given the earlier store when they were made, so they are handed
// the new one here; clients made later take it from _secrets. Tokens already cached in _tokens
// stay in use.
void ImService::setSecretStore(std::shared_ptr<SecretStore> secrets) {
    _secrets = std::move(secrets);
    if (_qq)
        _qq->setSecretStore(_secrets);
    if (_ilink)
        _ilink->setSecretStore(_secrets);
}

void ImService::registerTopics(TopicTable& topics) {
    topics.add("im_event", [this](Json payload) { return handle(std::move(payload)); });
}

// The first action pays for reading the files, and actions that arrive meanwhile wait for the same
// load instead of starting another.
QCoro::Task<Json> ImService::handle(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    co_await load();
    ensureAlive(watch);
    co_return co_await _actions.dispatch(std::move(payload));
}

// The first caller does the work and leaves a Settled object in _loading. Callers that come while
// it runs wait for its signal, and later ones return at once because _loaded is set.
QCoro::Task<> ImService::load() {
    if (_loaded)
        co_return;
    if (_loading) {
        // The local pointer keeps the signal's object alive during the wait, since the loading
        // caller resets _loading before it emits.
        const std::shared_ptr<detail::Settled> loading = _loading;
        co_await signalWithin(loading.get(), &detail::Settled::done);
        co_return;
    }
    const auto loading = std::make_shared<detail::Settled>();
    _loading = loading;
    const Lifeline::Watch watch = _lifeline.watch();
    try {
        co_await _load();
    } catch (...) {
        // A broken file or key store reads as the empty state; the actions still answer.
        qCWarning(lcBackend) << "messaging settings could not be read:" << currentErrorText();
    }
    // Set after a failed load as well, so the files are not read again for each action, and set
    // before the signal, so a resumed waiter finds the state complete.
    if (watch.alive()) {
        _loaded = true;
        _loading.reset();
    }
    // Emitted even when the service is gone, as the waiters would otherwise stay suspended. It
    // goes through the local pointer and touches no member.
    emit loading->done();
}

// The parts are read one after another: gateways, targets, Feishu, iLink, QQ. An exception in one
// skips those after it; load() logs it, and what was already taken over stays.
QCoro::Task<> ImService::_load() {
    const Lifeline::Watch watch = _lifeline.watch();
    const Json file = co_await _store.readJson(QString::fromLatin1(kGatewaysFile));
    ensureAlive(watch);
    const Json gateways = valueAt(file, "gateways");
    if (gateways.is_array()) {
        for (const Json& entry : gateways) {
            if (!entry.is_object() || valueAt(entry, "id").is_null())
                continue;
            const QString id = textAt(entry, "id");
            Json record = entry;
            // A token held in the clear leaves the record at once, so the record can be shown and
            // saved without it. The mark in _plainTokens makes the next _persist() move it into
            // the key store; an empty token is only cached, as there is nothing to move.
            if (record.contains("token")) {
                const QString token = textAt(record, "token");
                record.erase("token");
                _tokens.insert(id, token);
                if (!token.isEmpty())
                    _plainTokens.insert(id);
            }
            // A repeated id keeps its first place in the order but takes the later record: entries
            // a, b, a give the order a, b with the second a's values.
            if (!_configs.contains(id))
                _configOrder.append(id);
            _configs.insert(id, record);
            _applyAllowlist(id);
        }
    }
    // Noted before the read, in the same order as in _takeReplacedTargets(), so a replacement that
    // arrives during the read counts as newer than what was read.
    _targetsFile.noteRead();
    _targets.update(targetsIn(co_await _store.readJson(QString::fromLatin1(kTargetsFile))));
    ensureAlive(watch);
    const FeishuCredentials feishu = co_await FeishuCredentials::read(&_store, _secrets);
    ensureAlive(watch);
    if (feishu.complete()) {
        _feishuReady = true;
        _feishuDetail = QStringLiteral("飞书直连 · 应用已创建，凭据已存本机");
        // Not awaited, so loading does not depend on the platform answering. Until the check ends,
        // adapterOf() describes the credentials as still being verified.
        _verifyFeishu(feishu);
    }
    IlinkWeChat& ilink = _ensureIlink();
    co_await ilink.loadCred();
    ensureAlive(watch);
    if (ilink.hasToken()) {
        _ilinkDetail = QStringLiteral("iLink 直连 · 凭据已存本机（weixin_ilink.json）");
        ensureIlinkReceive();
    }
    QqOfficial& qq = _ensureQq();
    co_await qq.loadCred();
    ensureAlive(watch);
    if (qq.hasCred()) {
        _qqDetail = QStringLiteral("官方机器人 · 凭据已存本机（qq_official.json）");
        // Subscribed before the connection is opened, so a message that arrives right after it is
        // not missed.
        _subscribeQqEvents();
        _connectQqQuietly();
    }
}

QCoro::Task<> ImService::_verifyFeishu(FeishuCredentials credentials) {
    const Lifeline::Watch watch = _lifeline.watch();
    // The value has three states: unset while a check runs, then true or false. Resetting it first
    // keeps the verdict on earlier credentials from being shown for the new ones.
    _feishuVerified.reset();
    FeishuDirectFlow flow(_settings.feishu);
    const bool verified = co_await flow.verifyCredentials(credentials.clientId, credentials.clientSecret);
    if (watch.alive())
        _feishuVerified = verified;
}

// Unlike _load(), this waits for the check, because its outcome is the return value. The
// credentials are saved before the check and stay saved when it fails; if saving throws, the ready
// flag and the detail text are left as they were.
QCoro::Task<bool> ImService::adoptFeishuCredentials(QString clientId, QString clientSecret) {
    const Lifeline::Watch watch = _lifeline.watch();
    const FeishuCredentials credentials{clientId, clientSecret};
    co_await FeishuCredentials::save(&_feishuFile, _secrets, credentials);
    ensureAlive(watch);
    _feishuReady = true;
    _feishuDetail = QStringLiteral("飞书直连 · 应用已创建，凭据已存本机");
    co_await _verifyFeishu(credentials);
    ensureAlive(watch);
    co_return _feishuVerified.value_or(false);
}

IlinkWeChat& ImService::_ensureIlink() {
    if (!_ilink)
        _ilink = std::make_unique<IlinkWeChat>(_store, _secrets, _settings.ilink);
    return *_ilink;
}

// Needs a token, and starts nothing while the flag is set: a second loop would compete with the
// first for the same updates. The flag is set before the loop's first step, because the loop runs
// right up to its first suspension inside this call.
void ImService::ensureIlinkReceive() {
    if (_ilinkReceive || !_ilink || !_ilink->hasToken())
        return;
    _ilinkReceive = true;
    _ilinkReceiveLoop();
}

QCoro::Task<> ImService::_ilinkReceiveLoop() {
    const Lifeline::Watch watch = _lifeline.watch();
    // The watch is tested first, since _ilink may be read only while the service exists. The token
    // is looked at again in each round, so the loop ends once it is gone.
    while (watch.alive() && _ilink && _ilink->hasToken()) {
        QList<IlinkInboundMessage> messages;
        // C++ allows no co_await inside a catch block, so the handler only records the failure and
        // the wait follows below.
        bool failed = false;
        try {
            messages = co_await _ilink->getUpdates();
        } catch (...) {
            if (!watch.alive())
                co_return;
            failed = true;
            _ilinkError = currentFailureText();
        }
        if (!watch.alive())
            co_return;
        if (failed) {
            _ilinkPolling = false;
            // A platform that is down or refuses the token is asked again only after the wait.
            co_await QCoro::sleepFor(_settings.ilink.retryWait);
            continue;
        }
        _ilinkPolling = true;
        _ilinkError.clear();
        // Messages are answered one by one in the order received, and the next poll starts only
        // when the last reply of this batch has been sent or lost.
        for (IlinkInboundMessage& message : messages) {
            co_await _onIlinkInbound(std::move(message));
            if (!watch.alive())
                co_return;
        }
    }
}

// Takes one message through the scheduler and sends the answer back to its sender. The parameter
// is a value, so the text and ids stay valid across the suspensions.
QCoro::Task<> ImService::_onIlinkInbound(IlinkInboundMessage message) {
    const Lifeline::Watch watch = _lifeline.watch();
    if (message.text.trimmed().isEmpty())
        co_return;
    InboundMessage inbound{QStringLiteral("wechat"), message.fromUserId, message.text};
    // The allowlist is asked before anything is recorded, so a sender it excludes changes neither
    // the counter nor the remembered targets.
    if (!_scheduler->allows(inbound))
        co_return;
    ++_ilinkInbound;
    _rememberTarget(QStringLiteral("wechat"), message.fromUserId, QStringLiteral("user"));
    try {
        const std::optional<QString> answer = co_await _answerDirect(std::move(inbound));
        // An empty optional means the scheduler refused the message, and nothing is sent back.
        if (!watch.alive() || !answer || !_ilink)
            co_return;
        co_await _ilink->sendText(message.fromUserId, *answer, message.contextToken);
    } catch (...) {
        // The reply is lost; the counters stay.
        if (watch.alive())
            qCInfo(lcBackend) << "an iLink reply could not be sent:" << currentFailureText();
        co_return;
    }
    if (!watch.alive())
        co_return;
    // Counted only after the send has gone through, so the two numbers can differ: five messages
    // with one lost reply read "收 5 / 发 4".
    ++_ilinkOutbound;
    _ilinkDetail = QStringLiteral("iLink 直连 · 收 ") + QString::number(_ilinkInbound) + QStringLiteral(" / 发 ") +
                   QString::number(_ilinkOutbound);
}

// Made on first use. The controller gets two callbacks, one that runs a command through the shell
// and one that starts the daemon, so it needs to know neither the shell runner nor the daemon
// table.
QqSandboxController& ImService::_qqSandboxController() {
    if (!_qqSandbox) {
        _qqSandbox = std::make_unique<QqSandboxController>(
            [this](QString command) { return _shell.exec(Json{{"command", u8(command)}, {"cwd", "."}}); },
            [this](QHash<QString, QString> environment) { return startDaemon(std::move(environment)); });
    }
    return *_qqSandbox;
}

QCoro::Task<Json> ImService::_qqSandboxCancel() {
    const Lifeline::Watch watch = _lifeline.watch();
    // Without a controller there is nothing to stop, and the reply is the same idle state.
    if (_qqSandbox) {
        co_await _qqSandbox->cancel();
        ensureAlive(watch);
    }
    co_return BackendCore::_ok({{"active", false}, {"status", "idle"}, {"adapters", _adaptersJson()}});
}

QqOfficial& ImService::_ensureQq() {
    if (!_qq)
        _qq = std::make_unique<QqOfficial>(_store, _secrets, _settings.qq);
    return *_qq;
}

QCoro::Task<> ImService::_connectQqQuietly() {
    const Lifeline::Watch watch = _lifeline.watch();
    // _load() starts this without awaiting it, so the actions that wait for loading do not wait
    // for the network too. A failure therefore has no caller to reach and ends here.
    try {
        co_await _qq->connectGateway();
    } catch (...) {
        // Shown in the QQ adapter's detail through the client's last error.
    }
}

void ImService::_subscribeQqEvents() {
    // Both _load() and _qqOfficialSave() come through here. A second subscription would deliver
    // each message twice and so answer it twice.
    if (_qqSubscribed || !_qq)
        return;
    _qqSubscribed = true;
    // The client is sender and context object at once, so the connection ends when the client is
    // destroyed.
    QObject::connect(_qq.get(), &QqOfficial::inbound, _qq.get(),
                     [this](const QqInboundMessage& message) { _onQqInbound(message); });
}

QCoro::Task<std::optional<QString>> ImService::_answerDirect(InboundMessage message) {
    // A turn that fails is turned into a text, so the sender learns of it instead of getting
    // silence. OwnerGone passes through, because then there is no service left to send with.
    try {
        co_return co_await _scheduler->submit(std::move(message));
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        co_return QStringLiteral("（这条消息处理失败了：") + currentFailureText() + QStringLiteral("）");
    }
}

// Started from a signal without being awaited, so the message is taken by value: the signal's
// reference is gone once this coroutine suspends.
QCoro::Task<> ImService::_onQqInbound(QqInboundMessage message) {
    const Lifeline::Watch watch = _lifeline.watch();
    if (message.text.trimmed().isEmpty())
        co_return;
    InboundMessage inbound{QStringLiteral("qq"), message.targetId, message.text};
    // As with iLink, an excluded sender is dropped before the counter and the remembered targets
    // change.
    if (!_scheduler->allows(inbound))
        co_return;
    ++_qqInbound;
    _rememberTarget(QStringLiteral("qq"), message.targetId,
                    message.scope == QLatin1String("groups") ? QStringLiteral("group") : QStringLiteral("user"));
    try {
        const std::optional<QString> answer = co_await _answerDirect(std::move(inbound));
        if (!watch.alive() || !answer || !_qq)
            co_return;
        co_await _qq->replyText(message.messageId, message.scope, message.targetId, *answer);
    } catch (...) {
        // The reply is lost; the counters stay.
        if (watch.alive())
            qCInfo(lcBackend) << "a QQ bot reply could not be sent:" << currentFailureText();
        co_return;
    }
    if (!watch.alive())
        co_return;
    ++_qqOutbound;
    _qqDetail = QStringLiteral("官方机器人 · 收 ") + QString::number(_qqInbound) + QStringLiteral(" / 发 ") +
                QString::number(_qqOutbound);
}

// Sets the credentials, proves them by fetching a token, then opens a new gateway session with
// them. Blank values are refused before the client's credentials are touched.
QCoro::Task<Json> ImService::_qqOfficialSave(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    QqOfficial& qq = _ensureQq();
    co_await qq.loadCred();
    ensureAlive(watch);
    const QString appId = textAt(payload, "app_id").trimmed();
    const QString secret = textAt(payload, "client_secret").trimmed();
    if (appId.isEmpty() || secret.isEmpty()) {
        co_return errorReply(
            QStringLiteral("AppID 与 AppSecret 均不能为空（QQ 开放平台 https://q.qq.com 机器人「开发设置」页可查）"),
            {{"adapters", _adaptersJson()}});
    }
    qq.setCredentials(appId, secret, isTrueAt(payload, "sandbox"));
    try {
        // Fetching a token at once tests the new pair. If that fails, the action ends with the
        // platform's error and the gateway steps below are not reached.
        co_await qq.fetchAccessToken();
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        ensureAlive(watch);
        co_return errorReply(currentFailureText(), {{"adapters", _adaptersJson()}});
    }
    ensureAlive(watch);
    // The expiry is in seconds and the clock in milliseconds, so the clock is divided first: an
    // expiry of 1000.0 at clock 400000 leaves 600 seconds.
    const qint64 expiresIn = qRound64(qq.tokenExpiresAt() - double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    _subscribeQqEvents();
    // New credentials make a new gateway session.
    qq.disconnectGateway();
    QString gatewayError;
    try {
        co_await qq.connectGateway();
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        // A gateway that does not open is no failure of the action, as the token has been
        // obtained. The reply stays ok, with "gateway_ready" false and the cause in
        // "gateway_error".
        gatewayError = currentFailureText();
    }
    ensureAlive(watch);
    const bool ready = qq.state() == QqGatewayState::ready;
    _qqDetail = ready ? QStringLiteral("官方机器人 · 网关已连接（READY）")
                      : QStringLiteral("官方机器人 · token 已验证，网关未连接") +
                            (gatewayError.isEmpty() ? QString() : QStringLiteral("（") + gatewayError + QStringLiteral("）"));
    co_return BackendCore::_ok({{"connected", true},
                                {"token_expires_in", expiresIn},
                                {"gateway_ready", ready},
                                {"gateway_error", u8(gatewayError)},
                                {"detail", u8(_qqDetail)},
                                {"adapters", _adaptersJson()}});
}

Json ImService::_qqOfficialStatus() {
    return BackendCore::_ok({{"status", _ensureQq().status()},
                             {"detail", u8(_qqDetail)},
                             {"inbound", _qqInbound},
                             {"outbound", _qqOutbound},
                             {"adapters", _adaptersJson()}});
}

Json ImService::_qqOfficialDisconnect() {
    if (_qq) {
        _qq->disconnectGateway();
        // Only the link is closed. Credentials the client holds are kept, and the detail says so;
        // without any it is emptied.
        _qqDetail = _qq->hasCred() ? QStringLiteral("官方机器人 · 凭据已存本机，网关已手动断开") : QString();
    }
    return BackendCore::_ok({{"adapters", _adaptersJson()}});
}

// A connector with no stored record gets one that holds only its id, so callers need no special
// case. The result is a copy, and changes to it take effect only when it is put back into
// _configs.
Json ImService::_configOf(const QString& id) const {
    return _configs.value(id, Json{{"id", u8(id)}});
}

Json ImService::_shownRecord(const QString& id) const {
    Json shown = _configOf(id);
    // The name of the key-store entry is for internal use and is left out of what replies show.
    shown.erase(kTokenRef);
    if (shown.contains("url"))
        shown["url"] = u8(shownAddress(textAt(shown, "url")));
    // The mask appears when a non-empty token is cached, or when none is cached but the record
    // refers to a stored one. A cached empty token means it was cleared, and then no token is
    // shown.
    if (!_tokens.value(id).isEmpty() || (!_tokens.contains(id) && _configOf(id).contains(kTokenRef)))
        shown["token"] = kTokenMask;
    return shown;
}

QCoro::Task<Json> ImService::_configure(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString id = connectorOf(payload);
    // The changes are made on a copy. _configs is updated only after the token has been stored, so
    // a key store that refuses leaves the earlier record in force.
    Json record = _configOf(id);
    record["id"] = u8(id);
    std::optional<QString> token;
    for (const char* key : kConfigKeys) {
        // An absent key keeps its stored value, while null or "" clears it: {"guid": null} empties
        // the guid and leaves the address alone.
        if (!payload.contains(key))
            continue;
        const Json value = payload[key];
        const QString text = value.is_null() ? QString() : textOf(value);
        if (QLatin1String(key) == QLatin1String("token")) {
            // The masked value a reply showed stands for the stored token.
            if (text != QLatin1String(kTokenMask))
                token = text;
            continue;
        }
        record[key] = u8(text);
    }
    // An unset token leaves the stored one alone, while an empty one deletes it: _storeToken()
    // removes the entry, and the record loses its reference.
    if (token) {
        co_await _storeToken(id, *token);
        ensureAlive(watch);
        if (token->isEmpty())
            record.erase(kTokenRef);
        else
            record[kTokenRef] = u8(gatewayTokenReference(id));
        record.erase("token");
    }
    if (!_configs.contains(id))
        _configOrder.append(id);
    _configs.insert(id, record);
    _applyAllowlist(id);
    co_await _persist();
    ensureAlive(watch);
    co_return BackendCore::_ok({{"config", _shownRecord(id)}, {"adapters", _adaptersJson()}});
}

QCoro::Task<> ImService::_storeToken(QString id, QString token) {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString reference = gatewayTokenReference(id);
    const bool stored = token.isEmpty() ? co_await _secrets->remove(reference)
                                        : co_await _secrets->write(reference, token);
    ensureAlive(watch);
    if (!stored)
        throw StateError(QStringLiteral("网关令牌无法写入系统密钥库，配置未保存"));
    // The cache and the mark change only after the key store has accepted the token. If it
    // refuses, the earlier token stays in use and a marked connector stays marked for the next
    // _persist().
    _tokens.insert(id, token);
    _plainTokens.remove(id);
}

QCoro::Task<QString> ImService::_tokenOf(QString id) {
    // The cache wins even when its entry is empty, so a token that was cleared is not looked up
    // again through the record.
    if (const auto it = _tokens.constFind(id); it != _tokens.constEnd())
        co_return *it;
    const QString reference = textAt(_configOf(id), kTokenRef);
    if (reference.isEmpty())
        co_return QString();
    // Read when first needed: the process's key store is handed over after the service loads.
    const std::shared_ptr<SecretStore> secrets = _secrets;
    // The local pointer keeps this store alive during the read, even if setSecretStore() puts
    // another in its place meanwhile. The result is not cached, so a store set later is asked
    // anew.
    const std::optional<QString> stored = co_await secrets->read(reference);
    co_return stored.value_or(QString());
}

QCoro::Task<> ImService::_persist() {
    const Lifeline::Watch watch = _lifeline.watch();
    // Tokens an older file held in the clear move into the key store before the file is rewritten.
    for (const QString& id : QStringList(_plainTokens.values())) {
        // The loop runs over a copy because _storeToken() takes the id out of _plainTokens. If the
        // key store refuses, its exception leaves before the file is rewritten, so the file keeps
        // the token it holds.
        co_await _storeToken(id, _tokens.value(id));
        ensureAlive(watch);
        _configs[id][kTokenRef] = u8(gatewayTokenReference(id));
    }
    // Written by the order list, so connectors keep their places in the file from one save to the
    // next.
    Json gateways = Json::array();
    for (const QString& id : std::as_const(_configOrder))
        gateways.push_back(_configs.value(id));
    const Json file = {{"gateways", gateways}, {"updated_at", u8(localIsoNow())}};
    co_await _gatewaysFile.writeDocument(file);
}

void ImService::_applyAllowlist(const QString& id) {
    // Blanks, commas and semicolons separate ids, the last two also in full width: "a1, b2；c3"
    // gives a1, b2 and c3.
    static const QRegularExpression separators(QStringLiteral("[\\s,，;；]+"));
    const QStringList senders =
        textAt(_configOf(id), "allow_from").split(separators, Qt::SkipEmptyParts);
    // An empty set is handed over too, as it lifts a restriction set earlier.
    _scheduler->setAllowlist(id, QSet<QString>(senders.begin(), senders.end()));
}

QCoro::Task<Json> ImService::_connect(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString id = connectorOf(payload);
    // Only a request that brings an address is saved. Without one, the other values in it apply to
    // this connection alone and the stored record stays as it is. The payload is passed as a copy
    // because it is read again below.
    if (payload.contains("url")) {
        co_await _configure(payload);
        ensureAlive(watch);
    }
    // The request is laid over the stored record, so a value it gives wins, null included.
    Json merged = _configOf(id);
    for (auto it = payload.begin(); it != payload.end(); ++it)
        merged[it.key()] = it.value();
    ImGatewayConfig config;
    config.url = textAt(merged, "url");
    config.guid = textAt(merged, "guid");
    config.userId = firstText(merged, {"user_id", "userId"});
    const QString given = textAt(payload, "token");
    // A token in the request is used as given, even an empty one. The mask, or no token at all,
    // stands for the stored one.
    if (payload.contains("token") && given != QLatin1String(kTokenMask)) {
        config.token = given;
    } else {
        config.token = co_await _tokenOf(id);
        ensureAlive(watch);
    }
    config.connector = id;
    if (config.url.trimmed().isEmpty()) {
        co_return errorReply(QStringLiteral("未配置 ") + id +
                                        QStringLiteral(" 登录凭据：请先点「连接」扫码授权，本应用不会伪造连接状态。"),
                                    {{"adapters", _adaptersJson()}});
    }
    ImGateway* current = _replaceGateway(config);
    try {
        // `current` is not used after this wait: another "connect" or "disconnect" may have
        // replaced the gateway meanwhile. The status below is therefore read through the table by
        // adapterOf().
        co_await current->connect();
    } catch (const StateError& error) {
        ensureAlive(watch);
        co_return errorReply(QStringLiteral("Bad state: ") + QString::fromUtf8(error.what()),
                                    {{"adapters", _adaptersJson()}});
    }
    ensureAlive(watch);
    const ImAdapterStatus adapter = adapterOf(id);
    Json reply = BackendCore::_ok({{"connected", adapter.connected},
                                   {"state", u8(adapter.state)},
                                   {"adapter", adapter.toJson()},
                                   {"adapters", _adaptersJson()}});
    // A gateway that cannot be reached leaves "ok" true, since it goes on retrying in the
    // background; the last failure is only added as "error".
    if (!adapter.connected && adapter.lastError)
        reply["error"] = u8(*adapter.lastError);
    co_return reply;
}

// An ImGateway keeps its settings for life, so changed settings need a new object. The earlier one
// is dropped first, so the connector does not have two links answering at once. The table owns the
// new gateway, and the returned pointer is valid only while it stays there.
ImGateway* ImService::_replaceGateway(const ImGatewayConfig& config) {
    const QString id = config.connector;
    _dropGateway(id);
    auto gateway = std::make_unique<ImGateway>(
        config, [this, id](InboundPrompt prompt) { return _answerPrompt(id, std::move(prompt)); },
        _settings.gateway);
    ImGateway* made = gateway.get();
    _gateways[id] = std::move(gateway);
    return made;
}

void ImService::_dropGateway(const QString& id) {
    const auto it = _gateways.find(id);
    if (it == _gateways.end())
        return;
    // Out of the table first: closing it resumes a "connect" still waiting on it, which then reads
    // the table.
    std::unique_ptr<ImGateway> old = std::move(it->second);
    _gateways.erase(it);
    old->disconnect();
    // Deletion is left to the event loop, because code of the old gateway may still be on the call
    // stack.
    old.release()->deleteLater();
}

Json ImService::_disconnect(const Json& payload) {
    _dropGateway(connectorOf(payload));
    return BackendCore::_ok({{"adapters", _adaptersJson()}});
}

// Gives five fields as text and leaves out the rest, such as "allow_from". Reading them through
// _shownRecord() is what keeps the token masked, both as a field and inside the address.
Json ImService::_getConfig(const Json& payload) const {
    const QString id = connectorOf(payload);
    const Json shown = _shownRecord(id);
    return BackendCore::_ok({{"config",
                              {{"id", u8(id)},
                               {"url", u8(textAt(shown, "url"))},
                               {"guid", u8(textAt(shown, "guid"))},
                               {"user_id", u8(textAt(shown, "user_id"))},
                               {"token", u8(textAt(shown, "token"))}}}});
}

ImGateway* ImService::gateway(const QString& connector) const {
    const auto it = _gateways.find(connector);
    return it == _gateways.end() ? nullptr : it->second.get();
}

QList<ImAdapterStatus> ImService::adapters() const {
    QList<ImAdapterStatus> list;
    for (const QString& id : imAdapterIds())
        list.append(adapterOf(id));
    return list;
}

Json ImService::_adaptersJson() const {
    Json list = Json::array();
    for (const ImAdapterStatus& adapter : adapters())
        list.push_back(adapter.toJson());
    return list;
}

// Takes the first source that applies: the connector's gateway, then the platform's own login,
// then the stored record alone. A gateway in the table hides the direct login even while its link
// is down.
ImAdapterStatus ImService::adapterOf(const QString& id) const {
    ImAdapterStatus status;
    status.id = id;
    status.name = imAdapterName(id);
    const Json record = _configOf(id);
    const QString storedUrl = textAt(record, "url");
    status.configured = !storedUrl.trimmed().isEmpty();
    status.url = shownAddress(storedUrl);
    if (const ImGateway* connection = gateway(id)) {
        const Json gatewayStatus = connection->status();
        status.connected = gatewayStatus["connected"].get<bool>();
        status.state = textAt(gatewayStatus, "state", QStringLiteral("disconnected"));
        const QString lastError = textAt(gatewayStatus, "last_error");
        if (!gatewayStatus["last_error"].is_null())
            status.lastError = lastError;
        status.inbound = gatewayStatus["inbound"].get<qint64>();
        status.outbound = gatewayStatus["outbound"].get<qint64>();
        status.url = textAt(gatewayStatus, "url");
        status.guid = textAt(gatewayStatus, "guid");
        // While the link is down, a known error is shown in preference to the connecting or
        // reconnecting text, so the cause stays visible during retries.
        if (status.connected) {
            status.detail = QStringLiteral("已连接 · 收 ") + QString::number(status.inbound) +
                            QStringLiteral(" / 发 ") + QString::number(status.outbound);
        } else if (!lastError.isEmpty()) {
            status.detail = lastError;
        } else if (status.state == QLatin1String("connecting")) {
            status.detail = QStringLiteral("连接中…");
        } else if (status.state == QLatin1String("reconnecting")) {
            status.detail = QStringLiteral("重连中…");
        } else {
            status.detail = QStringLiteral("未连接");
        }
        return status;
    }
    if (id == QLatin1String("wechat") && _ilink && _ilink->hasToken()) {
        // Connected here means that the last poll succeeded. A failed one turns the state to
        // "configured" and adds its error until a later poll works.
        status.connected = _ilinkPolling;
        status.state = _ilinkPolling ? QStringLiteral("connected") : QStringLiteral("configured");
        status.detail = _ilinkDetail.isEmpty() ? QStringLiteral("iLink 直连 · 凭据已存本机") : _ilinkDetail;
        if (!_ilinkPolling && !_ilinkError.isEmpty())
            status.detail += QStringLiteral("（拉取失败：") + _ilinkError + QStringLiteral("）");
        status.inbound = _ilinkInbound;
        status.outbound = _ilinkOutbound;
        status.guid = _ilink->botId();
        status.configured = true;
        return status;
    }
    if (id == QLatin1String("qq") && _qq && _qq->hasCred()) {
        const bool ready = _qq->state() == QqGatewayState::ready;
        // A ready gateway implies a usable token; otherwise the client's own check decides. With a
        // valid token and no gateway, "connected" is therefore true while the state reads
        // "configured".
        const bool tokenOk = ready || _qq->tokenValid();
        status.connected = tokenOk;
        status.state = ready ? QStringLiteral("connected") : tokenOk ? QStringLiteral("configured") : QStringLiteral("disconnected");
        if (ready) {
            status.detail = _qqDetail.isEmpty() ? QStringLiteral("官方机器人 · 网关已连接（READY）") : _qqDetail;
        } else {
            status.detail = tokenOk ? QStringLiteral("官方机器人 · token 已验证，网关未连接")
                                    : QStringLiteral("官方机器人 · 凭据已存本机，token 已过期");
            if (!_qq->lastError().isEmpty())
                status.detail += QStringLiteral("（") + _qq->lastError() + QStringLiteral("）");
        }
        status.inbound = _qqInbound;
        status.outbound = _qqOutbound;
        status.guid = _qq->appId();
        status.configured = true;
        return status;
    }
    if (id == QLatin1String("feishu") && _feishuReady) {
        // An unfinished check and a failed one both give "configured"; the text added below tells
        // them apart.
        const bool verified = _feishuVerified.value_or(false);
        status.connected = verified;
        status.state = verified ? QStringLiteral("connected") : QStringLiteral("configured");
        status.detail = _feishuDetail.isEmpty() ? QStringLiteral("飞书直连 · 应用已创建") : _feishuDetail;
        if (!_feishuVerified)
            status.detail += QStringLiteral("（正在校验凭据…）");
        else if (!verified)
            status.detail += QStringLiteral("（凭据未能换取 tenant_access_token）");
        status.guid = textAt(record, "guid");
        status.configured = true;
        return status;
    }
    status.state = QStringLiteral("disconnected");
    status.detail = status.configured ? QStringLiteral("已配置，未连接") : QStringLiteral("未配置网关，待填写");
    status.guid = textAt(record, "guid");
    return status;
}

QCoro::Task<PromptAnswer> ImService::_answerPrompt(QString connector, InboundPrompt prompt) {
    const Lifeline::Watch watch = _lifeline.watch();
    InboundMessage message{connector, prompt.userId, prompt.prompt.text()};
    // submit() decides on the sender as well, but asking here first keeps a refused sender out of
    // the remembered targets. It must come before submit(), which takes the message away.
    if (_scheduler->allows(message))
        _rememberTarget(connector, prompt.userId, QStringLiteral("user"));
    const std::optional<QString> answer = co_await _scheduler->submit(std::move(message));
    ensureAlive(watch);
    // No answer means that the sender is not served, which is passed on as a refusal without text.
    if (!answer)
        co_return PromptAnswer{QString(), true};
    co_return PromptAnswer{*answer, false};
}

QCoro::Task<QString> ImService::reply(QString text, QString sender) const {
    const Lifeline::Watch watch = _lifeline.watch();
    Json payload = {{"text", u8(text)}, {"session_id", "im_gateway"}};
    if (!sender.isEmpty())
        payload["sender"] = u8(sender);
    const Json params = co_await _selectedParams();
    ensureAlive(watch);
    // The selected parameters are written last and replace entries of the same name, the session
    // id included.
    for (auto it = params.begin(); it != params.end(); ++it)
        payload[it.key()] = it.value();
    const Json answer = co_await _turn(payload);
    // The first key that is not null decides, even when its text is empty: {"reply": "", "error":
    // "x"} gives the fallback text and not "x".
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

void ImService::_rememberTarget(const QString& connector, const QString& targetId, const QString& type) {
    const QString id = targetId.trimmed();
    // Ids come from outside: an absurdly long one is no platform's and is not kept.
    if (id.isEmpty() || id.size() > kTargetIdLimit)
        return;
    // Done before the change, so the new target is added to the replaced content and not to an
    // outdated list.
    _takeReplacedTargets();
    // The list is rebuilt newest first, without an earlier entry of the same id: with a, b, c
    // stored, a message from b gives b, a, c. Once the limit is reached, the oldest entries fall
    // away.
    Json list = Json::array();
    list.push_back({{"id", u8(id)}, {"type", u8(type)}, {"at", u8(localIsoNow())}});
    // Moved, not copied: every inbound message comes through here.
    Json& old = _targets[u8(connector)];
    if (old.is_array()) {
        for (Json& target : old) {
            if (textAt(target, "id") != id && int(list.size()) < kTargetsPerConnector)
                list.push_back(std::move(target));
        }
    }
    old = std::move(list);
    // A running timer is not restarted, so steady traffic cannot put the write off again and
    // again; the delay counts from the first unsaved change.
    if (!_targetsTimer.isActive())
        _targetsTimer.start(_settings.targetsWriteDelay);
}

void ImService::_writeTargets() {
    // Targets learned before a replacement of the file lose to it.
    if (_targetsFile.replacedElsewhere())
        return;
    // The document is built from the targets as they are now; changes made while it is being
    // written go into a later write.
    writeTargets(&_targetsFile, {{"targets", _targets}, {"updated_at", u8(localIsoNow())}});
}

void ImService::_takeReplacedTargets() {
    if (!_targetsFile.replacedElsewhere())
        return;
    _targetsFile.noteRead();
    // Read without suspending, so no other message can change _targets between this and the
    // caller's next step.
    _targets = targetsIn(_store.readJsonNow(QString::fromLatin1(kTargetsFile)));
}

QCoro::Task<Json> ImService::_sendProactive(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString text = firstText(payload, {"text", "message"}).trimmed();
    if (text.isEmpty())
        co_return errorReply(QStringLiteral("消息内容为空"));
    const QString connector = firstText(payload, {"connector", "channel"}).trimmed().toLower();
    const QString to = firstText(payload, {"to", "target"}).trimmed();
    // With no connector named, the message goes to all three with the same target, one after
    // another. One success makes the whole reply ok, and "results" tells which routes failed.
    const QStringList routes = connector.isEmpty()
                                   ? QStringList{QStringLiteral("wechat"), QStringLiteral("qq"), QStringLiteral("feishu")}
                                   : QStringList{connector};
    Json results = Json::array();
    bool sent = false;
    QStringList errors;
    for (const QString& route : routes) {
        if (!imAdapterIds().contains(route)) {
            co_return errorReply(unknownConnectorText(connector), {{"results", results}});
        }
        const Json result = co_await _sendRoute(route, to, text, payload);
        ensureAlive(watch);
        sent = sent || result["ok"].get<bool>();
        const QString error = textAt(result, "error");
        if (!error.isEmpty())
            errors << error;
        results.push_back(result);
    }
    Json reply = {{"ok", sent}, {"sent", sent}, {"results", results}};
    // The collected errors are shown at the top level only when no route worked; after a partial
    // success they are found in the single results.
    if (!sent)
        reply["error"] = u8(errors.join(QStringLiteral("；")));
    co_return reply;
}

QCoro::Task<Json> ImService::_sendRoute(QString route, QString to, QString text, Json payload) {
    // A failure becomes a result object and not an exception, so _sendProactive() can go on with
    // the next route. Only OwnerGone leaves, since nothing can continue without the service.
    try {
        ImGateway* connection = gateway(route);
        // Empty when the connector has no gateway or no target was named. In the second case the
        // direct path below reports the missing target in the platform's own terms.
        const std::optional<ImConnectionState> link =
            connection && !to.isEmpty() ? std::optional(connection->state()) : std::nullopt;
        if (link == ImConnectionState::connected) {
            connection->sendProactive(to, text);
            co_return Json{{"ok", true}, {"connector", u8(route)}, {"to", u8(to)}, {"via", "zar-gateway"}};
        }
        QString messageId;
        try {
            // Also tried when a gateway exists but its link is down, so a platform login that is
            // present can still deliver the message.
            messageId = co_await _sendDirect(route, to, text, std::move(payload));
        } catch (const OwnerGone&) {
            throw;
        } catch (...) {
            // The route is served by its gateway: the platform's own login is missing by design, the
            // cause is the dropped link.
            if (!link)
                throw;
            throw StateError(linkDownText(*link));
        }
        const char* via = route == QLatin1String("wechat") ? "ilink"
                          : route == QLatin1String("qq")   ? "qq-official"
                                                           : "feishu-bot";
        Json result = {{"ok", true}, {"connector", u8(route)}, {"to", u8(to)}, {"via", via}};
        // Only the Feishu branch of _sendDirect() returns a message id; the other two return an
        // empty string.
        if (route == QLatin1String("feishu"))
            result["message_id"] = u8(messageId);
        co_return result;
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        co_return Json{{"ok", false}, {"connector", u8(route)}, {"error", u8(withoutBadState(currentFailureText()))}};
    }
}

QCoro::Task<QString> ImService::_sendDirect(QString route, QString to, QString text, Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    // In each branch the credentials are checked before the target, so a missing login is reported
    // first even when the target is missing too.
    if (route == QLatin1String("qq")) {
        QqOfficial& qq = _ensureQq();
        co_await qq.loadCred();
        ensureAlive(watch);
        if (!qq.hasCred())
            throw StateError(QStringLiteral("QQ 官方机器人未配置 AppID/AppSecret"));
        if (to.isEmpty())
            throw StateError(QStringLiteral("QQ 发送需要 openid 或 group_openid"));
        // Named first: g++ 12 mishandles temporaries of a conditional inside a co_await.
        const QString given = textAt(payload, "scope");
        // A request without a scope is sent to a single user; a group has to be named by its
        // scope.
        const QString scope = given.isEmpty() ? QStringLiteral("users") : given;
        const QString messageId = textAt(payload, "msg_id");
        co_await qq.sendProactive(messageId, scope, to, text);
        co_return QString();
    }
    if (route == QLatin1String("wechat")) {
        IlinkWeChat& ilink = _ensureIlink();
        co_await ilink.loadCred();
        ensureAlive(watch);
        if (!ilink.hasToken())
            throw StateError(QStringLiteral("微信 iLink 尚未完成扫码登录（本机无凭据）"));
        if (to.isEmpty()) {
            throw StateError(QStringLiteral(
                "微信发送需要 to_user_id：可在「更多通信」先收到对方一条消息，或在目标簿里选一个真实会话"));
        }
        co_await ilink.sendText(to, text);
        co_return QString();
    }
    // A route that is neither "qq" nor "wechat" is handled as Feishu; _sendProactive() has already
    // turned away unknown names. The credentials are read for each send, so newly saved ones apply
    // to the next message.
    const FeishuCredentials credentials = co_await FeishuCredentials::read(&_store, _secrets);
    ensureAlive(watch);
    if (!credentials.complete())
        throw StateError(QStringLiteral("飞书应用尚未授权（本机无 client_id/client_secret）"));
    if (to.isEmpty())
        throw StateError(QStringLiteral("飞书发送需要 open_id 或 chat_id"));
    if (!_feishuBot)
        _feishuBot = std::make_unique<FeishuBotApi>(_settings.feishu);
    const QString given = textAt(payload, "scope");
    // For Feishu, "scope" names the kind of id in `to`, with "open_id" as the default.
    const QString receiveIdType = given.isEmpty() ? QStringLiteral("open_id") : given;
    const FeishuSendResult result =
        co_await _feishuBot->sendText(credentials.clientId, credentials.clientSecret, to, receiveIdType, text);
    ensureAlive(watch);
    // The call can report a failure in its result, which is thrown here so that _sendRoute()
    // treats it like the other routes' errors.
    if (!result.ok)
        throw StateError(result.error);
    co_return result.messageId;
}

QCoro::Task<std::shared_ptr<ManagedProc>> ImService::startDaemon(QHash<QString, QString> environment) {
    const QString root = _shell.sandboxRoot();
    // mkpath() also succeeds when the directory exists, so a second start passes here. Checking it
    // first gives an error that names the directory before a process is started in it.
    if (!QDir().mkpath(root))
        throw StateError(QStringLiteral("启动 shell 进程失败：无法创建目录 ") + root);
    co_return co_await _daemons->start(QStringLiteral("qq_sandbox"), qqDaemonCommand(_settings), root,
                                       std::move(environment));
}

}  // namespace pavlune
