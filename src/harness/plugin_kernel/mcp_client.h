#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <memory>

#include "harness/core/json.h"
#include "harness/plugin_kernel/mcp_http_transport.h"
#include "harness/plugin_kernel/mcp_transport.h"

namespace pavlune {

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

// Talks JSON-RPC 2.0 to one Model Context Protocol server: the handshake, the tool list and tool
// calls, over HTTP or a local process's standard input and output (`McpTransport`). The owner keeps
// the client in a shared_ptr wherever a call may still be running and ends it with `close()`: calls
// in flight then fail and later calls fail at once.
class McpClient {
public:
    using Headers = McpHttpTransport::Headers;

    // Over HTTP POST to `url`.
    explicit McpClient(QString url, Headers headers = {}, McpLimits limits = {});
    McpClient(std::unique_ptr<McpTransport> transport, McpLimits limits = {});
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

    // {key: value, ...} without quotes, nested objects alike, arrays as [a, b].
    static QString resourceText(const Json& value);

private:
    QCoro::Task<Json> rpc(QString method, Json params);
    QCoro::Task<> notifyInitialized();

    std::unique_ptr<McpTransport> _transport;
    McpLimits _limits;
    qint64 _nextId = 0;
    bool _initialized = false;
};

}  // namespace pavlune
