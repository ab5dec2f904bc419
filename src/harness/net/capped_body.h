#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <memory>
#include <optional>

class QNetworkReply;

namespace pavlune {

// The body of one reply, read chunk by chunk as it arrives so that the reply's own buffer never
// holds more than one chunk, and never kept past a cap: an announced length beyond the cap stops
// the transfer before its body, a body without one as soon as it passes the cap.
class CappedBody {
public:
    // Starts reading the body of `reply`; create it before the event loop runs the reply. The
    // reply may outlive this object.
    CappedBody(QNetworkReply* reply, qint64 maxBytes);

    // Whether the body passed the cap; the reply was aborted then.
    bool tooLarge() const { return _arrived->tooLarge; }

    // Once the reply has finished: the whole body, what arrived and what is left in the reply;
    // nullopt when it passed the cap.
    std::optional<QByteArray> take();

private:
    struct Arrived {
        QByteArray body;
        bool tooLarge = false;

        // Moves what `reply` holds into the body; false, and too large from then on, when that
        // would pass `maxBytes` (nothing is moved then).
        bool collect(QNetworkReply* reply, qint64 maxBytes);
    };

    QNetworkReply* _reply;
    qint64 _maxBytes;
    // Shared with the reply's signal handlers, which may run after this object is gone.
    std::shared_ptr<Arrived> _arrived = std::make_shared<Arrived>();
};

}  // namespace pavlune
