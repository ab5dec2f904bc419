#pragma once

#include <QNetworkAccessManager>
#include <QString>

#include "harness/core/json.h"
#include "support/server_process.h"

namespace pavlune::test {

// The test gateway (tests/support/zar_gateway.py, python3-aiohttp) on a free port of 127.0.0.1:
// the agent side at ws://127.0.0.1:<port>/ws, scripted through its control interface.
class ZarGatewayServer {
public:
    ~ZarGatewayServer() { _server.stop(); }

    // Starts the gateway, which then accepts only `token` when it is not empty, and answers
    // discovery probes on UDP port `udpPort` of 127.0.0.1 when it is not 0. Answers "" on success,
    // else what went wrong.
    QString start(const QString& token = {}, quint16 udpPort = 0);
    void stop() { _server.stop(); }

    quint16 port() const { return _port; }
    // The agent's address, without credentials.
    QString wsUrl() const;
    // The HTTP root of the server, where it also plays the bot platforms.
    QString httpUrl() const;

    // A control request: POST with `body`, or GET when the body is null. Answers the JSON reply; a
    // gateway that does not answer within two minutes fails the test (and null is answered).
    Json control(const QString& path, const Json& body = nullptr);
    Json state() { return control(QStringLiteral("/control/state")); }
    Json log() { return control(QStringLiteral("/control/log")); }

    // Sends one prompt from `userId`; `msgId` empty lets the gateway choose one.
    void prompt(const QString& sessionId, const QString& promptId, const QString& text,
                const QString& userId = {}, const QString& msgId = {});

private:
    ServerProcess _server;
    QNetworkAccessManager _client;
    quint16 _port = 0;
};

}  // namespace pavlune::test
