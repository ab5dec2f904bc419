/*
 * Guards a reply with a single one-shot timer, re-armed with another limit and text as the
 * transfer moves from connecting to waiting to receiving.
 */
#include "harness/net/transfer_watch.h"

#include <QNetworkReply>
#include <QTimer>

namespace pavlune {

std::shared_ptr<QString> watchTransfer(QNetworkReply* reply, const TransferLimits& limits) {
    auto expired = std::make_shared<QString>();
    auto phase = std::make_shared<QString>();
    // As a child of the reply, the timer cannot outlive it.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    auto arm = [timer, phase](std::chrono::milliseconds limit, const QString& text) {
        *phase = text;
        timer->start(limit);
    };
    QObject::connect(timer, &QTimer::timeout, reply, [reply, expired, phase] {
        *expired = *phase;
        // The text is set first, because aborting makes the reply emit finished, whose handlers
        // may read it.
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, timer,
                     [arm, limits] { arm(limits.response, QStringLiteral("等待服务器响应超时")); });
    // Headers and each arrival of data restart the limit, so it bounds silence, not total
    // duration.
    auto flowing = [arm, limits] { arm(limits.stall, QStringLiteral("数据传输停滞超时")); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, flowing);
    QObject::connect(reply, &QNetworkReply::readyRead, timer, flowing);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    arm(limits.connect, QStringLiteral("连接服务器超时"));
    return expired;
}

}  // namespace pavlune
