/*
 * Plays an HTTP server whose answers a test picks, broken ones included. accept() wires up each
 * new socket, read() gathers bytes until takeRequest() finds a whole request, answerFor() picks
 * the reply, and answer() writes the head and leaves the body to writePieces(). Reads and timers
 * both need the event loop, so the server works only while its thread's loop runs.
 */
#include "support/loopback_http_server.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

namespace pavlune::test {

namespace {

QByteArray reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// Parses one complete request at the front of `buffer` and removes it; false while bytes are missing.
bool takeRequest(QByteArray& buffer, HttpRequest& request) {
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    request.range = request.header("range");
    // A missing or malformed length reads as 0, so such a request ends with its head. With the
    // blank line found at 40 and a length of 10, the request is whole at 54 bytes.
    const qint64 length = request.header("content-length").toLongLong();
    if (buffer.size() < end + 4 + length)
        return false;  // the body is still on its way
    request.body = buffer.mid(end + 4, length);
    buffer.remove(0, end + 4 + length);
    return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : _handler(std::move(handler)) {
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
}

QString LoopbackHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()) + path;
}

void LoopbackHttpServer::respond(int status, const QByteArray& body, const QByteArray& contentType) {
    respond(HttpAnswer::typed(body, contentType, status));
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
        // The sockets start out as children of `_server`, whose destruction would close them and
        // run the handlers below on members already destroyed. As children of this object they go
        // last, when its connections are cut.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) { _sent += bytes; });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --_open;
            _incoming.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::read(QTcpSocket* socket) {
    const QByteArray arrived = socket->readAll();
    // One answer per connection: every answer ends or abandons its connection, so what comes after
    // the request is not kept.
    if (socket->property("answered").toBool())
        return;
    QByteArray& buffer = _incoming[socket];
    buffer.append(arrived);
    HttpRequest request;
    if (takeRequest(buffer, request)) {
        socket->setProperty("answered", true);
        // `buffer` refers into this entry and must not be used from here on; `request` holds its
        // own copies.
        _incoming.remove(socket);
        _requests.push_back(request);
        answer(socket, request);
    }
}

HttpAnswer LoopbackHttpServer::answerFor(const HttpRequest& request) {
    if (_handler)
        return _handler(request);
    if (_script.isEmpty())
        return {500, {}, "no scripted answer"};
    // The count runs on past the end while the index stops at the last answer: two answers give
    // indexes 0, 1, 1.
    return _script.value(std::min(_served++, _script.size() - 1));
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const HttpRequest& request) {
    HttpAnswer reply = answerFor(request);
    if (reply.silent)
        return;
    if (reply.pieces.isEmpty())
        reply.pieces = {reply.sendOnly >= 0 ? reply.body.left(reply.sendOnly) : reply.body};
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonOf(reply.status) + "\r\n";
    head += "Connection: close\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : reply.headers) {
        hasLength = hasLength || name.toLower() == "content-length";
        head += name + ": " + value + "\r\n";
    }
    if (reply.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (!hasLength && !reply.untilClose) {
        // With `sendOnly` the full body is announced: a body of 100 bytes with `sendOnly` 30
        // announces 100 and ends 70 short.
        qint64 length = reply.sendOnly >= 0 ? reply.body.size() : 0;
        if (reply.sendOnly < 0) {
            for (const QByteArray& piece : reply.pieces)
                length += piece.size();
        }
        if (reply.closeEarly)
            length += 1000;  // a body cut short announces more than it sends
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    socket->write(head + "\r\n");
    if (request.method == "HEAD") {
        socket->disconnectFromHost();
        return;
    }
    writePieces(socket, std::move(reply), 0);
}

// Writes piece `next` and lets a timer call again for the one after; the call with `next` past the
// last piece ends the answer. The reply is passed by value because it must outlive answer(), whose
// copy is gone when the timer fires.
void LoopbackHttpServer::writePieces(QTcpSocket* socket, HttpAnswer reply, int next) {
    if (next < reply.pieces.size()) {
        const QByteArray& piece = reply.pieces[next];
        // A chunk's size is written in hex: 26 bytes are announced as 1a.
        socket->write(reply.chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece);
        socket->flush();
        // The client may leave during the delay; the guard is null then and the rest of the body
        // is dropped.
        QPointer<QTcpSocket> alive(socket);
        QTimer::singleShot(reply.pieceDelay, this, [this, alive, reply, next] {
            if (alive)
                writePieces(alive, reply, next + 1);
        });
        return;
    }
    // Tested before the closing chunk is written, so a held chunked body stays unfinished.
    if (reply.hold) {
        _held.push_back(socket);
        return;
    }
    if (reply.chunked && !reply.closeEarly)
        socket->write("0\r\n\r\n");
    socket->flush();
    socket->disconnectFromHost();
}

void LoopbackHttpServer::closeHeld() {
    for (const QPointer<QTcpSocket>& socket : std::exchange(_held, {})) {
        if (socket)
            socket->disconnectFromHost();
    }
}

HttpAnswer LoopbackHttpServer::serve(const QByteArray& content, const HttpRequest& request, bool ranges) {
    HttpAnswer reply;
    reply.body = content;
    if (!ranges)
        return reply;
    reply.headers.push_back({"Accept-Ranges", "bytes"});
    static const QRegularExpression form(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const auto match = form.match(QString::fromLatin1(request.range));
    // No range, a suffix form such as "bytes=-5" or a list of ranges gets the whole content with
    // 200.
    if (!match.hasMatch())
        return reply;
    const qint64 total = content.size();
    const qint64 start = match.captured(1).toLongLong();
    const qint64 last =
        match.captured(2).isEmpty() ? total - 1 : std::min(match.captured(2).toLongLong(), total - 1);
    // For 10 bytes, "bytes=4-99" is cut to 4-9 and gives 6 bytes, while "bytes=10-" starts past
    // the last byte, 9, and gets 416. Empty content makes `last` -1, so every range that matched
    // gets 416.
    if (start > last)
        return {416, {}, {}};
    reply.status = 206;
    reply.body = content.mid(start, last - start + 1);
    reply.headers.push_back(
        {"Content-Range", QStringLiteral("bytes %1-%2/%3").arg(start).arg(last).arg(total).toLatin1()});
    return reply;
}

}  // namespace pavlune::test
