/*
 * Keeps one WebSocket link to a gateway and answers the prompts arriving on it through a handler.
 * `connect` opens a socket and waits until the attempt settles; a failed attempt or a lost link is
 * cleaned up and retried after a delay, unless it was closed by hand. A prompt gathers its parts
 * in `_batches`, sits in `_running` while `_turn` waits for the handler, and ends in `_answered`,
 * from which repeats are served. Outgoing frames pass through `_send`, which can queue them in
 * `_outbox` while the link is down. Each opened link gets a new number, which shows whether an
 * answer went out on the current one.
 */
#include "harness/im_service/im_gateway.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>

#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/signal_wait.h"
#include "harness/im_service/im_secrets.h"

namespace pavlune {

namespace {

// A batch that reaches either bound is handed over at once instead of waiting for the quiet time,
// so a steady stream of parts cannot hold back its turn or grow without end.
constexpr int kFlushParts = 12;
constexpr qsizetype kFlushChars = 50000;

}  // namespace

// The heartbeat is cut to whole seconds: 1500 ms is given as 1.
Json ImGatewayConfig::toJson(std::chrono::milliseconds heartbeat) const {
    return {{"url", u8(url)},
            {"guid", u8(guid)},
            {"user_id", u8(userId)},
            {"token", u8(token)},
            {"connector", u8(connector)},
            {"heartbeat_seconds", qint64(heartbeat.count() / 1000)}};
}

QString stateName(ImConnectionState state) {
    switch (state) {
        case ImConnectionState::disconnected:
            return QStringLiteral("disconnected");
        case ImConnectionState::connecting:
            return QStringLiteral("connecting");
        case ImConnectionState::connected:
            return QStringLiteral("connected");
        case ImConnectionState::reconnecting:
            return QStringLiteral("reconnecting");
    }
    // Reached only for a value outside the enumeration. Having no default case lets compilers warn
    // when a new state lacks a name.
    return {};
}

QString linkDownText(ImConnectionState state) {
    return QStringLiteral("网关未连接（") + stateName(state) + QStringLiteral("）");
}

ImGateway::ImGateway(ImGatewayConfig config, Handler handler, ImGatewayTimings timings)
    : _config(std::move(config)), _handler(std::move(handler)), _timings(std::move(timings)) {
    // `_scheduleReconnect` takes the list's size minus one as its last index, which would wrap
    // around for an empty list, so there is always at least one delay.
    if (_timings.reconnectDelays.empty())
        _timings.reconnectDelays.push_back(std::chrono::milliseconds(1000));
    _reconnectTimer.setSingleShot(true);
    QObject::connect(&_reconnectTimer, &QTimer::timeout, this, [this] {
        if (!_closedByHand)
            _reconnect();
    });
    QObject::connect(&_heartbeatTimer, &QTimer::timeout, this, [this] { _heartbeat(); });
    _pongTimer.setSingleShot(true);
    QObject::connect(&_pongTimer, &QTimer::timeout, this,
                     [this] { _onLost(QStringLiteral("心跳超时：网关未应答 ping")); });
    _connectTimer.setSingleShot(true);
    QObject::connect(&_connectTimer, &QTimer::timeout, this,
                     [this] { _attemptFailed(QStringLiteral("连接超时")); });
}

// Cleaning up the socket first cuts its signals, so nothing calls back into the half-destroyed
// object. `_endAttempt` then wakes a `connect` that is still waiting, and turns still running find
// their lifeline ended.
ImGateway::~ImGateway() {
    _lifeline.end();
    _closedByHand = true;
    _batches.clear();
    _cleanupSocket(false);
    _endAttempt();
}

// Only an unusable address throws. An attempt that fails or times out ends the wait normally, so
// the caller reads the state to learn how it went.
QCoro::Task<> ImGateway::connect() {
    // A call during a running attempt returns at once without waiting for it. A reconnect timer
    // that fires after a manual connect also ends here.
    if (_state == ImConnectionState::connected || _state == ImConnectionState::connecting)
        co_return;
    // An explicit connect lifts an earlier `disconnect`, so automatic reconnection works again.
    _closedByHand = false;
    const QString address = _config.url.trimmed();
    const QUrl parsed(address, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty()) {
        const QString message = QStringLiteral("网关地址无效：") +
                                (address.isEmpty() ? QStringLiteral("(未配置)") : shownAddress(address));
        _lastError = message;
        emit stateChanged();
        throw StateError(message);
    }
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) {
        const QString message = QStringLiteral("网关地址必须使用 ws:// 或 wss://");
        _lastError = message;
        emit stateChanged();
        throw StateError(message);
    }
    _setState(ImConnectionState::connecting);
    auto attempt = std::make_shared<detail::Settled>();
    _attempt = attempt;
    _open(_openAddress(parsed));
    // `_open` may already have settled the attempt, and `_attempt` is then no longer this one. Its
    // signal has passed, and waiting for it now could hang.
    if (_attempt == attempt)
        co_await signalWithin(attempt.get(), &detail::Settled::done);
}

