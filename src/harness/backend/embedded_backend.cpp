#include "harness/backend/embedded_backend.h"

#include <QCoreApplication>

#include "agent/sandbox/sandboxed_shell.h"
#include "harness/agent/agent_loop.h"
#include "harness/agent/builtin_tools.h"
#include "harness/backend/mcp_sync.h"
#include "harness/chat/chat_params.h"
#include "harness/chat/chat_turn.h"
#include "harness/chat/model_group.h"
#include "harness/chat/system_text_assembler.h"
#include "harness/community/plugin_community.h"
#include "harness/core/control_domains.h"
#include "harness/core/error_text.h"
#include "harness/core/release_check.h"
#include "harness/core/secret_store.h"
#include "harness/core/time_util.h"
#include "harness/files/device_files.h"
#include "harness/im_service/im_service.h"
#include "harness/knowledge/knowledge_base.h"
#include "harness/local_model/local_inference.h"
#include "harness/memory/memory_diary.h"
#include "harness/model3d/model3d_actions.h"
#include "harness/models/distillation.h"
#include "harness/models/model_route.h"
#include "harness/models/model_store.h"
#include "harness/net/download_manager.h"
#include "harness/plugin_kernel/plugin_kernel.h"
#include "harness/plugins/plugin_lifecycle.h"
#include "harness/plugins/proactive_tasks.h"
#include "harness/plugins/security_approvals.h"
#include "harness/proot_sandbox/proot_sandbox.h"
#include "harness/shell/sandbox_policy.h"
#include "harness/shell/shell_end_marker.h"
#include "harness/shell/shell_runner.h"
#include "harness/snapshot/snapshot_service.h"
#include "harness/store/harness_store.h"
#include "harness/super_agent/super_agent.h"
#include "harness/system/code_task.h"
#include "harness/system/system_topics.h"
#include "harness/team_space/team_space_service.h"
#include "harness/tools/tool_registry.h"
#include "harness/workflow/app_package_service.h"
#include "harness/workflow/workflow_engine.h"

