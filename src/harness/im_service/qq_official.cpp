/*
 * Connects a bot to the QQ platform: it keeps the credentials and access token, holds the event
 * gateway's WebSocket open and posts messages over HTTP. Credentials come from loadCred() or
 * setCredentials() before anything else can work. connectGateway() fetches the gateway address and
 * opens the socket; receiveFrame() then drives the session through heartbeat, identification and
 * readiness, and emits inbound messages. A lost socket leads through _onClosed() and a timer to
 * _reconnect(). Coroutines check a lifeline watch after waiting, because the object may be
 * destroyed meanwhile.
 */
#include "harness/im_service/qq_official.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <cmath>

#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/owner_gone.h"
#include "harness/core/secret_store.h"
#include "harness/core/signal_wait.h"
#include "harness/core/time_util.h"
#include "harness/im_service/im_secrets.h"
#include "harness/net/capped_get.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

const char* kFile = "qq_official.json";
const char* kSecretRef = "client_secret_ref";
const char* kTokenRef = "access_token_ref";
// Group and one-to-one message events.
constexpr qint64 kIntents = qint64(1) << 25;

// Both names are fixed. loadCred() checks only that the file has a reference and then reads under
// these names, so renaming one cuts off the values already stored.
QString secretReference() {
    return QStringLiteral("pavlune.qq_official.client_secret.v1");
}
QString tokenReference() {
    return QStringLiteral("pavlune.qq_official.access_token.v1");
}

// Wall-clock time, because the expiry computed from it is written to the file and compared again
// after a restart.
double nowSeconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// ws:// would carry the access token in the clear; only loopback may use it.
bool usableGatewayAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("wss"))
        return true;
    return url.scheme() == QLatin1String("ws") && QHostAddress(url.host()).isLoopback();
}

}  // namespace

QString qqGatewayStateName(QqGatewayState state) {
    switch (state) {
    case QqGatewayState::connecting:
        return QStringLiteral("connecting");
    case QqGatewayState::ready:
        return QStringLiteral("ready");
    case QqGatewayState::disconnected:
        break;
    }
    return QStringLiteral("disconnected");
}

QqOfficial::QqOfficial(HarnessStore& store, std::shared_ptr<SecretStore> secrets, QqOfficialSettings settings)
    : _store(store),
      _file(store, QString::fromLatin1(kFile), PooledDurableFile::Shape::document),
      _secrets(std::move(secrets)),
      _settings(std::move(settings)) {
    // The sequence number is read when the timer fires, so each beat carries the newest one
    // received.
    QObject::connect(&_heartbeat, &QTimer::timeout, this, [this] { _sendOp(1, _lastSeq); });
    _reconnectTimer.setSingleShot(true);
    QObject::connect(&_reconnectTimer, &QTimer::timeout, this, [this] { _reconnect(); });
}

QqOfficial::~QqOfficial() {
    // The lifeline ends before the requests are aborted and the socket is closed, so a coroutine
    // woken by either finds its watch dead and leaves the members alone.
    _lifeline.end();
    abortPending(_network);
    _manualDisconnect = true;
    _heartbeat.stop();
    _reconnectTimer.stop();
    _cleanupSocket();
}

// The first caller reads the file and the key store; callers that arrive meanwhile wait for its
// signal instead of reading again. They hold their own pointer to the signal, as _loading is reset
// before it fires.
QCoro::Task<> QqOfficial::loadCred() {
    if (_loaded)
        co_return;
    if (_loading) {
        const std::shared_ptr<detail::Settled> loading = _loading;
        co_await signalWithin(loading.get(), &detail::Settled::done);
        co_return;
    }
    const auto loading = std::make_shared<detail::Settled>();
    _loading = loading;
    const Lifeline::Watch watch = _lifeline.watch();
    try {
        const Json file = co_await _store.readJson(QString::fromLatin1(kFile));
        ensureAlive(watch);
        _appId = textAt(file, "app_id");
        _sandbox = isTrueAt(file, "sandbox");
        const Json expiry = valueAt(file, "expires_at");
        _expiresAt = expiry.is_number() ? expiry.get<double>() : 0;
        // An older file holds the values themselves; they move to the key store at the next save.
        _appSecret = textAt(file, "client_secret");
        _accessToken = textAt(file, "access_token");
        // The local pointer keeps the key store alive during the reads even if this object is
        // destroyed.
        const std::shared_ptr<SecretStore> secrets = _secrets;
        if (!textAt(file, kSecretRef).isEmpty()) {
            _appSecret = (co_await secrets->read(secretReference())).value_or(QString());
            ensureAlive(watch);
            // Remembers what the key store holds, so _save() can skip an unchanged secret. A
            // secret taken from the file itself is not recorded here, which is what makes _save()
            // move it.
            _storedSecret = _appSecret;
        }
        if (!textAt(file, kTokenRef).isEmpty()) {
            _accessToken = (co_await secrets->read(tokenReference())).value_or(QString());
            ensureAlive(watch);
        }
    } catch (...) {
        // While the object lives, a failed read is logged and loading still counts as done with
        // whatever was filled in. Later calls do not try again.
        if (!watch.alive())
            throw;
        qCWarning(lcBackend) << "qq_official.json could not be read:" << currentErrorText();
    }
    if (watch.alive()) {
        _loaded = true;
        _loading.reset();
    }
    emit loading->done();
}

