/*
 * Sends a recording as base64 JSON to a speech gateway and returns the recognised text.
 * `transcribeFile` checks the file, gets an address from `resolveGateway`, posts the request and
 * sorts the outcome into a result or an exception with a message for the user. A gateway that was
 * merely discovered ends the call with `GatewayConfirmationNeeded`; the caller may then use
 * `confirmGateway` and start again. The HTTP client is either passed in or owned, and is reached
 * through a `QPointer` that turns null once the client is destroyed.
 */
#include "services/audio_transcribe_service.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSettings>

#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/core/signal_wait.h"

namespace pavlune {

namespace {

// The gateway address given to the build (-DPAVLUNE_GATEWAY_URL=...); empty by default.
const QString kBuiltGateway = QStringLiteral(PAVLUNE_GATEWAY_URL);

// Accepts both kinds of separator: "C:\rec\a.wav" gives "a.wav". A path ending in a separator has
// no last part and gives "audio".
QString fileNameOf(const QString& path) {
    const QString name = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).section(QLatin1Char('/'), -1);
    return name.isEmpty() ? QStringLiteral("audio") : name;
}

// Failures of the connection itself, before any HTTP answer.
bool isSocketFailure(QNetworkReply::NetworkError error) {
    // `OperationCanceledError` lies inside this range of the enum, so it has to be excluded by
    // name.
    return error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError &&
           error != QNetworkReply::OperationCanceledError;
}

}  // namespace

// The base class is initialised first, so the message reads the name and address before
// `candidate` is moved from.
GatewayConfirmationNeeded::GatewayConfirmationNeeded(DiscoveredGateway candidate)
    : TranscriptionException(QStringLiteral("在局域网中发现网关「%1」（%2），确认使用它之前不会发送录音。")
                                 .arg(candidate.name, candidate.address)),
      _candidate(std::move(candidate)) {}

AudioTranscribeService::AudioTranscribeService(QNetworkAccessManager* network)
    : _discovery(DiscoverySettings::fromSettings()) {
    if (!network) {
        _own = std::make_unique<QNetworkAccessManager>();
        network = _own.get();
    }
    _network = network;
}

// Destroying the owned client also clears `_network`, which is how a running `transcribeFile`
// notices the closing. A client passed in by the caller is left untouched.
void AudioTranscribeService::dispose() {
    _own.reset();
}

