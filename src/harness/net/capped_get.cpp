#include "harness/net/capped_get.h"

#include <qcoro/qcoronetworkreply.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <memory>

namespace pavlune {

namespace {

QString tooLargeText(qint64 maxBytes) {
    return QStringLiteral("响应超过 %1 字节上限，已中止读取").arg(maxBytes);
}

// What has arrived of one answer's body.
struct Arrived {
    QByteArray body;
    bool tooLarge = false;
};

// Collects the body of `reply` into `arrived` and aborts the reply once it passes `maxBytes`: an
// announced length beyond the cap stops the transfer before its body, a body without one as soon as
// it passes the cap.
void collectCapped(QNetworkReply* reply, const std::shared_ptr<Arrived>& arrived, qint64 maxBytes) {
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, arrived, maxBytes](qint64 received, qint64 total) {
                         if (!arrived->tooLarge && (received > maxBytes || total > maxBytes)) {
                             arrived->tooLarge = true;
                             reply->abort();
                         }
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, arrived, maxBytes] {
        if (arrived->tooLarge)
            return;
        if (arrived->body.size() + reply->bytesAvailable() > maxBytes) {
            arrived->tooLarge = true;
            reply->abort();
            return;
        }
        arrived->body.append(reply->readAll());
    });
}

}  // namespace

QCoro::Task<CappedReply> cappedGet(QNetworkAccessManager* network, QNetworkRequest request,
                                   std::chrono::milliseconds limit, qint64 maxBytes) {
    std::unique_ptr<QNetworkReply> reply(network->get(request));
    QNetworkReply* raw = reply.get();
    const auto arrived = std::make_shared<Arrived>();
    collectCapped(raw, arrived, maxBytes);
    const bool finished = co_await qCoro(raw).waitForFinished(limit);
    CappedReply out;
    if (!finished) {
        raw->abort();
        out.error = QStringLiteral("请求超时（%1 ms）").arg(limit.count());
        co_return out;
    }
    if (arrived->tooLarge) {
        out.error = tooLargeText(maxBytes);
        co_return out;
    }
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A transport failure after the status line (a connection cut mid-body) is no complete answer.
    const bool transportFailed =
        raw->error() != QNetworkReply::NoError && raw->error() < QNetworkReply::ContentAccessDenied;
    if (!status.isValid() || transportFailed) {
        out.error = raw->errorString();
        co_return out;
    }
    if (arrived->body.size() + raw->bytesAvailable() > maxBytes) {
        out.error = tooLargeText(maxBytes);
        co_return out;
    }
    arrived->body.append(raw->readAll());
    out.status = status.toInt();
    out.body = std::move(arrived->body);
    co_return out;
}

}  // namespace pavlune
