/*
 * Keeps the list of MCP servers in one JSON file, which each change reads whole, edits in memory
 * and writes back whole. put and remove write before they await _sync, and return its report with
 * the new count. Neither suspends between reading and writing, so two coroutines on one thread
 * cannot overwrite each other's change.
 */
#include "harness/community/mcp_server_list.h"

#include "harness/core/json_args.h"
#include "harness/core/time_util.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

const QString kFile = QStringLiteral("mcp_servers.json");

// The object elements of the saved "servers" list; others are dropped at the next write.
Json savedServers(const HarnessStore& store) {
    Json objects = Json::array();
    for (const Json& server : arrayAt(store.readJsonNow(kFile), "servers")) {
        if (server.is_object())
            objects.push_back(server);
    }
    return objects;
}

// The first entry of `servers` named `name`, or null.
Json* entryNamed(Json& servers, const QString& name) {
    for (Json& server : servers) {
        if (textAt(server, "name") == name)
            return &server;
    }
    return nullptr;
}

}  // namespace

Json McpServerList::entryFrom(const Json& payload, const QString& name) {
    // Built from the payload alone, so when put replaces an entry, fields left out of the payload
    // are not carried over from the saved one.
    return {{"name", u8(name)},
            {"transport", u8(textAt(payload, "transport", QStringLiteral("stdio")))},
            {"command", u8(textAt(payload, "command"))},
            {"args", toJsonArray(textsAt(payload, "args"))},
            {"url", u8(textAt(payload, "url"))},
            {"updated_at", u8(localIsoNow())}};
}

void McpServerList::write(Json servers) const {
    _store.writeJsonNow(kFile, Json{{"servers", std::move(servers)}});
}

Json McpServerList::list() const {
    return _ok({{"servers", savedServers(_store)}});
}

QCoro::Task<Json> McpServerList::put(Json payload) const {
    const QString name = textAt(payload, "name").trimmed();
    if (name.isEmpty())
        co_return _err(QStringLiteral("MCP 服务名不能为空"));
    Json servers = savedServers(_store);
    // Points into `servers`, where push_back may move the elements, so it is used only in the
    // branch that does not append.
    Json* const same = entryNamed(servers, name);
    if (same)
        *same = entryFrom(payload, name);
    else
        servers.push_back(entryFrom(payload, name));
    // Taken before the move below, which leaves `servers` without its contents.
    const size_t count = servers.size();
    write(std::move(servers));
    Json report = co_await _sync();
    co_return _ok({{"name", u8(name)}, {"count", count}, {"mcp_status", std::move(report)}});
}

QCoro::Task<Json> McpServerList::remove(Json payload) const {
    const QString name = textAt(payload, "name").trimmed();
    Json kept = Json::array();
    for (Json& server : savedServers(_store)) {
        // Drops every entry with that name, whereas put replaces just the first. A name that
        // matches nothing is no error: the same entries are written back and _sync still runs.
        if (textAt(server, "name") != name)
            kept.push_back(std::move(server));
    }
    const size_t count = kept.size();
    write(std::move(kept));
    Json report = co_await _sync();
    co_return _ok({{"count", count}, {"mcp_status", std::move(report)}});
}

QCoro::Task<Json> McpServerList::sync() const {
    const Json report = co_await _sync();
    Json reply = _ok();
    if (report.is_object()) {
        // The report's keys are laid over the success reply, so an "ok" of false in the report
        // replaces the true one. A report that is not an object leaves the plain success.
        for (auto it = report.begin(); it != report.end(); ++it)
            reply[it.key()] = it.value();
    }
    co_return reply;
}

}  // namespace pavlune
