/*
 * Wires the parts of the harness into one backend and routes topic calls to them. The constructor
 * builds the parts, joins them through callbacks and fills the topic table; create then seeds the
 * default records, which needs a coroutine. A call enters at dispatch, runs the topic's handler
 * and comes back as a reply, with handler exceptions turned into error replies. Events raised by a
 * chat turn take another path: _emit puts them on a shared list and sends them as the hotPathEvent
 * signal. Message, shell and expression requests from the parts come back in through _imInfer,
 * _shellExec and _evalExpression.
 */
#include "harness/embedded_backend.h"

#include <QDir>

#include "agent/sandbox/sandboxed_shell.h"
#include "harness/agent_loop.h"
#include "harness/builtin_tools.h"
#include "harness/chat/chat_params.h"
#include "harness/chat/chat_turn.h"
#include "harness/chat/model_group.h"
#include "harness/chat/secret_store.h"
#include "harness/chat/system_text_assembler.h"
#include "harness/code_task.h"
#include "harness/core/error_text.h"
#include "harness/core/time_util.h"
#include "harness/device_files.h"
#include "harness/downloader.h"
#include "harness/im/im_service.h"
#include "harness/memory_diary.h"
#include "harness/model_route.h"
#include "harness/plugin_lifecycle.h"
#include "harness/proactive_tasks.h"
#include "harness/sandbox_policy.h"
#include "harness/security_approvals.h"
#include "harness/shell/managed_proc.h"
#include "harness/shell/shell_end_marker.h"
#include "harness/shell/shell_runner.h"
#include "harness/store.h"
#include "harness/system_topics.h"
#include "harness/tool_registry.h"
#include "services/keychain_secret_store.h"