void QqOfficial::setCredentials(const QString& appId, const QString& appSecret, bool sandbox) {
    // The token and the session belong to the old app id and secret, so a change of either drops
    // both and the next request fetches a new token.
    if (appId != _appId || appSecret != _appSecret) {
        _accessToken.clear();
        _expiresAt = 0;
        _sessionId.clear();
        _lastSeq = 0;
    }
    _appId = appId;
    _appSecret = appSecret;
    _sandbox = sandbox;
    // Keeps a later loadCred() from replacing these values with the ones in the file.
    _loaded = true;
}

bool QqOfficial::tokenValid() const {
    // A token counts as expired 60 seconds early, so that it does not run out during a request.
    // With an expiry of 1000 it is valid until 940; one granted for 60 seconds or less is not
    // valid even when new.
    return !_accessToken.isEmpty() && nowSeconds() < _expiresAt - 60;
}

std::chrono::milliseconds QqOfficial::heartbeatInterval() const {
    return _heartbeat.isActive() ? std::chrono::milliseconds(_heartbeat.interval()) : std::chrono::milliseconds(0);
}

QString QqOfficial::_apiBase() const {
    return _sandbox ? _settings.sandboxApiBase : _settings.apiBase;
}

// Replies and socket errors may echo a credential, so their text passes through here before it is
// thrown or kept in _lastError.
QString QqOfficial::_clean(const QString& text) const {
    return scrubbed(scrubbed(text, _accessToken), _appSecret);
}

QNetworkRequest QqOfficial::_request(const QString& url, bool authorized) const {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (authorized) {
        // Uses the token as it stands, so callers await ensureToken() before they build an
        // authorized request. The token request itself goes without these headers.
        request.setRawHeader("Authorization", (QStringLiteral("QQBot ") + _accessToken).toUtf8());
        request.setRawHeader("X-Union-Appid", _appId.toUtf8());
    }
    return request;
}

QCoro::Task<CappedReply> QqOfficial::_post(QString url, Json body, bool authorized) {
    const QNetworkRequest request = _request(url, authorized);
    CappedReply reply = co_await cappedPost(&_network, request, QByteArray::fromStdString(body.dump()),
                                            _settings.requestLimit, _settings.maxBodyBytes);
    // A negative status means that no HTTP answer came, and it is thrown. HTTP error statuses are
    // returned, because callers read the platform's message from the body.
    if (reply.status < 0)
        throw std::runtime_error(_clean(reply.error).toStdString());
    co_return reply;
}

QCoro::Task<QString> QqOfficial::fetchAccessToken() {
    const Lifeline::Watch watch = _lifeline.watch();
    if (_appId.isEmpty() || _appSecret.isEmpty())
        throw StateError(QStringLiteral("未填写 AppID/AppSecret"));
    // These copies are compared with the members after the request, to notice credentials that
    // changed while it ran.
    const QString appId = _appId;
    const QString secret = _appSecret;
    const Json body = {{"appId", u8(appId)}, {"clientSecret", u8(secret)}};
    const CappedReply reply = co_await _post(_settings.tokenUrl, body, false);
    ensureAlive(watch);
    const Json answer = parseJsonOrDiscarded(reply.body);
    const QString token = answer.is_object() ? textAt(answer, "access_token") : QString();
    // A 200 answer without "access_token" is also a refusal, and its body holds the platform's
    // reason.
    if (reply.status != 200 || token.isEmpty())
        throw StateError(_clean(qqPlatformError(reply.body)));
    // Credentials changed while the request ran: this token belongs to the old ones.
    if (appId != _appId || secret != _appSecret)
        throw StateError(QStringLiteral("AppID/AppSecret 已更改，请重试"));
    // Token and expiry are set before _save(), which writes the members as they stand.
    _accessToken = token;
    _expiresAt = nowSeconds() + qqTokenLifetime(answer);
    co_await _save();
    ensureAlive(watch);
    co_return token;
}

