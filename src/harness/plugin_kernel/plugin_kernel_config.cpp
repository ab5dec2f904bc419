// Run modes, runtime profiles and the layered configuration of PluginKernel.
#include <algorithm>

#include "harness/core/backend_core.h"
#include "harness/core/time_util.h"
#include "harness/plugin_kernel/plugin_kernel.h"

namespace pavlune {

namespace {

const QString kKernelSource = QStringLiteral("kernel");

// Lays one layer over the entries collected so far: a key that is already present takes the new
// value and the new layer name, so the order of calls decides which layer wins. If a bundle sets
// "x" to 1 and home then sets it to 2, one entry remains, with value 2 and layer "home". A patch
// that is no object adds nothing.
void putAll(InsertionOrderedMap<QString, ConfigEntry>& entries, const Json& patch, const QString& layer) {
    if (!patch.is_object())
        return;
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        const QString key = qs(it.key());
        entries.insertOrAssign(key, ConfigEntry{key, it.value(), layer});
    }
}

// Returns the first match as a pointer into the list itself, so that the caller can edit the
// bundle in place. It holds only until the list changes.
Bundle* bundleNamed(QList<Bundle>& bundles, const QString& id) {
    const auto found =
        std::find_if(bundles.begin(), bundles.end(), [&id](const Bundle& b) { return b.id == id; });
    return found == bundles.end() ? nullptr : &*found;
}

}  // namespace

// Starts from the fallback and replaces field by field what the stored profile supplies. A stored
// profile with only an "id" keeps the fallback's name, bundles, mode and patch.
RuntimeProfile PluginKernel::_profileFromConfig(const Json& config, const RuntimeProfile& fallback) {
    const Json stored = valueAt(config, "profile");
    if (!stored.is_object())
        return fallback;
    RuntimeProfile profile = fallback;
    const Json bundles = valueAt(stored, "bundles");
    // A stored array replaces the fallback's bundles as a whole, even when it is empty; elements
    // that are no objects are dropped.
    if (bundles.is_array()) {
        profile.bundles.clear();
        for (const Json& bundle : bundles) {
            if (bundle.is_object())
                profile.bundles.append(Bundle::fromJson(bundle));
        }
    }
    profile.id = textAt(stored, "id", fallback.id);
    profile.name = textAt(stored, "name", fallback.name);
    const Json mode = valueAt(stored, "mode");
    // A null mode counts as a missing one and keeps the fallback's.
    if (!mode.is_null())
        profile.mode = runModeFromText(textOf(mode));
    const Json patch = valueAt(stored, "patch");
    if (patch.is_object())
        profile.patch = patch;
    return profile;
}

// An entry with an empty set is not the same as no entry: the empty set allows no plug-in, while
// no entry allows all of them.
std::optional<QSet<QString>> PluginKernel::_allowedPlugins() const {
    const auto entry = modePlugins.find(_profile.mode);
    return entry == modePlugins.end() ? std::nullopt : entry->second;
}

// Brings the mounted plug-ins in line with the profile and its mode, then stores the
// configuration. Replies of mount and unmount are ignored, so one refused plug-in does not stop
// the rest. Bundles are walked in list order, so a plug-in listed ahead of the provider of a
// service it needs is refused in this pass.
QCoro::Task<> PluginKernel::_applyProfile(bool reset) {
    if (reset) {
        // A child may already have gone with its parent when its turn comes; unmount then just
        // answers with an error.
        for (const QString& id : mountedIds())
            co_await unmount(id, QStringLiteral("reset"));
    }
    const std::optional<QSet<QString>> allowed = _allowedPlugins();
    // A copy: a patch change during a mount must not move the walk.
    const QList<Bundle> bundles = _profile.bundles;
    for (const Bundle& bundle : bundles) {
        for (const QString& id : bundle.plugins) {
            if ((!allowed || allowed->contains(id)) && !_nodes.contains(id))
                co_await mount(id, QStringLiteral("bundle:") + bundle.id, QStringLiteral("bundle"));
        }
    }
    // Catches plug-ins that were mounted under an earlier mode or outside the bundles. With a and
    // c mounted and only a allowed, c is unmounted. A mode that allows everything removes nothing
    // here, so plug-ins outside the bundles stay.
    if (allowed) {
        const QString reason = QStringLiteral("mode:") + runModeName(_profile.mode);
        for (const QString& id : mountedIds()) {
            if (!allowed->contains(id))
                co_await unmount(id, reason);
        }
    }
    co_await _persistConfig();
}

// Writes the whole document each time. The runtime layer and the list of mounted plug-ins are not
// part of it.
QCoro::Task<> PluginKernel::_persistConfig() {
    Json document{
        {"profile", _profile.toJson()}, {"home_patch", _homePatch}, {"updated_at", u8(localIsoMicrosNow())}};
    co_await _persistence->writeConfig(std::move(document));
}

