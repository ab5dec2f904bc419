#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <chrono>
#include <functional>

class QTcpSocket;

namespace pavlune::test {

struct HttpRequest {
    QByteArray method;
    QByteArray path;                       // path and query as sent
    QByteArray range;                      // the "range" header's value, empty when absent
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

// What the server does with one request. Unless told otherwise an answer closes its connection.
struct HttpAnswer {
    HttpAnswer(int status = 200, QList<QPair<QByteArray, QByteArray>> headers = {}, QByteArray body = {})
        : status(status), headers(std::move(headers)), body(std::move(body)) {}
    // An answer whose body is of `contentType`.
    static HttpAnswer typed(QByteArray body, QByteArray contentType, int status = 200,
                            QList<QPair<QByteArray, QByteArray>> headers = {}) {
        HttpAnswer answer(status, std::move(headers), std::move(body));
        answer.contentType = std::move(contentType);
        return answer;
    }
    // An answer that never comes: the connection is kept open and nothing is sent.
    static HttpAnswer silence() {
        HttpAnswer answer;
        answer.silent = true;
        return answer;
    }

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;  // "content-length" is added from the body unless given
    QByteArray body;
    QByteArray contentType;  // sent as Content-Type when not empty
    // The body in pieces, written one after another `pieceDelay` apart (instead of `body`).
    QList<QByteArray> pieces;
    std::chrono::milliseconds pieceDelay{0};
    bool chunked = false;     // chunked transfer encoding instead of a Content-Length
    bool untilClose = false;  // no length at all: the body ends when the connection closes
    qint64 sendOnly = -1;     // send only this many bytes of `body`
    bool hold = false;        // after what was sent, keep the connection open and silent
    bool closeEarly = false;  // announce more than is sent, then close the connection
    bool silent = false;      // send nothing at all and keep the connection open
};

// A small HTTP/1.1 server on 127.0.0.1 for behaviours a real server does not show on demand: any
// status, answers cut short, bodies in pieces over time, connections dropped or left hanging,
// ranges ignored. Answers come from a handler, or, without one, from a script: each request takes
// the next scripted answer and the last one repeats. Every request is logged.
class LoopbackHttpServer : public QObject {
public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;
    using Request = HttpRequest;
    using Response = HttpAnswer;

    explicit LoopbackHttpServer(Handler handler = {});

    // The usual answer of a file server for `content`: HEAD and GET, "bytes=a-b" and "bytes=a-"
    // ranges answered with 206 when `ranges` is true; with `ranges` false, ranges are neither
    // announced nor honoured.
    static HttpAnswer serve(const QByteArray& content, const HttpRequest& request, bool ranges = true);

    // "http://127.0.0.1:<port>" + path.
    QString url(const QString& path = {}) const;

    void setHandler(Handler handler) { _handler = std::move(handler); }
    void respond(HttpAnswer answer) { _script.append(std::move(answer)); }
    void respond(int status, const QByteArray& body, const QByteArray& contentType = "application/json");

    const QList<HttpRequest>& requests() const { return _requests; }
    // Requests of one method, in arrival order.
    QList<HttpRequest> requests(const QByteArray& method) const;
    int openConnections() const { return _open; }
    // Bytes the connections have handed to the system so far, heads included: what a client that
    // closes early kept the server from sending shows here.
    qint64 bytesSent() const { return _sent; }
    // Closes every connection a `hold` answer left open, as a server that drops them would.
    void closeHeld();

private:
    void accept();
    void read(QTcpSocket* socket);
    HttpAnswer answerFor(const HttpRequest& request);
    void answer(QTcpSocket* socket, const HttpRequest& request);
    void writePieces(QTcpSocket* socket, HttpAnswer reply, int next);

    QTcpServer _server;
    Handler _handler;
    QList<HttpAnswer> _script;
    qsizetype _served = 0;
    QList<HttpRequest> _requests;
    QList<QPointer<QTcpSocket>> _held;
    // What each connection has sent so far, appended in place: a large upload arrives in many reads.
    QHash<QTcpSocket*, QByteArray> _incoming;
    int _open = 0;
    qint64 _sent = 0;
};

}  // namespace pavlune::test