namespace pavlune {

// Being listed here does not make a topic answerable: dispatch looks in _handlers, which
// _registerHandlers fills.
const QStringList EmbeddedBackend::kControlDomains = {"capability_negotiation",
                                                      "rpc",
                                                      "chat",
                                                      "agent_command",
                                                      "code_task",
                                                      "model_route",
                                                      "model_store",
                                                      "distill",
                                                      "device_file",
                                                      "memory_event",
                                                      "proactive_task",
                                                      "security_approval",
                                                      "plugin_lifecycle",
                                                      "plugin_community",
                                                      "plugin_kernel",
                                                      "super_agent",
                                                      "im_event",
                                                      "knowledge_base",
                                                      "workflow",
                                                      "snapshot",
                                                      "model_group",
                                                      "app_market",
                                                      "team_space",
                                                      "responsibility_trace",
                                                      "update_status",
                                                      "dependency_event",
                                                      "perception_event",
                                                      "reload",
                                                      "status",
                                                      "ping",
                                                      "echo"};

namespace {
// Stored as both the title and the name of the rule that _initDefaults adds.
const char* kDailyReviewRule = "每日工作回顾";

// Adds the QQ bot plug-in to the outside command-line tool quietly, then runs the tool with it.
#ifdef Q_OS_WIN
const char* kQqDaemonCommand =
    "npx -y @deepseek-ai/dud plugin --profile qqbot add @tencent-connect/dud-qqbot >NUL 2>&1 & "
    "npx -y @deepseek-ai/dud --profile qqbot";
#else
// The ";" separators let the last command run even when adding the plug-in fails, which "&&" would
// prevent. The exported variable keeps npm from waiting for a confirmation nobody can type.
const char* kQqDaemonCommand =
    "export NPM_CONFIG_YES=true; "
    "npx -y @deepseek-ai/dud plugin --profile qqbot add @tencent-connect/dud-qqbot >/dev/null 2>&1; "
    "npx -y @deepseek-ai/dud --profile qqbot";
#endif
}  // namespace

// Hands out the shared backend, building it on the first call.
QCoro::Task<EmbeddedBackend*> EmbeddedBackend::instance() {
    // Lives until the process ends and is never destroyed: its Qt members must not outlive the
    // application object in a static destructor.
    static EmbeddedBackend* backend = nullptr;
    // The null test is done again after the co_await, because another caller may have stored its
    // backend while this one was suspended.
    if (!backend) {
        // create leaves the in-memory secret store from the constructor in place, so the keychain
        // store is set before the backend is shared.
        auto created = co_await create(HarnessStore::instance());
        created->setSecretStore(std::make_shared<KeychainSecretStore>());
        // Two overlapping first calls would each build one; the first remembered wins.
        if (!backend)
            backend = created.release();
    }
    // A caller that came second returns the remembered backend; its own one was destroyed with
    // `created` at the end of the block above.
    co_return backend;
}

// Does the part of the setup that has to be awaited, which a constructor cannot do. Callers get
// the backend after the default records have been checked.
QCoro::Task<std::unique_ptr<EmbeddedBackend>> EmbeddedBackend::create(HarnessStore& store) {
    std::unique_ptr<EmbeddedBackend> backend(new EmbeddedBackend(store));
    co_await backend->_initDefaults();
    co_return backend;
}

// Several parts get *this or a callback that captures it, so the object must stay at one address
// for as long as they live. They receive it while members are still being built, so their
// constructors must not call back into it.
EmbeddedBackend::EmbeddedBackend(HarnessStore& store)
    : _store(store),
      _downloads(std::make_unique<DownloadManager>(store)),
      _tools(std::make_unique<ToolRegistry>()),
      _system(std::make_unique<SystemTopics>(*this)),
      _policy(std::make_unique<SandboxPolicy>(store)),
      _chatTurn(std::make_unique<ChatTurn>(
          store, [this](const QString& topic, const Json& data) { _emit(topic, data); })),
      _modelGroup(std::make_unique<ModelGroup>(*this)),
      _systemText(std::make_unique<SystemTextAssembler>(store)),
      _secrets(std::make_shared<MemorySecretStore>()),
      _shell(std::make_unique<ShellRunner>(
          store, [this](QString expression) { return _evalExpression(std::move(expression)); })),
      _daemons(std::make_unique<DaemonTable>()),
      _codeTask(std::make_unique<CodeTask>(*this)),
      _deviceFiles(std::make_unique<DeviceFiles>(store)),
      _builtinTools(std::make_unique<BuiltinTools>(*this)),
      _agentLoop(std::make_unique<AgentLoop>(*this)),
      _modelRoute(std::make_unique<ModelRoute>(store)),
      _memory(std::make_unique<MemoryDiary>(store)),
      _pluginLifecycle(std::make_unique<PluginLifecycle>(store)),
      _approvals(std::make_unique<SecurityApprovals>(store)),
      _proactiveTasks(std::make_unique<ProactiveTasks>(store)),
      _sandbox(&SandboxedShell::instance()) {
    // The queued connections made by onHotPath copy the event into the receiver's event queue, and
    // Qt needs the type registered for that.
    qRegisterMetaType<pavlune::Json>();
    _chatTurn->setSystemBlocks(
        [this](const ChatTurnPayload& turn, const Json& history, TurnStream& stream, TurnOrigin origin) {
            return _systemText->blocksFor(turn, history, stream, origin);
        });
    // Runs after the parts exist, since the handlers and tools registered here reach into them.
    _registerHandlers();
    _registerTools();
    // Gives the chat turn a way into the agent loop without either part owning the other; the
    // origin is handed on so that the loop knows where the turn came from.
    _chatTurn->setAgentLoop([this](QString prompt, QString sessionId, TurnOrigin origin) {
        return _agentLoop->_agentLoop(std::move(prompt), std::move(sessionId), origin);
    });
    // The model's "pva-shell" blocks run through the same runner as the "shell" tool.
    _chatTurn->setShellRunner([this](QString command, QString cwd) {
        // Same request shape as in runOnce, but with the working directory chosen by the caller.
        const Json request = {{"command", u8(command)}, {"cwd", u8(cwd)}};
        return _shellExec(request);
    });
    // Built after the chat hooks are set, because its callback runs a chat turn through _imInfer.
    _im = std::make_unique<ImService>(
        store, [this](QString text) { return _imInfer(std::move(text)); }, *this);
}

// Defaulted here, where the included headers make the types held by unique_ptr complete, as
// deleting them requires.
EmbeddedBackend::~EmbeddedBackend() = default;

// Seeds the daily review rule when the store holds no proactive rules at all. One existing rule of
// whatever kind is enough to stop it, so changed rules are left alone, while an emptied list gets
// the default back at the next create.
QCoro::Task<> EmbeddedBackend::_initDefaults() {
    const Json rules = co_await _store.readRecords("proactive_rules");
    if (rules.empty()) {
        const Json rule = {
            {"title", kDailyReviewRule}, {"enabled", 1}, {"ts", nowTs()}, {"name", kDailyReviewRule}};
        co_await _store.insert("proactive_rules", rule);
    }
}

void EmbeddedBackend::_registerTools() {
    _tools->registerAll(_builtinTools->tools());
}

// A second registration for the same topic replaces the first.
void EmbeddedBackend::_handle(const QString& topic, Handler handler) {
    _handlers.insert(topic, std::move(handler));
}

// Fills the topic table. The closures capture `this`, so they are valid as long as the backend is.
void EmbeddedBackend::_registerHandlers() {
    const Handler echo = [](Json payload) -> QCoro::Task<Json> {
        co_return _ok({{"echo", std::move(payload)}});
    };
    _handle("ping", echo);
    _handle("echo", echo);

    // A handler must return a task, so results that are ready at once are wrapped in a small
    // coroutine; parts that already return a task have it passed straight on.
    _handle("capability_negotiation",
            [this](Json) -> QCoro::Task<Json> { co_return _system->_capabilities(); });
    _handle("status", [this](Json) -> QCoro::Task<Json> { co_return _system->_status(); });
    _handle("reload", [](Json) -> QCoro::Task<Json> { co_return SystemTopics::_reload(); });
    _handle("dependency_event",
            [](Json) -> QCoro::Task<Json> { co_return SystemTopics::_dependencyEvent(); });
    _handle("perception_event", [this](Json) { return _system->_perceptionEvent(); });
    _handle("update_status", [this](Json) { return _system->_updateStatus(); });
    _handle("responsibility_trace", [this](Json) { return _system->_responsibilityTrace(); });
    _handle("rpc", [this](Json payload) { return _rpc(std::move(payload)); });
    _handle("code_task", [this](Json payload) { return _codeTask->_codeTask(std::move(payload)); });
    _handle("model_route", [this](Json payload) { return _modelRoute->_modelRoute(std::move(payload)); });
    _handle("memory_event", [this](Json payload) { return _memory->_memoryEvent(std::move(payload)); });
    _handle("device_file", [this](Json payload) { return _deviceFiles->_deviceFile(std::move(payload)); });
    _handle("plugin_lifecycle", [this](Json p) { return _pluginLifecycle->_pluginLifecycle(std::move(p)); });
    _handle("security_approval", [this](Json p) { return _approvals->_securityApproval(std::move(p)); });
    _handle("proactive_task", [this](Json p) { return _proactiveTasks->_proactiveTask(std::move(p)); });

    // Both topics share one handler, so a chat and an agent command go through the same chat turn.
    const Handler chat = [this](Json payload) { return _chat(std::move(payload)); };
    _handle("chat", chat);
    _handle("agent_command", chat);
    _handle("model_group", [this](Json payload) { return _modelGroup->_modelGroup(std::move(payload)); });
}

// Second routing level for the "rpc" topic: the payload's action picks the call. An unknown action
// gives an error reply that names it, with "(空)" standing in for an empty one.
QCoro::Task<Json> EmbeddedBackend::_rpc(Json payload) {
    const QString action = _action(payload);
    if (action == QLatin1String("sandbox_policy"))
        co_return co_await _policy->_sandboxPolicy();
    if (action == QLatin1String("sandbox_policy_set"))
        co_return co_await _policy->_sandboxPolicySet(payload);
    if (action == QLatin1String("sandbox_check"))
        co_return SandboxPolicy::check(payload);
    // Not the same as the "status" topic: this action runs the self test, the topic answers with
    // _status.
    if (action == QLatin1String("status"))
        co_return _system->_selfTest();
    if (action == QLatin1String("selftest"))
        co_return co_await _system->_selfTestAsync();
    if (action == QLatin1String("active"))
        co_return co_await _modelRoute->_activeModel();
    if (action == QLatin1String("graph_query"))
        co_return co_await _memory->_graphQuery();
    co_return _err(QStringLiteral("未知 rpc action：") +
                   (action.isEmpty() ? QStringLiteral("(空)") : action));
}

// Runs one control call from topic to reply. An unknown topic gives an error reply instead of an
// exception.
QCoro::Task<BackendReply> EmbeddedBackend::dispatch(QString topic, Json payload) {
    // Starts with an empty list, so events left from earlier do not mix with those of this call.
    _pendingEvents = Json::array();
    Json reply;
    const auto handler = _handlers.constFind(topic);
    if (handler == _handlers.constEnd()) {
        reply = _err(QStringLiteral("未知控制域：") + topic);
    } else {
        try {
            // The iterator points into _handlers while the handler is suspended, and the coroutine
            // lambdas read `this` from the closure stored there. _handlers must therefore not
            // change during a dispatch.
            reply = co_await (*handler)(std::move(payload));
        } catch (...) {
            // The helpers are not passed the exception, so they have to be called inside the catch
            // block. The topic goes in front to show which handler failed.
            reply = _err(topic + QStringLiteral(" 执行失败：") + currentErrorTypeName() + ": " +
                         currentErrorText());
        }
    }
    // Empties the list again. Listeners do not depend on it, as _emit has already sent them each
    // event by signal.
    drainEvents();
    co_return BackendReply{std::move(reply)};
}

// Flattens the data into the event: topic "chat" with {"a": 1} becomes {"topic": "chat", "a": 1}.
// Data that is not an object is left out, and a "topic" key inside the data would replace the
// topic set here.
void EmbeddedBackend::_emit(const QString& topic, const Json& data) {
    Json event = {{"topic", u8(topic)}};
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it)
            event[it.key()] = it.value();
    }
    _pendingEvents.push_back(event);
    emit hotPathEvent(event);
}

