/*
 * Keeps an ordered table of named tools, checks call arguments against a tool's schema and runs
 * its handler. A call enters through run(), which looks the tool up with find(), passes the
 * arguments to validateToolArguments() and awaits the handler on the checked copy. Exceptions
 * thrown on that path end as a failed ToolResult, so callers of run() read the outcome from its
 * "ok" flag. Registered tools are immutable and shared, which lets the table change while a
 * handler is suspended.
 */
#include "harness/tools/tool_registry.h"

#include <algorithm>

#include "harness/core/error_text.h"

namespace pavlune {

namespace {

QString quoted(const QString& name) {
    return '"' + name + '"';
}

// With {"path": null} this answers false for "path", so a null fails the required check and skips
// the type check instead of being reported as a wrong type.
bool holds(const Json& arguments, const std::string& key) {
    const auto it = arguments.find(key);
    return it != arguments.end() && !it->is_null();
}

QString jsonTypeName(const Json& value) {
    if (value.is_string())
        return QStringLiteral("string");
    // Must come before the is_number() test, which is true for integers as well; in the other
    // order 3 would be reported as "number".
    if (value.is_number_integer())
        return QStringLiteral("integer");
    if (value.is_number())
        return QStringLiteral("number");
    if (value.is_boolean())
        return QStringLiteral("boolean");
    if (value.is_array())
        return QStringLiteral("array");
    if (value.is_object())
        return QStringLiteral("object");
    return QStringLiteral("null");
}

// Unknown type names, and a missing one, accept every value.
bool matchesType(const Json& value, const QString& type) {
    if (type == "string")
        return value.is_string();
    // A parsed 3.0 is stored as floating point, so "integer" refuses it although its value is
    // whole, while "number" takes both 3 and 3.0.
    if (type == "integer")
        return value.is_number_integer();
    if (type == "number")
        return value.is_number();
    if (type == "boolean")
        return value.is_boolean();
    if (type == "array")
        return value.is_array();
    if (type == "object")
        return value.is_object();
    return true;
}

// The checks run from type to enumeration to bounds and stop at the first violation, so one call
// reports at most one problem. The thrown text starts with the tool and parameter names, so it can
// be understood away from the call.
void checkProperty(const QString& toolName, const QString& name, const Json& value, const Json& property) {
    const QString prefix = toolName + " 参数 " + quoted(name);
    const QString type = textAt(property, "type");
    if (!matchesType(value, type)) {
        throw ToolValidationException(prefix + " 类型应为 " + type + "，实际为 " + jsonTypeName(value));
    }
    // An "enum" that is absent or not an array restricts nothing, but an empty array refuses every
    // value.
    const Json allowed = valueAt(property, "enum");
    if (allowed.is_array() && std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
        throw ToolValidationException(prefix + " 取值不在允许集合内");
    }
    // Decided by the value itself, not the declared type: a number is held to the bounds even when
    // the schema names no type, and a string never is.
    if (!value.is_number())
        return;
    // Both bounds are inclusive. With minimum 1 and maximum 10, the values 1 and 10 pass, while 0
    // and 11 throw. A bound that is not a number is ignored.
    const Json minimum = valueAt(property, "minimum");
    if (minimum.is_number() && value < minimum) {
        throw ToolValidationException(prefix + " 小于最小值 " + qs(minimum.dump()));
    }
    const Json maximum = valueAt(property, "maximum");
    if (maximum.is_number() && maximum < value) {
        throw ToolValidationException(prefix + " 大于最大值 " + qs(maximum.dump()));
    }
}

}  // namespace

QString approvalTierName(ApprovalTier tier) {
    switch (tier) {
        case ApprovalTier::read:
            return QStringLiteral("read");
        case ApprovalTier::write:
            return QStringLiteral("write");
        case ApprovalTier::exec:
            return QStringLiteral("exec");
    }
    // Reached when the value matches no enumerator, for example after a cast from an integer; the
    // name is then empty.
    return {};
}

ToolResult ToolResult::success(const QString& content, std::optional<Json> data) {
    return ToolResult{true, content, {}, std::move(data)};
}

ToolResult ToolResult::failure(const QString& error) {
    return ToolResult{false, {}, error, std::nullopt};
}

Json ToolResult::toJson() const {
    Json json = {{"ok", ok}, {"content", u8(content)}};
    // A failure created with an empty text has no "error" key, so readers must judge the outcome
    // by "ok", not by the presence of "error".
    if (!error.isEmpty())
        json["error"] = u8(error);
    if (data)
        json["data"] = *data;
    return json;
}

Json AgentTool::describe() const {
    return {{"name", u8(name)},
            {"description", u8(description)},
            {"parameters", parameters},
            {"tier", u8(approvalTierName(tier))}};
}

ToolNotFoundException::ToolNotFoundException(const QString& name)
    : std::runtime_error(u8("ToolNotFoundException: " + name)), _name(name) {}

// what() carries the class name as a prefix, while message() keeps the bare text.
ToolValidationException::ToolValidationException(const QString& message)
    : std::runtime_error(u8("ToolValidationException: " + message)), _message(message) {}

// The tool name serves the error texts alone. Required keys are tested in a full pass before the
// first property is examined, so a missing argument is reported ahead of a wrongly typed one.
Json validateToolArguments(const Json& arguments, const Json& schema, const QString& toolName) {
    // A caller without arguments may pass null; it reads as the empty map.
    const Json checked = arguments.is_object() ? arguments : Json::object();
    const Json required = valueAt(schema, "required");
    if (required.is_array()) {
        for (const Json& entry : required) {
            const QString name = textOf(entry);
            if (!holds(checked, u8(name))) {
                throw ToolValidationException(toolName + " 缺少必填参数 " + quoted(name));
            }
        }
    }
    const Json properties = valueAt(schema, "properties");
    if (properties.is_object()) {
        for (const auto& [name, property] : properties.items()) {
            // Skips optional arguments that were left out, which also guarantees that at() below
            // finds its key. A property whose schema is not an object sets no rules.
            if (!holds(checked, name) || !property.is_object())
                continue;
            checkProperty(toolName, qs(name), checked.at(name), property);
        }
    }
    return checked;
}

ToolRegistry::ToolRegistry(const QList<AgentTool>& tools) {
    registerAll(tools);
}

// A linear scan keeps names unique, which find() and unregister() rely on when they stop at the
// first match.
void ToolRegistry::registerTool(const AgentTool& tool) {
    if (tool.name.isEmpty())
        throw std::invalid_argument("工具名不能为空");
    auto stored = std::make_shared<const AgentTool>(tool);
    for (auto& existing : _tools) {
        if (existing->name == tool.name) {
            _warnings.append("重复工具名 " + tool.name + "：后者覆盖前者");
            // Swapping the pointer keeps the tool's position in the listings. A run that already
            // holds the old pointer finishes with the old handler.
            existing = std::move(stored);
            return;
        }
    }
    _tools.push_back(std::move(stored));
}

// An empty name throws midway, and the tools before it in the list stay registered.
void ToolRegistry::registerAll(const QList<AgentTool>& tools) {
    for (const AgentTool& tool : tools)
        registerTool(tool);
}

bool ToolRegistry::unregister(const QString& name) {
    const auto it =
        std::find_if(_tools.begin(), _tools.end(), [&](const auto& t) { return t->name == name; });
    if (it == _tools.end())
        return false;
    _tools.erase(it);
    return true;
}

std::shared_ptr<const AgentTool> ToolRegistry::find(const QString& name) const {
    for (const auto& tool : _tools) {
        if (tool->name == name)
            return tool;
    }
    return nullptr;
}

// The parameters are taken by value because the coroutine may outlive the caller's variables;
// references could dangle once the handler suspends.
QCoro::Task<ToolResult> ToolRegistry::run(QString name, Json arguments) const {
    try {
        // This local pointer lives in the coroutine frame across the co_await. Without it,
        // unregistering or replacing the tool meanwhile could destroy the handler that is still
        // running.
        const std::shared_ptr<const AgentTool> tool = find(name);
        if (!tool)
            throw ToolNotFoundException(name);
        Json checked = validateToolArguments(arguments, tool->parameters, name);
        co_return co_await tool->handler(std::move(checked));
    } catch (...) {
        // Also receives what the handler throws after a suspension, since co_await rethrows it
        // here.
        co_return ToolResult::failure(currentErrorText());
    }
}

Json ToolRegistry::describe() const {
    Json list = Json::array();
    for (const auto& tool : _tools)
        list.push_back(tool->describe());
    return list;
}

QStringList ToolRegistry::names() const {
    QStringList names;
    for (const auto& tool : _tools)
        names.append(tool->name);
    return names;
}

// Answers copies, so changing them leaves the registered tools as they are.
QList<AgentTool> ToolRegistry::tools() const {
    QList<AgentTool> tools;
    for (const auto& tool : _tools)
        tools.append(*tool);
    return tools;
}

}  // namespace pavlune
