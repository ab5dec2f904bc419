#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "harness/core/json.h"

namespace pavlune {

// A failure of the read-aloud service; its text is the Chinese message.
class EdgeTtsException : public std::runtime_error {
public:
    explicit EdgeTtsException(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One online voice of the read-aloud service.
struct EdgeTtsVoice {
    QString shortName;    // the service's id, such as zh-CN-XiaoxiaoNeural
    QString displayName;  // shown to the user
    QString gender;       // the service's text, "Female" when it gave none
    QString locale;       // "zh-CN" or "en-US"

    bool isFemale() const { return gender == QLatin1String("Female"); }

    // A voice of the list, or none for one that is not kept (no short name or locale, another
    // locale). Throws std::invalid_argument when "ShortName" or "Locale" is there but not text.
    static std::optional<EdgeTtsVoice> fromJson(const Json& entry);
};

// Where and as whom the read-aloud service is reached. Every value is a preference ("pva.readAloud.*");
// the host ships unset, and then nothing is sent.
struct ReadAloudSettings {
    QString host;  // "name" or "name:port"; plain http and ws only for a loopback host
    QString clientToken = QStringLiteral("C0B7E2F19D3A0C8B57E1D2F09A3C6B18");
    QString origin;  // "chrome-extension://" + the extension's id
    QString userAgent = QStringLiteral(
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/143.0.0.0 "
        "Safari/537.36 Edg/143.0.0.0");
    QString accessVersion = QStringLiteral("2-143.0.3650.75");
    // The access value: the service's epoch (seconds before the Unix epoch), the validity window
    // (seconds), the tick (nanoseconds), and the keys of its checksum and digest.
    qint64 epochOffset = 11644473600;
    qint64 window = 300;
    qint64 tickNanoseconds = 100;
    quint32 checksumSeed1 = 0x9E3779B9;
    quint32 checksumSeed2 = 0x85EBCA6B;
    quint32 checksumMultiplier1 = 0x01000193;
    quint32 checksumMultiplier2 = 0xC2B2AE35;
    QByteArray digestPrefix = QByteArrayLiteral("pavlune-read-aloud");

    std::chrono::milliseconds connectLimit{10000};  // the voice list's connection
    std::chrono::milliseconds listAnswer{20000};
    std::chrono::milliseconds openLimit{25000};  // the synthesis connection
    std::chrono::milliseconds turnLimit{25000};

    // The preferences over these defaults.
    static ReadAloudSettings fromPreferences();
    // Whether the host is this machine (plain http and ws are allowed only then).
    bool isLoopback() const;
};

// The client of the Microsoft Edge read-aloud service: its voice list over HTTPS, and a text
// synthesized to MP3 over its WebSocket exchange.
class EdgeTts {
public:
    // The Chinese (zh-CN) and English (en-US) voices in the service's order. After a success the
    // list is kept for the process (per host); a failure is not. Throws EdgeTtsException.
    static QCoro::Task<QList<EdgeTtsVoice>> fetchVoices(ReadAloudSettings settings);
    static QCoro::Task<QList<EdgeTtsVoice>> fetchVoices() {
        return fetchVoices(ReadAloudSettings::fromPreferences());
    }

    // The MP3 bytes of `text` read by the voice `voice` (a short name). Throws EdgeTtsException.
    static QCoro::Task<QByteArray> synthesizeMp3(QString text, QString voice, ReadAloudSettings settings);
    static QCoro::Task<QByteArray> synthesizeMp3(QString text, QString voice) {
        return synthesizeMp3(std::move(text), std::move(voice), ReadAloudSettings::fromPreferences());
    }

    // "&", "<", ">" and "'" as their entities, the ampersand first.
    static QString escape(const QString& text);
    static QString ssml(const QString& text, const QString& voice);
    // The synthesis frames' time stamp: "Mon Dec 14 2026 21:40:00 GMT+0000 (Coordinated Universal Time)".
    static QString timestamp(const QDateTime& utc);
    // The access value ("Sec-MS-GEC") for the time `utc`: 81 characters.
    static QString secMsGecToken(const ReadAloudSettings& settings, const QDateTime& utc);
    // The access value of one input; throws std::invalid_argument("token 输入过短") below 7 bytes.
    static QString secMsGecToken(const ReadAloudSettings& settings, const QByteArray& input);
};

}  // namespace pavlune