Json EmbeddedBackend::drainEvents() {
    Json drained = std::move(_pendingEvents);
    // Set anew because a moved-from value is not certain to be an array, and the next drain should
    // return an empty array when nothing was emitted.
    _pendingEvents = Json::array();
    return drained;
}

// The queued connection runs the listener later, in the event loop of the context's thread, so a
// slow listener does not hold up _emit. The connection ends when the context is destroyed or the
// caller disconnects it.
QMetaObject::Connection EmbeddedBackend::onHotPath(QObject* context,
                                                   std::function<void(const Json&)> listener) {
    return connect(this, &EmbeddedBackend::hotPathEvent, context, std::move(listener), Qt::QueuedConnection);
}

QCoro::Task<Json> EmbeddedBackend::_chat(Json payload) {
    return _chatTurn->run(std::move(payload));
}

QCoro::Task<Json> EmbeddedBackend::_selectedChatParams() {
    // A local of this coroutine, so the result is awaited here: returning the inner task directly
    // would destroy params before selected() had finished.
    const ChatParams params(_store, _secrets.get());
    co_return co_await params.selected();
}

// Answers a message from the IM service with a chat turn. The fixed session id puts all such
// messages into one session, and the origin marks the turn as started by an inbound message.
QCoro::Task<QString> EmbeddedBackend::_imInfer(QString text) {
    Json payload = {{"text", u8(text)}, {"session_id", "im_gateway"}};
    const Json params = co_await _selectedChatParams();
    // The selected parameters are laid over the payload, so one with the same key wins.
    for (auto it = params.begin(); it != params.end(); ++it)
        payload[it.key()] = it.value();
    const Json reply = co_await _chatTurn->run(payload, TurnOrigin::inboundMessage);
    QString answer;
    // The first key with a non-null value ends the search, even if its text is empty. A reply with
    // an empty "reply" and a filled "text" thus gives the placeholder below, while a failed turn
    // with just "error" sends the error text.
    for (const char* key : {"reply", "text", "error"}) {
        const Json value = valueAt(reply, key);
        if (!value.is_null()) {
            answer = textOf(value);
            break;
        }
    }
    co_return answer.isEmpty() ? QStringLiteral("（本次推理未产生回复）") : answer;
}