// Concurrent callers share one token request through _tokenFetch, and each of them gets its error
// if it fails. The next call after a failure starts a new request.
QCoro::Task<> QqOfficial::ensureToken() {
    if (tokenValid())
        co_return;
    const Lifeline::Watch watch = _lifeline.watch();
    std::shared_ptr<detail::Outcome<QString>> fetch = _tokenFetch;
    if (!fetch) {
        fetch = std::make_shared<detail::Outcome<QString>>();
        _tokenFetch = fetch;
        detail::settle(fetchAccessToken(), fetch);
    }
    // The fetch can settle without suspending, for example when the app id is empty; its signal
    // has then already fired.
    if (!fetch->done)
        co_await signalWithin(&fetch->signal, &detail::Settled::done);
    ensureAlive(watch);
    // The first waiter to resume clears the shared fetch. A later one may find a newer fetch in
    // its place, which must stay.
    if (_tokenFetch == fetch)
        _tokenFetch.reset();
    if (fetch->error)
        std::rethrow_exception(fetch->error);
}

// The key store is written before the file, so the file does not refer to a secret that failed to
// be stored. The file gets the references, not the values.
QCoro::Task<> QqOfficial::_save() {
    const Lifeline::Watch watch = _lifeline.watch();
    const std::shared_ptr<SecretStore> secrets = _secrets;
    if (_storedSecret != _appSecret) {
        // The copy makes _storedSecret name what was really written, even if _appSecret changed
        // during the wait.
        const QString secret = _appSecret;
        const bool stored = co_await secrets->write(secretReference(), secret);
        ensureAlive(watch);
        if (!stored)
            throw StateError(QStringLiteral("AppSecret 无法写入系统密钥库，凭据未保存"));
        _storedSecret = secret;
    }
    // A token that cannot be kept is fetched again after a restart; that costs one request.
    const bool tokenStored = co_await secrets->write(tokenReference(), _accessToken);
    ensureAlive(watch);
    Json file = {{"app_id", u8(_appId)}, {kSecretRef, u8(secretReference())}};
    // Without this reference loadCred() leaves the token empty, and ensureToken() then fetches one
    // whatever the saved expiry says.
    if (tokenStored)
        file[kTokenRef] = u8(tokenReference());
    file["expires_at"] = _expiresAt;
    file["sandbox"] = _sandbox;
    file["saved_at"] = u8(localIsoNow());
    co_await _file.writeDocument(std::move(file));
}

// Carries neither the secret nor the token, only whether they are there or valid.
Json QqOfficial::status() const {
    return {{"has_cred", hasCred()},
            {"app_id", u8(_appId)},
            {"sandbox", _sandbox},
            {"token_valid", tokenValid()},
            {"token_expires_at", _expiresAt},
            {"gateway_state", u8(qqGatewayStateName(_state))},
            {"gateway_ready", _state == QqGatewayState::ready},
            {"last_error", u8(_lastError)}};
}

void QqOfficial::_setState(QqGatewayState state) {
    _state = state;
}

QCoro::Task<QString> QqOfficial::_fetchGatewayUrl() {
    const Lifeline::Watch watch = _lifeline.watch();
    // The token comes first because _request() copies it into the header.
    co_await ensureToken();
    ensureAlive(watch);
    const QNetworkRequest request = _request(_apiBase() + QStringLiteral("/gateway"), true);
    const CappedReply reply = co_await cappedGet(&_network, request, _settings.requestLimit, _settings.maxBodyBytes);
    ensureAlive(watch);
    if (reply.status < 0)
        throw std::runtime_error(_clean(reply.error).toStdString());
    if (reply.status != 200)
        throw StateError(_clean(qqPlatformError(reply.body)));
    const Json answer = parseJson(reply.body);
    const QString url = textAt(answer, "url");
    if (url.isEmpty())
        throw StateError(QStringLiteral("官方网关未返回 wss 地址：") + _clean(QString::fromUtf8(reply.body)));
    co_return url;
}

