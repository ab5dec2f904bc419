#pragma once

#include <qcoro/qcorotask.h>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "harness/core/action_table.h"
#include "harness/core/async.h"
#include "harness/core/backend_context.h"
#include "harness/core/backend_core.h"
#include "harness/core/json.h"
#include "harness/shell/mini_shell.h"
#include "harness/shell/shell_runner.h"

namespace pavlune {

class AgentLoop;
class AppPackageService;
class BuiltinTools;
class ChatTurn;
class CreatorRuntime;
class CodeTask;
class DeviceFiles;
class Distillation;
class DownloadManager;
class HarnessStore;
class ImService;
struct KernelHost;
class KnowledgeBase;
class MemoryDiary;
class Model3dActions;
class ModelGroup;
class ModelRoute;
class ModelStore;
class PluginKernel;
class McpSync;
class PluginCommunity;
class PluginLifecycle;
class SnapshotService;
class TeamSpaceService;
class ProactiveTasks;
class ProotSandbox;
class ReleaseCheck;
class SandboxPolicy;
class SandboxedShell;
class SecretStore;
class SecurityApprovals;
class SuperAgent;
class SystemTextAssembler;
class SystemTopics;
class ToolRegistry;
class WorkflowEngine;

// The result of one dispatch: the handler's reply map and the events emitted while it ran (the
// call's own, and those of calls that overlapped it).
struct BackendReply {
    Json reply;
    Json events = Json::array();
};

// What the process's backend takes from the client side: the operating system's key store, the
// release check and the runner of commands on the user's SSH host. The start-up root provides them
// before the first connect.
struct ProcessServices {
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<const ReleaseCheck> releases;
    ShellRunner::SshRun sshRun;
};

// The agent backend: one per process, on the UI event loop. It builds the subsystems, hands each a
// narrow context, lets each install its topics, and dispatches the bridge's control topics.
class EmbeddedBackend : public QObject, public BackendCore {
    Q_OBJECT
public:
    using Handler = TopicTable::Handler;

    // The 31 control topics in their published order.
    static const QStringList kControlDomains;

    // Set once by the start-up root, before `instance` is first called.
    static void setProcessServices(ProcessServices services);

    // The backend of the process over HarnessStore::instance(), created and initialised on the
    // first call.
    static QCoro::Task<EmbeddedBackend*> instance();

    // A new backend over `store`, with its defaults seeded. The process uses `instance`; tests build
    // their own over a temporary data folder.
    static QCoro::Task<std::unique_ptr<EmbeddedBackend>> create(HarnessStore& store);

    ~EmbeddedBackend() override;

    HarnessStore& store() const { return _store; }
    DownloadManager& downloads() const { return *_downloads; }
    ImService& im() const { return *_im; }
    SystemTopics& system() const { return *_system; }
    // The agent tools, the built-in ones first.
    ToolRegistry& tools() const { return *_tools; }
    CodeTask& codeTask() const { return *_codeTask; }
    ModelStore& modelStore() const { return *_modelStore; }
    Distillation& distillation() const { return *_distillation; }
    AgentLoop& agentLoop() const { return *_agentLoop; }
    // The contract-gated sandbox runner (the backend's own unless a test gives another).
    SandboxedShell& sandbox() const { return *_sandbox; }
    void setSandbox(SandboxedShell& sandbox) { _sandbox = &sandbox; }
    // The Linux userland of "code_task" "debian_install" and "debian_status", created on first use
    // for this machine's architecture; a test gives its own.
    ProotSandbox& proot();
    void setProot(std::unique_ptr<ProotSandbox> userland);

    // The single entry of the bridge. Never throws: an unknown topic or a failing handler becomes
    // an {"ok": false, "error"} reply.
    QCoro::Task<BackendReply> dispatch(QString topic, Json payload);

    // Puts {"topic": topic, ...data} on the hot path, and into the events of every dispatch in
    // flight (on the pending list when none is).
    void _emit(const QString& topic, const Json& data = Json::object());

    // Returns the events emitted outside any dispatch since the last drain and empties the list.
    Json drainEvents();

