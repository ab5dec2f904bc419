// The providers of core.storage, core.tools, core.session, core.trajectory, core.scheduler and
// core.skills.
#include <QLatin1String>

#include "harness/builtin_plugins/builtin_setups.h"
#include "harness/builtin_plugins/memory_store.h"
#include "harness/core/action_table.h"
#include "harness/core/backend_core.h"
#include "harness/core/json_args.h"
#include "harness/core/time_util.h"
#include "harness/plugin_kernel/plugin_kernel.h"
#include "harness/tools/tool_registry.h"

namespace pavlune::builtin {

namespace {

// Maps a method name to one host callback and wraps its answer under a key of its own. The
// parameters are copies because the coroutine goes on after the caller's arguments are gone.
QCoro::Task<Json> harnessStoreCall(HostRef host, QString method, Json args) {
    if (method == QLatin1String("read_json")) {
        // The host answers {} for a missing or unreadable document, so the reply is still ok and
        // the caller cannot tell that case from an empty object.
        Json data = co_await host->readJson(textAt(args, "file"));
        co_return BackendCore::_ok(Json{{"data", std::move(data)}});
    }
    if (method == QLatin1String("write_json")) {
        co_await host->writeJson(textAt(args, "file"), valueAt(args, "value"));
        co_return BackendCore::_ok();
    }
    if (method == QLatin1String("records")) {
        Json records = co_await host->readRecords(textAt(args, "key"));
        co_return BackendCore::_ok(Json{{"records", std::move(records)}});
    }
    if (method == QLatin1String("insert")) {
        const qint64 id = co_await host->insert(textAt(args, "key"), objectAt(args, "record"));
        co_return BackendCore::_ok(Json{{"id", id}});
    }
    if (method == QLatin1String("status")) {
        co_return BackendCore::_ok(Json{{"provider", "harness-store"},
                                        {"writable", host->writable()},
                                        {"data_dir", u8(host->dataDir())}});
    }
    co_return unknownMethod(method);
}

// One tool run as its result row: "ok", "content", then "error" and "data" when present.
QCoro::Task<Json> runTool(HostRef host, QString name, Json arguments) {
    const ToolResult result = co_await host->tools.run(std::move(name), std::move(arguments));
    co_return result.toJson();
}

// {"name"} followed by the keys of the tool's result.
Json batchRow(const QString& name, const Json& outcome) {
    Json row = {{"name", u8(name)}};
    // The result's keys land beside the name, not nested under it: a row reads {"name", "ok",
    // "content"}, plus "error" or "data" when the tool gave them.
    for (const auto& [key, value] : outcome.items())
        row[key] = value;
    return row;
}

// Runs the calls one after another, each awaited before the next starts, so a later call can build
// on the effects of an earlier one. A result that is not ok becomes a row like the others and does
// not stop the batch.
QCoro::Task<Json> ptcBatch(HostRef host, Json calls) {
    Json rows = Json::array();
    for (const Json& call : calls) {
        // Entries that are not objects leave no row: of [call, 5, call] two are executed and two
        // rows come back, so a row's position need not match the call's.
        if (!call.is_object())
            continue;
        const Json outcome = co_await runTool(host, textAt(call, "name"), objectAt(call, "arguments"));
        rows.push_back(batchRow(textAt(call, "name"), outcome));
    }
    // Read before `rows` is moved into the reply. It counts the rows, failed runs included.
    const auto executed = rows.size();
    co_return BackendCore::_ok(Json{{"executed", executed}, {"results", std::move(rows)}});
}

// "list", "describe" and "count" read the live registry on each call, so tools added later by an
// MCP run show up. "run" returns the tool's own result, whose "ok" tells how the tool fared;
// "ptc_batch" answers ok for the batch as a whole and leaves each outcome to its row.
QCoro::Task<Json> toolRegistryCall(HostRef host, QString method, Json args) {
    const ToolRegistry& tools = host->tools;
    if (method == QLatin1String("list"))
        co_return BackendCore::_ok(Json{{"tools", toJsonArray(tools.names())}});
    if (method == QLatin1String("describe"))
        co_return BackendCore::_ok(Json{{"tools", tools.describe()}});
    if (method == QLatin1String("count"))
        co_return BackendCore::_ok(Json{{"count", tools.length()}});
    if (method == QLatin1String("run"))
        co_return co_await runTool(host, textAt(args, "name"), objectAt(args, "arguments"));
    if (method == QLatin1String("ptc_batch"))
        co_return co_await ptcBatch(host, arrayAt(args, "calls"));
    co_return unknownMethod(method);
}

QCoro::Task<ToolResult> inspectKernel(PluginContext context) {
    // The local shared pointer keeps the kernel alive until the reply has arrived.
    const std::shared_ptr<PluginKernel> kernel = context.kernel();
    const Json reply = co_await kernel->handle(QStringLiteral("describe"), Json::object());
    co_return ToolResult::success(qs(dumpLenient(reply)));
}

QCoro::Task<Json> ptcAction(PluginContext context, Json payload) {
    Json calls = valueAt(payload, "calls");
    // Missing or null "calls" become an empty array, for which the registry provider answers
    // "executed" 0. Other values pass unchanged and are left to the provider's `arrayAt`.
    if (calls.is_null())
        calls = Json::array();
    const std::shared_ptr<PluginKernel> kernel = context.kernel();
    Json args = {{"calls", std::move(calls)}};
    // Goes through the seam and not straight to `ptcBatch`, so the call reaches the provider that
    // the kernel picks for "core/tools".
    co_return co_await kernel->invoke(QStringLiteral("core/tools"), QStringLiteral("ptc_batch"),
                                      std::move(args));
}

// Keeps no state of its own: the session is the kernel's event log, so what is appended here and
// what other code emits are replayed and searched together.
QCoro::Task<Json> sessionCall(PluginContext context, QString method, Json args) {
    const std::shared_ptr<PluginKernel> kernel = context.kernel();
    if (method == QLatin1String("append")) {
        // The event carries this plug-in's id as its source. An absent "kind" is recorded as
        // "context".
        kernel->emitEvent(QStringLiteral("session.cell"), context.pluginId(),
                          Json{{"kind", u8(textAt(args, "kind", QStringLiteral("context")))},
                               {"text", u8(textAt(args, "text"))}});
        // Read after the event is emitted, with no suspension in between, so the number already
        // takes the new event into account.
        co_return BackendCore::_ok(Json{{"seq", kernel->eventSeq()}});
    }
    if (method == QLatin1String("replay")) {
        // An absent "from_seq" is passed on as an empty optional, leaving the starting point to
        // the kernel, whereas "fork" below turns it into 0.
        const QList<KernelEvent> events = co_await kernel->replay(truncatedAt(args, "from_seq"));
        co_return BackendCore::_ok(Json{{"events", KernelEvent::listJson(events)}});
    }
    if (method == QLatin1String("search")) {
        const QList<KernelEvent> events = co_await kernel->search(textAt(args, "query"));
        co_return BackendCore::_ok(Json{{"events", KernelEvent::listJson(events)}});
    }
    if (method == QLatin1String("fork"))
        co_return BackendCore::_ok(
            Json{{"fork_seq", kernel->fork(truncatedAt(args, "from_seq").value_or(0))}});
    co_return unknownMethod(method);
}

// Joins two sources: "list" reads the stored records through the host, while "replay" reads the
// kernel's events.
QCoro::Task<Json> workTracesCall(HostRef host, PluginContext context, QString method, Json args) {
    if (method == QLatin1String("list")) {
        Json traces = co_await host->readRecords(QStringLiteral("work_traces"));
        co_return BackendCore::_ok(Json{{"traces", std::move(traces)}});
    }
    if (method == QLatin1String("replay")) {
        const std::shared_ptr<PluginKernel> kernel = context.kernel();
        // The arguments go on unchanged, so "from_seq" means the same as in `sessionCall`. This
        // call is why "core.trajectory" requires "core/session".
        co_return co_await kernel->invoke(QStringLiteral("core/session"), QStringLiteral("replay"),
                                          std::move(args));
    }
    co_return unknownMethod(method);
}

QCoro::Task<Json> proactiveRulesCall(HostRef host, QString method, Json args) {
    if (method == QLatin1String("list")) {
        Json rules = co_await host->readRecords(QStringLiteral("proactive_rules"));
        co_return BackendCore::_ok(Json{{"rules", std::move(rules)}});
    }
    if (method == QLatin1String("add")) {
        // Only the title comes from the caller; the other fields are set here. Arguments such as
        // {"title": "x", "enabled": 0} are therefore stored with "enabled" 1, a number and not a
        // boolean.
        const Json rule = {{"title", u8(textAt(args, "title"))}, {"enabled", 1}, {"ts", nowTs()}};
        const qint64 id = co_await host->insert(QStringLiteral("proactive_rules"), rule);
        co_return BackendCore::_ok(Json{{"id", id}});
    }
    co_return unknownMethod(method);
}

QCoro::Task<Json> skillPoolCall(HostRef host, QString method) {
    if (method == QLatin1String("list")) {
        // Asks the host on every call and caches nothing here, so a changed skills folder can show
        // in the next listing.
        Json skills = co_await host->listSkills();
        co_return BackendCore::_ok(Json{{"skills", std::move(skills)}});
    }
    co_return unknownMethod(method);
}

}  // namespace

// Puts two providers on one seam: the host's store and the in-memory one. The setup holds its
// captures by value, because it stays in the plug-in's definition and runs later, when the plug-in
// is mounted.
CapabilityPlugin::Setup storageSetup(HostRef host, std::shared_ptr<MemoryStore> memory) {
    return [host, memory](PluginContext& context) {
        context.provideSeamProvider("core/storage", "harness-store",
                                    QStringLiteral("App 私有目录真实磁盘存储"),
                                    [host](QString method, Json args) {
                                        // The lambda is no coroutine itself: it copies the
                                        // captured host into the frame of `harnessStoreCall`, so a
                                        // pending reply does not depend on the lambda still
                                        // existing. The other providers follow the same pattern.
                                        return harnessStoreCall(host, std::move(method), std::move(args));
                                    });
        context.provideSeamProvider(
            "core/storage", "in-memory", QStringLiteral("进程内存实现（creator/测试，重启即失，如实标注）"),
            [memory](QString method, Json args) { return replyNow(memory->invoke(method, args)); });
    };
}

CapabilityPlugin::Setup toolsSetup(HostRef host) {
    return [host](PluginContext& context) {
        context.provideSeamProvider("core/tools", "tool-registry",
                                    QStringLiteral("真实 ToolRegistry（11 内置 + MCP 动态挂载）"),
                                    [host](QString method, Json args) {
                                        return toolRegistryCall(host, std::move(method), std::move(args));
                                    });
        AgentTool inspect;
        inspect.name = QStringLiteral("kernel.inspect");
        inspect.description = QStringLiteral("查看当前插件内核的实时状态（挂载数/接缝/模式）");
        // Captures a copy of the context. The reference belongs to `CapabilityPlugin::apply`,
        // whose parameter is gone once mounting ends, while the tool can be called long after.
        inspect.handler = [context](Json) { return inspectKernel(context); };
        inspect.parameters = Json::object();
        inspect.tier = ApprovalTier::read;
        context.registerTool(inspect);
        // A second way into the batch method, for callers outside the agent's tool calls.
        context.registerControlAction(
            "tools.ptc", [context](Json payload) { return ptcAction(context, std::move(payload)); });
    };
}

// Needs no host, since the context alone leads to the kernel whose log it serves.
CapabilityPlugin::Setup sessionSetup() {
    return [](PluginContext& context) {
        context.provideSeamProvider("core/session", "append-only-log",
                                    QStringLiteral("内核 append-only 事件流（真实落盘 jsonl）"),
                                    [context](QString method, Json args) {
                                        return sessionCall(context, std::move(method), std::move(args));
                                    });
    };
}

// Takes both sources that `workTracesCall` joins: the host for the records, a copy of the context
// for the events.
CapabilityPlugin::Setup trajectorySetup(HostRef host) {
    return [host](PluginContext& context) {
        context.provideSeamProvider(
            "core/trajectory", "work-traces", QStringLiteral("真实 work_traces.json 记录 + 内核事件流"),
            [host, context](QString method, Json args) {
                return workTracesCall(host, context, std::move(method), std::move(args));
            });
    };
}

CapabilityPlugin::Setup schedulerSetup(HostRef host) {
    return [host](PluginContext& context) {
        // The seam name is written out and has to equal the one derived from the plug-in's id,
        // "core.scheduler" giving "core/scheduler".
        context.provideSeamProvider("core/scheduler", "proactive-rules",
                                    QStringLiteral("真实 proactive_rules 集合"),
                                    [host](QString method, Json args) {
                                        return proactiveRulesCall(host, std::move(method), std::move(args));
                                    });
    };
}

CapabilityPlugin::Setup skillsSetup(HostRef host) {
    return [host](PluginContext& context) {
        // The arguments are dropped, as the pool's only method takes none.
        context.provideSeamProvider(
            "core/skills", "markdown-pool", QStringLiteral("真实扫描 skills/*.md 并按启用状态注入"),
            [host](QString method, Json) { return skillPoolCall(host, std::move(method)); });
    };
}

}  // namespace pavlune::builtin
