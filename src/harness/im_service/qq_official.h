#pragma once

#include <qcoro/qcorotask.h>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/im_service/loop_slices.h"
#include "harness/im_service/qq_frames.h"
#include "harness/net/capped_get.h"
#include "harness/store/pooled_durable_file.h"

class QWebSocket;

namespace pavlune {

class HarnessStore;
class SecretStore;

// Addresses, clocks and bounds of the QQ bot platform client; tests point the addresses at loopback.
struct QqOfficialSettings {
    QString tokenUrl = QStringLiteral("https://bots.qq.com/app/getAppAccessToken");
    QString apiBase = QStringLiteral("https://api.sgroup.qq.com");
    QString sandboxApiBase = QStringLiteral("https://sandbox.api.sgroup.qq.com");
    std::chrono::milliseconds requestLimit = std::chrono::seconds(15);
    std::chrono::milliseconds openLimit = std::chrono::seconds(12);
    // The platform names the heartbeat interval; 0 would spin the event loop and a huge value
    // overflows the timer, so it is held inside these bounds.
    std::chrono::milliseconds minHeartbeat = std::chrono::seconds(1);
    std::chrono::milliseconds maxHeartbeat = std::chrono::minutes(10);
    // Waits before opening the gateway again after the platform closed it, the last one repeated.
    std::vector<std::chrono::milliseconds> reconnectDelays{
        std::chrono::seconds(1),  std::chrono::seconds(2),  std::chrono::seconds(5),
        std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::seconds(60)};
    qint64 maxBodyBytes = 1024 * 1024;
    qint64 maxFrameBytes = 1024 * 1024;
};

enum class QqGatewayState { disconnected, connecting, ready };
QString qqGatewayStateName(QqGatewayState state);

// The QQ bot platform client: the app access token, the event gateway over WebSocket (hello,
// identify or resume, heartbeat, dispatch, reconnect, invalid session) and the message endpoints.
// The app secret and the access token live in the key store; "qq_official.json" holds references.
class QqOfficial : public QObject {
    Q_OBJECT
public:
    QqOfficial(HarnessStore& store, std::shared_ptr<SecretStore> secrets, QqOfficialSettings settings = {});
    ~QqOfficial() override;

    void setSecretStore(std::shared_ptr<SecretStore> secrets) { _secrets = std::move(secrets); }

    // Reads "qq_official.json" once; later calls do nothing.
    QCoro::Task<> loadCred();
    // New credentials from the user; the gateway session of older ones is not resumed.
    void setCredentials(const QString& appId, const QString& appSecret, bool sandbox);

    bool hasCred() const { return !_appId.isEmpty() && !_appSecret.isEmpty(); }
    bool tokenValid() const;
    QString appId() const { return _appId; }
    double tokenExpiresAt() const { return _expiresAt; }
    QqGatewayState state() const { return _state; }
    QString lastError() const { return _lastError; }
    qint64 lastSeq() const { return _lastSeq; }
    // The heartbeat period in force; zero when none runs.
    std::chrono::milliseconds heartbeatInterval() const;

    // A new access token, saved with the credentials. Fails with StateError.
    QCoro::Task<QString> fetchAccessToken();
    // A valid access token; callers that find it expired together share one request.
    QCoro::Task<> ensureToken();

    // Opens the event gateway and returns once the socket is open (ready comes with the READY
    // dispatch). Fails, leaving the state disconnected with the last error set.
    QCoro::Task<> connectGateway();
    // Closes the gateway; it is not opened again until `connectGateway`.
    void disconnectGateway();

    Json status() const;

    // A passive reply to `messageId`. Fails with StateError.
    QCoro::Task<> replyText(QString messageId, QString scope, QString targetId, QString text);
    // A proactive message; `messageId` may be empty. Fails with StateError.
    QCoro::Task<> sendProactive(QString messageId, QString scope, QString targetId, QString text);

    // Handles one gateway frame (public for the fuzz target and the tests); its message, if any,
    // reaches `inbound` at a later loop turn.
    void receiveFrame(const QByteArray& text);

signals:
    void inbound(const pavlune::QqInboundMessage& message);

private:
    QCoro::Task<> _doConnect();
    // One socket open in progress.
    struct Opening {
        detail::Settled signal;
        QString error;
        bool waiting = true;
    };

    QCoro::Task<QString> _fetchGatewayUrl();
    QNetworkRequest _request(const QString& url, bool authorized) const;
    QCoro::Task<CappedReply> _post(QString url, Json body, bool authorized);
    // A socket opening `url`, kept as the channel; `opening` learns when it opened or failed.
    QWebSocket* _openSocket(const QUrl& url, const std::shared_ptr<Opening>& opening);
    void _onSocketEnd(QWebSocket* socket, Opening& opening, bool error);
    QCoro::Task<> _postMessage(QString scope, QString targetId, Json body);
    QCoro::Task<> _save();
    QCoro::Task<> _identify();
    QCoro::Task<> _reconnect();
    void _onClosed();
    void _cleanupSocket();
    void _startHeartbeat(std::chrono::milliseconds interval);
    void _sendOp(int op, const Json& data);
    void _scheduleReconnect();
    void _setState(QqGatewayState state);
    QString _apiBase() const;
    QString _clean(const QString& text) const;

    HarnessStore& _store;
    // "qq_official.json", written on the pool: a token renewal never waits for the disk on the
    // event loop.
    PooledDurableFile _file;
    std::shared_ptr<SecretStore> _secrets;
    QqOfficialSettings _settings;
    QNetworkAccessManager _network;
    QString _appId;
    QString _appSecret;
    QString _accessToken;
    double _expiresAt = 0;
    bool _sandbox = false;
    // The secret as last written to the key store, so a token renewal does not write it again.
    QString _storedSecret;
    QqGatewayState _state = QqGatewayState::disconnected;
    QString _lastError;
    QPointer<QWebSocket> _socket;
    std::shared_ptr<Opening> _opening;
    QTimer _heartbeat;
    QTimer _reconnectTimer;
    int _reconnectAttempts = 0;
    qint64 _lastSeq = 0;
    // The session of the last READY, resumed when the gateway is opened again.
    QString _sessionId;
    bool _manualDisconnect = false;
    bool _loaded = false;
    std::shared_ptr<detail::Settled> _loading;
    std::shared_ptr<detail::Outcome<QString>> _tokenFetch;
    // Inbound messages on their way to `inbound`, in the order they came.
    LoopSlices _handOver;
    // Last: coroutines that outlive the client leave it alone.
    Lifeline _lifeline;
};

}  // namespace pavlune
