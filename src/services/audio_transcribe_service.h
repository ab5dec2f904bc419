#pragma once

#include <qcoro/qcorotask.h>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "harness/net/gateway_discovery.h"

namespace pavlune {

// A transcription that failed for a reason the user can act on; `message` is what the composer shows
// after "转写失败：".
class TranscriptionException : public std::runtime_error {
public:
    explicit TranscriptionException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// No gateway address is set but one answered on the local network. Its answer is anyone's to give,
// so nothing was sent: the caller asks the user, and after a yes `confirmGateway` makes it the
// gateway and the transcription can be asked for again.
class GatewayConfirmationNeeded : public TranscriptionException {
public:
    explicit GatewayConfirmationNeeded(DiscoveredGateway candidate);
    const DiscoveredGateway& candidate() const { return _candidate; }

private:
    DiscoveredGateway _candidate;
};

struct TranscriptionResult {
    QString text;  // trimmed, never empty
};

// Turns a recording file into text through the speech recognizer of the user's own messaging
// gateway: POST <gateway>/api/asr with the file in base64. The gateway is the preference
// "pavlune.gateway.url", else the build setting PAVLUNE_GATEWAY_URL, else one found on the local
// network once the user confirmed it.
class AudioTranscribeService {
public:
    static constexpr const char* kGatewaySetting = "pavlune.gateway.url";
    static constexpr qint64 kMaxBytes = 18LL * 1024 * 1024;
    static constexpr std::chrono::seconds kLimit{120};

    // Over `network` when given (it must outlive the service), else over a client of its own.
    explicit AudioTranscribeService(QNetworkAccessManager* network = nullptr);

    // Throws TranscriptionException; a time-out (TimeoutError) and other failures pass through.
    QCoro::Task<TranscriptionResult> transcribeFile(QString path);
    // The gateway's base address; throws GatewayConfirmationNeeded for one only discovered, and
    // TranscriptionException when there is none.
    QCoro::Task<QString> resolveGateway();
    // The user said yes to a discovered gateway: it becomes the preference.
    static void confirmGateway(const DiscoveredGateway& candidate);
    // Where the search for a gateway on the local network looks; the preferences' targets by default.
    void setDiscovery(DiscoverySettings settings) { _discovery = std::move(settings); }
    // Closes the service's own client; later calls fail.
    void dispose();

    // "http://" in front when no scheme is given, trailing "/" removed.
    static QString normalized(const QString& address);
    // The message of a gateway's failure code.
    static QString messageOf(const QString& code, const QString& detail);

private:
    std::unique_ptr<QNetworkAccessManager> _own;
    QPointer<QNetworkAccessManager> _network;
    DiscoverySettings _discovery;
};

}  // namespace pavlune
