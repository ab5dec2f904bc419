#include "support/llama_server.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QThread>
#include <csignal>

#include "support/test_support.h"

namespace pavlune::test {

namespace {

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool healthy(int port) {
    QNetworkAccessManager client;
    QNetworkReply* reply =
        client.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port))));
    spinUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(2));
    const bool ok =
        reply->isFinished() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    reply->abort();
    return ok;
}

}  // namespace

QString LlamaServer::llamaDir() {
    const QString fromEnvironment = qEnvironmentVariable("PAVLUNE_LLAMA_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStringLiteral(PAVLUNE_LLAMA_DIR);
}

QString LlamaServer::start() {
    const QString dir = llamaDir();
    const QString server = dir + "/bin/llama-server";
    const QString model = dir + "/tiny.gguf";
    if (!QFileInfo(server).isExecutable() || !QFileInfo::exists(model)) {
        return QStringLiteral("llama-server or tiny.gguf missing under ") + dir;
    }
    _port = freePort();
    _process.setProcessChannelMode(QProcess::MergedChannels);
    // A fixed seed keeps the random model's words the same from run to run.
    const QStringList args = {"-m", model,  "--host", "127.0.0.1", "--port", QString::number(_port),
                              "-c", "2048", "--seed", "7",         "-t",     "2"};
    _process.start(server, args);
    if (!_process.waitForStarted(10000))
        return QStringLiteral("llama-server did not start: ") + _process.errorString();
    for (int attempt = 0; attempt < 120; ++attempt) {
        if (healthy(_port))
            return {};
        if (_process.state() != QProcess::Running)
            break;
        spin(std::chrono::milliseconds(250));
    }
    _log = QString::fromUtf8(_process.readAll());
    stop();
    return QStringLiteral("llama-server did not become healthy: ") + _log.right(2000);
}

void LlamaServer::stop() {
    if (_process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(_process.processId()), SIGTERM);
    if (!_process.waitForFinished(5000)) {
        ::kill(static_cast<pid_t>(_process.processId()), SIGKILL);
        _process.waitForFinished(5000);
    }
}

QString LlamaServer::apiBase() const {
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(_port);
}

}  // namespace pavlune::test
