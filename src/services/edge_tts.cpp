#include "services/edge_tts.h"

#include <qcoro/qcoronetworkreply.h>
#include <QCryptographicHash>
#include <QHash>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QUrlQuery>
#include <QWebSocket>
#include <QtEndian>
#include <memory>

#include "harness/core/async.h"
#include "harness/core/error_text.h"
#include "harness/core/signal_wait.h"
#include "harness/net/transfer_watch.h"

namespace pavlune {

namespace {

const char* const kListPath = "/consumer/speech/synthesize/readaloud/voices/list";
const char* const kSynthesisPath = "/consumer/speech/synthesize/readaloud/edge/v1";

const QHash<QString, QString>& displayNames() {
    static const QHash<QString, QString> names{
        {"zh-CN-XiaoxiaoNeural", "晓晓"},   {"zh-CN-XiaoyiNeural", "晓伊"},   {"zh-CN-XiaobeiNeural", "小北"},
        {"zh-CN-XiaochenNeural", "晓辰"},   {"zh-CN-YunjianNeural", "云健"},  {"zh-CN-YunxiNeural", "云希"},
        {"zh-CN-YunxiaNeural", "云夏"},     {"zh-CN-YunyangNeural", "云扬"},  {"zh-CN-YunyeNeural", "云野"},
        {"zh-CN-YunfengNeural", "云峰"},    {"zh-CN-XiaoyuNeural", "晓渝"},   {"zh-CN-XiaohanNeural", "晓涵"},
        {"zh-CN-XiaomoNeural", "晓墨"},     {"zh-CN-XiaoqiuNeural", "晓秋"},  {"zh-CN-XiaoruiNeural", "晓睿"},
        {"zh-CN-XiaoshuangNeural", "晓双"}, {"zh-CN-XiaoxuanNeural", "晓萱"}, {"zh-CN-XiaoyanNeural", "晓颜"},
        {"zh-CN-XiaozhenNeural", "晓甄"},   {"zh-CN-YunhaoNeural", "云浩"},
    };
    return names;
}

// The voice lists of this process, by host.
QHash<QString, QList<EdgeTtsVoice>>& voiceCache() {
    static QHash<QString, QList<EdgeTtsVoice>> cache;
    return cache;
}

QString randomHex(int bytes, bool upper) {
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), bytes / 4);
    const QString hex = QString::fromLatin1(random.toHex());
    return upper ? hex.toUpper() : hex;
}

// Null or missing: none; text: the text; anything else fails the whole list.
std::optional<QString> textField(const Json& entry, const char* key) {
    const Json value = valueAt(entry, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        throw std::invalid_argument(
            (QStringLiteral("字段 ") + key + QStringLiteral(" 不是文本")).toStdString());
    return qs(value.get<std::string>());
}

QString scheme(const ReadAloudSettings& settings, bool socket) {
    if (settings.isLoopback())
        return socket ? QStringLiteral("ws") : QStringLiteral("http");
    return socket ? QStringLiteral("wss") : QStringLiteral("https");
}

QUrl serviceUrl(const ReadAloudSettings& settings, bool socket, const char* path) {
    return QUrl(scheme(settings, socket) + QStringLiteral("://") + settings.host + QLatin1String(path));
}

// A short name: "zh-CN-XiaoxiaoNeural", "zh-CN-liaoning-XiaobeiNeural".
bool looksLikeShortName(const QString& voice) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z0-9]{1,40}){2,4}$"));
    return form.match(voice).hasMatch();
}

QByteArray checksum(const ReadAloudSettings& settings, const QByteArray& input) {
    quint32 first = settings.checksumSeed1;
    quint32 second = settings.checksumSeed2;
    for (const char c : input) {
        const auto byte = quint32(quint8(c));
        first = (first ^ byte) * settings.checksumMultiplier1;
        second = (second + byte + first) * settings.checksumMultiplier2;
    }
    QByteArray words(8, Qt::Uninitialized);
    qToLittleEndian(first, words.data());
    qToLittleEndian(second, words.data() + 4);
    return words;
}

