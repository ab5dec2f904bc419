#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <stdexcept>

#include "bridge/bridge_envelope.h"
#include "harness/core/async.h"

namespace pavlune {

class EmbeddedBackend;

// Thrown by sendControl while there is no connection to the backend.
class BackendNotConnected : public std::runtime_error {
public:
    static const char* const kText;
    BackendNotConnected() : std::runtime_error(kText) {}
};

// The screens' side of the bridge: sends control topics to the in-process backend and relays its
// events on the hot path. Streams are Qt signals delivered queued.
class BackendClient : public QObject {
    Q_OBJECT
public:
    using BackendSource = std::function<QCoro::Task<EmbeddedBackend*>()>;

    static constexpr std::chrono::seconds kChatLimit{600};
    static constexpr std::chrono::seconds kControlLimit{45};

    // `source` yields the backend on connect; by default the process-wide EmbeddedBackend::instance().
    explicit BackendClient(BackendSource source = {}, QObject* parent = nullptr);

    BridgeMode mode() const { return BridgeMode::inProcess; }

    QCoro::Task<> connect();
    QCoro::Task<> disconnect();

    // Dispatches `topic` to the backend under its time limit. Throws BackendNotConnected when not
    // connected and TimeoutError when the limit passes (the handler runs on to its end). The hot-path
    // events the backend emitted during the call reach the listeners before the reply reaches the
    // caller.
    QCoro::Task<BridgeEnvelope> sendControl(QString topic, Json payload = Json::object());

    // Wraps the "device_file" topic; a reply that is not a map answers an error map.
    QCoro::Task<Json> deviceFile(QString action, Json args = Json::object());

    // Subscribes `listener` to the hot path, queued, for as long as `context` lives.
    QMetaObject::Connection onHotPath(QObject* context, std::function<void(const BridgeEnvelope&)> listener);
    // Subscribes `listener` to connection-state changes, queued.
    QMetaObject::Connection onConnectionState(QObject* context,
                                              std::function<void(BridgeConnectionState)> listener);

    EmbeddedBackend* backend() const;
    bool isConnected() const { return _connected; }
    BridgeConnectionState connectionState() const { return _state; }

    // The limit for a topic: 600 s for "chat" and "agent_command", 45 s for every other topic.
    std::chrono::milliseconds limitFor(const QString& topic) const;
    // Shortens the two limits (tests).
    void setLimits(std::chrono::milliseconds chat, std::chrono::milliseconds control);

    // The next message id: counter, "-", microseconds since the epoch. One counter for control
    // replies and hot-path envelopes.
    QString _nextMsgId();

signals:
    void hotPath(const pavlune::BridgeEnvelope& envelope);
    void connectionStateChanged(pavlune::BridgeConnectionState state);

private:
    void _setConnState(BridgeConnectionState state);
    void _setDisconnected();
    void _relay(const Json& event);
    QCoro::Task<> _deliveriesQueuedSoFar();

    BackendSource _source;
    // Cleared when the backend is destroyed: later calls fail as not connected.
    QPointer<EmbeddedBackend> _backend;
    QMetaObject::Connection _relayConnection;
    qint64 _counter = 0;
    bool _connected = false;
    bool _closing = false;
    BridgeConnectionState _state = BridgeConnectionState::disconnected;
    std::chrono::milliseconds _chatLimit = kChatLimit;
    std::chrono::milliseconds _controlLimit = kControlLimit;
    // Last: a call still waiting for the backend when the client goes away must not touch it.
    Lifeline _lifeline;
};

}  // namespace pavlune
