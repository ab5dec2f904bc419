#include "support/mcp_everything_server.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>

#include "support/test_support.h"

namespace pavlune::test {

namespace {

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool listening(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(1000);
}

QString entryScript() {
    return McpEverythingServer::packageDir() + QStringLiteral("/dist/index.js");
}

// Binds the server's listener to 127.0.0.1 and gives Node 18 the global `crypto` it needs.
QStringList preloadArguments() {
    return {QStringLiteral("--require"), QStringLiteral(PAVLUNE_MCP_PRELOAD)};
}

}  // namespace

QString McpEverythingServer::packageDir() {
    const QString fromEnvironment = qEnvironmentVariable("PAVLUNE_MCP_EVERYTHING_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStringLiteral(PAVLUNE_MCP_EVERYTHING_DIR);
}

QString McpEverythingServer::missing() {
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
    return preloadArguments() + QStringList{entryScript(), QStringLiteral("stdio")};
}

QString McpEverythingServer::start() {
    if (const QString why = missing(); !why.isEmpty())
        return why;
    _port = freePort();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PORT"), QString::number(_port));
    _process.setProcessEnvironment(environment);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start(program(),
                   preloadArguments() + QStringList{entryScript(), QStringLiteral("streamableHttp")});
    if (!_process.waitForStarted(10000))
        return QStringLiteral("node did not start: ") + _process.errorString();
    // Node loads the server's modules first: give a loaded machine time.
    for (int attempt = 0; attempt < 120; ++attempt) {
        if (listening(_port))
            return {};
        if (_process.state() != QProcess::Running)
            break;
        spin(std::chrono::milliseconds(250));
    }
    _log = QString::fromUtf8(_process.readAll());
    stop();
    return QStringLiteral("the MCP server did not listen: ") + _log.right(2000);
}

void McpEverythingServer::stop() {
    if (_process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(_process.processId()), SIGTERM);
    if (!_process.waitForFinished(5000)) {
        ::kill(static_cast<pid_t>(_process.processId()), SIGKILL);
        _process.waitForFinished(5000);
    }
}

QString McpEverythingServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1/mcp").arg(_port);
}

}  // namespace pavlune::test
