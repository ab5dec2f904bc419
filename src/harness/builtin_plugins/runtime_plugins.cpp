// The providers of core.sandbox, core.model, core.agent-loop, core.system-prompt, core.mcp, core.im,
// ext.hooks and ui.pages.
#include <QLatin1String>
#include <QRegularExpression>

#include "harness/builtin_plugins/builtin_setups.h"
#include "harness/core/action_table.h"
#include "harness/core/async.h"
#include "harness/core/backend_core.h"
#include "harness/core/json_args.h"
#include "harness/plugin_kernel/plugin_kernel.h"
#include "harness/shell/shell_end_marker.h"

namespace pavlune::builtin {

namespace {

// The parameters of one mount of core.sandbox, shared by its two providers.
struct SandboxParams {
    Json env = Json::object();
    // Zero, the value of a fresh mount, means waiting without a limit.
    qint64 timeoutMs = 0;

    Json toJson() const { return Json{{"env", env}, {"timeout_ms", timeoutMs}}; }
};

using ParamsRef = std::shared_ptr<SandboxParams>;

// Changes the parameters in place, so both providers see them from their next exec on. An argument
// that is left out keeps its earlier value, and the reply shows the parameters now in force.
Json configureSandbox(SandboxParams& params, const Json& args) {
    const Json env = valueAt(args, "env");
    // A new env replaces the whole earlier one; entries are not merged. After {"A": "1"},
    // configuring {"B": "2"} leaves only B, and {} clears it.
    if (env.is_object())
        params.env = env;
    // Zero is accepted and lifts an earlier limit; only a negative number is refused.
    if (const std::optional<qint64> limit = truncatedAt(args, "timeout_ms")) {
        if (*limit < 0)
            return BackendCore::_err(QStringLiteral("timeout_ms 不能为负"));
        params.timeoutMs = *limit;
    }
    return BackendCore::_ok(Json{{"params", params.toJson()}});
}

// The env entries with keys and values in text form.
Json currentEnv(const SandboxParams& params) {
    Json env = Json::object();
    for (const auto& [key, value] : params.env.items())
        env[key] = u8(textOf(value));
    return env;
}

// "export K='v'; " for every entry whose key is a shell name; other entries are left out.
QString shellEnvPrefix(const SandboxParams& params) {
    // Static, so the pattern is built once for all calls. The key goes into the command without
    // quotes and only the value is quoted, which is why the key is tested: "MY-VAR" and "2ND" are
    // skipped, "_x1" passes.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    QString prefix;
    for (const auto& [key, value] : params.env.items()) {
        const QString variable = qs(key);
        if (name.match(variable).hasMatch())
            prefix += "export " + variable + "=" + ShellEndMarker::shellQuote(textOf(value)) + "; ";
    }
    return prefix;
}

// Waits for one execution under the limit read when it started; past the limit the wait ends with
// the time-out reply and the execution's late result is dropped.
QCoro::Task<Json> withSandboxLimit(QCoro::Task<Json> execution, qint64 limitMs) {
    // Without a limit the execution's own reply is passed on, however long it takes.
    if (limitMs <= 0)
        co_return co_await execution;
    // An empty optional means that the limit ran out first. This ends the wait only; nothing here
    // tells the command or the cube to stop.
    const std::optional<Json> result =
        co_await valueWithin(std::move(execution), std::chrono::milliseconds(limitMs));
    if (result)
        co_return *result;
    co_return Json{{"ok", false},
                   {"error", u8("沙箱执行超时（" + QString::number(limitMs) + " ms），如实终止等待")},
                   {"timeout_ms", limitMs}};
}

// Called after the limit has been applied, so an execution that timed out is published too, with
// "ok" false from the time-out reply.
void emitSandboxExec(const PluginContext& context, const char* provider, const Json& result) {
    context.kernel()->emitEvent(QStringLiteral("sandbox.exec"), context.pluginId(),
                                Json{{"provider", provider}, {"ok", isTrueAt(result, "ok")}});
}

// Parameters are taken by value because the coroutine's frame must own them across the wait. The
// params pointer still leads to the shared object, but env and limit are both read before the
// wait, so a configure call during a run affects the next run only.
QCoro::Task<Json> realShellExec(HostRef host, PluginContext context, ParamsRef params, Json args) {
    QString command = textAt(args, "command");
    const QString prefix = shellEnvPrefix(*params);
    // The exports stand in front of the caller's command in the same command text: with env {"A":
    // "1"}, "ls" becomes "export A='1'; ls".
    if (!prefix.isEmpty())
        command = prefix + command;
    const Json result = co_await withSandboxLimit(
        host->shellExec(command, textAt(args, "cwd", QStringLiteral("."))), params->timeoutMs);
    emitSandboxExec(context, "real-shell", result);
    co_return result;
}

// The counterpart of realShellExec for cubes: env travels as data inside the cube's arguments, not
// as shell text, so keys that are no shell names are passed on as well. The cube's own arguments
// are the nested "args" object of the call.
QCoro::Task<Json> isolateCubeExec(HostRef host, PluginContext context, ParamsRef params, Json args) {
    Json opArgs = objectAt(args, "args");
    const Json env = currentEnv(*params);
    // A configured env overwrites an "env" the caller put in the arguments; with none configured,
    // the caller's stays.
    if (!env.empty())
        opArgs["env"] = env;
    const Json result = co_await withSandboxLimit(
        host->cubeExec(textAt(args, "cube", QStringLiteral("eval_expression")), std::move(opArgs)),
        params->timeoutMs);
    emitSandboxExec(context, "isolate-cube", result);
    co_return result;
}

// Handles the calls of both sandbox providers. Only exec and describe depend on realShell;
// configure and config work on the shared params, so setting them through one provider also sets
// them for the other.
QCoro::Task<Json> sandboxCall(HostRef host, PluginContext context, ParamsRef params, bool realShell,
                              QString method, Json args) {
    if (method == QLatin1String("configure"))
        co_return configureSandbox(*params, args);
    if (method == QLatin1String("config"))
        co_return BackendCore::_ok(Json{{"params", params->toJson()}});
    if (method == QLatin1String("exec")) {
        if (realShell)
            co_return co_await realShellExec(host, context, params, std::move(args));
        co_return co_await isolateCubeExec(host, context, params, std::move(args));
    }
    if (method == QLatin1String("describe")) {
        Json reply = BackendCore::_ok(Json{{"params", params->toJson()}});
        if (realShell) {
            // Asked of the host at each describe call, so this branch can suspend, while the
            // cube's description is fixed text.
            reply["environment"] = u8(co_await host->sandboxEnvironment());
            reply["chain"] = "bash/sh → SSH → proot → 内置解释器（如实降级）";
        } else {
            reply["chain"] = "SandboxedShell → Isolate → CubeContract.capability 校验";
        }
        co_return reply;
    }
    co_return unknownMethod(method);
}

// The chat payload of the built-in loop: without the keys that would send the turn to a remote
// service or a local model file, so it runs with no outside network, as its provider says.
Json builtinLoopPayload(Json payload) {
    // The payload must be an object here; chatThroughHost, the only caller, sees to that before
    // the call.
    for (const char* key : {"api_base", "api_key", "model", "free", "local_model_path"})
        payload.erase(key);
    // Set last and without a condition, so a caller's own kind does not survive: {"text": "hi",
    // "model": "m", "model_kind": "cloud"} becomes {"text": "hi", "model_kind": "builtin"}.
    payload["model_kind"] = "builtin";
    return payload;
}

// Shared by both model providers. With forceBuiltin false, an object payload reaches the host as
// the caller wrote it.
QCoro::Task<Json> chatThroughHost(HostRef host, PluginContext context, Json args, bool forceBuiltin) {
    // Other JSON types, null included, become {}, since the steps below edit and pass on an
    // object.
    Json payload = args.is_object() ? std::move(args) : Json::object();
    if (forceBuiltin)
        payload = builtinLoopPayload(std::move(payload));
    Json reply = co_await host->chat(std::move(payload));
    // Sent once the reply is there, and the engine name is taken from that reply, so the event
    // tells which engine answered and not which was asked for.
    context.kernel()->emitEvent(QStringLiteral("model.chat"), context.pluginId(),
                                Json{{"engine", u8(textAt(reply, "engine"))}, {"ok", isTrueAt(reply, "ok")}});
    co_return reply;
}

QCoro::Task<Json> modelCall(HostRef host, PluginContext context, bool forceBuiltin, QString method,
                            Json args) {
    if (method == QLatin1String("chat"))
        co_return co_await chatThroughHost(host, context, std::move(args), forceBuiltin);
    if (method == QLatin1String("describe")) {
        if (forceBuiltin)
            co_return BackendCore::_ok(Json{{"engine", "builtin-agent-loop"}});
        co_return BackendCore::_ok(
            Json{{"engines", {"remote-http", "local-gguf", "builtin-agent-loop"}},
                 {"note", "由 _chat 依据真实凭据/权重分派，缺凭据如实 remote-failed"}});
    }
    co_return unknownMethod(method);
}

// Runs a turn by calling core/model through the kernel instead of the host, so this plug-in does
// not fix which model provider answers. Only "text" is handed on; other arguments are dropped.
QCoro::Task<Json> agentLoopCall(PluginContext context, QString method, Json args) {
    if (method != QLatin1String("run"))
        co_return unknownMethod(method);
    // Held in a local so that the kernel stays alive until its own invoke has finished.
    const std::shared_ptr<PluginKernel> kernel = context.kernel();
    Json chatArgs = {{"text", u8(textAt(args, "text"))}};
    co_return co_await kernel->invoke(QStringLiteral("core/model"), QStringLiteral("chat"),
                                      std::move(chatArgs));
}

// Reads the mounted count and the run mode at each call, so the text has to be made when a prompt
// is composed, not when the plug-in is mounted.
QString capabilitiesSection(const PluginKernel& kernel) {
    return "[运行内核] 当前为插件化 harness，已挂载 " + QString::number(kernel.mountedCount()) +
           " 个能力插件，运行模式 " + runModeName(kernel.profile().mode) +
           "。能力通过接缝按需替换，工具调用经三段式校验执行。";
}

QCoro::Task<Json> mcpCall(HostRef host, QString method) {
    if (method == QLatin1String("sync"))
        co_return co_await host->mcpSync();
    if (method == QLatin1String("describe"))
        co_return BackendCore::_ok(Json{{"note", "stdio 传输移动端无法 spawn 进程，如实 skipped"}});
    co_return unknownMethod(method);
}

// Joins the host's fixed navigation with the kernel's page registry. "all" starts with the
// navigation ids in their order and then takes the registry ids that are neither empty nor present
// yet: navigation [a, b] with pages b, c and "" gives [a, b, c].
Json pagesList(const KernelHost& host, const PluginKernel& kernel) {
    const QStringList nav = host.navPages();
    const Json pages = kernel.listPages();
    QStringList all = nav;
    for (const Json& page : pages) {
        const QString id = textAt(page, "id");
        if (!id.isEmpty() && !all.contains(id))
            all.append(id);
    }
    return BackendCore::_ok(Json{{"nav_pages", toJsonArray(nav)},
                                 {"pages", pages},
                                 {"all", toJsonArray(all)},
                                 {"note", "nav_pages 为只读真实导航基线；pages 为可自定义注册表"}});
}

// Edits go to the kernel's registry alone; the host's navigation is read for list and never
// changed. It is a plain function and no coroutine, so taking its arguments by reference is
// enough.
Json pagesCall(const KernelHost& host, const PluginContext& context, const QString& method,
               const Json& args) {
    const std::shared_ptr<PluginKernel> kernel = context.kernel();
    if (method == QLatin1String("list"))
        return pagesList(host, *kernel);
    if (method == QLatin1String("add"))
        return kernel->addPage(textAt(args, "id"), objectAt(args, "meta"));
    if (method == QLatin1String("remove"))
        return kernel->removePage(textAt(args, "id"));
    if (method == QLatin1String("reorder"))
        return kernel->reorderPages(textsAt(args, "ids"));
    return unknownMethod(method);
}

}  // namespace

// The params are created when the setup runs, so each run starts with an empty env and no limit.
// The lambdas capture host, context and params by value, because they are called after the setup
// has returned and its context reference may be gone.
CapabilityPlugin::Setup sandboxSetup(HostRef host) {
    return [host](PluginContext& context) {
        const auto params = std::make_shared<SandboxParams>();
        context.provideSeamProvider("core/sandbox", "real-shell",
                                    QStringLiteral("系统 bash/sh（含 SSH/proot/内置解释器兜底，全部真实）"),
                                    [host, context, params](QString method, Json args) {
                                        return sandboxCall(host, context, params, true, std::move(method),
                                                           std::move(args));
                                    });
        // Differs from the provider above in the false passed for realShell.
        context.provideSeamProvider(
            "core/sandbox", "isolate-cube",
            QStringLiteral("受限 Isolate + cube 能力契约（缺失能力即 REFUSE，5s 看门狗）"),
            [host, context, params](QString method, Json args) {
                return sandboxCall(host, context, params, false, std::move(method), std::move(args));
            });
    };
}

// Registers two providers over one handler; the boolean decides whether the remote and local
// engine keys are stripped from the payload.
CapabilityPlugin::Setup modelSetup(HostRef host) {
    return [host](PluginContext& context) {
        context.provideSeamProvider("core/model", "auto", QStringLiteral("真实自动分派（云端→本地→内置）"),
                                    [host, context](QString method, Json args) {
                                        return modelCall(host, context, false, std::move(method),
                                                         std::move(args));
                                    });
        context.provideSeamProvider("core/model", "builtin-loop",
                                    QStringLiteral("强制内置 AgentLoop（真实工具/记忆/求值，无外部网络）"),
                                    [host, context](QString method, Json args) {
                                        return modelCall(host, context, true, std::move(method),
                                                         std::move(args));
                                    });
    };
}

CapabilityPlugin::Setup agentLoopSetup() {
    return [](PluginContext& context) {
        context.provideSeamProvider("core/agent-loop", "default-loop",
                                    QStringLiteral("内置意图路由 + 真实工具求值 + 记忆检索"),
                                    [context](QString method, Json args) {
                                        return agentLoopCall(context, std::move(method), std::move(args));
                                    });
        // Republishes each mount under another topic, with the sequence number of the event that
        // caused it. As that topic is not the one listened to, the handler does not set itself
        // off.
        context.on("plugin.mounted", [context](const KernelEvent& event) {
            context.kernel()->emitEvent(QStringLiteral("agent-loop.observe"), context.pluginId(),
                                        Json{{"on", "plugin.mounted"}, {"seq", event.seq}});
        });
    };
}

CapabilityPlugin::Setup systemPromptSetup() {
    return [](PluginContext& context) {
        context.provideSeamProvider("core/system-prompt", "composed-sections",
                                    QStringLiteral("片段化组装（可插拔）"), [context](QString method, Json) {
                                        // The lambda is no coroutine: its answer is ready at once,
                                        // and replyNow puts it into the form a provider has to
                                        // return.
                                        if (method != QLatin1String("compose"))
                                            return replyNow(unknownMethod(method));
                                        const QString prompt = context.kernel()->composeSystemPrompt();
                                        return replyNow(BackendCore::_ok(Json{{"prompt", u8(prompt)}}));
                                    });
        // Registers the function, not its text, so that mounts made after this one can still show
        // up in the section.
        context.registerPromptSection([context] { return capabilitiesSection(*context.kernel()); });
    };
}

CapabilityPlugin::Setup mcpSetup(HostRef host) {
    return [host](PluginContext& context) {
        context.provideSeamProvider(
            "core/mcp", "dynamic-mount", QStringLiteral("真实 _mcpSync：connected/failed/skipped 如实上报"),
            [host](QString method, Json) { return mcpCall(host, std::move(method)); });
    };
}

CapabilityPlugin::Setup imSetup(HostRef host) {
    return [host](PluginContext& context) {
        context.provideSeamProvider("core/im", "zar-gateway", QStringLiteral("真实 ImService 适配器快照"),
                                    [host](QString method, Json) {
                                        if (method != QLatin1String("status"))
                                            return replyNow(unknownMethod(method));
                                        return replyNow(BackendCore::_ok(host->imStatus()));
                                    });
    };
}

// A single counter is shared by the event handlers, the seam provider and the control action, held
// by a shared pointer because the setup's locals end before any of them runs. It starts at 0 with
// each run of the setup.
CapabilityPlugin::Setup hooksSetup() {
    return [](PluginContext& context) {
        const auto fired = std::make_shared<qint64>(0);
        // The topics are added up, not counted apart: two mounts and one mode change give 3.
        for (const char* topic : {"seam.provider_changed", "seam.invoke", "plugin.mounted",
                                  "plugin.unmounted", "kernel.mode_changed"})
            context.on(topic, [fired](const KernelEvent&) { ++*fired; });
        context.provideSeamProvider("ext/hooks", "lifecycle-hooks",
                                    QStringLiteral("真实事件订阅（卸载即自动退订）"),
                                    [fired](QString method, Json) {
                                        if (method != QLatin1String("fired"))
                                            return replyNow(unknownMethod(method));
                                        return replyNow(BackendCore::_ok(Json{{"fired", *fired}}));
                                    });
        // Gives the same reply as the provider's "fired" method, reached as a control action.
        context.registerControlAction("hooks.fired", [fired](Json) {
            return replyNow(BackendCore::_ok(Json{{"fired", *fired}}));
        });
    };
}

CapabilityPlugin::Setup pagesSetup(HostRef host) {
    return [host](PluginContext& context) {
        context.provideSeamProvider(
            "ui/pages", "workspace-nav",
            QStringLiteral("真实侧边栏导航基线（只读）+ 内核自定义页注册表（可增删改排序）"),
            [host, context](QString method, Json args) {
                // pagesCall finishes before the lambda returns, so references to method and args
                // remain valid throughout.
                return replyNow(pagesCall(*host, context, method, args));
            });
    };
}

}  // namespace pavlune::builtin
