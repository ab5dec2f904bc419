#pragma once

#include <QString>
#include <QStringList>

#include "support/server_process.h"

namespace pavlune::test {

// The MCP reference server (@modelcontextprotocol/server-everything) as a real peer: over
// streamable HTTP on 127.0.0.1, or as the program and arguments of a local "stdio" server.
// scripts/mcp_everything.sh installs it into a cache folder; the build passes that folder as
// PAVLUNE_MCP_EVERYTHING_DIR (the environment variable of the same name overrides it).
class McpEverythingServer {
public:
    // The installed package's folder, or "" when none was configured.
    static QString packageDir();
    // Why the server cannot run here, "" when it can.
    static QString missing();

    // Starts the HTTP server on a free port and waits until the port takes connections. Answers ""
    // on success, else what went wrong.
    QString start();
    // Stops the server started by this fixture (by its process id).
    void stop() { _process.stop(); }

    // "http://127.0.0.1:<port>/mcp".
    QString url() const;
    QString log() const { return _process.log(); }

    // The program and its arguments that run the same server over standard input and output.
    static QString program();
    static QStringList stdioArguments();

private:
    ServerProcess _process;
    int _port = 0;
};

// For a fixture's SetUp: starts `server`, skips the test where the server is not installed here and
// fails it when an installed server does not start.
void startOrSkip(McpEverythingServer& server);

}  // namespace pavlune::test