// Common way to the shell runner for chat shell blocks and runOnce.
QCoro::Task<Json> EmbeddedBackend::_shellExec(Json request) {
    return _shell->exec(std::move(request));
}

QCoro::Task<QString> EmbeddedBackend::_sandboxEnvironment() {
    return _shell->sandboxEnvironment();
}

QString EmbeddedBackend::_shellQuote(const QString& text) {
    return ShellEndMarker::shellQuote(text);
}

QCoro::Task<Json> EmbeddedBackend::runOnce(QString command) {
    const Json request = {{"command", u8(command)}, {"cwd", "."}};
    return _shellExec(request);
}

// Starts the bot's process in the sandbox root under a fixed name in the daemon table.
QCoro::Task<std::shared_ptr<_ManagedProc>> EmbeddedBackend::startDaemon(QHash<QString, QString> environment) {
    const QString root = _shell->sandboxRoot();
    // mkpath also succeeds when the directory exists, so a repeated start passes. On failure the
    // exception reaches whoever awaits the task.
    if (!QDir().mkpath(root)) {
        throw StateError(QStringLiteral("启动 shell 进程失败：无法创建目录 ") + root);
    }
    co_return co_await _daemons->start(QStringLiteral("qq_sandbox"), kQqDaemonCommand, root,
                                       std::move(environment));
}

// Lets the shell runner evaluate an expression in the sandbox. A refusal becomes a failed
// evaluation carrying its text, so the runner can handle it like an ordinary error; other
// exceptions pass through.
QCoro::Task<MiniShell::Evaluation> EmbeddedBackend::_evalExpression(QString expression) {
    const Json arguments = {{"expression", u8(expression)}};
    try {
        const SandboxResult result = co_await _sandbox->exec(QStringLiteral("eval_expression"), arguments);
        co_return MiniShell::Evaluation{result.ok, result.stdoutText, result.error.value_or(QString())};
    } catch (const RefusalError& refusal) {
        co_return MiniShell::Evaluation{false, {}, QString::fromStdString(refusal.what())};
    }
}

}  // namespace pavlune
