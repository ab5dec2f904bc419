/*
 * Holds the built-in capabilities as a table of data, together with the default profile and the
 * per-mode selections that refer to them. `build` turns each row into a `CapabilityPlugin` and
 * passes the host to the setups that need it; those setups register the providers later, on mount.
 * The profile and the mode sets name plug-ins by plain id strings, so an id changed in one place
 * has to be changed in the others.
 */
#include "harness/builtin_plugins/builtin_plugins.h"

#include "harness/builtin_plugins/builtin_setups.h"
#include "harness/builtin_plugins/memory_store.h"
#include "harness/core/backend_core.h"

namespace pavlune {

namespace {

using Definition = CapabilityPlugin::Definition;

// Lets each row below be a braced list in the field order of `Definition`: id, name, description,
// seam definition, setup, required services, consumer labels. The first four are all strings, so
// swapping two of them would still compile.
std::shared_ptr<Plugin> plugin(Definition definition) {
    return std::make_shared<CapabilityPlugin>(std::move(definition));
}

}  // namespace

QList<std::shared_ptr<Plugin>> BuiltinPlugins::build(std::shared_ptr<const KernelHost> host) {
    using namespace builtin;
    // The storage setup shares ownership of this store, so mounting the same plug-in again finds
    // the same store, while another call of `build` starts with a new one.
    const auto memory = std::make_shared<MemoryStore>();
    // Each row stands below the rows it requires: "core.agent-loop" needs model, tools and
    // sandbox, all listed above it. Requirements use the seam form with a slash, because that is
    // the service name a plug-in provides: "core.storage" provides "core/storage". The last list
    // holds only labels recorded on the seam, not dependencies, so "agent-loop" under "core.tools"
    // makes no cycle with the agent loop requiring "core/tools".
    return {
        plugin({"core.storage",
                "持久化存储",
                "真实磁盘 JSON 原子写 / 记录集合；可切到内存实现",
                "读写具名 JSON 文档与记录集合（原子写、可恢复）",
                storageSetup(host, memory),
                {},
                {"session", "trajectory", "scheduler"}}),
        plugin({"core.tools",
                "工具注册表",
                "三段式 lookup→validate→execute；含 PTC 批量组合调用",
                "工具注册 / 查重 / 参数校验 / 执行 / 程序化批量调用",
                toolsSetup(host),
                {"core/storage"},
                {"agent-loop", "shell", "ptc"}}),
        plugin({"core.session",
                "会话与轨迹日志",
                "append-only 会话事件流：记录推理/工具/子Agent/上下文注入",
                "只追加的事件流，支持 replay / search / fork 同一份数据",
                sessionSetup(),
                {"core/storage"},
                {"agent-loop", "super-agent", "trajectory"}}),
        plugin({"core.system-prompt",
                "系统提示词组装",
                "提示词按片段插件化：每段可挂可摘，compose 真实拼接",
                "由各插件贡献的提示词片段组装最终 system prompt",
                systemPromptSetup(),
                {"core/tools"},
                {"agent-loop", "model"}}),
        plugin({"core.model",
                "模型推理",
                "云端 OpenAI 兼容 / 本地 GGUF / 内置 AgentLoop 三条真实分支",
                "接收对话参数，返回真实推理结果（失败如实上报，绝不假绿）",
                modelSetup(host),
                {"core/tools", "core/system-prompt"},
                {"agent-loop", "super-agent", "im"}}),
        plugin({"core.sandbox",
                "执行世界（沙箱）",
                "real-shell 与 isolate-cube 两个真实 provider，切换全链路生效",
                "命令/代码执行；本地 shell、SSH、proot、Isolate cube 分离",
                sandboxSetup(host),
                {"core/storage"},
                {"shell", "terminal", "code-task", "super-agent"}}),
        plugin({"core.skills",
                "技能池",
                "解析 SKILL.md 的 front matter 元数据，按启用状态注入系统提示词",
                "列出/启停按需加载的技能指令包",
                skillsSetup(host),
                {"core/storage"},
                {"system-prompt", "agent-loop"}}),
        plugin({"core.mcp",
                "MCP 动态挂载",
                "可逆动态挂载：全量注销→重连→tools/list 注册（对齐 MCP 标准）",
                "同步 MCP 服务并注册远端工具",
                mcpSetup(host),
                {"core/tools"},
                {"agent-loop"}}),
        plugin({"core.agent-loop",
                "Agent 循环驱动",
                "默认意图路由循环（可替换：对齐 dud \"loop 不是特权代码\"）",
                "接收目标，驱动工具/推理回路，产出回复",
                agentLoopSetup(),
                {"core/model", "core/tools", "core/sandbox"},
                {"chat", "super-agent"}}),
        plugin({"core.trajectory",
                "工作轨迹",
                "真实工作轨迹落盘（work_traces）与 append-only 事件流双视图",
                "按来源浏览、检索、回放任务轨迹",
                trajectorySetup(host),
                {"core/storage", "core/session"},
                {"chat", "super-agent"}}),
        plugin({"core.scheduler",
                "调度与主动任务",
                "proactive_rules 真实落盘 + 事件驱动触发",
                "增删改查定时/主动任务规则",
                schedulerSetup(host),
                {"core/storage"},
                {"super-agent"}}),
        plugin({"core.im",
                "IM 网关",
                "微信 iLink / QQ 官方 / 飞书真实网关状态（绝不假绿）",
                "查询各通道真实连接状态",
                imSetup(host),
                {},
                {"super-agent"}}),
        plugin({"ext.hooks",
                "生命周期钩子",
                "监听接缝切换/插件挂载/工具调用，确定性执行（非提示词可绕过）",
                "注册事件钩子并统计触发",
                hooksSetup(),
                {},
                {}}),
        plugin({"ui.pages",
                "界面贡献",
                "真实导航基线只读 + 内核自定义页面注册表可增删改排序",
                "列出真实导航基线，并对内核自定义页面注册表增删改排序",
                pagesSetup(host),
                {},
                {"creator"}}),
    };
}

RuntimeProfile BuiltinPlugins::defaultProfile() {
    RuntimeProfile profile;
    profile.id = QStringLiteral("default");
    profile.name = QStringLiteral("Pavlune 标准组装");
    profile.mode = RunMode::standard;
    // Together the two bundles name exactly the ids that `build` creates, in the same order. A new
    // plug-in has to be added to a bundle as well to be part of this profile.
    profile.bundles = {
        Bundle{
            QStringLiteral("core"),
            QStringLiteral("核心能力"),
            {"core.storage", "core.tools", "core.session", "core.system-prompt", "core.model", "core.sandbox",
             "core.skills", "core.mcp", "core.agent-loop", "core.trajectory", "core.scheduler", "core.im"},
            Json{{"runtime", "pavlune-in-process"}}},
        Bundle{QStringLiteral("ext"),
               QStringLiteral("扩展与界面"),
               {"ext.hooks", "ui.pages"},
               Json{{"ui", "pva"}}},
    };
    profile.patch = Json{{"kernel", "pavlune-micro-kernel"}};
    return profile;
}

std::map<RunMode, std::optional<QSet<QString>>> BuiltinPlugins::modePlugins() {
    // `std::nullopt` and an empty set are opposites: the first sets no limit, the second would
    // allow nothing. The minimal set is closed under its requirements, as tools, session and
    // sandbox need only "core/storage". Adding "core.model" would also call for
    // "core.system-prompt", which it requires.
    return {
        {RunMode::standard, std::nullopt},
        {RunMode::ptc, std::nullopt},
        {RunMode::creator, std::nullopt},
        {RunMode::minimal, QSet<QString>{"core.storage", "core.tools", "core.session", "core.sandbox"}},
    };
}

namespace builtin {

// The common last step of the providers' method dispatch: a wrong method name comes back as an
// ordinary error reply, not as an exception.
Json unknownMethod(const QString& method) {
    return BackendCore::_err("未知方法：" + method);
}

}  // namespace builtin
}  // namespace pavlune