QCoro::Task<QList<EdgeTtsVoice>> requestVoices(ReadAloudSettings settings) {
    if (settings.host.isEmpty())
        throw StateError(QStringLiteral("未设置朗读服务地址"));
    QUrl url = serviceUrl(settings, false, kListPath);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("trustedclienttoken"), settings.clientToken);
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("user-agent", settings.userAgent.toUtf8());
    request.setRawHeader("accept", "application/json");
    request.setRawHeader("accept-language", "en-US,en;q=0.9");
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    const auto expired =
        watchTransfer(reply.get(), {settings.connectLimit, settings.listAnswer, settings.listAnswer});
    co_await reply.get();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        throw StateError(expired->isEmpty() ? reply->errorString() : *expired);
    if (status != 200)
        throw EdgeTtsException(QStringLiteral("音色列表 HTTP ") + QString::number(status));
    const QByteArray body = reply->readAll();
    const Json list = parseJsonOrDiscarded(body);
    if (!list.is_array())
        throw EdgeTtsException(QStringLiteral("音色列表格式异常"));
    QList<EdgeTtsVoice> voices;
    for (const Json& entry : list) {
        if (!entry.is_object())
            continue;
        if (auto voice = EdgeTtsVoice::fromJson(entry))
            voices << *voice;
    }
    if (voices.isEmpty())
        throw EdgeTtsException(QStringLiteral("音色列表为空"));
    co_return voices;
}

// Collects one synthesis turn's audio from the frames that arrive.
struct Turn {
    detail::Settled settled;
    QByteArray audio;
    bool opened = false;
    bool ended = false;
    std::optional<QString> failure;

    // The socket's news reach this turn until the socket is gone or disconnected from itself.
    void listen(QWebSocket* socket) {
        QObject::connect(socket, &QWebSocket::connected, socket, [this] {
            opened = true;
            emit settled.done();
        });
        QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
                         [this, socket](QAbstractSocket::SocketError) { failed(socket->errorString()); });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                         [this](const QString& frame) { text(frame); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                         [this](const QByteArray& frame) { binary(frame); });
    }

    void failed(const QString& message) {
        if (!opened) {
            const bool handshake = message.contains(QLatin1String("andshake"));
            failure = (handshake ? QStringLiteral("握手失败：") : QStringLiteral("网络错误：")) + message;
        } else if (!ended) {
            failure = QStringLiteral("合成连接中断：") + message;
        }
        emit settled.done();
    }

    void text(const QString& frame) {
        if (frame.contains(QLatin1String("Path:turn.end"))) {
            ended = true;
            emit settled.done();
        }
    }

    void binary(const QByteArray& frame) {
        if (frame.size() < 2)
            return;
        const int headerLength = qFromBigEndian<quint16>(frame.constData());
        if (frame.size() < headerLength + 2)
            return;
        const QByteArray header = frame.mid(2, headerLength);
        if (header.contains("Path:audio") && !header.contains("Path:audio.metadata"))
            audio += frame.mid(2 + headerLength);
    }
};

}  // namespace

std::optional<EdgeTtsVoice> EdgeTtsVoice::fromJson(const Json& entry) {
    const std::optional<QString> shortName = textField(entry, "ShortName");
    const std::optional<QString> locale = textField(entry, "Locale");
    if (!shortName || !locale || (*locale != QLatin1String("zh-CN") && *locale != QLatin1String("en-US")))
        return std::nullopt;
    EdgeTtsVoice voice;
    voice.shortName = *shortName;
    voice.locale = *locale;
    voice.gender = textAt(entry, "Gender", QStringLiteral("Female"));
    static const QRegularExpression friendly(QStringLiteral("Microsoft (.+?) Online"));
    const QRegularExpressionMatch match = friendly.match(textAt(entry, "FriendlyName"));
    if (displayNames().contains(voice.shortName))
        voice.displayName = displayNames().value(voice.shortName);
    else if (match.hasMatch())
        voice.displayName = match.captured(1)
                                .replace(QLatin1String("Multilingual"), QLatin1String(" Multilingual"))
                                .trimmed();
    else
        voice.displayName = voice.shortName;
    return voice;
}

