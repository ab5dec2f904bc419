#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "harness/plugin_kernel/capability_seam.h"
#include "harness/plugin_kernel/kernel_event.h"

namespace pavlune {

class PluginKernel;
struct AgentTool;

// A function that restores what one registration found.
using UndoStep = std::function<void()>;

// The undo steps of one mount, shared by the plug-in's context and its node. Once closed (the mount
// failed or the plug-in is being unmounted) the context refuses every further registration, so
// nothing a plug-in registers outlives it.
struct UndoLog {
    std::vector<UndoStep> steps;
    bool closed = false;
};

// The handle a plug-in registers through. Cheap to copy: a plug-in may keep it in its tools and
// handlers. It holds the kernel weakly, so a tool that outlives its kernel gets a clear error
// instead of reaching freed memory.
class PluginContext {
public:
    using ControlHandler = std::function<QCoro::Task<Json>(Json args)>;
    using PromptProducer = std::function<QString()>;

    // A context without a log makes its registrations without recording undo steps.
    PluginContext(std::weak_ptr<PluginKernel> kernel, QString pluginId, std::shared_ptr<UndoLog> log);

    const QString& pluginId() const { return _pluginId; }
    // The kernel; throws StateError when it no longer exists.
    std::shared_ptr<PluginKernel> kernel() const;

    // Each registration throws StateError when the context is closed or the kernel is gone, and then
    // changes nothing.
    void provideService(const QString& id);
    std::shared_ptr<const CapabilitySeam> seam(const QString& name, const QString& definition);
    void provideSeamProvider(const QString& seam, const QString& providerId, const QString& description,
                             SeamProviderEntry::Handler handler);
    void consumeSeam(const QString& seam, const QString& consumer);
    qint64 on(const QString& topic, KernelEventBus::Handler handler);
    void registerControlAction(const QString& name, ControlHandler handler);
    // Always under the one key "kernel.capabilities".
    void registerPromptSection(PromptProducer producer);
    // Into the shared tool registry; a tool of the same name is replaced and comes back on undo.
    void registerTool(const AgentTool& tool);

    // Records an undo step for something the plug-in set up outside the kernel; it runs on unmount
    // like the steps of the registrations above. Nothing is recorded by a context without a log;
    // a closed context throws StateError.
    void _track(UndoStep step) const;

private:
    void _refuseWhenClosed() const;
    std::shared_ptr<PluginKernel> _open() const;

    std::weak_ptr<PluginKernel> _kernel;
    QString _pluginId;
    std::shared_ptr<UndoLog> _log;
};

}  // namespace pavlune