void ImGateway::disconnect() {
    // Set before anything else, so that no step below can schedule a reconnection. Prompts still
    // being merged are dropped, but `_outbox` is kept and goes out on the next link.
    _closedByHand = true;
    _reconnectTimer.stop();
    _batches.clear();
    _cleanupSocket(true);
    _setState(ImConnectionState::disconnected);
    _endAttempt();
}

Json ImGateway::status() const {
    Json json = {{"connected", _state == ImConnectionState::connected},
                 {"state", u8(stateName(_state))},
                 {"url", u8(shownAddress(_config.url))},
                 {"connector", u8(_config.connector)},
                 {"guid", u8(_config.guid)}};
    json["last_error"] = _lastError ? Json(u8(*_lastError)) : Json(nullptr);
    json["inbound"] = _inbound;
    json["outbound"] = _outbound;
    json["reconnect_attempts"] = _reconnectAttempts;
    json["pending_batches"] = qint64(_batches.size());
    json["outbox"] = qint64(_outbox.size());
    json["outbox_dropped"] = _outboxDropped;
    return json;
}

void ImGateway::sendProactive(const QString& userId, const QString& text) {
    // Unlike answers, a message of the bot's own is refused while the link is down, so the caller
    // learns of it at once.
    if (_state != ImConnectionState::connected)
        throw StateError(linkDownText(_state));
    // No prompt stands behind this message, so an origin with only a user id is made up; `_reply`
    // fills in the configured guid. Session and prompt ids are new for each call.
    ZarEnvelope origin;
    origin.userId = userId;
    const PromptPayload payload{QStringLiteral("proactive-") + ZarEnvelope::newId(), ZarEnvelope::newId(), {}, {}};
    const UpdatePayload chunk{payload.sessionId, payload.promptId, UpdateType::messageChunk,
                              ContentBlock{QStringLiteral("text"), text}};
    _send(_reply(origin, ZarMethod::sessionUpdate, chunk.toJson()), true);
    PromptResponsePayload done{payload.sessionId, payload.promptId, StopReason::endTurn, {}, {}};
    done.content = QList<ContentBlock>{ContentBlock{QStringLiteral("text"), text}};
    // The closing frame repeats the full text of the chunk, the same pair of frames that `_turn`
    // makes for an answer.
    _send(_reply(origin, ZarMethod::sessionPromptResponse, done.toJson()), true);
}

void ImGateway::_setState(ImConnectionState state) {
    if (_state == state)
        return;
    _state = state;
    emit stateChanged();
}

QUrl ImGateway::_openAddress(const QUrl& parsed) const {
    QUrl address = parsed;
    QUrlQuery query(address);
    const std::pair<const char*, QString> keys[] = {
        {"guid", _config.guid}, {"user_id", _config.userId}, {"token", _config.token}};
    for (const auto& [key, value] : keys) {
        // An empty setting leaves the address as it is, including an item of that name already in
        // it; a filled one replaces all such items.
        if (value.isEmpty())
            continue;
        query.removeAllQueryItems(QString::fromLatin1(key));
        // Encoded beforehand so that special characters stay inside the value: "a&b" becomes
        // "a%26b" instead of starting a second item.
        query.addQueryItem(QString::fromLatin1(key), QString::fromUtf8(QUrl::toPercentEncoding(value)));
    }
    address.setQuery(query);
    return address;
}

