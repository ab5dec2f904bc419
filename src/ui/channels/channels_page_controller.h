#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QStringList>
#include <QVariantList>
#include <map>
#include <memory>
#include <optional>

#include "harness/core/secret_store.h"
#include "ui/channels/proactive_send_controller.h"
#include "ui/channels/qr_login_controller.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

// What a channel row says about its connection: the word and the colour role it is drawn in.
struct ChannelStatus {
    QString word;
    QString tone;  // a colour of `Pva`: "green", "orange", "cyan", "textSub", "textDim"

    bool operator==(const ChannelStatus&) const = default;
};

// The row's status from the backend's entry of the connector (none when the last reply had none)
// and whether this device recorded the channel as bound.
ChannelStatus channelStatus(const std::optional<Json>& adapter, bool authorized, bool loading);

// The channels page "更多通信": Feishu, WeChat and QQ with the live state the messaging service
// reports, the channels this device bound by QR login (kept in the key store, never a secret of
// the platforms), and the QR login and proactive send sheets it opens.
class ChannelsPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    // Rows in page order: {"id", "name", "glyph", "status", "tone"}.
    Q_PROPERTY(QVariantList channels READ channels NOTIFY changed)
public:
    static inline const QString kRecordKey = QStringLiteral("pavlune.channels.v1");

    // `secrets` holds the record of bound channels; null reads as an empty record.
    ChannelsPageController(std::shared_ptr<SecretStore> secrets, PageRequest request, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    QString notice() const { return _notice; }
    QVariantList channels() const;
    QStringList authorized() const { return _authorized; }

    Q_INVOKABLE void load();
    Q_INVOKABLE void refresh();
    // The QR login of channel `id`, owned by `owner` (its sheet); a confirmed login records the
    // channel here.
    Q_INVOKABLE pavlune::QrLoginController* qrLogin(const QString& id, QObject* owner);
    Q_INVOKABLE pavlune::ProactiveSendController* proactiveSend(QObject* owner);
    // Hands a sheet's controller, made with this page as its owner, to its sheet, so it goes when
    // the sheet goes.
    Q_INVOKABLE void handOver(QObject* sheetController, QObject* sheet);
    // The gateway settings of channel `id` for its form, told by `gatewayForm`; a saved token is
    // never read back, only that there is one.
    Q_INVOKABLE void editGateway(const QString& id);
    // Saves what the form changed and connects: an empty token keeps the saved one.
    Q_INVOKABLE void saveGateway(const QString& id, const QVariantMap& fields);

    QCoro::Task<> loadNow();
    QCoro::Task<> refreshNow();
    QCoro::Task<> markAuthorized(QString id);
    QCoro::Task<> editGatewayNow(QString id);
    QCoro::Task<> saveGatewayNow(QString id, QVariantMap fields);

signals:
    void changed();
    // {"id", "title", "url", "guid", "user_id", "hasToken"}.
    void gatewayForm(const QVariantMap& form);
    void toast(const QString& text, bool error);

private:
    QCoro::Task<> _readRecord();

    std::shared_ptr<SecretStore> _secrets;
    std::map<QString, Json> _adapters;
    std::map<QString, Json> _gateways;  // the settings each form was opened with
    QStringList _authorized;
    QString _notice;
    bool _loading = true;
    NewestReply _refreshes;
};

}  // namespace pavlune
