// The plug-in kernel of EmbeddedBackend: its boot, shared by every caller and tried again after a
// failure, the host record of the built-in plug-ins, and the "plugin_kernel" topic.
#include <qcoro/qcorofuture.h>
#include <QDir>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include "agent/sandbox/sandboxed_shell.h"
#include "harness/backend/embedded_backend.h"
#include "harness/backend/mcp_sync.h"
#include "harness/builtin_plugins/builtin_plugins.h"
#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/owner_gone.h"
#include "harness/core/signal_wait.h"
#include "harness/creator_runtime/creator_runtime.h"
#include "harness/im_service/im_service.h"
#include "harness/plugin_kernel/file_kernel_persistence.h"
#include "harness/plugin_kernel/plugin_kernel.h"
#include "harness/store/harness_store.h"
#include "harness/super_agent/super_agent.h"
#include "harness/tools/tool_registry.h"

namespace pavlune {

namespace {

// Unmounts every mounted plug-in, the last mounted first, so that none of their tools, providers or
// subscriptions stays behind in the shared registry bound to a kernel that is dropped.
QCoro::Task<> unmountAll(std::shared_ptr<PluginKernel> kernel) {
    // The ids are copied before the first unmount, so the walk does not depend on a list that
    // unmounting changes. With a, b and c mounted in that order, c goes first and a last.
    QStringList ids = kernel->mountedIds();
    for (auto id = ids.crbegin(); id != ids.crend(); ++id)
        co_await kernel->unmount(*id, QStringLiteral("boot_failed"));
}

// Runs on a pool thread, so it touches nothing but its argument. mkpath also succeeds when the
// folder already exists, which lets every later boot pass this step.
bool makeFolder(const QString& folder) {
    return QDir().mkpath(folder);
}

}  // namespace

std::shared_ptr<EmbeddedBackend::KernelBootAttempt> EmbeddedBackend::_startKernelBoot() {
    auto attempt = std::make_shared<KernelBootAttempt>();
    // Stored before the coroutine starts, because a QCoro task runs at once up to its first
    // suspension. Stored afterwards, an attempt that had already failed would be put back, and no
    // later call would start a new one.
    _kernelBoot = attempt;
    // Not awaited: it settles the attempt itself, and only while this backend exists. It may have
    // settled (and, failing, cleared `_kernelBoot`) before this returns.
    _runKernelBoot(attempt);
    // The local is returned because the field may already be null here.
    return attempt;
}

QCoro::Task<> EmbeddedBackend::_ensureKernel() {
    // The caller keeps its own reference, since a failed boot clears the field while others still
    // wait on the attempt. After a success the settled attempt stays in the field, so later calls
    // pass straight through.
    const std::shared_ptr<KernelBootAttempt> attempt = _kernelBoot ? _kernelBoot : _startKernelBoot();
    // The flag decides, not the signal: the signal does not say which attempt ended, and an
    // attempt that settled before this point has already emitted it.
    while (!attempt->settled)
        co_await signalWithin(this, &EmbeddedBackend::kernelBootSettled);
}

QCoro::Task<> EmbeddedBackend::_runKernelBoot(std::shared_ptr<KernelBootAttempt> attempt) {
    // Taken before the first suspension and kept in the coroutine's frame, so it can still be
    // asked once the backend is gone.
    const Lifeline::Watch watch = _lifeline.watch();
    std::optional<QString> failure;
    try {
        co_await _bootKernel();
    } catch (...) {
        failure = currentErrorText();
    }
    if (!watch.alive())
        co_return;
    if (failure) {
        qCDebug(lcBackend).noquote() << "PVA_KERNEL_BOOT_FAIL: " + *failure;
        // Only this attempt's own entry is cleared. The next call then finds null and boots again.
        if (_kernelBoot == attempt)
            _kernelBoot.reset();
    }
    // Set before the signal, because a waiter that is woken tests this flag again. In the other
    // order it could find false and go on waiting for a signal that has already passed.
    attempt->settled = true;
    emit kernelBootSettled();
}

QCoro::Task<> EmbeddedBackend::_bootKernel() {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString folder = _store.sub(QStringLiteral("kernel"));
    // Creating the folder may block on the disk, so it is done off the UI event loop.
    QFuture<bool> making = QtConcurrent::run(makeFolder, folder);
    const bool made = co_await making;
    // The throw ends in the catch of the boot run, whose own watch then makes it return without
    // touching the backend.
    if (!watch.alive())
        throw StateError(QStringLiteral("后端已关闭"));
    if (!made)
        throw StoreError(QStringLiteral("无法创建文件夹：") + folder);

    // Held in a local until the boot has succeeded. The field stays null after a failure, which is
    // how the topic handlers recognise one.
    const std::shared_ptr<PluginKernel> kernel = _newKernel(folder);
    QList<std::shared_ptr<Plugin>> plugins =
        BuiltinPlugins::build(std::make_shared<const KernelHost>(_kernelHost()));
    RuntimeProfile profile = BuiltinPlugins::defaultProfile();
    // The kernel's boot reads and writes its files without waiting on the event loop, so this
    // backend cannot go away during it.
    std::exception_ptr error;
    try {
        co_await kernel->boot(std::move(plugins), std::move(profile));
    } catch (...) {
        // Carried out of the handler because C++ does not allow co_await inside a catch block, and
        // the clean-up below has to await.
        error = std::current_exception();
    }
    if (error) {
        co_await unmountAll(kernel);
        std::rethrow_exception(error);
    }
    // Nothing suspends between these two assignments, so no other work of the event loop runs
    // while only the kernel is set.
    _kernel = kernel;
    _superAgent = std::make_unique<SuperAgent>(
        [this](Json payload) { return _coordinatorChat(std::move(payload)); }, kernel, _store);
}

QCoro::Task<Json> EmbeddedBackend::_coordinatorChat(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    const Json params = co_await _selectedChatParams();
    // Checked after the wait and before the chat call, which needs a living backend.
    ensureAlive(watch);
    // The coordinator's own keys are kept: it never sends engine keys today, and a caller that does
    // has chosen its engine.
    for (auto it = params.begin(); it != params.end(); ++it) {
        // With payload {a: 1} and params {a: 2, b: 3}, the chat turn gets {a: 1, b: 3}.
        if (!payload.contains(it.key()))
            payload[it.key()] = it.value();
    }
    co_return co_await _chat(std::move(payload));
}

std::shared_ptr<PluginKernel> EmbeddedBackend::_newKernel(const QString& folder) {
    // Each attempt gets a new kernel, but all of them work on the same tool registry, which is why
    // a failed one must be unmounted.
    auto kernel = std::make_shared<PluginKernel>(std::make_shared<FileKernelPersistence>(folder), *_tools);
    for (const auto& [mode, plugins] : BuiltinPlugins::modePlugins())
        kernel->modePlugins[mode] = plugins;
    return kernel;
}

QCoro::Task<std::shared_ptr<CreatorRuntime>> EmbeddedBackend::createCreatorRuntime() {
    co_await _ensureKernel();
    CreatorRuntime::Options options;
    options.kernel = _kernel;
    options.chat = [this](QString prompt, Json args) {
        Json payload = {{"text", u8(prompt)}};
        // Copied after the prompt, so an entry named "text" in the arguments replaces it.
        for (const auto& [key, value] : args.items())
            payload[key] = value;
        return _chat(std::move(payload));
    };
    options.shell = [this](ShellCommand command, QString cwd) {
        return _shellExec(Json{{"command", u8(command.script)},
                               {"cwd", u8(cwd)},
                               {"args", toJsonArray(command.arguments)}});
    };
    co_return CreatorRuntime::create(_store, std::move(options));
}

KernelHost EmbeddedBackend::_kernelHost() {
    // The callbacks hold a plain pointer to this backend and must not be called after it is gone.
    // They read its members when called, so a sandbox set later is the one used. Designated
    // initialisers must keep the order in which the struct declares its fields.
    return KernelHost{
        .tools = *_tools,
        .chat = [this](Json payload) { return _chat(std::move(payload)); },
        .shellExec = [this](QString command, QString cwd) { return _shellExec(command, cwd); },
        .cubeExec = [this](QString cube, Json args) { return _cubeExec(std::move(cube), std::move(args)); },
        .listSkills =
            [this] {
                const QStringList extensions = {QStringLiteral(".md"), QStringLiteral(".json")};
                return replyNow(_store.scanFiles(QStringLiteral("skills"), extensions));
            },
        .mcpSync = [this] { return _mcpSync(); },
        .imStatus =
            [this] {
                // Starts as an array so that having no adapters gives [] and not null.
                Json adapters = Json::array();
                for (const ImAdapterStatus& adapter : _im->adapters())
                    adapters.push_back(adapter.toJson());
                return _ok(Json{{"adapters", std::move(adapters)}});
            },
        .readRecords = [this](QString collection) { return _store.readRecords(std::move(collection)); },
        .insert = [this](QString collection,
                         Json record) { return _store.insert(std::move(collection), std::move(record)); },
        .readJson = [this](QString name) { return _store.readJson(std::move(name)); },
        .writeJson = [this](QString name,
                            Json value) { return _store.writeJson(std::move(name), std::move(value)); },
        .writable = [this] { return _store.writable(); },
        .dataDir = [this] { return _store.root(); },
        .navPages =
            [] {
                return QStringList{"training", "persona",  "sandbox", "store", "workspace",
                                   "model3d",  "channels", "models",  "graph"};
            },
        .sandboxEnvironment = [this] { return _sandboxEnvironment(); },
    };
}

QCoro::Task<Json> EmbeddedBackend::_cubeExec(QString cube, Json args) {
    std::optional<SandboxResult> result;
    try {
        // The name is passed without a move because the refusal branch below still needs it.
        result = co_await _sandbox->exec(cube, std::move(args));
    } catch (const RefusalError& refusal) {
        // Only a refusal becomes a result; any other exception passes on to the caller.
        result = SandboxResult{false, {}, refusal.toString(), cube, refusal.degraded()};
    }
    co_return result->toJson();
}

QCoro::Task<Json> EmbeddedBackend::_mcpSync() {
    return _mcp->run();
}

QCoro::Task<Json> EmbeddedBackend::_onPluginKernel(Json payload) {
    co_await _ensureKernel();
    // This copy keeps the kernel alive while its handler is suspended.
    const std::shared_ptr<PluginKernel> kernel = _kernel;
    if (!kernel)
        co_return _err(QStringLiteral("插件内核装配失败，请稍后重试"));
    // Read before the payload is moved into the call below.
    const QString action = _action(payload, QStringLiteral("describe"));
    co_return co_await kernel->handle(action, std::move(payload));
}

QCoro::Task<Json> EmbeddedBackend::_onSuperAgent(Json payload) {
    co_await _ensureKernel();
    SuperAgent* coordinator = _superAgent.get();
    if (!coordinator)
        co_return _err(QStringLiteral("Dedad Azoru 装配失败，请稍后重试"));
    const QString action = _action(payload, QStringLiteral("describe"));
    co_return co_await coordinator->handle(action, std::move(payload));
}

}  // namespace pavlune