    // Subscribes `listener` to the event stream. Delivery is queued: the listener runs after the
    // emitting code has moved on, in emission order, for as long as `context` lives.
    QMetaObject::Connection onHotPath(QObject* context, std::function<void(const Json&)> listener);

    // Installs the handler of a control topic, replacing an earlier one. A handler must not
    // capture state that dies before the backend: it forwards to members or captures nothing.
    void _handle(const QString& topic, Handler handler) { _topics.add(topic, std::move(handler)); }

    // The chat turn: the one way to a model answer inside the backend ("chat", "agent_command").
    QCoro::Task<Json> _chat(Json payload);
    ChatTurn& chatTurn() const { return *_chatTurn; }
    // The "model_group" topic: one question to several models, compared by a moderator.
    ModelGroup& modelGroup() const { return *_modelGroup; }
    // What chat turns append to their system text (web search, skills, workspace, memory).
    SystemTextAssembler& systemText() const { return *_systemText; }

    // The knowledge libraries ("knowledge_base", the chat turn's knowledge block, workflow knowledge
    // steps, app installs), created on first use.
    KnowledgeBase& knowledge();

    // The engine keys of the model selected in the model list.
    QCoro::Task<Json> _selectedChatParams();
    // The coordinator's model calls: its payload with the selected model's keys, so that a model the
    // user chose answers them; with none chosen the built-in loop does, and the coordinator degrades.
    QCoro::Task<Json> _coordinatorChat(Json payload);

    // Messaging inference: the agent's reply text to one inbound platform message.
    QCoro::Task<QString> _imInfer(QString text);
    // The account operations' publishing sender: the request's content sent to its target over the
    // messaging connector `channel`; the messaging service's reply map, and its failures unchanged.
    QCoro::Task<Json> accountOpsSend(QString channel, Json request);

    // The credential store through which model keys are read by reference.
    void setSecretStore(std::shared_ptr<SecretStore> secrets);
    // Runs one shell command {"command", "cwd"} and answers its shell result map (ShellRunner).
    QCoro::Task<Json> _shellExec(Json request);
    // The same with the request made of `command` and `cwd`.
    QCoro::Task<Json> _shellExec(const QString& command, const QString& cwd);
    // The sandbox environment name of the policy file ("内置沙箱" when unset).
    QCoro::Task<QString> _sandboxEnvironment();
    ShellRunner& shellRunner() const { return *_shell; }
    // One POSIX shell word holding `text` exactly.
    static QString _shellQuote(const QString& text);

    // A one-off command in the sandbox folder, as `_shellExec` with cwd ".".
    QCoro::Task<Json> runOnce(QString command);

    // ---- the plug-in kernel
    // The booted kernel, or null before the first boot has succeeded.
    std::shared_ptr<PluginKernel> kernel() const { return _kernel; }
    // Completes when the kernel is booted or the current boot attempt has failed; never fails.
    // Overlapping callers share one attempt; after a failed one the next call starts a new attempt.
    QCoro::Task<> _ensureKernel();
    // The callbacks the built-in plug-ins reach this backend through.
    KernelHost _kernelHost();
    // A new manifest-plug-in runtime for the creator screen, after the kernel boot (without a kernel
    // when it failed), over this backend's store, chat turn and shell runner.
    QCoro::Task<std::shared_ptr<CreatorRuntime>> createCreatorRuntime();
    // The "plugin_kernel" topic: waits for the boot, then hands the action to the kernel.
    QCoro::Task<Json> _onPluginKernel(Json payload);
    // The coordinator, created with the kernel by its first successful boot; null before.
    SuperAgent* superAgent() const { return _superAgent.get(); }
    // The "super_agent" topic: waits for the boot, then hands the action to the coordinator.
    QCoro::Task<Json> _onSuperAgent(Json payload);
    // Registers the tools of the saved MCP servers afresh and answers the run's report.
    QCoro::Task<Json> _mcpSync();
    // The "plugin_community" topic: catalog, skills, MCP servers, GitHub discovery and installs.
    PluginCommunity& pluginCommunity() const { return *_pluginCommunity; }
    // The "workflow" topic's engine, created on first use over the chat turn, the shell runner and the
    // knowledge base.
    WorkflowEngine& workflows();
    // The "app_market" topic's installer, created on first use over the workflow engine and the
    // knowledge base.
    AppPackageService& appPackages();

signals:
    void hotPathEvent(const pavlune::Json& event);
    // A kernel boot attempt has ended, successfully or not.
    void kernelBootSettled();

private:
    explicit EmbeddedBackend(HarnessStore& store);
    static QCoro::Task<std::unique_ptr<EmbeddedBackend>> _initialised(
        std::unique_ptr<EmbeddedBackend> backend);
    // One boot attempt; overlapping callers wait for its `settled`.
    struct KernelBootAttempt {
        bool settled = false;
    };

