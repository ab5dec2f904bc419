#include "harness/net/capped_body.h"

#include <QNetworkReply>
#include <utility>

namespace pavlune {

namespace {

// How much of a body the network thread hands over before it waits for it to be read. Without a
// limit it reads the connection as fast as the server sends and queues everything for the event
// loop, which joins the queued pieces into one before it reports any of them.
constexpr qint64 kChunkBytes = 256 * 1024;

}  // namespace

CappedBody::CappedBody(QNetworkReply* reply, qint64 maxBytes) : _reply(reply), _maxBytes(maxBytes) {
    // The network thread takes the limit only once it runs the request, which for a request with a
    // body starts on a later turn of the loop.
    QObject::connect(reply, &QNetworkReply::requestSent, reply,
                     [reply] { reply->setReadBufferSize(kChunkBytes); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, arrived = _arrived, maxBytes](qint64 received, qint64 total) {
                         if (!arrived->tooLarge && (received > maxBytes || total > maxBytes)) {
                             arrived->tooLarge = true;
                             reply->abort();
                         }
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, arrived = _arrived, maxBytes] {
        if (!arrived->tooLarge && !arrived->collect(reply, maxBytes))
            reply->abort();
    });
}

bool CappedBody::Arrived::collect(QNetworkReply* reply, qint64 maxBytes) {
    if (body.size() + reply->bytesAvailable() > maxBytes) {
        tooLarge = true;
        return false;
    }
    body.append(reply->readAll());
    return true;
}

std::optional<QByteArray> CappedBody::take() {
    if (_arrived->tooLarge || !_arrived->collect(_reply, _maxBytes))
        return std::nullopt;
    return std::exchange(_arrived->body, {});
}

}  // namespace pavlune
