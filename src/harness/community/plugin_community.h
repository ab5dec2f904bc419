#pragma once

#include <qcoro/qcorotask.h>

#include "harness/community/github_address.h"
#include "harness/community/github_discovery.h"
#include "harness/community/mcp_server_list.h"
#include "harness/community/repo_install.h"
#include "harness/community/skill_files.h"
#include "harness/core/action_table.h"
#include "harness/core/backend_core.h"
#include "harness/core/json.h"

class QNetworkAccessManager;

namespace pavlune {

class HarnessStore;

// The "plugin_community" topic, the backend's store front for extensions: the built-in catalog and
// the installs of its items and of uploaded descriptors, the skill files, the saved MCP servers
// (each edit awaits a synchronisation), and discovery and repository installs on GitHub. It keeps
// no state of its own; everything lives in files of the data folder.
class PluginCommunity : private BackendCore {
public:
    PluginCommunity(HarnessStore& store, QNetworkAccessManager& network, McpServerList::Sync mcpSync,
                    GithubAddress address = GithubAddress::fromSettings());

    void registerTopics(TopicTable& topics) const { topics.add("plugin_community", _actions); }

    // Answers one action ("catalog" when absent).
    QCoro::Task<Json> _pluginCommunity(Json payload) const;

    // Where discovery and repository installs go; tests point it at a local server.
    void setGithubAddress(GithubAddress address) { _address = std::move(address); }

    // The four built-in items, each {"name", "kind", "source", "description"}.
    static Json builtinCatalog();

private:
    // Apart from the constructor: clang-tidy 16 takes the reference parameters of a function that
    // holds coroutine lambdas for coroutine parameters.
    void _fillActions();
    Json _install(const Json& payload) const;
    Json _installLocal(const Json& payload) const;

    HarnessStore& _store;
    GithubAddress _address;
    SkillFiles _skills;
    McpServerList _mcp;
    GithubDiscovery _discovery;
    RepoInstall _repoInstall;
    ActionTable _actions;
};

}  // namespace pavlune
