/*
 * Routes each action of the topic to the part that does its work, and handles the catalog and the
 * two descriptor installs itself. The constructor builds the parts and then fills the action table
 * with lambdas; from then on a payload passes through the table's dispatch to one lambda and comes
 * back as a task holding the reply. Both installs here end by handing a descriptor to
 * InstalledPlugin::write. The object must stay at one place in memory while in use, since the
 * lambdas hold its address and RepoInstall refers to its _address member.
 */
#include "harness/community/plugin_community.h"

#include "harness/core/time_util.h"
#include "harness/core/version.h"
#include "harness/plugins/installed_plugin.h"
#include "harness/store/harness_store.h"

namespace pavlune {

// Members are built in the order the header declares them, so _address must stay declared above
// _repoInstall, which keeps a reference to it. Through that reference a later setGithubAddress
// also reaches repository installs, with nothing rebuilt.
PluginCommunity::PluginCommunity(HarnessStore& store, QNetworkAccessManager& network,
                                 McpServerList::Sync mcpSync, GithubAddress address)
    : _store(store),
      _address(std::move(address)),
      _skills(store),
      _mcp(store, std::move(mcpSync)),
      _discovery(network, _address),
      _repoInstall(store, network, _address),
      _actions(QStringLiteral("未知 plugin_community 动作："), QStringLiteral("catalog")) {
    _fillActions();
}

// Members that answer at once are wrapped in replyNow; those that are coroutines hand back their
// own task, so the table sees one handler type.
void PluginCommunity::_fillActions() {
    _actions.on({"catalog", "list"},
                [](Json) {
                    return replyNow(Json{{"items", builtinCatalog()}});
                })
        .on("install", [this](Json payload) { return replyNow(_install(payload)); })
        .on("install_local", [this](Json payload) { return replyNow(_installLocal(payload)); })
        .on("skills_list", [this](Json) { return _skills.list(); })
        .on("skill_set_enabled", [this](Json payload) { return _skills.setEnabled(std::move(payload)); })
        .on("skill_read", [this](Json payload) { return replyNow(_skills.read(payload)); })
        .on("skill_save", [this](Json payload) { return replyNow(_skills.save(payload)); })
        .on("skill_add", [this](Json payload) { return replyNow(_skills.add(payload)); })
        .on("skill_remove", [this](Json payload) { return _skills.remove(std::move(payload)); })
        .on("mcp_list", [this](Json) { return replyNow(_mcp.list()); })
        .on({"mcp_add", "mcp_update"}, [this](Json payload) { return _mcp.put(std::move(payload)); })
        .on("mcp_remove", [this](Json payload) { return _mcp.remove(std::move(payload)); })
        .on("mcp_sync", [this](Json) { return _mcp.sync(); })
        .on("discover", [this](Json payload) { return _discovery._pluginDiscover(std::move(payload)); })
        .on("install_repo",
            [this](Json payload) { return _repoInstall._installRepoPlugin(std::move(payload)); });
}

QCoro::Task<Json> PluginCommunity::_pluginCommunity(Json payload) const {
    return _actions.dispatch(std::move(payload));
}

Json PluginCommunity::builtinCatalog() {
    const auto item = [](const char* name, const char* kind, const char* description) {
        return Json{{"name", name}, {"kind", kind}, {"source", "内置"}, {"description", description}};
    };
    return Json::array({item("model-download", "技能", "模型下载：分片 + 断点续传 + 校验"),
                        item("safe-expression", "工具", "受限表达式求值，无 I/O"),
                        item("local-memory", "工具", "本地记忆写入与检索"),
                        item("trajectory", "技能", "工作轨迹采集与快照导出")});
}

// The name is compared exactly and untrimmed: "trajectory" installs, " trajectory" reaches the
// refusal. A match can only be a catalog name, so no separate name check comes before the write.
Json PluginCommunity::_install(const Json& payload) const {
    const QString name = textAt(payload, "name");
    for (const Json& item : builtinCatalog()) {
        if (textAt(item, "name") != name)
            continue;
        const Json descriptor = {{"name", u8(name)},
                                 {"version", kVersion},
                                 {"installed_at", u8(localIsoNow())},
                                 {"source", "内置目录"}};
        InstalledPlugin::write(_store, name, descriptor);
        return _ok({{"name", u8(name)}, {"source", "内置"}, {"installed", true}});
    }
    return _err(QStringLiteral("内置目录里没有插件：") + name);
}

Json PluginCommunity::_installLocal(const Json& payload) const {
    const QString name = textAt(payload, "name").trimmed();
    if (!InstalledPlugin::isValidName(name))
        return _err(QStringLiteral("非法插件名称"));
    const Json uploaded = parseJsonOrDiscarded(textAt(payload, "content").toUtf8());
    if (uploaded.is_discarded())
        return _err(QStringLiteral("插件文件不是合法 JSON"));
    // Valid JSON such as [1] gets past the parse check and must stop here, because the descriptor
    // below is edited by key.
    if (!uploaded.is_object())
        return _err(QStringLiteral("插件 JSON 顶层必须是对象"));
    Json descriptor = uploaded;
    // A name inside the upload wins in the descriptor, while the file and the reply go by the
    // payload's name: payload "a" with {"name": "b"} is written under "a" and holds "b". The two
    // keys set next replace whatever the upload had there; its other keys are kept.
    descriptor["name"] = u8(uploaded.contains("name") ? textOf(uploaded["name"]) : name);
    descriptor["installed_at"] = u8(localIsoNow());
    descriptor["source"] = "本地文件";
    InstalledPlugin::write(_store, name, descriptor);
    return _ok({{"name", u8(name)}, {"source", "本地文件"}, {"installed", true}});
}

}  // namespace pavlune
