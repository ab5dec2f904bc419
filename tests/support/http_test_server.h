#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QUrl>
#include <chrono>
#include <functional>

namespace pavlune::test {

// A scripted HTTP/1.1 server on 127.0.0.1 for the cases a real server cannot produce on demand:
// any status, a stall before answering, a body cut short, a malformed body.
class HttpTestServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;  // path and query as sent
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray& name) const;
    };
    struct Response {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        std::chrono::milliseconds delay{0};  // wait before answering
        bool truncate = false;               // announce the full length, send half, close
    };
    using Handler = std::function<Response(const Request&)>;

    explicit HttpTestServer(Handler handler);

    QUrl url() const;  // http://127.0.0.1:<port>
    const QList<Request>& requests() const { return _requests; }

private:
    void serve(QTcpSocket* socket);

    Handler _handler;
    QTcpServer _server;
    QList<Request> _requests;
};

}  // namespace pavlune::test