namespace pavlune {

const QStringList EmbeddedBackend::kControlDomains = controlDomains();

namespace {

const char* kDailyReviewRule = "每日工作回顾";

ProcessServices& processServices() {
    static ProcessServices services;
    return services;
}

// The backend of the process, made by the first `instance` call, which seeds its defaults while
// the calls that overlap it wait for the same seeding.
struct ProcessBackend {
    std::unique_ptr<EmbeddedBackend> backend;
    std::shared_ptr<detail::Outcome<void>> seeding;
};

ProcessBackend& processBackend() {
    // Never destroyed: the backend goes with the application object, not in a static destructor.
    static auto* process = new ProcessBackend;
    return *process;
}

// The backend goes with the application object, while its Qt members still work, and before the
// store it works in: the work its own threads still do in the data folder (a knowledge file being
// written) is done before the store goes.
void endProcessBackend() {
    ProcessBackend& process = processBackend();
    process.seeding.reset();
    process.backend.reset();
}

}  // namespace

void EmbeddedBackend::setProcessServices(ProcessServices services) {
    processServices() = std::move(services);
}

QCoro::Task<EmbeddedBackend*> EmbeddedBackend::instance() {
    ProcessBackend& process = processBackend();
    if (!process.backend) {
        process.backend.reset(new EmbeddedBackend(HarnessStore::instance()));
        const ProcessServices& services = processServices();
        if (services.secrets)
            process.backend->setSecretStore(services.secrets);
        process.backend->system().setReleaseCheck(services.releases);
        process.backend->shellRunner().setSshRunner(services.sshRun);
        // Added after the store's own: Qt runs these routines in the reverse order of their addition.
        qAddPostRoutine(endProcessBackend);
        process.seeding = std::make_shared<detail::Outcome<void>>();
        detail::settle(process.backend->_initDefaults(), process.seeding);
    }
    const std::shared_ptr<detail::Outcome<void>> seeding = process.seeding;
    if (!seeding->done)
        co_await signalWithin(&seeding->signal, &detail::Settled::done);
    if (seeding->error) {
        // A failed seeding leaves no backend: the next call makes a new one.
        if (process.seeding == seeding)
            endProcessBackend();
        std::rethrow_exception(seeding->error);
    }
    co_return process.backend.get();
}

QCoro::Task<std::unique_ptr<EmbeddedBackend>> EmbeddedBackend::create(HarnessStore& store) {
    // Built before the first wait, so the coroutine below holds no reference to the caller's store.
    return _initialised(std::unique_ptr<EmbeddedBackend>(new EmbeddedBackend(store)));
}

QCoro::Task<std::unique_ptr<EmbeddedBackend>> EmbeddedBackend::_initialised(
    std::unique_ptr<EmbeddedBackend> backend) {
    co_await backend->_initDefaults();
    co_return backend;
}

EmbeddedBackend::EmbeddedBackend(HarnessStore& store)
    : _store(store),
      _ownSandbox(std::make_unique<SandboxedShell>()),
      _sandbox(_ownSandbox.get()),
      _secrets(std::make_shared<MemorySecretStore>()),
      _downloads(std::make_unique<DownloadManager>(store, _network)),
      _tools(std::make_unique<ToolRegistry>()),
      _shell(std::make_unique<ShellRunner>(
          store, [this](QString expression) { return _sandbox->evaluate(std::move(expression)); })),
      _policy(std::make_unique<SandboxPolicy>(store)),
      _system(std::make_unique<SystemTopics>(_context())),
      _chatTurn(std::make_unique<ChatTurn>(
          store, [this](const QString& topic, const Json& data) { _emit(topic, data); }, _network)),
      _modelGroup(std::make_unique<ModelGroup>(_context())),
      _systemText(std::make_unique<SystemTextAssembler>(store, _network)),
      _codeTask(std::make_unique<CodeTask>(_context())),
      _model3d(std::make_unique<Model3dActions>(
          store, [this](const QString& path) { return _codeTask->_resolveSandboxFile(path); })),
      _deviceFiles(std::make_unique<DeviceFiles>(store)),
      _teamSpaces(std::make_unique<TeamSpaceService>(store)),
      _snapshots(std::make_unique<SnapshotService>(store)),
      _builtinTools(std::make_unique<BuiltinTools>(_context(), *_system)),
      _agentLoop(std::make_unique<AgentLoop>(_context())),
      _mcp(std::make_unique<McpSync>(
          store, *_tools, [this](QStringList names) { _agentLoop->setMcpToolNames(std::move(names)); })),
      _modelRoute(std::make_unique<ModelRoute>(store)),
      _modelStore(std::make_unique<ModelStore>(_context(), *_downloads, _network)),
      _distillation(std::make_unique<Distillation>(_context(), *_downloads, _modelStore->hubAddress())),
      _memory(std::make_unique<MemoryDiary>(store)),
      _pluginLifecycle(std::make_unique<PluginLifecycle>(store)),
      _pluginCommunity(std::make_unique<PluginCommunity>(store, _network, [this] { return _mcpSync(); })),
      _approvals(std::make_unique<SecurityApprovals>(store)),
      _proactiveTasks(std::make_unique<ProactiveTasks>(store)),
      _im(std::make_unique<ImService>(
          store, *_shell,
          [this](Json payload) { return _chatTurn->run(std::move(payload), TurnOrigin::inboundMessage); },
          [this] { return _selectedChatParams(); })),
      _rpc(QStringLiteral("未知 rpc action："), QString(), QStringLiteral("(空)")) {
    qRegisterMetaType<pavlune::Json>();
    // The sandbox workers act in this backend's own data folder, whichever folder that is.
    _ownSandbox->setRoot(store.sub(QStringLiteral("sandbox")));
    _chatTurn->setSystemBlocks(
        [this](ChatTurnPayload turn, Json history, TurnStream* stream, TurnOrigin origin) {
            return _systemText->blocksFor(std::move(turn), std::move(history), stream, origin);
        });
    _systemText->setKnowledgeBlock(
        [this](QString prompt, QString personaId) { return knowledge().contextBlock(prompt, personaId); });
    _chatTurn->setAgentLoop([this](QString prompt, QString sessionId, TurnOrigin origin) {
        return _agentLoop->_agentLoop(std::move(prompt), std::move(sessionId), origin);
    });
    // The model's "pva-shell" blocks run through the same runner as the "shell" tool.
    _chatTurn->setShellRunner([this](QString command, QString cwd) { return _shellExec(command, cwd); });
    // Local GGUF models: the process's one driver, its worker started by the first local turn.
    _chatTurn->setLocalInference(LocalInference::instance());
    _tools->registerAll(_builtinTools->tools());
    _system->setKernelSummary([this] {
        if (!_kernel)
            return KernelSummary{};
        return KernelSummary{_kernel->booted(), _kernel->mountedCount(), _kernel->seamCount(),
                             _superAgent && _superAgent->initialized()};
    });
    _registerTopics();
}

EmbeddedBackend::~EmbeddedBackend() = default;

BackendContext EmbeddedBackend::_context() {
    return BackendContext{
        .store = _store,
        .network = _network,
        .tools = *_tools,
        .shell = *_shell,
        .emitEvent = [this](const QString& topic, const Json& data) { _emit(topic, data); },
        .chat = [this](Json payload) { return _chat(std::move(payload)); },
        .sandbox = [this]() -> SandboxedShell& { return *_sandbox; },
    };
}

QCoro::Task<> EmbeddedBackend::_initDefaults() {
    // Started, not awaited: the history a chat turn appends to is read and its next file text
    // prepared off the event loop, so the first turn writes only its own records.
    _store.warm({QStringLiteral("turns"), QStringLiteral("work_traces")});
    // Started, not awaited: the first turn's knowledge block finds the libraries read and indexed.
    knowledge().warm();
    // Started, not awaited: the first "plugin_kernel" request waits for it.
    _startKernelBoot();
    // Started, not awaited either: the sync's own lifeline keeps it off a destroyed backend.
    _mcpSync();
    // Started, not awaited: the first "im_event" request waits for the same load.
    _im->load();
    if (_store.view("proactive_rules").empty()) {
        const Json rule = {
            {"title", kDailyReviewRule}, {"enabled", 1}, {"ts", nowTs()}, {"name", kDailyReviewRule}};
        co_await _store.insert("proactive_rules", rule);
    }
}

void EmbeddedBackend::_registerTopics() {
    _system->registerTopics(_topics, _rpc);
    _policy->registerRpc(_rpc);
    _modelRoute->registerTopics(_topics, _rpc);
    _modelStore->registerTopics(_topics, _rpc);
    _distillation->registerTopics(_topics);
    _memory->registerTopics(_topics, _rpc);
    _topics.add("knowledge_base", [this](Json payload) {
        QString action = textAt(payload, "action");
        return knowledge().handle(std::move(action), std::move(payload));
    });
    _topics.add("rpc", _rpc);
    _codeTask->registerTopics(_topics);
    _model3d->registerActions(_codeTask->actions());
    ProotSandbox::registerActions(
        _codeTask->actions(), [this]() -> ProotSandbox& { return proot(); },
        [this](const QString& topic, const Json& data) { _emit(topic, data); });
    _deviceFiles->registerTopics(_topics);
    _teamSpaces->registerTopics(_topics);
    _snapshots->registerTopics(_topics);
    _pluginLifecycle->registerTopics(_topics);
    _pluginCommunity->registerTopics(_topics);
    _approvals->registerTopics(_topics);
    _proactiveTasks->registerTopics(_topics);
    _im->registerTopics(_topics);
    _modelGroup->registerTopics(_topics);
    _topics.add("plugin_kernel", [this](Json payload) { return _onPluginKernel(std::move(payload)); });
    _topics.add("super_agent", [this](Json payload) { return _onSuperAgent(std::move(payload)); });
    const TopicTable::Handler chat = [this](Json payload) { return _chat(std::move(payload)); };
    _topics.add("chat", chat);
    _topics.add("agent_command", chat);
    _topics.add("workflow", [this](Json payload) { return workflows().dispatch(std::move(payload)); });
    _topics.add("app_market", [this](Json payload) { return appPackages().dispatch(std::move(payload)); });
}

WorkflowEngine& EmbeddedBackend::workflows() {
    if (!_workflows) {
        // Knowledge steps search every enabled library, for no persona, with the block's own defaults.
        _workflows = std::make_unique<WorkflowEngine>(
            _store, [this](Json payload) { return _chat(std::move(payload)); },
            [this](Json request) { return _shellExec(std::move(request)); },
            [this](QString query) { return knowledge().contextBlock(std::move(query)); });
    }
    return *_workflows;
}

AppPackageService& EmbeddedBackend::appPackages() {
    if (!_appPackages)
        _appPackages =
            std::make_unique<AppPackageService>(_store, workflows(), [this](QString action, Json payload) {
                return knowledge().handle(std::move(action), std::move(payload));
            });
    return *_appPackages;
}

KnowledgeBase& EmbeddedBackend::knowledge() {
    if (!_knowledge)
        _knowledge = std::make_unique<KnowledgeBase>(_store, _network);
    return *_knowledge;
}

ProotSandbox& EmbeddedBackend::proot() {
    if (!_proot)
        _proot = std::make_unique<ProotSandbox>(_store);
    return *_proot;
}

void EmbeddedBackend::setProot(std::unique_ptr<ProotSandbox> userland) {
    _proot = std::move(userland);
}

QCoro::Task<BackendReply> EmbeddedBackend::dispatch(QString topic, Json payload) {
    BackendReply result;
    // A handler may outlast the backend (a turn still answering when it is destroyed).
    const Lifeline::Watch watch = _lifeline.watch();
    _dispatchEvents.push_back(&result.events);
    const TopicTable::Handler* handler = _topics.find(topic);
    if (!handler) {
        result.reply = _err(QStringLiteral("未知控制域：") + topic);
    } else if (nestsDeeperThan(payload)) {
        // Every handler copies parts of its payload; a payload without a bound on its nesting would
        // end the process there.
        result.reply = _err(topic + QStringLiteral(" 请求被拒绝：") + qs(JsonTooDeep().what()));
    } else {
        try {
            result.reply = co_await (*handler)(std::move(payload));
        } catch (...) {
            result.reply = _err(topic + QStringLiteral(" 执行失败：") + currentErrorTypeName() + ": " +
                                currentErrorText());
        }
    }
    if (watch.alive())
        std::erase(_dispatchEvents, &result.events);
    co_return result;
}

void EmbeddedBackend::_emit(const QString& topic, const Json& data) {
    Json event = {{"topic", u8(topic)}};
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it)
            event[it.key()] = it.value();
    }
    if (_dispatchEvents.empty())
        _pendingEvents.push_back(event);
    for (Json* events : _dispatchEvents)
        events->push_back(event);
    emit hotPathEvent(event);
}

