#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <optional>

#include "harness/chat/chat_turn.h"
#include "harness/core/backend_context.h"
#include "harness/core/json.h"
#include "harness/tools/tool_registry.h"
#include "harness/tools/trajectory_snapshot.h"

namespace pavlune {

// The built-in engine of a chat turn when no model is configured. It holds no language model: it
// evaluates arithmetic, maps slash commands and a few keyword requests to the backend's own tools,
// and otherwise answers a help text with the related memories of the session. Each turn is shown to
// the screens as exactly one "trajectory" event.
//
// A message never becomes a tool call by merely mentioning a tool: a mounted MCP tool runs only for
// a slash command that names it in full ("/mcp.server.tool key=value"). A turn that came from a
// messaging platform runs read tools only. Memory stays within the asking session (see
// BuiltinTools).
class AgentLoop {
public:
    struct Intent {
        QString tool;
        Json arguments = Json::object();
    };

    static constexpr const char* kLanguage = "C++";
    static constexpr int kRetrieveTextLimit = 600;

    explicit AgentLoop(BackendContext context) : _context(std::move(context)) {}

    // Answers one trimmed prompt of session `sessionId`.
    QCoro::Task<QString> _agentLoop(QString prompt, QString sessionId, TurnOrigin origin) const;

    static std::optional<QString> _extractExpression(const QString& text);
    std::optional<Intent> _routeIntent(const QString& text) const;
    // The texts of `records` that share memory terms with `query`, most shared terms first.
    static QStringList _retrieve(const QString& query, const Json& records);
    static QStringList _retrieve(const QString& query, const std::vector<const Json*>& records);
    static QString helpText(const QStringList& hits);

    // The tools mounted from MCP servers ("mcp." + server + "." + tool), in registration order.
    void setMcpToolNames(QStringList names) { _mcpTools = std::move(names); }
    const QStringList& mcpToolNames() const { return _mcpTools; }

private:
    QCoro::Task<ToolResult> _run(Intent intent, QString sessionId, TurnOrigin origin) const;
    void _publish(const TrajectorySnapshot& snapshot) const;

    BackendContext _context;
    QStringList _mcpTools;
};

}  // namespace pavlune