QCoro::Task<> QqOfficial::connectGateway() {
    // The state leaves disconnected before the first wait, so a second call during an attempt
    // returns here and opens no second socket. Such a call does not wait for the attempt to
    // finish.
    if (_state != QqGatewayState::disconnected)
        co_return;
    const Lifeline::Watch watch = _lifeline.watch();
    _manualDisconnect = false;
    // This attempt takes the place of a retry that is still waiting.
    _reconnectTimer.stop();
    _setState(QqGatewayState::connecting);
    try {
        // Success means an open socket only. The state stays connecting until receiveFrame() sees
        // READY or RESUMED.
        co_await _doConnect();
    } catch (...) {
        if (!watch.alive())
            throw;
        // Going back to disconnected lets a later call try again. No retry is scheduled here;
        // _reconnect() does that for its own attempts, and other callers get the exception.
        _lastError = _clean(currentFailureText());
        _cleanupSocket();
        _setState(QqGatewayState::disconnected);
        throw;
    }
}

QCoro::Task<> QqOfficial::_doConnect() {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString address = co_await _fetchGatewayUrl();
    ensureAlive(watch);
    // disconnectGateway() may have been called while the address was fetched, when there was no
    // socket yet to close.
    if (_manualDisconnect)
        throw StateError(QStringLiteral("网关已手动断开"));
    const QUrl url(address);
    if (!usableGatewayAddress(url))
        throw StateError(QStringLiteral("官方网关地址无效：") + _clean(address));

    const auto opening = std::make_shared<Opening>();
    QWebSocket* socket = _openSocket(url, opening);
    const std::shared_ptr<Opening> waiting = opening;
    const bool settled = co_await signalWithin(&waiting->signal, &detail::Settled::done, _settings.openLimit);
    ensureAlive(watch);
    // From now on the end of the socket counts as a lost connection and goes to _onClosed() rather
    // than to this call.
    waiting->waiting = false;
    if (_opening == waiting)
        _opening.reset();
    // _cleanupSocket() may have dropped this socket during the wait. The pointer is compared
    // before it is used, since the object behind it may be deleted.
    if (_socket != socket || _manualDisconnect)
        throw StateError(QStringLiteral("网关已手动断开"));
    // The signal fires on success, on failure and on cleanup alike, so the socket's own state
    // decides. `settled` only tells a timeout from a failure.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        if (!settled)
            throw StateError(QStringLiteral("官方网关连接超时"));
        throw StateError(QStringLiteral("官方网关连接失败：") + _clean(waiting->error));
    }
}

QWebSocket* QqOfficial::_openSocket(const QUrl& url, const std::shared_ptr<Opening>& opening) {
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(quint64(_settings.maxFrameBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(_settings.maxFrameBytes));
    // Both members are set before open(), so that handlers and _cleanupSocket() find this attempt.
    _socket = socket;
    _opening = opening;
    QObject::connect(socket, &QWebSocket::connected, &opening->signal, &detail::Settled::done);
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket, opening](QAbstractSocket::SocketError) { _onSocketEnd(socket, *opening, true); });
    QObject::connect(socket, &QWebSocket::disconnected, this,
                     [this, socket, opening] { _onSocketEnd(socket, *opening, false); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this](const QString& text) { receiveFrame(text.toUtf8()); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this](const QByteArray& bytes) { receiveFrame(bytes); });
    socket->open(QNetworkRequest(url));
    return socket;
}

// Handles both the error and the disconnected signal, which can follow one another for one
// failure. During an open the first error text is kept and handed to _doConnect(); afterwards the
// first signal cleans up and the check against _socket turns away a late one.
void QqOfficial::_onSocketEnd(QWebSocket* socket, Opening& opening, bool error) {
    if (opening.waiting) {
        // The open failed: the connecting call reports it.
        if (opening.error.isEmpty())
            opening.error = socket->errorString();
        emit opening.signal.done();
        return;
    }
    if (_socket != socket)
        return;
    if (error)
        _lastError = _clean(QStringLiteral("网关连接错误：") + socket->errorString());
    _onClosed();
}

