#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <functional>
#include <memory>

#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/plugin_kernel/mcp_client.h"

namespace pavlune {

class HarnessStore;
class ToolRegistry;

// Keeps the agent's MCP tools in step with the saved server list ("mcp_servers.json"): every run
// takes down what the previous run registered (closing its clients stops the local servers it
// started), connects each HTTP server and starts each local "stdio" server, and registers their
// tools as "mcp.<server>.<tool>". Runs are serialised: one that starts while another is in progress waits
// for it and then does its own full run, so the registry ends up holding the saved servers' tools.
class McpSync : public QObject {
    Q_OBJECT
public:
    // `namesChanged` hears the registered names after every run.
    McpSync(HarnessStore& store, ToolRegistry& tools, std::function<void(QStringList)> namesChanged,
            McpLimits limits = {});
    ~McpSync() override;

    // {"connected", "failed", "skipped", "registered_tools"}; a server's failure lands in the report.
    QCoro::Task<Json> run();

    const QStringList& toolNames() const { return _toolNames; }

signals:
    void runEnded();

private:
    QCoro::Task<Json> runOnce(Lifeline::Watch watch);
    void takeDown();
    // The client for a server entry: over HTTP, or to a local child for a "stdio" entry with a
    // command; nullptr when the entry names neither.
    std::shared_ptr<McpClient> clientFor(const Json& entry, const QString& transport) const;
    // Registers the listed tools not yet taken; answers the tools' own names that were registered.
    QStringList registerTools(const QString& server, const std::shared_ptr<McpClient>& client,
                              const QList<McpToolInfo>& tools);

    HarnessStore& _store;
    ToolRegistry& _tools;
    std::function<void(QStringList)> _namesChanged;
    McpLimits _limits;
    QList<QPair<QString, std::shared_ptr<McpClient>>> _clients;
    QStringList _toolNames;
    std::shared_ptr<McpClient> _connecting;
    bool _running = false;
    // Ended first on destruction, so a run waiting on the network stops without touching this.
    Lifeline _lifeline;
};

}  // namespace pavlune
