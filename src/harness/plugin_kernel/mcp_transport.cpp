/*
 * Builds the Chinese error texts for MCP failures: a server that cannot be reached, an oversized
 * reply, and a reply that is not JSON.
 */
#include "harness/plugin_kernel/mcp_transport.h"

namespace pavlune {

QString mcpConnectFailure(const QString& cause) {
    return QStringLiteral("连接 MCP 服务失败：") + cause;
}

QString mcpTooLarge(qint64 limit) {
    return QStringLiteral("MCP 响应过大（超过 %1 字节）").arg(limit);
}

QString mcpNotJson(const QString& reason) {
    const QString text = QStringLiteral("MCP 响应不是有效的 JSON");
    return reason.isEmpty() ? text : text + QStringLiteral("：") + reason;
}

}  // namespace pavlune