void ImGateway::_open(const QUrl& address) {
    _socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Frames are bounded as well as whole messages, so neither one large frame nor many small ones
    // can make the socket gather more than the limit.
    _socket->setMaxAllowedIncomingMessageSize(quint64(_timings.maxMessageBytes));
    _socket->setMaxAllowedIncomingFrameSize(quint64(_timings.maxMessageBytes));
    QWebSocket* socket = _socket;
    QObject::connect(socket, &QWebSocket::connected, this, [this] { _onOpened(); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (_state == ImConnectionState::connecting)
            _attemptFailed(socket->errorString());
        else
            _onLost(QString());
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError) {
        if (_state == ImConnectionState::connecting)
            _attemptFailed(socket->errorString());
        else
            _onLost(socket->errorString());
    });
    // Anything the gateway sends shows the link is alive: a pong queued behind a long stream of
    // prompts is read only after them, so the pong limit alone would drop a busy, healthy link.
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        _pongTimer.stop();
        receiveFrame(text);
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        _pongTimer.stop();
        receiveFrame(bytes);
    });
    QObject::connect(socket, &QWebSocket::pong, this, [this](quint64, const QByteArray&) { _pongTimer.stop(); });
    // Started before the socket opens, so that an attempt which never reports anything still ends,
    // in `_attemptFailed`.
    _connectTimer.start(_timings.connectLimit);
    socket->open(QNetworkRequest(address));
}

void ImGateway::_onOpened() {
    _connectTimer.stop();
    _lastError.reset();
    _reconnectAttempts = 0;
    // The new number and the connected state must both be set before `_flushOutbox`: `_send`
    // queues again in any other state, and the flushed answers are marked with this number. The
    // attempt ends last, so a waiting `connect` resumes with all of this done.
    ++_link;
    _setState(ImConnectionState::connected);
    _heartbeatTimer.start(_timings.heartbeat);
    _flushOutbox();
    _endAttempt();
}

void ImGateway::_attemptFailed(const QString& reason) {
    // One failure can be reported by more than one route, such as a socket error and the timeout.
    // Only the first acts, as it leaves the connecting state.
    if (_state != ImConnectionState::connecting)
        return;
    _lastError = QStringLiteral("连接失败：") + scrubbed(reason, _config.token);
    _cleanupSocket(false);
    _setState(ImConnectionState::disconnected);
    _scheduleReconnect();
    // The waiter is woken after the retry has been scheduled, so it sees the final state,
    // "reconnecting", and not the "disconnected" in between.
    _endAttempt();
}

void ImGateway::_onLost(const QString& error) {
    // A broken link may raise both an error and a disconnection. The first call clears `_socket`,
    // and a later one would otherwise count a second failed attempt.
    if (!_socket)
        return;
    if (!error.isEmpty())
        _lastError = QStringLiteral("连接错误：") + scrubbed(error, _config.token);
    _cleanupSocket(false);
    if (_closedByHand) {
        _setState(ImConnectionState::disconnected);
        return;
    }
    _scheduleReconnect();
}

void ImGateway::_heartbeat() {
    if (_state != ImConnectionState::connected || !_socket)
        return;
    ZarEnvelope ping;
    ping.msgId = ZarEnvelope::newId();
    ping.guid = _config.guid;
    ping.userId = _config.userId;
    ping.method = ZarMethod::ping;
    ping.payload = {{"ts", QDateTime::currentMSecsSinceEpoch()}};
    // A ping is worthless on a later link, so it is not kept when it cannot be written.
    _send(ping, false);
    // Tested again because the send may have led to the socket being cleaned up.
    if (_socket) {
        _socket->ping();
        // A limit already running is not restarted; otherwise heartbeats that come faster than the
        // pong limit would keep pushing the deadline away, and a dead link would never be noticed.
        if (!_pongTimer.isActive())
            _pongTimer.start(_timings.pongLimit);
    }
}

