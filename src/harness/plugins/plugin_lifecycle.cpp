/*
 * Lists, installs and uninstalls plug-in descriptors, which are JSON files in the store's
 * "plugins" folder. The constructor fills an action table, _pluginLifecycle hands each payload to
 * it, and the handlers are coroutines that finish without waiting for anything. No list is held in
 * memory between calls, so each answer reflects the files as they are at that moment. Installing
 * records a descriptor put together here from the name, the program's version and the time.
 */
#include "harness/plugins/plugin_lifecycle.h"

#include "harness/core/time_util.h"
#include "harness/core/version.h"
#include "harness/plugins/installed_plugin.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

// The file name serves as both "name" and "id". Version "1.2" gives versions ["1.2"] and latest
// "1.2"; an empty version gives an empty array and an empty "latest", so both keys are present
// either way.
Json listEntry(const QString& file, const QString& version) {
    Json versions = Json::array();
    if (!version.isEmpty())
        versions.push_back(u8(version));
    return {{"name", u8(file)},       {"id", u8(file)},    {"permission", "local"},
            {"dep_status", "未校验"}, {"installed", true}, {"versions", std::move(versions)},
            {"latest", u8(version)}};
}

// Trimming makes " demo " and "demo" address the same descriptor, and turns a blank name into the
// empty one that _uninstall refuses.
QString nameOf(const Json& payload) {
    return textAt(payload, "name").trimmed();
}
}  // namespace

PluginLifecycle::PluginLifecycle(HarnessStore& store)
    : _store(store), _actions(QStringLiteral("未知 plugin_lifecycle 动作："), QStringLiteral("list")) {
    _fillActions();
}

void PluginLifecycle::_fillActions() {
    _actions.on("list", [this](Json) -> QCoro::Task<Json> { co_return _list(); })
        .on("install", [this](Json payload) -> QCoro::Task<Json> { co_return _install(nameOf(payload)); })
        .on("uninstall",
            [this](Json payload) -> QCoro::Task<Json> { co_return _uninstall(nameOf(payload)); });
}

QCoro::Task<Json> PluginLifecycle::_pluginLifecycle(Json payload) const {
    return _actions.dispatch(std::move(payload));
}

Json PluginLifecycle::_list() const {
    Json plugins = Json::array();
    for (const Json& file : _store.scanFiles(QStringLiteral("plugins"), {QStringLiteral(".json")})) {
        const QString fileName = textAt(file, "name");
        plugins.push_back(listEntry(fileName, InstalledPlugin::versionOf(_store, fileName)));
    }
    return _ok({{"plugins", std::move(plugins)}, {"pool", u8(_store.sub(QStringLiteral("plugins")))}});
}

Json PluginLifecycle::_install(const QString& name) const {
    if (!InstalledPlugin::isValidName(name))
        return _err(QStringLiteral("非法插件名称"));
    const Json descriptor = {
        {"name", u8(name)}, {"version", kVersion}, {"installed_at", u8(localIsoNow())}, {"source", "local"}};
    InstalledPlugin::write(_store, name, descriptor);
    return _ok({{"name", u8(name)}});
}

Json PluginLifecycle::_uninstall(const QString& name) const {
    if (name.isEmpty())
        return _err(QStringLiteral("插件名称为空"));
    // "list" reports file names with their ".json"; such a name is taken as the file itself when no
    // descriptor carries it as its name.
    bool removed = _store.removeFileNow(InstalledPlugin::fileName(name));
    if (!removed && name.endsWith(QLatin1String(".json")))
        removed = _store.removeFileNow(QStringLiteral("plugins/") + InstalledPlugin::safeName(name));
    // An unknown name is answered with "ok" false and no error text, unlike an empty one.
    return {{"ok", removed}, {"name", u8(name)}};
}

}  // namespace pavlune
