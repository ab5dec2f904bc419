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

// Why a bounded GET brought no complete answer.
enum class CappedFailure { None, Network, TimedOut, TooLarge };

// The outcome of one bounded GET.
struct CappedReply {
    // The HTTP status of a complete answer; -1 when none arrived (see `error`).
    int status = -1;
    QByteArray body;
    // Why no complete answer arrived: no connection, the time limit, or a body beyond the cap.
    QString error;
    CappedFailure failure = CappedFailure::None;
    // Where a redirect answer points (for requests that follow no redirect themselves).
    std::optional<QUrl> redirect;
};

// GETs `request` through `network` and waits for the whole answer at most `limit`, reading at most
// `maxBytes` of its body: an answer from outside never grows past what the caller can hold. A
// request that fails, runs out of time or brings a larger body is aborted and answers status -1
// with `error`. Never throws.
QCoro::Task<CappedReply> cappedGet(QNetworkAccessManager* network, QNetworkRequest request,
                                   std::chrono::milliseconds limit, qint64 maxBytes);

}  // namespace pavlune
