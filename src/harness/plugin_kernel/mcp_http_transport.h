#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QPointer>
#include <optional>

#include "harness/plugin_kernel/mcp_transport.h"

class QNetworkReply;

namespace pavlune {

// JSON-RPC by HTTP POST to one address, on a network manager of its own; replies come as JSON or
// as an event stream. The session id the server hands out is sent on every later request.
class McpHttpTransport : public McpTransport {
public:
    using Headers = QList<QPair<QString, QString>>;

    McpHttpTransport(QString url, Headers headers, McpLimits limits);

    QCoro::Task<Json> request(Json request, std::chrono::milliseconds limit) override;
    QCoro::Task<> notify(Json notification, std::chrono::milliseconds limit) override;
    void close() override;

    // The last object of a JSON or event-stream body; nullopt when it holds none. Throws McpError
    // for a body that begins like JSON and does not decode.
    static std::optional<Json> parseBody(const QString& body);

private:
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
    bool _closed = false;
    QList<QPointer<QNetworkReply>> _inFlight;
};

}  // namespace pavlune
