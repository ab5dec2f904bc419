#include "harness/net/capped_get.h"

#include <qcoro/qcoronetworkreply.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <memory>

#include "harness/net/capped_body.h"
#include "harness/net/redirect_policy.h"

namespace pavlune {

namespace {

QString tooLargeText(qint64 maxBytes) {
    return QStringLiteral("响应超过 %1 字节上限，已中止读取").arg(maxBytes);
}

}  // namespace

QCoro::Task<CappedReply> cappedGet(QNetworkAccessManager* network, QNetworkRequest request,
                                   std::chrono::milliseconds limit, qint64 maxBytes) {
    std::unique_ptr<QNetworkReply> reply(network->get(request));
    QNetworkReply* raw = reply.get();
    CappedBody body(raw, maxBytes);
    const bool finished = co_await qCoro(raw).waitForFinished(limit);
    CappedReply out;
    if (!finished) {
        raw->abort();
        out.error = QStringLiteral("请求超时（%1 ms）").arg(limit.count());
        out.failure = CappedFailure::TimedOut;
        co_return out;
    }
    if (body.tooLarge()) {
        out.error = tooLargeText(maxBytes);
        out.failure = CappedFailure::TooLarge;
        co_return out;
    }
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
    if (!whole) {
        out.error = tooLargeText(maxBytes);
        out.failure = CappedFailure::TooLarge;
        co_return out;
    }
    out.status = status.toInt();
    out.body = std::move(*whole);
    out.redirect = redirectTarget(*raw);
    co_return out;
}

}  // namespace pavlune
