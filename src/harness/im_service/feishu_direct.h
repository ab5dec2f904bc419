#pragma once

#include <qcoro/qcorotask.h>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrlQuery>
#include <chrono>
#include <memory>
#include <optional>

#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/im_service/feishu_answers.h"
#include "harness/net/capped_get.h"

namespace pavlune {

class HarnessStore;
class PooledDurableFile;
class SecretStore;

// The addresses, clock and bound of the Feishu and Lark clients; tests point them at loopback.
struct FeishuSettings {
    QString accountsUrl = QStringLiteral("https://accounts.feishu.cn");
    QString larkAccountsUrl = QStringLiteral("https://accounts.larksuite.com");
    QString openApiUrl = QStringLiteral("https://open.feishu.cn");
    std::chrono::milliseconds requestLimit = std::chrono::seconds(15);
    qint64 maxBodyBytes = 1024 * 1024;
};

// The Feishu application's credentials, as "feishu_direct.json" and the key store hold them.
struct FeishuCredentials {
    QString clientId;
    QString clientSecret;

    bool complete() const { return !clientId.isEmpty() && !clientSecret.isEmpty(); }

    // The stored credentials; a file that still holds the secret itself is read as it is. Empty
    // when there are none.
    static QCoro::Task<FeishuCredentials> read(HarnessStore* store, std::shared_ptr<SecretStore> secrets);
    // Stores the secret in the key store and the id with a reference in `file`, the writer of the
    // file `fileName()`. Fails with StateError when the key store refuses the secret (the file is
    // then left as it was).
    static QCoro::Task<> save(PooledDurableFile* file, std::shared_ptr<SecretStore> secrets,
                              FeishuCredentials credentials);
    static QString fileName();
};

// The preset of the application the registration creates, gzip-compressed and base64url-encoded
// without padding.
QString feishuEncodeAddons();

// The device-code registration of a Feishu (or Lark) bot application for the user.
class FeishuDirectFlow {
public:
    explicit FeishuDirectFlow(FeishuSettings settings = {});
    ~FeishuDirectFlow();

    // The QR ticket. Fails with FeishuDirectException or the transport failure.
    QCoro::Task<FeishuDirectTicket> begin();
    // One poll of the registration. Fails with FeishuDirectException or the transport failure.
    QCoro::Task<FeishuPollResult> poll(QString deviceCode);
    // Whether the credentials obtain a tenant token; never fails.
    QCoro::Task<bool> verifyCredentials(QString clientId, QString clientSecret);
    void dispose();

    bool onLark() const { return _accountsUrl == _settings.larkAccountsUrl; }

private:
    QCoro::Task<Json> _post(QUrlQuery form);

    FeishuSettings _settings;
    std::unique_ptr<QNetworkAccessManager> _network;
    QString _accountsUrl;
    Lifeline _lifeline;
};

// Bot messages through the Feishu OpenAPI: a tenant token per send, then the message.
class FeishuBotApi {
public:
    explicit FeishuBotApi(FeishuSettings settings = {});
    ~FeishuBotApi();

    // Fails with FeishuDirectException, or the parse or transport failure.
    QCoro::Task<QString> tenantToken(QString appId, QString appSecret);
    // The platform's answer as a result; fails only for the token, the transport or a body that
    // is not JSON.
    QCoro::Task<FeishuSendResult> sendText(QString appId, QString appSecret, QString receiveId, QString receiveIdType,
                                           QString text);

private:
    FeishuSettings _settings;
    QNetworkAccessManager _network;
    Lifeline _lifeline;
};

// The tenant-token request both clients make; its answer body parsed.
QCoro::Task<Json> feishuTenantTokenAnswer(QNetworkAccessManager* network, FeishuSettings settings, QString appId,
                                          QString appSecret);

}  // namespace pavlune