void ImGateway::_cleanupSocket(bool graceful) {
    _heartbeatTimer.stop();
    _pongTimer.stop();
    _connectTimer.stop();
    if (!_socket)
        return;
    // The member is cleared and the signals are cut before the socket closes, so closing cannot
    // lead back into `_onLost`. Deletion is deferred because the caller may be a slot of this very
    // socket.
    QWebSocket* socket = std::exchange(_socket, nullptr);
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (graceful)
        socket->close();
    else
        socket->abort();
    socket->deleteLater();
}

void ImGateway::_scheduleReconnect() {
    if (_closedByHand)
        return;
    // The last delay repeats once the list is used up: with three delays, attempts 0, 1, 2 and 3
    // use entries 0, 1, 2 and 2. The count starts again at 0 when a link opens.
    const size_t index = std::min<size_t>(size_t(_reconnectAttempts), _timings.reconnectDelays.size() - 1);
    ++_reconnectAttempts;
    _setState(ImConnectionState::reconnecting);
    _reconnectTimer.start(_timings.reconnectDelays[index]);
}

QCoro::Task<> ImGateway::_reconnect() {
    try {
        co_await connect();
    } catch (...) {
        // The address was usable once; a refusal now is already in the last error.
    }
}

void ImGateway::_endAttempt() {
    // The member is emptied before the signal, so a waiter that starts a new attempt when it
    // resumes does not have it wiped.
    if (std::shared_ptr<detail::Settled> attempt = std::exchange(_attempt, nullptr))
        emit attempt->done();
}

void ImGateway::_send(const ZarEnvelope& envelope, bool keepWhileDown) {
    if (!_socket || _state != ImConnectionState::connected) {
        if (!keepWhileDown)
            return;
        // A full outbox gives up its oldest frame for the new one, and the loss is counted for
        // `status`.
        if (qsizetype(_outbox.size()) >= _timings.outboxLimit) {
            _outbox.pop_front();
            ++_outboxDropped;
        }
        _outbox.push_back(envelope);
        return;
    }
    const qint64 written = _socket->sendTextMessage(qs(envelope.toJson().dump()));
    if (written <= 0) {
        _lastError = QStringLiteral("发送失败：") + scrubbed(_socket->errorString(), _config.token);
        // A frame that could not be written waits for the next flush, which comes when a link
        // opens.
        if (keepWhileDown)
            _outbox.push_back(envelope);
        return;
    }
    ++_outbound;
}

void ImGateway::_flushOutbox() {
    // The queue is swapped out first, because `_send` may append to `_outbox` again; adding to the
    // deque being walked would invalidate the loop's iterators.
    std::deque<ZarEnvelope> waiting = std::exchange(_outbox, {});
    for (const ZarEnvelope& envelope : waiting)
        _send(envelope, true);
    // Answers made while the link was down have now been handed to this link. Recording its number
    // keeps a repeated prompt from getting them a second time. Answers already forgotten are not
    // found and are passed over.
    for (const QString& key : std::as_const(_unsentAnswers)) {
        if (const auto it = _answered.find(key); it != _answered.end())
            it->link = _link;
    }
    _unsentAnswers.clear();
}

void ImGateway::receiveFrame(const QString& text) {
    if (const std::optional<ZarEnvelope> envelope = ZarEnvelope::decodeText(text))
        _receive(*envelope);
}

void ImGateway::receiveFrame(const QByteArray& bytes) {
    if (const std::optional<ZarEnvelope> envelope = ZarEnvelope::decodeText(bytes))
        _receive(*envelope);
}

