#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>
#include <chrono>
#include <memory>

#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/im_service/ilink_updates.h"
#include "harness/net/capped_get.h"
#include "harness/store/pooled_durable_file.h"

namespace pavlune {

class HarnessStore;
class SecretStore;

// The address, clocks and bounds of the WeChat iLink client; tests point the address at loopback.
struct IlinkSettings {
    QString baseUrl = QStringLiteral("https://ilinkai.weixin.qq.com");
    // The platform holds a long poll for up to about 35 s.
    std::chrono::milliseconds requestLimit = std::chrono::seconds(40);
    // After a failed poll the receive loop waits this long, so a platform that is down is asked at
    // most once in this time.
    std::chrono::milliseconds retryWait = std::chrono::seconds(3);
    // A batch of a thousand updates fits with room to spare.
    qint64 maxBodyBytes = 16 * 1024 * 1024;
};

struct IlinkQrTicket {
    QString qrId;
    QString qrContent;
    int expiresIn = 300;
};

struct IlinkPollResult {
    QString status;
    QString errorDetail;
};

// The WeChat iLink bot client: QR login calls, the long poll of updates with its cursor, and text
// sends. The bot token lives in the key store; "weixin_ilink.json" holds a reference to it.
class IlinkWeChat {
public:
    IlinkWeChat(HarnessStore& store, std::shared_ptr<SecretStore> secrets, IlinkSettings settings = {});
    ~IlinkWeChat();

    void setSecretStore(std::shared_ptr<SecretStore> secrets) { _secrets = std::move(secrets); }
    const IlinkSettings& settings() const { return _settings; }

    // Reads "weixin_ilink.json" once; later calls do nothing.
    QCoro::Task<> loadCred();
    bool hasToken() const { return !_botToken.isEmpty(); }
    QString botId() const { return _botId; }
    QString cursor() const { return _cursor; }

    // The address of `path` under the base address.
    QString url(const QString& path) const;

    // A QR code to log in with. Fails with StateError or the transport failure.
    QCoro::Task<IlinkQrTicket> fetchQr();
    // The state of a QR login; never fails. "confirmed" only when a bot token came with it.
    QCoro::Task<IlinkPollResult> pollQrStatus(QString qrId);
    // The new messages since the stored cursor. A new cursor is saved before this returns, so
    // messages once returned are not fetched again after a restart.
    QCoro::Task<QList<IlinkInboundMessage>> getUpdates();
    // Sends one text message. Fails with StateError or the transport failure.
    QCoro::Task<> sendText(QString toUserId, QString text, QString contextToken = {});

private:
    QNetworkRequest _request(const QString& path) const;
    QCoro::Task<Json> _postJson(QString path, Json body);
    QCoro::Task<> _save();

    HarnessStore& _store;
    // "weixin_ilink.json", written on the pool: each new cursor is saved without the event loop
    // waiting for the disk.
    PooledDurableFile _file;
    std::shared_ptr<SecretStore> _secrets;
    IlinkSettings _settings;
    QNetworkAccessManager _network;
    QString _botToken;
    QString _botId;
    QString _cursor;
    bool _loaded = false;
    std::shared_ptr<detail::Settled> _loading;
    // Last: coroutines that outlive the client leave it alone.
    Lifeline _lifeline;
};

}  // namespace pavlune
