#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QTcpServer>
#include <QUrl>
#include <functional>

class QTcpSocket;

namespace pavlune::test {

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QByteArray range;  // the "range" header's value, empty when absent
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

// What the server does with one request. Each answer closes its connection.
struct HttpAnswer {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;  // "content-length" is added from the body unless given
    QByteArray body;
    qint64 sendOnly = -1;  // send only this many body bytes, then...
    bool hold = false;     // ...keep the connection open and silent instead of closing it
    bool silent = false;   // send nothing at all and keep the connection open
};

// A small HTTP/1.1 server on 127.0.0.1 for behaviours a real server does not show on demand: answers
// cut short, connections dropped or left hanging, ranges ignored. Every request is logged.
class LoopbackHttpServer : public QObject {
public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;

    explicit LoopbackHttpServer(Handler handler);

    // The usual answer of a file server for `content`: HEAD and GET, "bytes=a-b" and "bytes=a-"
    // ranges answered with 206 when `ranges` is true; with `ranges` false, ranges are neither
    // announced nor honoured.
    static HttpAnswer serve(const QByteArray& content, const HttpRequest& request, bool ranges = true);

    QUrl url(const QString& path) const;
    const QList<HttpRequest>& requests() const { return _requests; }
    // Requests of one method, in arrival order.
    QList<HttpRequest> requests(const QByteArray& method) const;
    int openConnections() const { return _open; }
    void setHandler(Handler handler) { _handler = std::move(handler); }

private:
    void accept();
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const HttpRequest& request);

    QTcpServer _server;
    Handler _handler;
    QList<HttpRequest> _requests;
    int _open = 0;
};

}  // namespace pavlune::test
