/*
 * Applies a plug-in's registrations straight to the kernel's containers, its seams and the tool
 * registry, and records how to take them back. A registration passes _open, which refuses a closed
 * log before it looks for the kernel, saves what it is about to replace, makes the change and
 * hands _track a closure that restores the saved state. The closures gather in the UndoLog shared
 * with the plug-in's node, and the kernel runs them last to first, so that several replacements of
 * one key unwind step by step.
 */
#include "harness/plugin_kernel/plugin_context.h"

#include "harness/core/error_text.h"
#include "harness/plugin_kernel/plugin_kernel.h"
#include "harness/tools/tool_registry.h"

namespace pavlune {

// The undo steps below capture the kernel by plain pointer: only the kernel runs them, while it lives.

PluginContext::PluginContext(std::weak_ptr<PluginKernel> kernel, QString pluginId,
                             std::shared_ptr<UndoLog> log)
    : _kernel(std::move(kernel)), _pluginId(std::move(pluginId)), _log(std::move(log)) {}

// Locking makes the caller a shared owner, so the kernel stays alive for as long as the returned
// pointer is held.
std::shared_ptr<PluginKernel> PluginContext::kernel() const {
    std::shared_ptr<PluginKernel> kernel = _kernel.lock();
    if (!kernel)
        throw StateError(QStringLiteral("插件内核已不存在（插件 ") + _pluginId + "）");
    return kernel;
}

// A context without a log passes this check, which is why teardown can still use its context after
// the node's own log has been closed.
void PluginContext::_refuseWhenClosed() const {
    if (_log && _log->closed)
        throw StateError(QStringLiteral("插件 ") + _pluginId + " 已卸载或挂载失败，拒绝新的登记");
}

std::shared_ptr<PluginKernel> PluginContext::_open() const {
    _refuseWhenClosed();
    return kernel();
}

// Checks for closure again because a plug-in may call this directly, without passing _open.
// Without a log the step is dropped, and the change it belongs to stays.
void PluginContext::_track(UndoStep step) const {
    _refuseWhenClosed();
    if (_log)
        _log->steps.push_back(std::move(step));
}

void PluginContext::provideService(const QString& id) {
    PluginKernel* kernel = _open().get();
    // Remembers whether the id was there before, so that undo takes away only what this call
    // added. If one plug-in provides "x" twice, the second step leaves it and the first step
    // removes it.
    const bool had = kernel->_services.contains(id);
    kernel->_services.insert(id);
    _track([kernel, id, had] {
        if (!had)
            kernel->_services.remove(id);
    });
}

std::shared_ptr<const CapabilitySeam> PluginContext::seam(const QString& name, const QString& definition) {
    return _open()->_ensureSeam(name, definition);
}

void PluginContext::provideSeamProvider(const QString& seamName, const QString& providerId,
                                        const QString& description, SeamProviderEntry::Handler handler) {
    const std::shared_ptr<CapabilitySeam> seam = _open()->_ensureSeam(seamName, {});
    std::optional<SeamProviderEntry> earlier;
    // Copied instead of kept as a pointer, because the assignment below replaces the entry that
    // the pointer refers to.
    if (const SeamProviderEntry* found = seam->providers.find(providerId))
        earlier = *found;
    seam->providers.insertOrAssign(providerId,
                                   SeamProviderEntry{providerId, description, std::move(handler), _pluginId});
    // The first provider of a seam becomes the active one; further providers leave the choice
    // alone.
    if (seam->active.isEmpty())
        seam->active = providerId;
    // Seams are never removed, so the step may hold this one.
    _track([seam, providerId, earlier] {
        // The earlier provider returns under the same id, so the active choice needs no
        // correction.
        if (earlier) {
            seam->providers.insertOrAssign(providerId, *earlier);
            return;
        }
        seam->providers.remove(providerId);
        // When the active provider goes, the first remaining entry takes over: with a, b and c
        // registered and a active, removing a activates b. With none left the choice becomes
        // empty, so that the next provider to register becomes active.
        if (seam->active == providerId)
            seam->active = seam->providers.empty() ? QString() : seam->providers.entries().front().first;
    });
}

void PluginContext::consumeSeam(const QString& seamName, const QString& consumer) {
    const std::shared_ptr<CapabilitySeam> seam = _open()->_ensureSeam(seamName, {});
    if (!seam->consumers.contains(consumer))
        seam->consumers.append(consumer);
    _track([seam, consumer] { seam->consumers.removeOne(consumer); });
}

qint64 PluginContext::on(const QString& topic, KernelEventBus::Handler handler) {
    PluginKernel* kernel = _open().get();
    const qint64 handle = kernel->_bus.on(topic, std::move(handler));
    _track([kernel, handle] { kernel->_bus.off(handle); });
    return handle;
}

void PluginContext::registerControlAction(const QString& name, ControlHandler handler) {
    PluginKernel* kernel = _open().get();
    std::optional<ControlHandler> earlier;
    // Keeps a copy of the replaced handler, so two registrations of one name unwind in turn: the
    // second step brings back the first handler, and the first step restores what was there before
    // or removes the name.
    if (const ControlHandler* found = kernel->_controlActions.find(name))
        earlier = *found;
    kernel->_controlActions.insertOrAssign(name, std::move(handler));
    _track([kernel, name, earlier] {
        if (earlier)
            kernel->_controlActions.insertOrAssign(name, *earlier);
        else
            kernel->_controlActions.remove(name);
    });
}

void PluginContext::registerPromptSection(PromptProducer producer) {
    PluginKernel* kernel = _open().get();
    // All plug-ins share this key, so a second plug-in's section hides the first one's until it is
    // undone.
    const QString key = QString::fromLatin1(PluginKernel::kPromptSectionKey);
    std::optional<PromptProducer> earlier;
    if (const PromptProducer* found = kernel->_promptSections.find(key))
        earlier = *found;
    kernel->_promptSections.insertOrAssign(key, std::move(producer));
    _track([kernel, key, earlier] {
        if (earlier)
            kernel->_promptSections.insertOrAssign(key, *earlier);
        else
            kernel->_promptSections.remove(key);
    });
}

void PluginContext::registerTool(const AgentTool& tool) {
    ToolRegistry& tools = _open()->_tools;
    // The shared pointer keeps the replaced tool alive for the undo step after the registry has
    // let go of it.
    std::shared_ptr<const AgentTool> earlier = tools.find(tool.name);
    tools.registerTool(tool);
    // The registry belongs to the backend, which outlives the kernel.
    _track([&tools, earlier, name = tool.name] {
        if (earlier)
            tools.registerTool(*earlier);
        else
            tools.unregister(name);
    });
}

}  // namespace pavlune
