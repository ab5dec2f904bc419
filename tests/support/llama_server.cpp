/*
 * Runs llama-server as a child process on loopback. start() checks that the binary and the model
 * exist, picks a free port and gives the process a check that polls /health; apiBase() builds its
 * address from the same port, so it is of use only after start().
 */
#include "support/llama_server.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "support/test_support.h"

namespace pavlune::test {

namespace {

bool healthy(int port) {
    QNetworkAccessManager client;
    QNetworkReply* reply =
        client.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port))));
    spinUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(2));
    const bool ok =
        reply->isFinished() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    // A reply still pending after the two seconds is dropped here; the reply itself belongs to
    // `client` and goes with it.
    reply->abort();
    return ok;
}

}  // namespace

QString LlamaServer::llamaDir() {
    return installedFolder("PAVLUNE_LLAMA_DIR", QStringLiteral(PAVLUNE_LLAMA_DIR));
}

QString LlamaServer::start() {
    const QString dir = llamaDir();
    const QString server = dir + "/bin/llama-server";
    const QString model = dir + "/tiny.gguf";
    if (!QFileInfo(server).isExecutable() || !QFileInfo::exists(model)) {
        return QStringLiteral("llama-server or tiny.gguf missing under ") + dir;
    }
    _port = freePort();
    // A fixed seed keeps the random model's words the same from run to run.
    const QStringList args = {"-m", model,  "--host", "127.0.0.1", "--port", QString::number(_port),
                              "-c", "2048", "--seed", "7",         "-t",     "2"};
    // The check captures this copy, not the fixture.
    const int port = _port;
    return _process.start(server, args, QProcessEnvironment::systemEnvironment(), [port] { return healthy(port); },
                          QStringLiteral("llama-server"));
}

QString LlamaServer::apiBase() const {
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(_port);
}

}  // namespace pavlune::test