void ImGateway::_receive(const ZarEnvelope& envelope) {
    // Prompts go on before the duplicate check, since a prompt sent again must reach `_prompt` to
    // have its answer repeated.
    if (envelope.method == ZarMethod::sessionPrompt) {
        _prompt(envelope);
        return;
    }
    if (!_seen.checkAndAdd(envelope.msgId))
        return;
    if (envelope.method == ZarMethod::sessionCancel) {
        const CancelPayload cancel = CancelPayload::fromMap(envelope.payload);
        // Erasing the batch destroys its timer too, so a prompt still gathering parts never
        // becomes a turn.
        _batches.erase(cancel.sessionId + QLatin1Char('/') + cancel.promptId);
    }
}

void ImGateway::_prompt(const ZarEnvelope& envelope) {
    const PromptPayload payload = PromptPayload::fromMap(envelope.payload);
    if (payload.promptId.isEmpty())
        return;
    const QString key = payload.sessionId + QLatin1Char('/') + payload.promptId;
    // A prompt sent again after a reconnection: its turn is running or done, so it is answered from
    // what that turn made, never by a second turn.
    if (_answered.contains(key)) {
        _resendAnswer(key);
        return;
    }
    // A repeat of a running prompt is ignored, as its answer is still to come. The running check
    // comes first, so the message id of such a repeat is not recorded as seen.
    if (_running.contains(key) || !_seen.checkAndAdd(envelope.msgId))
        return;
    ++_inbound;
    const QString text = payload.text();
    auto it = _batches.find(key);
    if (it == _batches.end()) {
        if (qsizetype(_batches.size()) >= _timings.maxBatches) {
            // Too many prompts are being merged at once: this one is answered as it is.
            _running.insert(key);
            _turn(key, envelope, payload, text);
            return;
        }
        it = _batches.emplace(key, Batch{}).first;
        it->second.timer = std::make_unique<QTimer>();
        it->second.timer->setSingleShot(true);
    }
    // Messages with the same session and prompt id are parts of one prompt: "a", "b" and "c"
    // become one text of three lines. Each part restarts the quiet time, and the twelfth ends the
    // wait.
    it->second.parts.append(text);
    it->second.chars += text.size();
    it->second.timer->stop();
    if (it->second.parts.size() >= kFlushParts || it->second.chars >= kFlushChars) {
        _flush(key, envelope, payload);
        return;
    }
    // The connection made for the previous part is removed, so the timer fires for the latest
    // envelope only, and the reply takes its guid and user from that one.
    QObject::disconnect(it->second.timer.get(), nullptr, this, nullptr);
    QObject::connect(it->second.timer.get(), &QTimer::timeout, this,
                     [this, key, envelope, payload] { _flush(key, envelope, payload); });
    it->second.timer->start(_timings.quiet);
}

void ImGateway::_flush(const QString& key, const ZarEnvelope& envelope, const PromptPayload& payload) {
    const auto it = _batches.find(key);
    if (it == _batches.end())
        return;
    const QString text = it->second.parts.join(QLatin1Char('\n'));
    // The batch (and its timer, which may be the caller) goes once this slot has returned.
    it->second.timer.release()->deleteLater();
    _batches.erase(it);
    // Marked before the turn starts, because a handler that answers without waiting reaches
    // `_answer` inside this call. Marking it afterwards would leave the key in `_running` for
    // good.
    _running.insert(key);
    _turn(key, envelope, payload, text);
}

