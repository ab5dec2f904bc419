#include "harness/net/capped_get.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include "harness/core/signal_wait.h"
#include "harness/net/capped_body.h"
#include "harness/net/redirect_policy.h"

namespace pavlune {

namespace {

QString tooLargeText(qint64 maxBytes) {
    return QStringLiteral("响应超过 %1 字节上限，已中止读取").arg(maxBytes);
}

// The answer for a body that passed the cap or did not decode.
CappedReply bodyFailure(const CappedBody& body, qint64 maxBytes) {
    CappedReply out;
    if (!body.decodeError().isEmpty()) {
        out.error = body.decodeError();
        out.failure = CappedFailure::Network;
    } else {
        out.error = tooLargeText(maxBytes);
        out.failure = CappedFailure::TooLarge;
    }
    return out;
}

// Deletes a reply once its reader is done, unless its manager went first and took it along: the
// reader's frame can end after an owner that the answer let go destroyed the manager.
class ReplyRelease {
public:
    explicit ReplyRelease(QNetworkReply* reply) : _reply(reply) {}
    ReplyRelease(const ReplyRelease&) = delete;
    ReplyRelease& operator=(const ReplyRelease&) = delete;
    ~ReplyRelease() {
        if (_reply)
            _reply->deleteLater();
    }

private:
    QPointer<QNetworkReply> _reply;
};

// Waits for `raw`, just sent, under the time limit and the body cap.
QCoro::Task<CappedReply> cappedReply(QNetworkReply* raw, std::chrono::milliseconds limit, qint64 maxBytes) {
    const ReplyRelease release(raw);
    CappedBody body(raw, maxBytes);
    const bool finished = raw->isFinished() || co_await signalWithin(raw, &QNetworkReply::finished, limit);
    CappedReply out;
    if (!finished) {
        raw->abort();
        out.error = QStringLiteral("请求超时（%1 ms）").arg(limit.count());
        out.failure = CappedFailure::TimedOut;
        co_return out;
    }
    if (body.tooLarge() || !body.decodeError().isEmpty())
        co_return bodyFailure(body, maxBytes);
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A transport failure after the status line (a connection cut mid-body) is no complete answer.
    const bool transportFailed =
        raw->error() != QNetworkReply::NoError && raw->error() < QNetworkReply::ContentAccessDenied;
    if (!status.isValid() || transportFailed) {
        out.error = raw->errorString();
        out.failure = CappedFailure::Network;
        co_return out;
    }
    std::optional<QByteArray> whole = body.take();
    if (!whole)
        co_return bodyFailure(body, maxBytes);
    out.status = status.toInt();
    out.body = std::move(*whole);
    out.contentType = QString::fromLatin1(raw->rawHeader("Content-Type"));
    out.redirect = redirectTarget(*raw);
    co_return out;
}

}  // namespace

QCoro::Task<CappedReply> cappedGet(QNetworkAccessManager* network, QNetworkRequest request,
                                   std::chrono::milliseconds limit, qint64 maxBytes) {
    decodeBodiesUnderCap(request);
    co_return co_await cappedReply(network->get(request), limit, maxBytes);
}

QCoro::Task<CappedReply> cappedPost(QNetworkAccessManager* network, QNetworkRequest request, QByteArray body,
                                    std::chrono::milliseconds limit, qint64 maxBytes) {
    decodeBodiesUnderCap(request);
    co_return co_await cappedReply(network->post(request, body), limit, maxBytes);
}

void abortPending(QNetworkAccessManager& network) {
    QList<QPointer<QNetworkReply>> pending;
    for (QNetworkReply* reply : network.findChildren<QNetworkReply*>())
        pending.append(reply);
    // Aborting one may end another's reader, which deletes its reply: each is looked at again.
    for (const QPointer<QNetworkReply>& reply : std::as_const(pending)) {
        if (reply)
            reply->abort();
    }
}

}  // namespace pavlune
