#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

class QNetworkReply;
class QNetworkRequest;

namespace pavlune {

// Asks for a body that CappedBody decodes itself, under its cap, when the answer comes gzip- or
// deflate-encoded. Qt decodes such a body on its own only as a whole, past any cap: a megabyte that
// inflates to a gigabyte would be held before a reader sees any of it. Set before the request is sent.
void decodeBodiesUnderCap(QNetworkRequest& request);

// The body of one reply, read chunk by chunk as it arrives so that the reply's own buffer never
// holds more than one chunk, and never kept past a cap: an announced length beyond the cap stops
// the transfer before its body, a body without one as soon as it passes the cap. For a request made
// with `decodeBodiesUnderCap`, an encoded body is decoded as it arrives and the cap holds for the
// encoded and the decoded bytes alike.
class CappedBody {
public:
    // Starts reading the body of `reply`; create it before the event loop runs the reply. The
    // reply may outlive this object.
    CappedBody(QNetworkReply* reply, qint64 maxBytes);

    // Whether the body passed the cap; the reply was aborted then.
    bool tooLarge() const { return _arrived->tooLarge; }

    // Why an encoded body could not be decoded (the reply was aborted then); empty when it could.
    QString decodeError() const { return _arrived->decodeError; }

    // Once the reply has finished: the whole body, what arrived and what is left in the reply;
    // nullopt when it passed the cap or could not be decoded.
    std::optional<QByteArray> take();

private:
    class Decoder;

    struct Arrived {
        QByteArray body;
        bool tooLarge = false;
        QString decodeError;
        // Set at the first bytes of an encoded body that Qt leaves to us.
        std::unique_ptr<Decoder> decoder;
        bool started = false;

        Arrived();
        ~Arrived();
        // Moves what `reply` holds into the body, decoded when it is encoded; false, and too large
        // or undecodable from then on, when that would pass `maxBytes` or the bytes do not decode.
        bool collect(QNetworkReply* reply, qint64 maxBytes);
        // After the last bytes: false, and undecodable, when an encoded body stopped short.
        bool finish();
    };

    QNetworkReply* _reply;
    qint64 _maxBytes;
    // Shared with the reply's signal handlers, which may run after this object is gone.
    std::shared_ptr<Arrived> _arrived = std::make_shared<Arrived>();
};

}  // namespace pavlune