QString AudioTranscribeService::normalized(const QString& address) {
    QString url = address.trimmed();
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        url.prepend(QStringLiteral("http://"));
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// A recording goes only to an address the user set or confirmed: one found on the network is asked
// about first.
QCoro::Task<QString> AudioTranscribeService::resolveGateway() {
    // The user's preference wins over the built-in address, and the network is searched only when
    // both are blank.
    const QString preference = QSettings().value(QString::fromLatin1(kGatewaySetting)).toString().trimmed();
    if (!preference.isEmpty())
        co_return normalized(preference);
    if (!kBuiltGateway.trimmed().isEmpty())
        co_return normalized(kBuiltGateway);
    std::optional<DiscoveredGateway> found = co_await GatewayDiscovery::find(_discovery);
    if (found && !found->address.trimmed().isEmpty()) {
        // Normalised before the throw, so the user is asked about the address in the form that
        // `confirmGateway` stores.
        found->address = normalized(found->address);
        throw GatewayConfirmationNeeded(std::move(*found));
    }
    throw TranscriptionException(
        QStringLiteral("未找到可用的网关地址。请先在「更多通信」中启动/填写网关，或在构建时用 PAVLUNE_GATEWAY_URL 注入。"));
}

void AudioTranscribeService::confirmGateway(const DiscoveredGateway& candidate) {
    // Stored under the setting that `resolveGateway` looks at first, so the next transcription
    // uses this gateway without asking.
    QSettings().setValue(QString::fromLatin1(kGatewaySetting), normalized(candidate.address));
}

// `detail` is shown for an unavailable or failed recogniser and for codes not listed here; the
// other listed codes have a fixed text. An unlisted code "busy" with the detail "queue full" gives
// 转写失败（busy）：queue full.
QString AudioTranscribeService::messageOf(const QString& code, const QString& detail) {
    if (code == QLatin1String("asr-unavailable"))
        return QStringLiteral("网关尚未配置语音转文字后端：\n") + detail;
    if (code == QLatin1String("audio-too-large") || code == QLatin1String("payload-too-large-or-invalid"))
        return QStringLiteral("录音文件过大，网关拒绝处理，请截取较短片段。");
    if (code == QLatin1String("unauthorized"))
        return QStringLiteral("网关拒绝了本次请求（来源校验未通过），请检查网关安全配置。");
    if (code == QLatin1String("empty-transcript"))
        return QStringLiteral("未从录音中识别出文字（可能是静音或噪声），请换一段清晰的录音。");
    // Falls back to the code itself, so the message does not end at the colon.
    if (code == QLatin1String("asr-failed"))
        return QStringLiteral("网关转写失败：") + (detail.isEmpty() ? code : detail);
    QString message = QStringLiteral("转写失败（") + code + QStringLiteral("）");
    if (!detail.isEmpty())
        message += QStringLiteral("：") + detail;
    return message;
}

QCoro::Task<TranscriptionResult> AudioTranscribeService::transcribeFile(QString path) {
    // The file checks come before the gateway search, so an unusable recording fails without any
    // network traffic.
    const QFileInfo info(path);
    if (!info.exists())
        throw TranscriptionException(QStringLiteral("录音文件不存在：") + path);
    if (info.size() == 0)
        throw TranscriptionException(QStringLiteral("录音文件为空，无法转写。"));
    // Exactly 18 MB (18874368 bytes) still passes. A file of 19000000 bytes is refused and
    // reported as 18.1MB, because the size is divided by 1048576.
    if (info.size() > kMaxBytes)
        throw TranscriptionException(QStringLiteral("录音文件超过 18MB 上限（当前 ") +
                                     QString::number(double(info.size()) / 1048576.0, 'f', 1) +
                                     QStringLiteral("MB），请截取较短片段后重试。"));
    // The service may be gone once the search for a gateway is over: from here on only the client is
    // used, through a pointer that knows when it was closed.
    const QPointer<QNetworkAccessManager> network = _network;
    // Throws when no address is set or confirmed, which ends the call before the recording is even
    // read.
    const QString gateway = co_await resolveGateway();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(u8(QStringLiteral("无法读取录音文件：") + file.errorString()));
    Json body = Json::object();
    // Base64 turns 3 bytes into 4 characters, so a recording at the limit takes 24 MB in the body.
    body["audio_b64"] = file.readAll().toBase64().toStdString();
    body["filename"] = u8(fileNameOf(path));
    body["language"] = "zh";
    file.close();

    // The client may have been destroyed during the gateway search, so the pointer is checked
    // before it is used.
    if (!network)
        throw std::runtime_error("请求网关失败：HTTP 客户端已关闭");
    QNetworkRequest request(QUrl(gateway + QStringLiteral("/api/asr")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    std::unique_ptr<QNetworkReply> reply(network->post(request, QByteArray::fromStdString(body.dump())));
    // Drops the encoded recording, which would otherwise stay in memory during a wait of up to 120
    // seconds.
    body = Json();
    const bool finished =
        reply->isFinished() || co_await signalWithin(reply.get(), &QNetworkReply::finished, kLimit);
    if (!finished) {
        reply->abort();
        throw TimeoutError(QStringLiteral("请求网关超时（120 s）"));
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status there was no HTTP answer. An HTTP error status also sets `error()` on the
    // reply, but it goes on below, where the gateway's own failure code can be read from the body.
    if (!statusAttribute.isValid() && reply->error() != QNetworkReply::NoError) {
        if (isSocketFailure(reply->error()))
            throw TranscriptionException(QStringLiteral("无法连接网关 ") + gateway + QStringLiteral("：") +
                                         reply->errorString());
        throw TranscriptionException(QStringLiteral("请求网关失败：") + reply->errorString());
    }
    const int status = statusAttribute.toInt();
    const QByteArray raw = reply->readAll();
    const Json answer = parseJsonOrDiscarded(raw);
    if (!answer.is_object()) {
        const QString text = QString::fromUtf8(raw);
        // Something other than the gateway may have answered, with an HTML page for example; the
        // first 200 characters are enough to recognise it.
        throw TranscriptionException(QStringLiteral("网关返回了无法解析的响应（HTTP %1）：").arg(status) +
                                     (text.size() > 200 ? text.left(200) : text));
    }
    // Both the status and the "ok" flag must agree; a 200 without "ok" is handled as a failure
    // below.
    if (status == 200 && isTrueAt(answer, "ok")) {
        const QString text = textAt(answer, "text").trimmed();
        if (text.isEmpty())
            throw TranscriptionException(QStringLiteral("网关返回的转写结果为空，请重试或换一段录音。"));
        co_return TranscriptionResult{text};
    }
    const QString code = textAt(answer, "error", QStringLiteral("unknown"));
    // "hint" takes precedence whenever the key is present, even if its text is empty; "reason" is
    // read only when there is no such key.
    const QString detail = answer.contains("hint") ? textAt(answer, "hint") : textAt(answer, "reason");
    throw TranscriptionException(messageOf(code, detail));
}

}  // namespace pavlune
