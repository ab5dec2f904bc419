#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

#include "harness/core/action_table.h"
#include "harness/core/json.h"
#include "harness/plugin_kernel/capability_seam.h"
#include "harness/plugin_kernel/file_kernel_persistence.h"
#include "harness/plugin_kernel/insertion_ordered_map.h"
#include "harness/plugin_kernel/kernel_event.h"
#include "harness/plugin_kernel/plugin.h"
#include "harness/plugin_kernel/plugin_context.h"
#include "harness/plugin_kernel/plugin_node.h"
#include "harness/plugin_kernel/runtime_profile.h"

namespace pavlune {

class ToolRegistry;

// A workspace page that the control topic added.
struct KernelPage {
    QString id;
    Json meta = Json::object();
    QString owner = QStringLiteral("runtime");

    // {id, meta, owner}.
    Json toJson() const;
};

// The in-process micro-kernel in which every agent capability is a mounted plug-in: plug-ins and
// their undo steps, seams and services, the event bus and its log, run modes, profiles and layered
// configuration, and the small registries the control topic reads.
//
// Hold it in a std::shared_ptr: plug-in contexts keep a weak handle to it. The tool registry must
// outlive it (undo steps of `registerTool` put tools back into it). Replies are maps
// {"ok": true, ...} or {"ok": false, "error": ...}; refusals change nothing. Everything runs on the
// one event loop; mounts, unmounts and configuration changes are coroutines that the caller awaits.
class PluginKernel : public std::enable_shared_from_this<PluginKernel> {
public:
    using ControlHandler = PluginContext::ControlHandler;
    using PromptProducer = PluginContext::PromptProducer;

    static constexpr const char* kPromptSectionKey = "kernel.capabilities";

    PluginKernel(std::shared_ptr<FileKernelPersistence> persistence, ToolRegistry& tools);

    // Run mode → the plug-ins it allows; a missing entry or std::nullopt allows all. Filled by the
    // owner before `boot`.
    std::map<RunMode, std::optional<QSet<QString>>> modePlugins;

    // ---- plug-ins, mounting and undo steps
    // Puts the plug-in into the catalog (replacing one of the same id); mounts nothing.
    std::shared_ptr<Plugin> registerPlugin(std::shared_ptr<Plugin> plugin);
    // Catalogs the plug-ins, restores the stored profile and home layer, continues the event numbering
    // of the log, and applies the profile with reset. A failed write of the configuration document
    // reaches the caller.
    QCoro::Task<> boot(QList<std::shared_ptr<Plugin>> plugins, RuntimeProfile defaultProfile);
    QCoro::Task<Json> mount(QString id, QString source = QStringLiteral("runtime"),
                            QString configLayer = QStringLiteral("runtime"));
    QCoro::Task<Json> unmount(QString id, QString reason = QStringLiteral("user"));
    qsizetype mountedCount() const { return qsizetype(_nodes.size()); }
    qsizetype seamCount() const { return qsizetype(_seams.size()); }
    bool booted() const { return _booted; }
    // The node JSON of every mounted plug-in, in mount order.
    Json nodesJson() const;
    QStringList mountedIds() const;
    QStringList catalogIds() const;
    const RuntimeProfile& profile() const { return _profile; }

    // ---- seams, services and events
    std::shared_ptr<CapabilitySeam> _ensureSeam(const QString& name, const QString& definition);
    QCoro::Task<Json> invoke(QString seam, QString method, Json args);
    Json setProvider(const QString& seam, const QString& providerId);
    // The seam JSON of every seam, in creation order.
    Json seamsJson() const;
    bool hasService(const QString& id) const { return _services.contains(id); }
    qsizetype serviceCount() const { return qsizetype(_services.size()); }

