#pragma once

#include <qcoro/qcorotask.h>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrlQuery>
#include <chrono>

#include "harness/core/async.h"
#include "harness/im_service/qr_login_protocol.h"

namespace pavlune {

struct CappedReply;

// The QR-login requests to the user's messaging gateway: a QR code, the login's status, its
// cancellation. Every answer is read through the alias lists of the protocol; nothing is made up.
// Requests follow no redirect (the gateway's token travels in the query), and failure texts never
// hold the token.
class QrLoginClient {
public:
    struct Settings {
        std::chrono::milliseconds requestLimit = std::chrono::seconds(15);
        // A QR picture is a few kilobytes; a generous bound for a picture in base64.
        qint64 maxBodyBytes = 4 * 1024 * 1024;
    };

    explicit QrLoginClient(Settings settings);
    QrLoginClient() : QrLoginClient(Settings{}) {}
    ~QrLoginClient();

    // Throws QrLoginException, QrLoginAlreadyLoggedIn, or StateError for a transport failure.
    QCoro::Task<QrLoginTicket> requestQr(QString connector, QString gatewayUrl, QString guid, QString loginPath,
                                         QString token);
    // Throws QrLoginException, or StateError for a transport failure or the time limit.
    QCoro::Task<QrLoginResult> pollStatus(QString connector, QString gatewayUrl, QString sessionId, QString statusPath);
    // Never fails.
    QCoro::Task<> cancel(QString cancelPath, QString gatewayUrl, QString sessionId);

    // The address of `path` at the gateway's origin with `query` and a "_" of the current time.
    static QUrl endpoint(const QString& gatewayUrl, const QString& path, QUrlQuery query);

private:
    // The JSON object of a non-image answer after the HTTP status check.
    static Json _jsonOf(const CappedReply& reply);

    Settings _settings;
    QNetworkAccessManager _network;
    Lifeline _lifeline;
};

}  // namespace pavlune
