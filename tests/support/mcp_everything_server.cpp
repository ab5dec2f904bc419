/*
 * Runs the MCP server-everything script under node, over HTTP as a child process or as the command
 * line of a stdio server. missing() gates both startOrSkip() and start(), so the HTTP server is
 * launched only once the folder, the script and node are found. url() uses the port start() picked
 * and is of use only after it.
 */
#include "support/mcp_everything_server.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "support/test_support.h"

namespace pavlune::test {

namespace {

QString entryScript() {
    return McpEverythingServer::packageDir() + QStringLiteral("/dist/index.js");
}

// Binds the server's listener to 127.0.0.1 and gives Node 18 the global `crypto` it needs.
QStringList preloadArguments() {
    return {QStringLiteral("--require"), QStringLiteral(PAVLUNE_MCP_PRELOAD)};
}

}  // namespace

QString McpEverythingServer::packageDir() {
    return installedFolder("PAVLUNE_MCP_EVERYTHING_DIR", QStringLiteral(PAVLUNE_MCP_EVERYTHING_DIR));
}

QString McpEverythingServer::missing() {
    // Asked first, since entryScript() would otherwise look for /dist/index.js at the file
    // system's root.
    if (packageDir().isEmpty())
        return QStringLiteral("PAVLUNE_MCP_EVERYTHING_DIR not configured (scripts/mcp_everything.sh)");
    if (!QFileInfo::exists(entryScript()))
        return QStringLiteral("no server under ") + packageDir();
    if (QStandardPaths::findExecutable(program()).isEmpty())
        return QStringLiteral("node is not installed");
    return {};
}

QString McpEverythingServer::program() {
    return QStringLiteral("node");
}

QStringList McpEverythingServer::stdioArguments() {
    // Node takes its own options only before the script; what follows the script goes to the
    // script.
    return preloadArguments() + QStringList{entryScript(), QStringLiteral("stdio")};
}

QString McpEverythingServer::start() {
    if (const QString why = missing(); !why.isEmpty())
        return why;
    _port = freePort();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PORT"), QString::number(_port));
    const int port = _port;
    return _process.start(
        program(), preloadArguments() + QStringList{entryScript(), QStringLiteral("streamableHttp")},
        environment, [port] { return listensOn(quint16(port)); }, QStringLiteral("the MCP server"));
}

void startOrSkip(McpEverythingServer& server) {
    // Both macros return from this function only: the rest of the calling SetUp still runs, but
    // the test body does not.
    if (const QString why = McpEverythingServer::missing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString failure = server.start();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
}

QString McpEverythingServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1/mcp").arg(_port);
}

}  // namespace pavlune::test