// The arguments are taken by value, since the turn outlives the slot that starts it. Both outcomes
// end in `_answer`: a reply becomes a chunk and a closing frame, a refusal or an empty reply the
// closing frame alone, and an exception a frame with the error text.
QCoro::Task<> ImGateway::_turn(QString key, ZarEnvelope envelope, PromptPayload payload, QString text) {
    const Lifeline::Watch watch = _lifeline.watch();
    PromptPayload merged{payload.sessionId, payload.promptId, payload.agentApp,
                         {ContentBlock{QStringLiteral("text"), text}}};
    const QString userId = envelope.userId && !envelope.userId->isEmpty() ? *envelope.userId : _config.userId;
    std::vector<ZarEnvelope> frames;
    try {
        // Built before the wait: g++ 12 loses temporaries made inside a co_await expression.
        InboundPrompt inbound{merged, userId};
        const PromptAnswer answer = co_await _handler(std::move(inbound));
        // The gateway may have been destroyed while the handler worked; from here on members are
        // used, so the turn ends quietly. The same holds in the handler for exceptions below.
        if (!watch.alive())
            co_return;
        PromptResponsePayload done{payload.sessionId, payload.promptId, StopReason::endTurn, {}, {}};
        if (answer.refused) {
            done.stopReason = StopReason::refusal;
        } else if (!answer.text.isEmpty()) {
            const UpdatePayload chunk{payload.sessionId, payload.promptId, UpdateType::messageChunk,
                                      ContentBlock{QStringLiteral("text"), answer.text}};
            frames.push_back(_reply(envelope, ZarMethod::sessionUpdate, chunk.toJson()));
            done.content = QList<ContentBlock>{ContentBlock{QStringLiteral("text"), answer.text}};
        }
        frames.push_back(_reply(envelope, ZarMethod::sessionPromptResponse, done.toJson()));
    } catch (...) {
        if (!watch.alive())
            co_return;
        PromptResponsePayload failed{payload.sessionId, payload.promptId, StopReason::error, {}, {}};
        failed.error = scrubbed(currentFailureText(), _config.token);
        frames.push_back(_reply(envelope, ZarMethod::sessionPromptResponse, failed.toJson()));
    }
    _answer(key, std::move(frames));
}

void ImGateway::_answer(const QString& key, std::vector<ZarEnvelope> frames) {
    _running.remove(key);
    for (const ZarEnvelope& frame : frames)
        _send(frame, true);
    // The memory of answers is bounded, and the oldest goes first: with room for 2, the third
    // answer pushes out the first. Its mark in `_unsentAnswers` goes with it, so the two
    // collections stay in step.
    if (qsizetype(_answeredOrder.size()) >= _timings.answeredMemory) {
        _unsentAnswers.remove(_answeredOrder.front());
        _answered.remove(_answeredOrder.front());
        _answeredOrder.pop_front();
    }
    const bool written = _state == ImConnectionState::connected;
    // Link number 0 marks an answer not yet handed to a link; `_flushOutbox` replaces it later.
    // The frames are moved only now, after the loop above has sent them.
    _answered.insert(key, Answered{std::move(frames), written ? _link : 0});
    _answeredOrder.push_back(key);
    if (!written)
        _unsentAnswers.insert(key);
}

// The key must be in `_answered`, as `_prompt` has checked; the lookup below would otherwise
// create an empty entry.
void ImGateway::_resendAnswer(const QString& key) {
    Answered& answered = _answered[key];
    // Written on this very link, the answer is on its way; an answer written to a link that died
    // since, or kept in the outbox, may never have arrived.
    if (_state != ImConnectionState::connected || answered.link == _link)
        return;
    for (const ZarEnvelope& frame : answered.frames) {
        // Stored frames keep their message ids, so one that still waits in the outbox is
        // recognised and not sent twice.
        const bool waiting = std::any_of(_outbox.begin(), _outbox.end(),
                                         [&](const ZarEnvelope& e) { return e.msgId == frame.msgId; });
        if (!waiting)
            _send(frame, true);
    }
    // From now on, further repeats on this link are ignored, while a repeat after another
    // reconnection is answered again.
    answered.link = _link;
}

// Each call makes a new message id. The guid and user come from the prompt where it has them, and
// from the configuration otherwise.
ZarEnvelope ImGateway::_reply(const ZarEnvelope& prompt, ZarMethod method, Json payload) const {
    ZarEnvelope envelope;
    envelope.msgId = ZarEnvelope::newId();
    envelope.guid = prompt.guid ? *prompt.guid : _config.guid;
    envelope.userId = prompt.userId ? *prompt.userId : _config.userId;
    envelope.method = method;
    envelope.payload = std::move(payload);
    return envelope;
}

}  // namespace pavlune
