/*
 * Starts the kernel from its stored state and carries plug-ins through mount and unmount. A mount
 * runs the plug-in's apply with a context that writes into the node's undo log; a failed apply or
 * a later unmount closes that log and runs its steps backwards. boot fills the catalog, restores
 * the profile and the event numbering, and leaves the mounting itself to _applyProfile. Since
 * apply and teardown may suspend, the sets _mounting and _unmounting turn away a second call for
 * the same id in the meantime.
 */
#include "harness/plugin_kernel/plugin_kernel.h"

#include <algorithm>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/time_util.h"

namespace pavlune {

namespace {

const QString kKernelSource = QStringLiteral("kernel");

}  // namespace

PluginKernel::PluginKernel(std::shared_ptr<FileKernelPersistence> persistence, ToolRegistry& tools)
    : _persistence(std::move(persistence)), _tools(tools) {
    _fillTopicActions();
}

// A node holds its own pointer to its plug-in, so replacing a catalog entry does not touch a
// plug-in that is already mounted.
std::shared_ptr<Plugin> PluginKernel::registerPlugin(std::shared_ptr<Plugin> plugin) {
    _catalog.insertOrAssign(plugin->id(), plugin);
    return plugin;
}

QCoro::Task<> PluginKernel::boot(QList<std::shared_ptr<Plugin>> plugins, RuntimeProfile defaultProfile) {
    for (const std::shared_ptr<Plugin>& plugin : plugins)
        registerPlugin(plugin);

    const Json config = co_await _persistence->readConfig();
    _profile = _profileFromConfig(config, defaultProfile);
    // Anything but an object becomes an empty layer, so that later writes by key find an object to
    // write into.
    const Json home = valueAt(config, "home_patch");
    _homePatch = home.is_object() ? home : Json::object();
    _runtimePatch = Json::object();

    const std::vector<Json> events = co_await _persistence->readEvents();
    // Takes the highest logged number, not the last one: 3, 7, 5 gives 7. This must come before
    // the first emitEvent, or "kernel.boot" would reuse a number from the log.
    for (const Json& event : events)
        _eventSeq = std::max(_eventSeq, KernelEvent::seqOf(event));

    _booted = true;
    emitEvent(QStringLiteral("kernel.boot"), kKernelSource,
              Json{{"profile", u8(_profile.id)},
                   {"mode", u8(runModeName(_profile.mode))},
                   {"builtin", plugins.size()}});
    co_await _applyProfile(true);
}

QCoro::Task<Json> PluginKernel::mount(QString id, QString source, QString configLayer) {
    const std::shared_ptr<Plugin>* cataloged = _catalog.find(id);
    if (!cataloged)
        co_return BackendCore::_err("插件 " + id + " 未注册到内核目录");
    // A mount still awaiting its plug-in counts as mounted: two nodes of one id would lose each
    // other's undo steps.
    if (_nodes.contains(id) || _mounting.contains(id))
        co_return BackendCore::_err("插件 " + id + " 已挂载");
    const std::shared_ptr<Plugin> plugin = *cataloged;
    // Checked before anything is changed, so a refusal has nothing to undo. The order of mounting
    // therefore matters: a provider has to be mounted before the plug-ins that need its service.
    for (const QString& service : plugin->requiredServices()) {
        if (!_services.contains(service)) {
            Json reply = BackendCore::_err("插件 " + id + " 依赖服务 " + service +
                                           " 尚未挂载，拒绝挂载（不假装就绪）");
            reply["missing_dependency"] = u8(service);
            co_return reply;
        }
    }

    PluginNode node;
    node.plugin = plugin;
    node.source = source;
    node.configLayer = configLayer;
    const PluginContext context(weak_from_this(), id, node.effects);
    _mounting.insert(id);
    std::optional<QString> failure;
    // Turning the exception into text lets both outcomes pass the line that clears _mounting;
    // otherwise a failed plug-in would count as mounted from then on.
    try {
        co_await plugin->apply(context);
    } catch (...) {
        failure = currentErrorText();
    }
    _mounting.remove(id);

    if (failure) {
        // Closed before the steps run, because the plug-in may have kept a copy of the context,
        // and whatever it registered later would have no one to undo it. The failed node is not
        // put into _nodes, so the mount can be tried again.
        node.effects->closed = true;
        _runUndoSteps(node.effects->steps, id);
        node.state = PluginNodeState::failed;
        node.error = *failure;
        emitEvent(QStringLiteral("plugin.mount_failed"), kKernelSource,
                  Json{{"plugin", u8(id)}, {"error", u8(*failure)}});
        co_return BackendCore::_err("挂载失败：" + *failure);
    }

    node.mountedAt = localIsoMicrosNow();
    const qsizetype effects = node.effectCount();
    _nodes.insertOrAssign(id, node);
    emitEvent(QStringLiteral("plugin.mounted"), kKernelSource,
              Json{{"plugin", u8(id)},
                   {"source", u8(source)},
                   {"effects", effects},
                   {"provides", toJsonArray(plugin->providesSeams())}});
    co_return BackendCore::_ok(Json{{"plugin", u8(id)}, {"effects", effects}});
}

QCoro::Task<Json> PluginKernel::unmount(QString id, QString reason) {
    const PluginNode* found = _nodes.find(id);
    // An unmount already under way has taken the node: a second one would undo its steps twice.
    if (!found || _unmounting.contains(id))
        co_return BackendCore::_err("插件 " + id + " 未挂载");
    // A copy, because other mounts and unmounts may change _nodes during the awaits below and
    // leave the found pointer dangling.
    const PluginNode node = *found;
    node.effects->closed = true;
    _unmounting.insert(id);

    // Children go before the parent's own teardown and undo steps. A child that is already gone
    // only yields an error reply, which is ignored, and one that names an ancestor is refused
    // through _unmounting, which ends the recursion.
    for (const QString& child : node.children)
        co_await unmount(child, QStringLiteral("parent:") + id);
    try {
        // Made without a log, since the node's log is already closed and would refuse every
        // registration. A teardown that throws is only logged, so the undo steps below still run.
        const PluginContext teardownContext(weak_from_this(), id, nullptr);
        co_await node.plugin->teardown(teardownContext);
    } catch (...) {
        qCWarning(lcKernel).noquote() << "teardown of" << id << "failed:" << currentErrorText();
    }
    _runUndoSteps(node.effects->steps, id);

    // The node stays listed until its steps have run, so a mount of the same id is refused until
    // the old registrations are gone.
    _nodes.remove(id);
    _unmounting.remove(id);
    emitEvent(QStringLiteral("plugin.unmounted"), kKernelSource,
              Json{{"plugin", u8(id)}, {"reason", u8(reason)}, {"effects", node.effectCount()}});
    co_return BackendCore::_ok(Json{{"plugin", u8(id)}, {"reason", u8(reason)}});
}

// Walks its own copy of the steps, newest first, because a later registration may have saved the
// value an earlier one set. A step that throws is logged and the remaining ones still run.
void PluginKernel::_runUndoSteps(std::vector<UndoStep> steps, const QString& pluginId) const {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        try {
            (*step)();
        } catch (...) {
            qCWarning(lcKernel).noquote() << "undo step of" << pluginId << "failed:" << currentErrorText();
        }
    }
}

Json PluginKernel::nodesJson() const {
    Json nodes = Json::array();
    for (const auto& [id, node] : _nodes.entries())
        nodes.push_back(node.toJson());
    return nodes;
}

// Returns a separate list, so a caller can unmount plug-ins while walking it.
QStringList PluginKernel::mountedIds() const {
    QStringList ids;
    for (const auto& [id, node] : _nodes.entries())
        ids.append(id);
    return ids;
}

QStringList PluginKernel::catalogIds() const {
    QStringList ids;
    for (const auto& [id, plugin] : _catalog.entries())
        ids.append(id);
    return ids;
}

}  // namespace pavlune
