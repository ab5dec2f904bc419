#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>

#include "harness/core/backend_context.h"
#include "harness/core/json.h"
#include "harness/store/record_collection.h"
#include "harness/tools/tool_registry.h"

namespace pavlune {

class SystemTopics;
class ExpressionValue;

// The backend's own eleven agent tools: arithmetic, the capability list, the self test, attachment
// reading, the clock, the model-file scan, the local memory, two sandbox operations and the shell.
//
// The memory tools work within one chat session: the caller names it under kSessionArgument (the
// "default" session when absent). "remember" stores its text in the "memory" session marked with the
// session that wrote it, and "recall" searches only that session's turns and its own memories.
class BuiltinTools {
public:
    // The argument, outside the published schemas, through which the caller names its session.
    static constexpr const char* kSessionArgument = "session_id";
    static constexpr const char* kDefaultSession = "default";
    // The session of the records "remember" writes, and the field naming the session they belong to.
    static constexpr const char* kMemorySession = "memory";
    static constexpr const char* kOwnerField = "owner_session";

    BuiltinTools(BackendContext context, const SystemTopics& system)
        : _context(std::move(context)), _system(system) {}

    // The eleven tools in their registration order.
    QList<AgentTool> tools();

    static QString _summarizeAttachments(const QString& text);
    static QString _humanSize(qint64 bytes);
    // Throws std::overflow_error for an infinite real (it has no integer form).
    static QString _formatValue(const ExpressionValue& value);

    // The stored turns a session may search: its own records and the memories it wrote, in file
    // order, found through the view's index without looking at the other sessions' turns.
    static std::vector<const Json*> sessionRecords(const RecordsView& turns, const QString& session);
    // The session a turn belongs to: the writer's session for a memory, else its own.
    static QString ownerOf(const Json& record);
    static QString sessionOf(const Json& arguments);

private:
    QCoro::Task<ToolResult> _evaluate(Json arguments) const;
    QCoro::Task<ToolResult> _capabilities(Json arguments) const;
    QCoro::Task<ToolResult> _selfTest(Json arguments) const;
    QCoro::Task<ToolResult> _attachmentSummary(Json arguments) const;
    QCoro::Task<ToolResult> _currentTime(Json arguments) const;
    QCoro::Task<ToolResult> _listModels(Json arguments) const;
    QCoro::Task<ToolResult> _remember(Json arguments) const;
    QCoro::Task<ToolResult> _recall(Json arguments) const;
    QCoro::Task<ToolResult> _sandboxRun(QString cube, Json arguments, QString emptyOutput) const;
    QCoro::Task<ToolResult> _shell(Json arguments) const;

    BackendContext _context;
    const SystemTopics& _system;
};

}  // namespace pavlune
