#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QPointer>
#include <QString>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "harness/core/json.h"

class QNetworkReply;

namespace pavlune {

// A failed MCP request; the text is reported as the server's failure.
class McpError : public std::runtime_error {
public:
    explicit McpError(const QString& message) : std::runtime_error(u8(message)) {}
    QString text() const { return qs(what()); }
};

struct McpToolInfo {
    QString name;
    QString description;
    Json inputSchema = Json::object();
};

struct McpCallResult {
    bool ok = false;
    QString text;
    QString message;
};

// How long a request and the initialized notification may take, and how large a reply body may
// grow. Injectable so that tests need not wait the real limits.
struct McpLimits {
    std::chrono::milliseconds request{15000};
    std::chrono::milliseconds notification{10000};
    qint64 maxBody = 16LL * 1024 * 1024;
};

// Talks JSON-RPC 2.0 to one Model Context Protocol server by HTTP POST; replies come as JSON or as
// an event stream. The owner keeps the client in a shared_ptr wherever a call may still be running
// and ends it with `close()`: calls in flight then fail and later calls fail at once.
class McpClient {
public:
    using Headers = QList<QPair<QString, QString>>;

    explicit McpClient(QString url, Headers headers = {}, McpLimits limits = {});
    McpClient(const McpClient&) = delete;
    McpClient& operator=(const McpClient&) = delete;

    // The server's own name, "" when its reply names none. Throws McpError.
    QCoro::Task<QString> initialize();
    // Throws McpError.
    QCoro::Task<QList<McpToolInfo>> listTools();
    // Never throws: every failure is a result with ok false.
    QCoro::Task<McpCallResult> callTool(QString name, Json arguments);

    void close();
    bool isInitialized() const { return _initialized; }
    const std::optional<QString>& sessionId() const { return _sessionId; }

    // The last object of a JSON or event-stream body; nullopt when it holds none. Throws McpError
    // for a body that begins like JSON and does not decode.
    static std::optional<Json> parseBody(const QString& body);
    // {key: value, ...} without quotes, nested objects alike, arrays as [a, b].
    static QString resourceText(const Json& value);

private:
    QCoro::Task<Json> rpc(QString method, Json params);
    QCoro::Task<> notifyInitialized();
    // Sends `message` and answers the reply's status and decoded body; throws McpError with the
    // connection failure's text.
    QCoro::Task<QPair<int, QString>> post(Json message, std::chrono::milliseconds limit);
    QList<QPair<QByteArray, QByteArray>> baseHeaders() const;
    void takeSessionId(const QNetworkReply& reply);

    QString _url;
    Headers _headers;
    McpLimits _limits;
    QNetworkAccessManager _connection;
    std::optional<QString> _sessionId;
    qint64 _nextId = 0;
    bool _initialized = false;
    bool _closed = false;
    QList<QPointer<QNetworkReply>> _inFlight;
};

}  // namespace pavlune
