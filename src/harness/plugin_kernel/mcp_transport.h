#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <stdexcept>

#include "harness/core/json.h"

namespace pavlune {

// A failed MCP request; the text is reported as the server's failure.
class McpError : public std::runtime_error {
public:
    explicit McpError(const QString& message) : std::runtime_error(u8(message)) {}
    QString text() const { return qs(what()); }
};

// How long a request and the initialized notification may take, and how large a reply may grow
// (an HTTP body, or one line of a local server's output). Injectable so that tests need not wait
// the real limits.
struct McpLimits {
    std::chrono::milliseconds request{15000};
    std::chrono::milliseconds notification{10000};
    qint64 maxBody = 16LL * 1024 * 1024;
};

// "连接 MCP 服务失败：" + cause, the text of every failure to reach a server.
QString mcpConnectFailure(const QString& cause);
// The failure of a reply beyond `limit` bytes.
QString mcpTooLarge(qint64 limit);
// The failure of a reply that does not decode as JSON; `reason` (may be empty) says why.
QString mcpNotJson(const QString& reason = {});

// How JSON-RPC messages reach one MCP server and its replies come back: by HTTP POST, or through
// the standard input and output of a local process. The client above numbers the requests and
// reads the replies; a transport only carries them.
class McpTransport {
public:
    virtual ~McpTransport() = default;

    // Sends `request` and answers the server's reply object to it. Throws McpError.
    virtual QCoro::Task<Json> request(Json request, std::chrono::milliseconds limit) = 0;
    // Sends `notification`; whatever comes back is ignored. Throws McpError when it cannot be sent.
    virtual QCoro::Task<> notify(Json notification, std::chrono::milliseconds limit) = 0;
    // Ends the connection: calls in flight and every later call fail with "客户端已关闭".
    virtual void close() = 0;
};

}  // namespace pavlune