Json EmbeddedBackend::drainEvents() {
    Json drained = std::move(_pendingEvents);
    _pendingEvents = Json::array();
    return drained;
}

QMetaObject::Connection EmbeddedBackend::onHotPath(QObject* context,
                                                   std::function<void(const Json&)> listener) {
    return connect(this, &EmbeddedBackend::hotPathEvent, context, std::move(listener), Qt::QueuedConnection);
}

void EmbeddedBackend::setSecretStore(std::shared_ptr<SecretStore> secrets) {
    _secrets = secrets;
    _im->setSecretStore(std::move(secrets));
}

QCoro::Task<Json> EmbeddedBackend::_chat(Json payload) {
    return _chatTurn->run(std::move(payload));
}

QCoro::Task<Json> EmbeddedBackend::_selectedChatParams() {
    const ChatParams params(_store, _secrets.get());
    co_return co_await params.selected();
}

QCoro::Task<QString> EmbeddedBackend::_imInfer(QString text) {
    return _im->reply(std::move(text));
}

QCoro::Task<Json> EmbeddedBackend::accountOpsSend(QString channel, Json request) {
    Json payload = {{"action", "send"},
                    {"connector", u8(channel)},
                    {"channel", u8(channel)},
                    {"text", u8(textAt(request, "content"))},
                    {"to", u8(textAt(request, "target"))},
                    {"scope", u8(textAt(request, "scope"))}};
    // A failure of the messaging service is not made a reply here: the publishing store records it
    // as a failed call, apart from a send that the service answered as failed.
    return _im->handle(std::move(payload));
}

QCoro::Task<Json> EmbeddedBackend::_shellExec(Json request) {
    return _shell->exec(std::move(request));
}

QCoro::Task<Json> EmbeddedBackend::_shellExec(const QString& command, const QString& cwd) {
    return _shell->exec(Json{{"command", u8(command)}, {"cwd", u8(cwd)}});
}

QCoro::Task<QString> EmbeddedBackend::_sandboxEnvironment() {
    return _shell->sandboxEnvironment();
}

QString EmbeddedBackend::_shellQuote(const QString& text) {
    return ShellEndMarker::shellQuote(text);
}

QCoro::Task<Json> EmbeddedBackend::runOnce(QString command) {
    return _shellExec(command, QStringLiteral("."));
}

}  // namespace pavlune
