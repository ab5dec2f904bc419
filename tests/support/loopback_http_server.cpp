#include "support/loopback_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace pavlune::test {

namespace {

QByteArray reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QObject(parent) {
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::_accept);
}

QString LoopbackHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()) + path;
}

void LoopbackHttpServer::respond(int status, const QByteArray& body, const QByteArray& contentType) {
    Response response;
    response.status = status;
    response.pieces = {body};
    response.contentType = contentType;
    respond(std::move(response));
}

void LoopbackHttpServer::_accept() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::_read(QTcpSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        _requests.append(request);
        _answer(socket);
    }
}

void LoopbackHttpServer::_answer(QTcpSocket* socket) {
    Response response = _script.isEmpty() ? Response{500, {"no scripted response"}}
                                          : _script.value(qMin<qsizetype>(_served, _script.size() - 1));
    ++_served;
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + " " + reasonOf(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    if (response.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        qsizetype length = 0;
        for (const QByteArray& piece : response.pieces)
            length += piece.size();
        // A body cut short announces more than it sends.
        if (response.closeEarly || response.stall)
            length += 1000;
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    head += "\r\n";
    socket->write(head);
    socket->flush();
    _writePieces(socket, std::move(response), 0);
}

void LoopbackHttpServer::_writePieces(QTcpSocket* socket, Response response, int next) {
    if (next < response.pieces.size()) {
        const QByteArray& piece = response.pieces[next];
        socket->write(response.chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n"
                                       : piece);
        socket->flush();
        QPointer<QTcpSocket> alive(socket);
        QTimer::singleShot(response.pieceDelay, this, [this, alive, response, next] {
            if (alive)
                _writePieces(alive, response, next + 1);
        });
        return;
    }
    if (response.stall)
        return;
    if (response.closeEarly) {
        socket->disconnectFromHost();
        return;
    }
    if (response.chunked)
        socket->write("0\r\n\r\n");
    socket->flush();
}

}  // namespace pavlune::test