    BackendContext _context();
    QCoro::Task<> _initDefaults();
    std::shared_ptr<KernelBootAttempt> _startKernelBoot();
    QCoro::Task<> _runKernelBoot(std::shared_ptr<KernelBootAttempt> attempt);
    QCoro::Task<> _bootKernel();
    // A kernel over the folder with the built-in run-mode table, not yet booted.
    std::shared_ptr<PluginKernel> _newKernel(const QString& folder);
    // A contract-gated operation as its result map; a refusal is a result with ok false.
    QCoro::Task<Json> _cubeExec(QString cube, Json args);
    void _registerTopics();

    HarnessStore& _store;
    std::unique_ptr<SandboxedShell> _ownSandbox;
    SandboxedShell* _sandbox;
    std::shared_ptr<SecretStore> _secrets;
    // The one HTTP client of every subsystem; made before them so that it outlives their replies.
    QNetworkAccessManager _network;
    std::unique_ptr<DownloadManager> _downloads;
    std::unique_ptr<ToolRegistry> _tools;
    std::unique_ptr<ShellRunner> _shell;
    std::unique_ptr<SandboxPolicy> _policy;
    std::unique_ptr<SystemTopics> _system;
    std::unique_ptr<ChatTurn> _chatTurn;
    std::unique_ptr<ModelGroup> _modelGroup;
    std::unique_ptr<SystemTextAssembler> _systemText;
    std::unique_ptr<CodeTask> _codeTask;
    std::unique_ptr<Model3dActions> _model3d;
    std::unique_ptr<DeviceFiles> _deviceFiles;
    std::unique_ptr<TeamSpaceService> _teamSpaces;
    std::unique_ptr<SnapshotService> _snapshots;
    std::unique_ptr<BuiltinTools> _builtinTools;
    std::unique_ptr<AgentLoop> _agentLoop;
    std::unique_ptr<McpSync> _mcp;
    std::unique_ptr<ModelRoute> _modelRoute;
    std::unique_ptr<ModelStore> _modelStore;
    std::unique_ptr<Distillation> _distillation;
    std::unique_ptr<MemoryDiary> _memory;
    std::unique_ptr<KnowledgeBase> _knowledge;
    std::unique_ptr<PluginLifecycle> _pluginLifecycle;
    std::unique_ptr<PluginCommunity> _pluginCommunity;
    std::unique_ptr<SecurityApprovals> _approvals;
    std::unique_ptr<ProactiveTasks> _proactiveTasks;
    std::unique_ptr<ImService> _im;
    std::unique_ptr<ProotSandbox> _proot;
    std::unique_ptr<WorkflowEngine> _workflows;
    // After the workflow engine, whose saves its installs await.
    std::unique_ptr<AppPackageService> _appPackages;
    ActionTable _rpc;
    TopicTable _topics;
    Json _pendingEvents = Json::array();
    // The event lists of the dispatches in flight, each in its own coroutine frame: overlapping
    // calls each keep their own.
    std::vector<Json*> _dispatchEvents;
    // After the tool registry: the kernel's undo steps put tools back into it.
    std::shared_ptr<PluginKernel> _kernel;
    std::shared_ptr<KernelBootAttempt> _kernelBoot;
    // Before the kernel and the chat turn go: its workers stop at their next wait.
    std::unique_ptr<SuperAgent> _superAgent;
    // Last: a boot still running when the backend goes away must not touch it afterwards.
    Lifeline _lifeline;
};

}  // namespace pavlune
