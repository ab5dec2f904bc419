#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace pavlune {

// Why a bounded request brought no complete answer.
enum class CappedFailure { None, Network, TimedOut, TooLarge };

// The outcome of one bounded request.
struct CappedReply {
    // The HTTP status of a complete answer; -1 when none arrived (see `error`).
    int status = -1;
    QByteArray body;
    // The answer's Content-Type header as sent ("" when it has none).
    QString contentType;
    // Why no complete answer arrived: no connection, the time limit, or a body beyond the cap.
    QString error;
    CappedFailure failure = CappedFailure::None;
    // Where a redirect answer points (for requests that follow no redirect themselves).
    std::optional<QUrl> redirect;
};

// GETs `request` through `network` and waits for the whole answer at most `limit`, reading at most
// `maxBytes` of its body, before and after decoding a gzip or deflate body: an answer from outside
// never grows past what the caller can hold. A request that fails, runs out of time, brings a larger
// body or one that does not decode is aborted and answers status -1 with `error`. Never throws.
QCoro::Task<CappedReply> cappedGet(QNetworkAccessManager* network, QNetworkRequest request,
                                   std::chrono::milliseconds limit, qint64 maxBytes);

// POSTs `body` to `request` under the same limits as `cappedGet`.
QCoro::Task<CappedReply> cappedPost(QNetworkAccessManager* network, QNetworkRequest request, QByteArray body,
                                    std::chrono::milliseconds limit, qint64 maxBytes);

// Ends every request of `network` still out, as a failure its reader sees at once. An owner calls
// it before the manager goes: the manager would otherwise delete the replies under their readers.
void abortPending(QNetworkAccessManager& network);

}  // namespace pavlune
