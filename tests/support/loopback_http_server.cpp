#include "support/loopback_http_server.h"

#include <QRegularExpression>
#include <QTcpSocket>

namespace pavlune::test {

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : _handler(std::move(handler)) {
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
}

QUrl LoopbackHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
}

QList<HttpRequest> LoopbackHttpServer::requests(const QByteArray& method) const {
    QList<HttpRequest> matching;
    for (const HttpRequest& r : _requests) {
        if (r.method == method)
            matching.push_back(r);
    }
    return matching;
}

void LoopbackHttpServer::accept() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        ++_open;
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --_open;
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::read(QTcpSocket* socket) {
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0 || socket->property("answered").toBool())
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    HttpRequest request{first.value(0), first.value(1), {}, {}, {}};
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    request.range = request.header("range");
    const qint64 length = request.header("content-length").toLongLong();
    if (buffer.size() < end + 4 + length)
        return;  // the body is still on its way
    request.body = buffer.mid(end + 4, length);
    socket->setProperty("answered", true);
    _requests.push_back(request);
    answer(socket, request);
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const HttpRequest& request) {
    const HttpAnswer reply = _handler(request);
    if (reply.silent)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nConnection: close\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : reply.headers) {
        hasLength = hasLength || name.toLower() == "content-length";
        head += name + ": " + value + "\r\n";
    }
    if (!hasLength)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    socket->write(head + "\r\n");
    if (request.method != "HEAD") {
        socket->write(reply.sendOnly >= 0 ? reply.body.left(reply.sendOnly) : reply.body);
    }
    if (!reply.hold)
        socket->disconnectFromHost();
}

HttpAnswer LoopbackHttpServer::serve(const QByteArray& content, const HttpRequest& request, bool ranges) {
    HttpAnswer reply;
    reply.body = content;
    if (!ranges)
        return reply;
    reply.headers.push_back({"Accept-Ranges", "bytes"});
    static const QRegularExpression form(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const auto match = form.match(QString::fromLatin1(request.range));
    if (!match.hasMatch())
        return reply;
    const qint64 total = content.size();
    const qint64 start = match.captured(1).toLongLong();
    const qint64 last =
        match.captured(2).isEmpty() ? total - 1 : std::min(match.captured(2).toLongLong(), total - 1);
    if (start > last)
        return {416, {}, {}};
    reply.status = 206;
    reply.body = content.mid(start, last - start + 1);
    reply.headers.push_back(
        {"Content-Range", QStringLiteral("bytes %1-%2/%3").arg(start).arg(last).arg(total).toLatin1()});
    return reply;
}

}  // namespace pavlune::test