    // Numbers the event, delivers it on the bus and queues its line for the log (`emit` is Qt's).
    KernelEvent emitEvent(const QString& topic, const QString& source, Json data);
    qint64 eventSeq() const { return _eventSeq; }
    // The logged events in file order, from `fromSeq` on and of exactly `topic` when given.
    QCoro::Task<QList<KernelEvent>> replay(std::optional<qint64> fromSeq = std::nullopt,
                                           std::optional<QString> topic = std::nullopt);
    // The logged events whose topic or data text contains the query, ignoring case.
    QCoro::Task<QList<KernelEvent>> search(QString query);
    // Marks a fork point in the log; answers the seq of its "session.fork" event.
    qint64 fork(qint64 fromSeq);

    // ---- run modes, profiles and layered configuration
    static RuntimeProfile _profileFromConfig(const Json& config, const RuntimeProfile& fallback);
    QCoro::Task<> _applyProfile(bool reset);
    QCoro::Task<> _persistConfig();
    QCoro::Task<Json> _setMode(QString text);
    // `bundle` names the bundle for the layers "bundle" and "bundle:<id>".
    QCoro::Task<Json> _setPatch(QString layer, QString key, Json value, std::optional<QString> bundle);
    QList<ConfigEntry> composeConfig() const;
    Json dumpConfig() const;

    // ---- registries (memory only)
    Json listPages() const;
    Json addPage(const QString& id, const Json& meta);
    Json removePage(const QString& id);
    Json reorderPages(const QStringList& ids);
    Json setTextOverride(const QString& locale, const QString& key, const QString& value);
    std::optional<QString> getTextOverride(const QString& locale, const QString& key) const;
    Json listTextOverrides() const;
    Json setPermissionPolicy(const QString& id, const Json& policy);
    Json listPermissionPolicies() const;
    Json listWidgetSlots() const;
    // Valid until the next registration or unmount: a caller that awaits the handler calls a copy.
    const ControlHandler* controlAction(const QString& name) const { return _controlActions.find(name); }
    qsizetype controlActionCount() const { return qsizetype(_controlActions.size()); }
    qsizetype promptSectionCount() const { return qsizetype(_promptSections.size()); }
    // Every prompt section's trimmed text that is not blank, one per line; a throwing producer is skipped.
    QString composeSystemPrompt() const;

    // ---- the "plugin_kernel" control topic
    // Answers one action with `args`, the whole payload. The topic's own actions come first, then the
    // control actions that plug-ins registered (a throwing handler is answered {"ok": false,
    // "error"}), else "未知内核动作：" and the action. Any other failure reaches the caller.
    QCoro::Task<Json> handle(QString action, Json args);

private:
    friend class PluginContext;

    void _runUndoSteps(std::vector<UndoStep> steps, const QString& pluginId) const;
    void _fillTopicActions();
    Json _describe() const;
    Json _modesReply() const;
    Json _pagesReply(const Json& args);
    Json _textOverridesReply(const Json& args);
    Json _policiesReply(const Json& args);
    QCoro::Task<Json> _eventsAction(std::optional<qint64> fromSeq, std::optional<QString> topic);
    QCoro::Task<Json> _searchAction(QString query);
    std::optional<QSet<QString>> _allowedPlugins() const;

    std::shared_ptr<FileKernelPersistence> _persistence;
    ToolRegistry& _tools;
    QSet<QString> _services;
    InsertionOrderedMap<QString, std::shared_ptr<CapabilitySeam>> _seams;
    InsertionOrderedMap<QString, ControlHandler> _controlActions;
    InsertionOrderedMap<QString, PromptProducer> _promptSections;
    InsertionOrderedMap<QString, PluginNode> _nodes;
    // Mounts and unmounts that are still awaiting their plug-in.
    QSet<QString> _mounting;
    QSet<QString> _unmounting;
    KernelEventBus _bus;
    InsertionOrderedMap<QString, std::shared_ptr<Plugin>> _catalog;
    QList<KernelPage> _pages;
    Json _slots = Json::object();
    Json _textOverrides = Json::object();
    Json _permissionPolicies = Json::object();
    qint64 _eventSeq = 0;
    bool _booted = false;
    RuntimeProfile _profile;
    Json _homePatch = Json::object();
    Json _runtimePatch = Json::object();
    ActionTable _topic{QStringLiteral("未知内核动作：")};
};

}  // namespace pavlune
