#include "harness/creator_runtime/creator_plugin.h"

#include "harness/creator_runtime/creator_runtime.h"
#include "harness/plugin_kernel/plugin_context.h"
#include "harness/tools/tool_registry.h"

namespace pavlune {

namespace {

// Only the arguments the tool declares reach the action: a model's tool call cannot add entries
// that the chat turn would read as its own (engine, address, key, model file, session).
Json declaredArguments(const Json& arguments, const QStringList& names) {
    Json kept = Json::object();
    for (const QString& name : names) {
        const auto it = arguments.find(u8(name));
        if (it != arguments.end())
            kept[u8(name)] = *it;
    }
    return kept;
}

Json parametersOf(const CreatorAction& action) {
    Json properties = Json::object();
    for (const QString& name : action.required)
        properties[u8(name)] = Json{{"type", "string"}};
    return Json{{"type", "object"}, {"properties", properties}, {"required", toJsonArray(action.required)}};
}

ToolResult toolResultOf(const Json& reply) {
    if (isTrueAt(reply, "ok"))
        return ToolResult::success(qs(dumpLenient(reply)), reply);
    const QString error = textAt(reply, "error");
    return ToolResult::failure(error.isEmpty() ? QStringLiteral("Creator 动作执行失败") : error);
}

// A plain coroutine over copies: the tool's closure may be copied or dropped while a call runs.
QCoro::Task<ToolResult> runTool(std::shared_ptr<CreatorRuntime> runtime, QString manifestId, QString actionId,
                                Json arguments) {
    const Json reply = co_await runtime->run(actionId, std::move(arguments), manifestId);
    co_return toolResultOf(reply);
}

// The agent tool of one action, made outside the coroutine that registers it.
AgentTool toolOf(const CreatorManifest& manifest, const CreatorAction& action,
                 std::shared_ptr<CreatorRuntime> runtime) {
    const QString about = manifest.description.isEmpty() ? manifest.name : manifest.description;
    AgentTool tool;
    tool.name = CreatorRuntime::toolName(manifest.id, action.id);
    tool.description = about + QStringLiteral("（") + action.type + QStringLiteral(" 动作）");
    tool.parameters = parametersOf(action);
    tool.tier = action.type == QLatin1String("prompt") ? ApprovalTier::read : ApprovalTier::exec;
    tool.handler = [runtime, manifestId = manifest.id, actionId = action.id,
                    names = action.required](Json arguments) {
        return runTool(runtime, manifestId, actionId, declaredArguments(arguments, names));
    };
    return tool;
}

}  // namespace

CreatorPlugin::CreatorPlugin(CreatorManifest manifest, std::shared_ptr<CreatorRuntime> runtime)
    : _manifest(std::move(manifest)), _runtime(std::move(runtime)) {}

QString CreatorPlugin::id() const {
    return CreatorRuntime::pluginIdFor(_manifest.id);
}

QCoro::Task<> CreatorPlugin::apply(PluginContext context) {
    context.provideService(CreatorRuntime::pluginIdFor(_manifest.id));
    for (const CreatorAction& action : _manifest.actions)
        context.registerTool(toolOf(_manifest, action, _runtime));
    co_return;
}

}  // namespace pavlune
