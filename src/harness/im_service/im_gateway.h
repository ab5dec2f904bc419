#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/net/zar_protocol.h"

class QWebSocket;

namespace pavlune {

// The settings of one gateway connection, fixed for the life of its ImGateway.
struct ImGatewayConfig {
    QString url;
    QString guid;
    QString userId;
    QString token;
    QString connector;

    // {"url", "guid", "user_id", "token", "connector", "heartbeat_seconds"}; for the program's own
    // use only, never written to a file or a reply (it carries the token).
    Json toJson(std::chrono::milliseconds heartbeat) const;
};

// The gateway's clocks and bounds. The defaults are the product's; tests run them faster.
struct ImGatewayTimings {
    std::vector<std::chrono::milliseconds> reconnectDelays{
        std::chrono::seconds(1),  std::chrono::seconds(2),  std::chrono::seconds(5),
        std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::seconds(60)};
    std::chrono::milliseconds heartbeat = std::chrono::seconds(240);
    // A ping's pong must arrive within this, else the link is taken as dead (a half-open TCP
    // connection otherwise stays "connected" for as long as the kernel keeps it).
    std::chrono::milliseconds pongLimit = std::chrono::seconds(30);
    std::chrono::milliseconds connectLimit = std::chrono::seconds(12);
    std::chrono::milliseconds quiet = std::chrono::milliseconds(1500);
    qint64 maxMessageBytes = 4 * 1024 * 1024;
    int maxBatches = 1000;
    // Frames made while the link is down wait here, the oldest dropped first when it is full.
    int outboxLimit = 2000;
    // Prompts answered recently, so that a prompt the gateway sends again is not answered twice.
    int answeredMemory = 4000;
};

enum class ImConnectionState { disconnected, connecting, connected, reconnecting };
QString stateName(ImConnectionState state);
// Why nothing can be sent through a link in `state` (any state but connected).
QString linkDownText(ImConnectionState state);

// What the gateway hands its handler: one merged prompt and who sent it.
struct InboundPrompt {
    PromptPayload prompt;
    QString userId;
};

// The outcome of one prompt's turn: a reply text, or a refusal (a sender the connector does not
// serve), answered without content.
struct PromptAnswer {
    QString text;
    bool refused = false;
};

// The connection of one messaging connector to the user's self-hosted gateway: reconnects with a
// fixed back-off, pings, merges the parts of a prompt, hands each merged prompt to its handler once
// and answers it with one chunk and one final answer.
class ImGateway : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<PromptAnswer>(InboundPrompt prompt)>;

    ImGateway(ImGatewayConfig config, Handler handler, ImGatewayTimings timings = {});
    ~ImGateway() override;

    // Opens the connection and completes when the attempt is over. Fails with StateError only for an
    // unusable address; a gateway that cannot be reached is retried in the background.
    QCoro::Task<> connect();
    // Closes by hand: no reconnection follows, waiting prompts are dropped.
    void disconnect();
    // {"connected", "state", "url", "connector", "guid", "last_error", "inbound", "outbound",
    // "reconnect_attempts", "pending_batches", "outbox"}. The address is shown without its query.
    Json status() const;

    ImConnectionState state() const { return _state; }
    std::optional<QString> lastError() const { return _lastError; }
    const ImGatewayConfig& config() const { return _config; }

    // Handles one frame as the gateway sent it (a text frame, or a byte frame's bytes).
    void receiveFrame(const QString& text);
    void receiveFrame(const QByteArray& bytes);

    // Sends a message that no prompt asked for to `userId` through the gateway: one chunk and one
    // final answer under a fresh session. Fails with StateError while the link is down.
    void sendProactive(const QString& userId, const QString& text);

signals:
    void stateChanged();

private:
    struct Batch {
        QStringList parts;
        qsizetype chars = 0;
        std::unique_ptr<QTimer> timer;
    };
    struct Answered {
        std::vector<ZarEnvelope> frames;
        // The link the answer was written to; the same link delivers it, a later one may not have.
        quint64 link = 0;
    };

    void _setState(ImConnectionState state);
    QUrl _openAddress(const QUrl& parsed) const;
    void _open(const QUrl& address);
    void _onOpened();
    void _attemptFailed(const QString& reason);
    void _onLost(const QString& error);
    QCoro::Task<> _reconnect();
    void _heartbeat();
    void _cleanupSocket(bool graceful);
    void _scheduleReconnect();
    void _endAttempt();
    void _send(const ZarEnvelope& envelope, bool keepWhileDown);
    void _flushOutbox();
    void _receive(const ZarEnvelope& envelope);
    void _prompt(const ZarEnvelope& envelope);
    void _flush(const QString& key, const ZarEnvelope& envelope, const PromptPayload& payload);
    QCoro::Task<> _turn(QString key, ZarEnvelope envelope, PromptPayload payload, QString text);
    void _answer(const QString& key, std::vector<ZarEnvelope> frames);
    void _resendAnswer(const QString& key);
    ZarEnvelope _reply(const ZarEnvelope& prompt, ZarMethod method, Json payload) const;

    ImGatewayConfig _config;
    Handler _handler;
    ImGatewayTimings _timings;
    MsgIdCache _seen;
    QWebSocket* _socket = nullptr;
    quint64 _link = 0;
    QTimer _heartbeatTimer;
    QTimer _pongTimer;
    QTimer _reconnectTimer;
    QTimer _connectTimer;
    std::unordered_map<QString, Batch> _batches;
    QSet<QString> _running;
    QHash<QString, Answered> _answered;
    // Answers written while the link was down (into the outbox), not yet on any link.
    QSet<QString> _unsentAnswers;
    std::deque<QString> _answeredOrder;
    std::deque<ZarEnvelope> _outbox;
    ImConnectionState _state = ImConnectionState::disconnected;
    int _reconnectAttempts = 0;
    bool _closedByHand = false;
    std::optional<QString> _lastError;
    qint64 _inbound = 0;
    qint64 _outbound = 0;
    qint64 _outboxDropped = 0;
    std::shared_ptr<detail::Settled> _attempt;
    // Last: turns still waiting for their handler when the gateway is destroyed end without
    // touching it.
    Lifeline _lifeline;
};

}  // namespace pavlune
