#pragma once

#include <qcoro/qcorotask.h>
#include <functional>

#include "harness/core/backend_core.h"
#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The MCP actions of the "plugin_community" topic over "mcp_servers.json" ({"servers": [entry...]}).
// Every edit is followed by a whole MCP synchronisation, awaited, so the registered MCP tools
// follow the saved list.
class McpServerList : private BackendCore {
public:
    // Runs one synchronisation and answers its report.
    using Sync = std::function<QCoro::Task<Json>()>;

    McpServerList(HarnessStore& store, Sync sync) : _store(store), _sync(std::move(sync)) {}

    Json list() const;
    // "mcp_add" and "mcp_update": an entry of an existing name is replaced in place.
    QCoro::Task<Json> put(Json payload) const;
    QCoro::Task<Json> remove(Json payload) const;
    QCoro::Task<Json> sync() const;

    // The entry an edit writes: {"name", "transport", "command", "args", "url", "updated_at"}.
    static Json entryFrom(const Json& payload, const QString& name);

private:
    void write(Json servers) const;

    HarnessStore& _store;
    Sync _sync;
};

}  // namespace pavlune