QCoro::Task<Json> PluginKernel::_setMode(QString text) {
    _profile.mode = runModeFromText(text);
    // Taken before the await, so the reply names the mode set by this call even if another change
    // comes in meanwhile. The event goes out first and thus precedes the mount and unmount events
    // it causes.
    const QString mode = runModeName(_profile.mode);
    emitEvent(QStringLiteral("kernel.mode_changed"), kKernelSource, Json{{"mode", u8(mode)}});
    co_await _applyProfile(false);
    co_return BackendCore::_ok(Json{{"mode", u8(mode)}, {"mounted", mountedCount()}});
}

// Writes one key into one layer and answers with the entry that is in effect afterwards, which may
// come from a higher layer: setting "x" in home while runtime also holds "x" returns the runtime
// entry. A null value is stored like any other and does not remove the key.
QCoro::Task<Json> PluginKernel::_setPatch(QString layer, QString key, Json value,
                                          std::optional<QString> bundle) {
    if (key.isEmpty())
        co_return BackendCore::_err(QStringLiteral("缺少配置 key"));
    const std::string name = u8(key);
    QString recorded = layer;
    if (layer == QLatin1String("bundle") || layer.startsWith(QLatin1String("bundle:"))) {
        const int colon = layer.indexOf(':');
        // An explicit bundle argument wins over the suffix. Without one, "bundle:core" has its
        // colon at 6 and yields "core", while plain "bundle" yields an empty id.
        const QString bundleId = bundle ? *bundle : colon >= 0 ? layer.mid(colon + 1) : QString();
        Bundle* const target = bundleNamed(_profile.bundles, bundleId);
        if (!target) {
            QStringList ids;
            for (const Bundle& b : _profile.bundles)
                ids.append(b.id);
            co_return BackendCore::_err("未知 bundle：" + bundleId + "（当前 bundles: " + ids.join(", ") +
                                        "）");
        }
        // The target points into the profile's bundle list, so it is used before the await, during
        // which that list may change.
        target->patch[name] = value;
        recorded = QStringLiteral("bundle:") + bundleId;
        co_await _persistConfig();
    } else if (layer == QLatin1String("home")) {
        _homePatch[name] = value;
        co_await _persistConfig();
    } else if (layer == QLatin1String("runtime")) {
        // Memory only: boot starts every run with an empty runtime layer.
        _runtimePatch[name] = value;
    } else if (layer == QLatin1String("profile")) {
        _profile.patch[name] = value;
        co_await _persistConfig();
    } else {
        co_return BackendCore::_err("未知配置层：" + layer + "（bundle/bundle:<id>/home/runtime/profile）");
    }
    // Reports the layer in its full form: layer "bundle" with the argument "core" is recorded as
    // "bundle:core".
    emitEvent(QStringLiteral("kernel.patch"), kKernelSource, Json{{"layer", u8(recorded)}, {"key", name}});
    Json entry = Json::object();
    for (const ConfigEntry& composed : composeConfig()) {
        if (composed.key == key)
            entry = composed.toJson();
    }
    co_return BackendCore::_ok(Json{{"entry", std::move(entry)}});
}

// Applies the layers from weakest to strongest: bundles in list order, then profile, home and
// runtime. A later bundle therefore overrides an earlier one, and runtime overrides everything.
QList<ConfigEntry> PluginKernel::composeConfig() const {
    InsertionOrderedMap<QString, ConfigEntry> entries;
    for (const Bundle& bundle : _profile.bundles)
        putAll(entries, bundle.patch, QStringLiteral("bundle:") + bundle.id);
    putAll(entries, _profile.patch, QStringLiteral("profile:") + _profile.id);
    putAll(entries, _homePatch, QStringLiteral("home"));
    putAll(entries, _runtimePatch, QStringLiteral("runtime"));
    QList<ConfigEntry> list;
    for (const auto& [key, entry] : entries.entries())
        list.append(entry);
    return list;
}

Json PluginKernel::dumpConfig() const {
    // Lists the layer names in the order composeConfig applies them, weakest first; the two must
    // be changed together.
    Json layers = Json::array();
    for (const Bundle& bundle : _profile.bundles)
        layers.push_back(u8(QStringLiteral("bundle:") + bundle.id));
    layers.push_back(u8(QStringLiteral("profile:") + _profile.id));
    layers.push_back("home");
    layers.push_back("runtime");
    Json entries = Json::array();
    for (const ConfigEntry& entry : composeConfig())
        entries.push_back(entry.toJson());
    return Json{{"profile", _profile.toJson()},   {"home_patch", _homePatch},
                {"runtime_patch", _runtimePatch}, {"mode", u8(runModeName(_profile.mode))},
                {"layers", std::move(layers)},    {"entries", std::move(entries)}};
}

}  // namespace pavlune
