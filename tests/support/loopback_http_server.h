#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <chrono>

class QTcpSocket;

namespace pavlune::test {

// A small HTTP/1.1 server on 127.0.0.1 for what a real server will not do on request: scripted
// statuses and bodies, bodies sent in pieces over time, a stream that stalls, a connection closed
// in the middle of a body. Each request takes the next scripted response; the last one repeats.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QList<QByteArray> pieces;  // the body, written piece by piece
        QByteArray contentType = "application/json";
        bool chunked = false;  // chunked transfer encoding instead of a Content-Length
        std::chrono::milliseconds pieceDelay{0};
        bool stall = false;       // after the pieces, keep the connection open without ending the body
        bool closeEarly = false;  // after the pieces, close the connection before the body is complete
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    explicit LoopbackHttpServer(QObject* parent = nullptr);

    // "http://127.0.0.1:<port>" + path.
    QString url(const QString& path = {}) const;

    void respond(Response response) { _script.append(std::move(response)); }
    // A complete answer in one piece.
    void respond(int status, const QByteArray& body, const QByteArray& contentType = "application/json");

    const QList<Request>& requests() const { return _requests; }

private:
    void _accept();
    void _read(QTcpSocket* socket);
    void _answer(QTcpSocket* socket);
    void _writePieces(QTcpSocket* socket, Response response, int next);

    QTcpServer _server;
    QList<Response> _script;
    int _served = 0;
    QList<Request> _requests;
    QMap<QTcpSocket*, QByteArray> _buffers;
};

}  // namespace pavlune::test
