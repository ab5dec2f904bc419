#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QTimer>
#include <chrono>

#include "ui/channels/channel_list.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

// The QR login sheet of one channel: asks the messaging service for a login code, counts its
// validity down, asks for the login's state once a tick until the platform confirms it, and then
// tells the channels page once. Without a gateway or a direct login the backend's guide code and a
// field for the gateway's address show instead. QQ runs the sandbox login of the official bot.
//
// A tick is skipped while the last poll still runs, so slow answers never pile up requests; every
// answer belongs to one attempt, and a renewed or closed login drops what its older attempts
// answer, so a cancelled login never shows as confirmed later.
//
// A gateway that answered the backend's search of the local network is only a candidate: anyone on
// the network could have answered. The sheet shows its address and asks; only a yes stores it
// (and so lets the backend send the saved token there), a no stores and sends nothing.
class QrLoginController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the channels page opens the sheet")
    Q_PROPERTY(QString channelId READ channelId CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString glyph READ glyph CONSTANT)
    Q_PROPERTY(bool sandbox READ sandbox CONSTANT)
    // "loading", "candidate" (a gateway found on the local network waits for the user's yes or
    // no), "waiting", "scanned", "confirmed" or "error".
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString qrContent READ qrContent NOTIFY changed)
    // The gateway's picture of the code as a data address; empty when it sent none.
    Q_PROPERTY(QString qrImage READ qrImage NOTIFY changed)
    Q_PROPERTY(bool qrImageBroken READ qrImageBroken NOTIFY changed)
    Q_PROPERTY(bool hasQr READ hasQr NOTIFY changed)
    Q_PROPERTY(int secondsLeft READ secondsLeft NOTIFY changed)
    Q_PROPERTY(bool expired READ expired NOTIFY changed)
    Q_PROPERTY(bool guideMode READ guideMode NOTIFY changed)
    // The found gateway as the user sees it: its name when it gave one, and its address.
    Q_PROPERTY(QString candidateText READ candidateText NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    // The right button: "要新码" after an error or the code's expiry, else "保存到相册".
    Q_PROPERTY(bool renewable READ renewable NOTIFY changed)
    // Where the last save put the picture, or why it failed.
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(bool noteError READ noteError NOTIFY changed)
public:
    enum class Mode { normal, qqSandbox };
    static constexpr const char* kGatewaySetting = "pavlune.gateway.url";

    QrLoginController(ChannelInfo channel, Mode mode, PageRequest request, QObject* parent = nullptr,
                      std::chrono::milliseconds tick = std::chrono::seconds(1));

    QString channelId() const { return _channel.id; }
    QString title() const { return _channel.name + QStringLiteral("授权"); }
    QString glyph() const { return _channel.glyph; }
    bool sandbox() const { return _mode == Mode::qqSandbox; }
    QString phase() const { return _phase; }
    QString qrContent() const { return _qrContent; }
    QString qrImage() const;
    bool qrImageBroken() const;
    bool hasQr() const { return !_qrContent.isEmpty() || !_qrBytes.isEmpty(); }
    int secondsLeft() const { return _secondsLeft; }
    bool expired() const { return _expired; }
    bool guideMode() const { return _guideMode; }
    QString candidateUrl() const { return _candidateUrl; }
    QString candidateText() const;
    QString hint() const;
    bool renewable() const { return _expired || _phase == QLatin1String("error"); }
    QString note() const { return _note; }
    bool noteError() const { return _noteError; }

    // A new code, through the gateway at `address` when one is typed.
    Q_INVOKABLE void requestQr(const QString& address = QString());
    // The user's answer about the found gateway: yes stores it and asks for a code through it, no
    // leaves everything as it was.
    Q_INVOKABLE void acceptCandidate();
    Q_INVOKABLE void declineCandidate();
    // The guide's "填写并重试出码".
    Q_INVOKABLE void retryWithGateway(const QString& address);
    // Writes the shown code as a PNG file into the temporary folder and tells where.
    Q_INVOKABLE void saveImage();
    // The sheet closed: the timers stop, answers still on their way are dropped, and a QQ sandbox
    // login that was not confirmed is cancelled.
    Q_INVOKABLE void dismiss();

    QCoro::Task<> requestQrNow(QString address);
    QCoro::Task<> pollNow();
    QCoro::Task<> acceptCandidateNow();
    void countdownTick();
    // The picture file `saveImage` writes; empty with the reason in `error` when it failed.
    QString writeImage(QString* error) const;

    static QString friendlyError(const QString& text);

signals:
    void changed();
    // The platform confirmed the login; once per sheet.
    void confirmed(const QString& channelId);

private:
    void _stopTimers();
    void _startCountdown(int seconds);
    void _confirm();
    void _fail(const QString& message);

    ChannelInfo _channel;
    Mode _mode;
    QTimer _pollTimer;
    QTimer _countdownTimer;
    quint64 _attempt = 0;
    bool _polling = false;
    QString _phase = QStringLiteral("loading");
    QString _qrContent;
    QByteArray _qrBytes;
    QString _message;
    QString _guideText;
    QString _candidateUrl;
    QString _candidateName;
    QString _note;
    bool _noteError = false;
    int _secondsLeft = 0;
    bool _expired = false;
    bool _guideMode = false;
    bool _confirmedOnce = false;
};

}  // namespace pavlune
