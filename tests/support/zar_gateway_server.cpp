#include "support/zar_gateway_server.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <gtest/gtest.h>
#include <QProcessEnvironment>
#include <memory>

#include "support/test_support.h"

namespace pavlune::test {

QString ZarGatewayServer::start(const QString& token, quint16 udpPort) {
    _port = freePort();
    QStringList arguments{QStringLiteral(PAVLUNE_TEST_SUPPORT_DIR "/zar_gateway.py"), QStringLiteral("--port"),
                          QString::number(_port)};
    if (!token.isEmpty())
        arguments << QStringLiteral("--token") << token;
    if (udpPort != 0)
        arguments << QStringLiteral("--udp-port") << QString::number(udpPort);
    const quint16 port = _port;
    // Debian's interpreter, which has python3-aiohttp, whatever python3 comes first on the path.
    return _server.start(QStringLiteral("/usr/bin/python3"), arguments, QProcessEnvironment::systemEnvironment(),
                         [port] { return listensOn(port); }, QStringLiteral("test gateway"));
}

QString ZarGatewayServer::wsUrl() const {
    return QStringLiteral("ws://127.0.0.1:%1/ws").arg(_port);
}

QString ZarGatewayServer::httpUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

Json ZarGatewayServer::control(const QString& path, const Json& body) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(body.is_null() ? _client.get(request)
                                                        : _client.post(request, QByteArray::fromStdString(body.dump())));
    // The gateway is a single Python process that also reads everything the agent sends; under load
    // it has taken more than 10 s to come to a request. Giving up drops the connection, and the
    // gateway then drops the request unhandled: a batch of prompts that were never sent.
    if (!spinUntil([&] { return reply->isFinished(); }, std::chrono::seconds(120))) {
        ADD_FAILURE() << "the test gateway did not answer " << path.toStdString();
        return nullptr;
    }
    return Json::parse(reply->readAll().toStdString(), nullptr, false);
}

void ZarGatewayServer::prompt(const QString& sessionId, const QString& promptId, const QString& text,
                              const QString& userId, const QString& msgId) {
    Json prompt = {{"session_id", u8(sessionId)}, {"prompt_id", u8(promptId)}, {"text", u8(text)}};
    if (!userId.isEmpty())
        prompt["user_id"] = u8(userId);
    if (!msgId.isEmpty())
        prompt["msg_id"] = u8(msgId);
    control(QStringLiteral("/control/prompts"), Json{{"prompts", Json::array({prompt})}});
}

}  // namespace pavlune::test
