/*
 * Connects the application to the embedded backend, sending requests one way and relaying events
 * the other. connect obtains the backend, hooks up its event signal and opens the gate that
 * sendControl checks; until then requests are refused. sendControl waits for a reply within the
 * topic's limit and holds it back until the events emitted with it have been delivered. Events
 * pass through _relay to the hotPath signal, whose listeners, when added through onHotPath, are
 * called from the event loop.
 */
#include "bridge/backend_client.h"

#include "harness/backend/embedded_backend.h"
#include "harness/core/async.h"
#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/signal_wait.h"
#include "harness/core/time_util.h"

namespace pavlune {

const char* const BackendNotConnected::kText =
    "后端尚未就绪：进程未连接或连接失败。请点击离线状态条上的「重新连接」，或在设置里连接外部 TCP 桥。";

BackendClient::BackendClient(BackendSource source, QObject* parent)
    : QObject(parent), _source(source ? std::move(source) : BackendSource(&EmbeddedBackend::instance)) {
    // Queued connections copy their arguments through Qt's meta-type system, which must know these
    // types before onHotPath or onConnectionState delivers one.
    qRegisterMetaType<pavlune::Json>();
    qRegisterMetaType<pavlune::BridgeEnvelope>();
    qRegisterMetaType<pavlune::BridgeConnectionState>();
}

QCoro::Task<> BackendClient::connect() {
    _closing = false;
    _setConnState(BridgeConnectionState::connecting);
    // Taken before the wait because the client may be destroyed during it; afterwards its members
    // are touched only while the watch is alive.
    const Lifeline::Watch watch = _lifeline.watch();
    EmbeddedBackend* backend = nullptr;
    try {
        backend = co_await _source();
    } catch (...) {
        if (watch.alive()) {
            qCWarning(lcBridge).noquote() << "backend not reached:" << currentErrorText();
            _setDisconnected();
        }
        throw;
    }
    if (!watch.alive())
        co_return;
    if (!backend) {
        _setDisconnected();
        throw BackendNotConnected();
    }
    _backend = backend;
    QObject::disconnect(_relayConnection);  // a reconnect must not relay every event twice
    // Relayed at once, so that an event reaches the listeners' queue in the same loop pass as the
    // backend emitted it; sendControl relies on that to deliver a call's events first.
    _relayConnection = QObject::connect(backend, &EmbeddedBackend::hotPathEvent, this, &BackendClient::_relay,
                                        Qt::DirectConnection);
    _connected = true;
    _setConnState(BridgeConnectionState::connected);
}

void BackendClient::_setDisconnected() {
    _connected = false;
    _setConnState(BridgeConnectionState::disconnected);
}

// Changes only this client's state: requests are refused from here on, while the backend itself is
// not stopped.
QCoro::Task<> BackendClient::disconnect() {
    _closing = true;
    _setDisconnected();
    co_return;
}

EmbeddedBackend* BackendClient::backend() const {
    return _backend.data();
}

std::chrono::milliseconds BackendClient::limitFor(const QString& topic) const {
    return topic == QLatin1String("agent_command") || topic == QLatin1String("chat") ? _chatLimit
                                                                                     : _controlLimit;
}

void BackendClient::setLimits(std::chrono::milliseconds chat, std::chrono::milliseconds control) {
    _chatLimit = chat;
    _controlLimit = control;
}

QCoro::Task<BridgeEnvelope> BackendClient::sendControl(QString topic, Json payload) {
    if (!_connected || !_backend) {
        qCWarning(lcBridge).noquote() << "refused" << topic << "- the backend is not connected";
        throw BackendNotConnected();
    }
    // Id, limit and timeout text are worked out before the wait, while the client surely exists. A
    // limit of 1500 ms reads as 1.5 s.
    const QString msgId = _nextMsgId();
    const auto limit = limitFor(topic);
    const QString timeoutText = topic + QStringLiteral(" 请求超时（timeout ") +
                                QString::number(std::chrono::duration<double>(limit).count()) + " s）";
    // The client may be destroyed while the backend answers; the caller still gets the reply.
    const Lifeline::Watch watch = _lifeline.watch();
    BackendReply reply =
        co_await withTimeout(_backend->dispatch(topic, std::move(payload)), limit, timeoutText);
    BridgeEnvelope envelope = BridgeEnvelope::control(topic, std::move(reply.reply), msgId);
    // With no events there is nothing to wait for; with some, the caller resumes after the queued
    // hotPath listeners have been called.
    if (watch.alive() && !reply.events.empty())
        co_await _deliveriesQueuedSoFar();
    co_return envelope;
}

QCoro::Task<Json> BackendClient::deviceFile(QString action, Json args) {
    const Json payload = {{"action", u8(action)}, {"args", std::move(args)}};
    const BridgeEnvelope envelope = co_await sendControl("device_file", payload);
    // A reply of another shape becomes an ordinary failed result, while a timeout or a missing
    // connection still throws.
    if (!envelope.payload.is_object()) {
        co_return Json{{"ok", false}, {"op", u8(action)}, {"error", "后端返回了非预期结构"}};
    }
    co_return envelope.payload;
}

QMetaObject::Connection BackendClient::onHotPath(QObject* context,
                                                 std::function<void(const BridgeEnvelope&)> listener) {
    return QObject::connect(this, &BackendClient::hotPath, context, std::move(listener),
                            Qt::QueuedConnection);
}

QMetaObject::Connection BackendClient::onConnectionState(
    QObject* context, std::function<void(BridgeConnectionState)> listener) {
    return QObject::connect(this, &BackendClient::connectionStateChanged, context, std::move(listener),
                            Qt::QueuedConnection);
}

QString BackendClient::_nextMsgId() {
    // The counter keeps ids apart even within one microsecond: a third call when nowMicros gives
    // 5000 yields 3-5000.
    ++_counter;
    return QString::number(_counter) + "-" + QString::number(nowMicros());
}

void BackendClient::_setConnState(BridgeConnectionState state) {
    if (_state == state)
        return;
    _state = state;
    emit connectionStateChanged(state);
}

// Listeners hear the hot path through queued deliveries, and queued deliveries of one thread run
// in the order posted: a marker posted now comes after every event already relayed.
QCoro::Task<> BackendClient::_deliveriesQueuedSoFar() {
    detail::Settled marker;
    // Queued, the call cannot run before control returns to the event loop, so the wait below is
    // in place when done is emitted.
    QMetaObject::invokeMethod(
        &marker, [&marker] { emit marker.done(); }, Qt::QueuedConnection);
    co_await signalWithin(&marker, &detail::Settled::done);
}

void BackendClient::_relay(const Json& event) {
    const QString topic = textAt(event, "topic");
    // An event without a topic is dropped here, before it uses up an id.
    if (topic.isEmpty())
        return;
    emit hotPath(BridgeEnvelope::hot(topic, event, _nextMsgId()));
}

}  // namespace pavlune
