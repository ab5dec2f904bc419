/*
 * Answers HTTP requests from a handler function, all on the Qt event loop. Bytes gather in a
 * buffer for each connection until a whole request can be parsed; the request is then recorded,
 * the handler called, and its response written after the wanted delay. Each answer closes its
 * connection, so a client needs a new one for the next request.
 */
#include "support/http_test_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace pavlune::test {

namespace {

// Parses one complete request out of `buffer`; false while more bytes are needed.
bool parseRequest(const QByteArray& buffer, HttpTestServer::Request& request) {
    // Each call parses from the start of the buffer. On false, `request` may already be partly
    // filled, so the caller passes a new one each time.
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return false;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
    }
    // The 4 is the blank line that ends the head: with the head ending at 50 and a length of 10,
    // 64 bytes are needed. Without a Content-Length the body is empty.
    if (buffer.size() < headEnd + 4 + length) return false;
    request.body = buffer.mid(headEnd + 4, length);
    return true;
}

QByteArray reasonOf(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        default: return "Status";
    }
}

}  // namespace

QByteArray HttpTestServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

HttpTestServer::HttpTestServer(Handler handler) : _handler(std::move(handler)) {
    // Port 0 lets the system pick a free port, which `url` then reads back.
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection()) serve(socket);
    });
}

QUrl HttpTestServer::url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort())); }

void HttpTestServer::serve(QTcpSocket* socket) {
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        Request request;
        if (!parseRequest(*buffer, request)) return;
        buffer->clear();
        _requests.append(request);
        const Response response = _handler(request);
        // The client may hang up during the delay, and the socket then deletes itself; the guard
        // turns null instead of dangling.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(response.delay, this, [guard, response] {
            if (!guard) return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " + reasonOf(response.status) + "\r\n";
            bool hasLength = false;
            for (const auto& [name, value] : response.headers) {
                head += name + ": " + value + "\r\n";
                // A length set by the handler is kept, so a test can announce a wrong one.
                hasLength |= name.compare("content-length", Qt::CaseInsensitive) == 0;
            }
            if (!hasLength) head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            guard->write(head);
            // The head still announces the full size: of a 10-byte body 5 bytes go out, and the
            // client sees the connection end early.
            guard->write(response.truncate ? response.body.left(response.body.size() / 2) : response.body);
            guard->flush();
            // Closes only after the pending bytes have been written.
            guard->disconnectFromHost();
        });
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

}  // namespace pavlune::test