ReadAloudSettings ReadAloudSettings::fromPreferences() {
    ReadAloudSettings settings;
    const QSettings preferences;
    auto text = [&preferences](const char* key, QString& value) {
        value = preferences.value(QLatin1String("pva.readAloud.") + key, value).toString().trimmed();
    };
    auto number = [&preferences](const char* key, auto& value) {
        using T = std::remove_reference_t<decltype(value)>;
        value = T(preferences.value(QLatin1String("pva.readAloud.") + key, qint64(value)).toLongLong());
    };
    text("host", settings.host);
    text("clientToken", settings.clientToken);
    text("origin", settings.origin);
    text("userAgent", settings.userAgent);
    text("accessVersion", settings.accessVersion);
    number("epochOffset", settings.epochOffset);
    number("window", settings.window);
    number("tickNanoseconds", settings.tickNanoseconds);
    number("checksumSeed1", settings.checksumSeed1);
    number("checksumSeed2", settings.checksumSeed2);
    number("checksumMultiplier1", settings.checksumMultiplier1);
    number("checksumMultiplier2", settings.checksumMultiplier2);
    settings.digestPrefix =
        preferences.value("pva.readAloud.digestPrefix", settings.digestPrefix).toByteArray();
    return settings;
}

bool ReadAloudSettings::isLoopback() const {
    const QString name = QUrl(QStringLiteral("http://") + host).host();
    if (name == QLatin1String("localhost"))
        return true;
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

QCoro::Task<QList<EdgeTtsVoice>> EdgeTts::fetchVoices(ReadAloudSettings settings) {
    const QString key = settings.host;
    if (voiceCache().contains(key))
        co_return voiceCache().value(key);
    try {
        QList<EdgeTtsVoice> voices = co_await requestVoices(settings);
        voiceCache().insert(key, voices);
        co_return voices;
    } catch (const EdgeTtsException&) {
        throw;
    } catch (...) {
        throw EdgeTtsException(QStringLiteral("音色列表获取失败：") + currentErrorText());
    }
}

QString EdgeTts::escape(const QString& text) {
    QString escaped = text;
    escaped.replace('&', QLatin1String("&amp;"));
    escaped.replace('<', QLatin1String("&lt;"));
    escaped.replace('>', QLatin1String("&gt;"));
    escaped.replace('\'', QLatin1String("&apos;"));
    return escaped;
}

QString EdgeTts::ssml(const QString& text, const QString& voice) {
    return QStringLiteral(
               "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
               "<voice name='") +
           escape(voice) + QStringLiteral("'><prosody pitch='+0Hz' rate='+0%' volume='+0%'>") + escape(text) +
           QStringLiteral("</prosody></voice></speak>");
}

QString EdgeTts::timestamp(const QDateTime& utc) {
    return QLocale::c().toString(utc.toUTC(), QStringLiteral("ddd MMM dd yyyy HH:mm:ss")) +
           QStringLiteral(" GMT+0000 (Coordinated Universal Time)");
}

QString EdgeTts::secMsGecToken(const ReadAloudSettings& settings, const QDateTime& utc) {
    const qint64 seconds = utc.toSecsSinceEpoch() + settings.epochOffset;
    const qint64 windowStart = settings.window > 0 ? seconds - seconds % settings.window : seconds;
    const qint64 ticks = windowStart * (1000000000 / std::max<qint64>(settings.tickNanoseconds, 1));
    return secMsGecToken(settings, QByteArray::number(ticks) + settings.clientToken.toLatin1());
}

QString EdgeTts::secMsGecToken(const ReadAloudSettings& settings, const QByteArray& input) {
    if (input.size() < 7)
        throw std::invalid_argument("token 输入过短");
    const QByteArray digest =
        QCryptographicHash::hash(settings.digestPrefix + input, QCryptographicHash::Sha256);
    return QString::fromLatin1(checksum(settings, input).toHex().toUpper()) + QLatin1Char('-') +
           QString::fromLatin1(digest.toHex().toUpper());
}

QCoro::Task<QByteArray> EdgeTts::synthesizeMp3(QString text, QString voice, ReadAloudSettings settings) {
    if (text.trimmed().isEmpty())
        throw EdgeTtsException(QStringLiteral("合成文本为空"));
    if (!looksLikeShortName(voice))
        throw EdgeTtsException(QStringLiteral("音色名称无效：") + voice);
    if (settings.host.isEmpty())
        throw EdgeTtsException(QStringLiteral("网络错误：未设置朗读服务地址"));

    QUrl url = serviceUrl(settings, true, kSynthesisPath);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("TrustedClientToken"), settings.clientToken);
    query.addQueryItem(QStringLiteral("ConnectionId"), randomHex(16, false));
    query.addQueryItem(QStringLiteral("Sec-MS-GEC"),
                       secMsGecToken(settings, QDateTime::currentDateTimeUtc()));
    query.addQueryItem(QStringLiteral("Sec-MS-GEC-Version"), settings.accessVersion);
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("user-agent", settings.userAgent.toUtf8());
    request.setRawHeader("accept-language", "en-US,en;q=0.9");
    request.setRawHeader("pragma", "no-cache");
    request.setRawHeader("cache-control", "no-cache");
    request.setRawHeader("cookie", "muid=" + randomHex(16, true).toLatin1() + ";");

    // Declared before the socket, so that it outlives every frame the socket delivers.
    Turn turn;
    QWebSocket socket(settings.origin);
    turn.listen(&socket);
    socket.open(request);
    co_await signalWithin(&turn.settled, &detail::Settled::done, settings.openLimit);
    if (!turn.opened) {
        QObject::disconnect(&socket, nullptr, &socket, nullptr);
        socket.abort();
        throw EdgeTtsException(turn.failure.value_or(QStringLiteral("连接 Edge TTS 超时")));
    }

    const QString stamp = timestamp(QDateTime::currentDateTimeUtc());
    socket.sendTextMessage(
        QStringLiteral("X-Timestamp:") + stamp +
        QStringLiteral(
            "\r\nContent-Type:application/json; charset=utf-8\r\nPath:speech.config\r\n\r\n"
            "{\"context\":{\"synthesis\":{\"audio\":{\"metadataoptions\":{\"sentenceBoundaryEnabled\":"
            "\"true\",\"wordBoundaryEnabled\":\"false\"},\"outputFormat\":\"audio-24khz-48kbitrate-mono-"
            "mp3\"}}}}\r\n"));
    socket.sendTextMessage(QStringLiteral("X-RequestId:") + randomHex(16, false) +
                           QStringLiteral("\r\nContent-Type:application/ssml+xml\r\nX-Timestamp:") + stamp +
                           QStringLiteral("Z\r\nPath:ssml\r\n\r\n") + ssml(text, voice));
    if (!turn.ended && !turn.failure)
        co_await signalWithin(&turn.settled, &detail::Settled::done, settings.turnLimit);
    QObject::disconnect(&socket, nullptr, &socket, nullptr);
    socket.abort();
    if (turn.failure)
        throw EdgeTtsException(*turn.failure);
    if (!turn.ended)
        throw EdgeTtsException(QStringLiteral("合成超时（25s）"));
    if (turn.audio.isEmpty())
        throw EdgeTtsException(QStringLiteral("未收到音频数据"));
    QByteArray audio = turn.audio;
    co_return audio;
}

}  // namespace pavlune