void QqOfficial::receiveFrame(const QByteArray& text) {
    const std::optional<QqFrame> frame = parseQqFrame(text);
    if (!frame)
        return;
    // Frames without a number parse as 0 and must not reset the position that heartbeats and a
    // resume report.
    if (frame->seq > 0)
        _lastSeq = frame->seq;
    switch (frame->op) {
    // Op 10 opens the conversation on a new socket: the heartbeat starts at the interval it names
    // and the client identifies itself. A missing or non-numeric interval means 45 seconds, and
    // the clamp to the configured bounds comes before the cast to an integer.
    case 10: {
        const Json interval = valueAt(frame->data, "heartbeat_interval");
        double millis = 45000;
        if (interval.is_number())
            millis = interval.get<double>();
        if (!std::isfinite(millis))
            millis = 45000;
        const double lowest = double(_settings.minHeartbeat.count());
        const double highest = double(_settings.maxHeartbeat.count());
        _startHeartbeat(std::chrono::milliseconds(qint64(std::clamp(millis, lowest, highest))));
        _identify();
        return;
    }
    case 0:
        // The session id is kept for a resume after a lost connection. Resetting the attempts
        // makes the next loss start again at the shortest configured position, the first delay.
        if (frame->type == QLatin1String("READY")) {
            _setState(QqGatewayState::ready);
            _lastError.clear();
            _reconnectAttempts = 0;
            _sessionId = textAt(frame->data, "session_id");
        } else if (frame->type == QLatin1String("RESUMED")) {
            _setState(QqGatewayState::ready);
            _reconnectAttempts = 0;
        } else if (std::optional<QqInboundMessage> message = qqInboundOf(*frame)) {
            // Handed on over later loop turns: each message starts a turn and a reply, and a
            // burst read from the socket at once would otherwise hold the loop for all of them.
            _handOver.post([this, message = std::move(*message)] { emit inbound(message); });
        }
        return;
    // Op 7 reconnects without a delay and keeps the session id, so _identify() resumes the session
    // on the new socket.
    case 7:
        _reconnect();
        return;
    case 9:
        // The session cannot be resumed: a fresh one.
        _sessionId.clear();
        _identify();
        return;
    default:
        return;
    }
}

// Resumes with op 6 when a session id is known, else starts a session with op 2. With session
// "abc" and last number 42, op 6 carries both so that the platform can go on from there.
QCoro::Task<> QqOfficial::_identify() {
    const Lifeline::Watch watch = _lifeline.watch();
    // Fetching a token takes time in which the socket may be replaced; the check below keeps this
    // call from identifying on a socket it was not started for.
    const QPointer<QWebSocket> socket = _socket;
    try {
        co_await ensureToken();
    } catch (...) {
        if (!watch.alive())
            co_return;
        // receiveFrame() does not await this coroutine, so a failure is recorded in _lastError
        // rather than thrown. The gateway is closed without scheduling a retry.
        _lastError = _clean(QStringLiteral("鉴权失败：") + currentFailureText());
        _heartbeat.stop();
        _cleanupSocket();
        _setState(QqGatewayState::disconnected);
        co_return;
    }
    if (!watch.alive() || !socket || _socket != socket)
        co_return;
    const QString token = QStringLiteral("QQBot ") + _accessToken;
    if (!_sessionId.isEmpty()) {
        _sendOp(6, {{"token", u8(token)}, {"session_id", u8(_sessionId)}, {"seq", _lastSeq}});
        co_return;
    }
    _sendOp(2, {{"token", u8(token)}, {"intents", kIntents}, {"shard", Json::array({0, 1})}});
}

void QqOfficial::_startHeartbeat(std::chrono::milliseconds interval) {
    _heartbeat.stop();
    _heartbeat.start(interval);
}

// Drops the frame when the socket is not open, so the heartbeat timer may fire at any time. Op 1
// after number 42 goes out as "op" 1 with "d" 42.
void QqOfficial::_sendOp(int op, const Json& data) {
    if (!_socket || _socket->state() != QAbstractSocket::ConnectedState)
        return;
    const Json frame = {{"op", op}, {"d", data}};
    _socket->sendTextMessage(QString::fromStdString(frame.dump()));
}

QCoro::Task<> QqOfficial::_reconnect() {
    const Lifeline::Watch watch = _lifeline.watch();
    // The old socket goes and the state becomes disconnected first, because connectGateway()
    // returns at once in any other state.
    _heartbeat.stop();
    _cleanupSocket();
    _setState(QqGatewayState::disconnected);
    if (_manualDisconnect)
        co_return;
    try {
        co_await connectGateway();
    } catch (...) {
        // The last error keeps the failure; the next try waits its turn.
        if (watch.alive())
            _scheduleReconnect();
    }
}

