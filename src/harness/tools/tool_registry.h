#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "harness/core/json.h"

namespace pavlune {

// The risk class of a tool; only its name ("read", "write", "exec") leaves the registry.
enum class ApprovalTier { read, write, exec };

QString approvalTierName(ApprovalTier tier);

// The uniform answer of a tool run.
struct ToolResult {
    bool ok = false;
    QString content;
    QString error;
    std::optional<Json> data;

    static ToolResult success(const QString& content, std::optional<Json> data = std::nullopt);
    static ToolResult failure(const QString& error);

    // {"ok", "content"}, then "error" when there is one, then "data" when present.
    Json toJson() const;
};

// A named operation the agent may call with an argument map.
struct AgentTool {
    // Receives its own copy of the checked arguments, so it cannot change the caller's map.
    using Handler = std::function<QCoro::Task<ToolResult>(Json arguments)>;

    QString name;
    QString description;
    Handler handler;
    // The argument schema: "properties", "required", and per property "type", "enum", "minimum",
    // "maximum". The empty object examines nothing.
    Json parameters = Json::object();
    ApprovalTier tier = ApprovalTier::read;

    // {"name", "description", "parameters", "tier"}.
    Json describe() const;
};

class ToolNotFoundException : public std::runtime_error {
public:
    explicit ToolNotFoundException(const QString& name);
    const QString& name() const { return _name; }

private:
    QString _name;
};

class ToolValidationException : public std::runtime_error {
public:
    explicit ToolValidationException(const QString& message);
    const QString& message() const { return _message; }

private:
    QString _message;
};

// Checks `arguments` against `schema` (required keys, then each property's type, enumeration and
// bounds, in schema order) and answers a copy of them; a violation throws ToolValidationException.
// Arguments the schema does not mention pass unchecked; null counts as absent.
Json validateToolArguments(const Json& arguments, const Json& schema, const QString& toolName);

// The backend's table of agent tools, kept in registration order.
class ToolRegistry {
public:
    explicit ToolRegistry(const QList<AgentTool>& tools = {});

    // Adds `tool`, or replaces the tool of the same name in its place (recording a warning).
    // Throws std::invalid_argument for an empty name. (`register` itself is a reserved word.)
    void registerTool(const AgentTool& tool);
    void registerAll(const QList<AgentTool>& tools);
    // Answers whether a tool of that name was there.
    bool unregister(const QString& name);

    // Checks the arguments and runs the tool. Never throws: an unknown name, a schema violation or
    // a failing handler all answer a failed ToolResult.
    QCoro::Task<ToolResult> run(QString name, Json arguments) const;

    // The tool registered under `name`, or null.
    std::shared_ptr<const AgentTool> find(const QString& name) const;

    Json describe() const;
    QStringList names() const;
    QList<AgentTool> tools() const;
    qsizetype length() const { return qsizetype(_tools.size()); }
    const QStringList& warnings() const { return _warnings; }

private:
    // Shared so that a run in progress keeps its tool when the registry changes under it.
    std::vector<std::shared_ptr<const AgentTool>> _tools;
    QStringList _warnings;
};

}  // namespace pavlune
