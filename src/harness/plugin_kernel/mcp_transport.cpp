#include "harness/plugin_kernel/mcp_transport.h"

namespace pavlune {

QString mcpConnectFailure(const QString& cause) {
    return QStringLiteral("连接 MCP 服务失败：") + cause;
}

QString mcpTooLarge(qint64 limit) {
    return QStringLiteral("MCP 响应过大（超过 %1 字节）").arg(limit);
}

}  // namespace pavlune
