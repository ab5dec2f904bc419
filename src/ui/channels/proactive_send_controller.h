#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QVariantList>
#include <map>

#include "ui/page_host/page_controller.h"

namespace pavlune {

// The proactive send sheet "主动发送": one text to a real conversation of a bound channel, the
// receivers offered from the conversations the messaging service remembers, or an id typed by
// hand. The result line shows the backend's receipt or its error.
class ProactiveSendController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the channels page opens the sheet")
    Q_PROPERTY(QString channel READ channel NOTIFY changed)
    Q_PROPERTY(QString scope READ scope WRITE setScope NOTIFY changed)
    Q_PROPERTY(QString receiver READ receiver WRITE setReceiver NOTIFY changed)
    Q_PROPERTY(QString selectedTarget READ selectedTarget NOTIFY changed)
    // The first 8 remembered targets of the channel: {"id", "label"}.
    Q_PROPERTY(QVariantList targetChips READ targetChips NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool ok READ ok NOTIFY changed)
    Q_PROPERTY(QString receiverLabel READ receiverLabel NOTIFY changed)
    // QQ and Feishu choose between a person and a group; WeChat sends to a person only.
    Q_PROPERTY(bool choosesScope READ choosesScope NOTIFY changed)
    Q_PROPERTY(QString usersLabel READ usersLabel NOTIFY changed)
    Q_PROPERTY(QString groupsLabel READ groupsLabel NOTIFY changed)
public:
    explicit ProactiveSendController(PageRequest request, QObject* parent = nullptr);

    QString channel() const { return _channel; }
    QString scope() const { return _scope; }
    void setScope(const QString& scope);
    QString receiver() const { return _receiver; }
    // A typed receiver id; typing clears the result line.
    void setReceiver(const QString& receiver);
    QString selectedTarget() const { return _selectedTarget; }
    QVariantList targetChips() const;
    bool loading() const { return _loading; }
    bool sending() const { return _sending; }
    QString status() const { return _status; }
    bool ok() const { return _ok; }
    QString receiverLabel() const;
    bool choosesScope() const { return _channel != QLatin1String("wechat"); }
    QString usersLabel() const;
    QString groupsLabel() const;

    Q_INVOKABLE void loadTargets();
    Q_INVOKABLE void pickChannel(const QString& id);
    Q_INVOKABLE void pickTarget(int index);
    Q_INVOKABLE void sendMessage(const QString& message);
    // The sheet closed: a send still on its way is dropped.
    Q_INVOKABLE void dismiss() { close(); }

    QCoro::Task<> loadTargetsNow();
    QCoro::Task<> sendNow(QString message);

signals:
    void changed();

private:
    const Json& _channelTargets() const;
    QString _firstTargetId() const;

    std::map<QString, Json> _targets;  // connector id -> list of target maps
    QString _channel = QStringLiteral("wechat");
    QString _scope = QStringLiteral("users");
    QString _receiver;
    QString _selectedTarget;
    QString _status;
    bool _loading = true;
    bool _sending = false;
    bool _ok = false;
};

}  // namespace pavlune