void QqOfficial::_scheduleReconnect() {
    // An empty delay list turns retries off, and it must be caught here because size() - 1 below
    // would wrap around. The state check leaves an attempt already under way alone.
    if (_manualDisconnect || _settings.reconnectDelays.empty() || _state != QqGatewayState::disconnected)
        return;
    // With three delays, successive failures use positions 0, 1, 2, 2 and so on: the last delay
    // repeats until a session is ready again.
    const size_t index = std::min<size_t>(size_t(_reconnectAttempts), _settings.reconnectDelays.size() - 1);
    ++_reconnectAttempts;
    _reconnectTimer.start(_settings.reconnectDelays[index]);
}

void QqOfficial::_onClosed() {
    _heartbeat.stop();
    _cleanupSocket();
    // The state must be disconnected before _scheduleReconnect(), which does nothing otherwise.
    _setState(QqGatewayState::disconnected);
    // The platform closes gateways now and then; the session is resumed after a wait.
    _scheduleReconnect();
}

void QqOfficial::_cleanupSocket() {
    // A connect still waiting for the socket to open learns that it was closed.
    if (const std::shared_ptr<Opening> opening = std::exchange(_opening, nullptr); opening && opening->waiting)
        emit opening->signal.done();
    QWebSocket* socket = _socket.data();
    _socket = nullptr;
    if (!socket)
        return;
    // The handlers are detached before close(), so closing on purpose does not reach
    // _onSocketEnd() and schedule a reconnect.
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->close();
    // Deletion waits for the event loop, since this can run inside one of the socket's own
    // signals, as with op 7.
    socket->deleteLater();
}

void QqOfficial::disconnectGateway() {
    // Set first, so that a connect woken by _cleanupSocket() and any later retry see that the
    // close was wanted. connectGateway() clears the flag again.
    _manualDisconnect = true;
    // Opened by hand again, the gateway starts a session of its own.
    _sessionId.clear();
    _heartbeat.stop();
    _reconnectTimer.stop();
    _cleanupSocket();
    _setState(QqGatewayState::disconnected);
}

QCoro::Task<> QqOfficial::_postMessage(QString scope, QString targetId, Json body) {
    const Lifeline::Watch watch = _lifeline.watch();
    co_await ensureToken();
    ensureAlive(watch);
    // The id is encoded so that it stays one path segment: "a/b" under "users" gives
    // /v2/users/a%2Fb/messages. The scope goes in unchanged.
    const QString url = _apiBase() + QStringLiteral("/v2/") + scope + QLatin1Char('/') +
                        QString::fromUtf8(QUrl::toPercentEncoding(targetId)) + QStringLiteral("/messages");
    const CappedReply reply = co_await _post(url, std::move(body), true);
    ensureAlive(watch);
    const Json answer = parseJsonOrDiscarded(reply.body);
    // A 2xx status is not enough: a "code" or "message" in the answer counts as a refusal even
    // with status 200.
    const bool refused =
        answer.is_object() && (!valueAt(answer, "code").is_null() || !valueAt(answer, "message").is_null());
    if (reply.status < 200 || reply.status > 299 || refused)
        throw StateError(_clean(qqPlatformError(reply.body)));
}

QCoro::Task<> QqOfficial::replyText(QString messageId, QString scope, QString targetId, QString text) {
    if (targetId.isEmpty())
        throw StateError(QStringLiteral("缺少回复目标（openid/group_openid）"));
    // The scope is used as the path, so it must be "users" or "groups", as qqInboundOf() sets it.
    Json body = {{"msg_type", 0}, {"content", u8(text)}, {"msg_id", u8(messageId)}};
    co_await _postMessage(std::move(scope), std::move(targetId), std::move(body));
}

QCoro::Task<> QqOfficial::sendProactive(QString messageId, QString scope, QString targetId, QString text) {
    if (targetId.isEmpty())
        throw StateError(QStringLiteral("缺少发送目标（openid / group_openid）"));
    if (text.trimmed().isEmpty())
        throw StateError(QStringLiteral("消息内容为空"));
    // Accepts the singular as well; any scope other than these two is sent to a user.
    const bool group = scope == QLatin1String("groups") || scope == QLatin1String("group");
    Json body = {{"msg_type", 0}, {"content", u8(text)}};
    if (!messageId.isEmpty())
        body["msg_id"] = u8(messageId);
    // The last five digits of the millisecond clock, so 1700000012345 gives 12345. Values start
    // over every 100 seconds.
    body["msg_seq"] = QDateTime::currentMSecsSinceEpoch() % 100000;
    const QString path = group ? QStringLiteral("groups") : QStringLiteral("users");
    co_await _postMessage(path, std::move(targetId), std::move(body));
}

}  // namespace pavlune
