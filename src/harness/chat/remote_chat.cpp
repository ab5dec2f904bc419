#include "harness/chat/remote_chat.h"

#include <qcoro/qcoronetworkreply.h>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <stdexcept>

#include "harness/chat/key_mask.h"
#include "harness/core/async.h"

namespace pavlune {

namespace {

using std::chrono::milliseconds;

// A failure of one attempt; its text becomes the call's error.
class AttemptError : public std::runtime_error {
public:
    explicit AttemptError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

QString strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw AttemptError(QStringLiteral("响应不是有效的 UTF-8 文本"));
    return text;
}

int statusOf(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool headArrived(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Waits until `reply` changes (new data, its head, its end) or `limit` passes; answers whether it
// changed in time.
QCoro::Task<bool> waitForChange(QNetworkReply* reply, milliseconds limit) {
    if (reply->bytesAvailable() > 0 || reply->isFinished())
        co_return true;
    detail::Settled wake;
    QObject::connect(reply, &QNetworkReply::readyRead, &wake, &detail::Settled::done);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &wake, &detail::Settled::done);
    QObject::connect(reply, &QNetworkReply::finished, &wake, &detail::Settled::done);
    const auto woke = co_await qCoro(&wake, &detail::Settled::done, limit);
    co_return woke.has_value();
}

// Ends an attempt: a reply still running is aborted, which closes its connection.
struct ReplyCloser {
    void operator()(QNetworkReply* reply) const {
        reply->abort();
        reply->deleteLater();
    }
};
using AttemptReply = std::unique_ptr<QNetworkReply, ReplyCloser>;

// Fails when the reply ended on a transport failure without an HTTP answer.
void throwOnTransportFailure(const QNetworkReply* reply) {
    if (reply->isFinished() && !headArrived(reply) && reply->error() != QNetworkReply::NoError) {
        throw AttemptError(reply->errorString());
    }
}

QNetworkRequest makeRequest(const QUrl& url, const QString& apiKey) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The key travels in a header that a redirect would carry along: only follow redirects that stay
    // with the host the key was meant for.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

// Reads the event lines of a streamed answer and collects the content deltas.
class EventStream {
public:
    explicit EventStream(RemoteChat::DeltaSink onDelta) : _onDelta(std::move(onDelta)) {}

    // Handles every complete line of the text received so far; a "[DONE]" line leaves the rest of
    // this piece pending.
    void feed(const QByteArray& piece) {
        _pending += piece;
        qsizetype cut;
        while ((cut = _pending.indexOf('\n')) >= 0) {
            const QByteArray line = _pending.left(cut);
            _pending.remove(0, cut + 1);
            if (!_handle(line))
                break;
        }
    }

    // The body has ended: a last line without a closing line break is still an event.
    void finish() {
        const QList<QByteArray> lines = _pending.split('\n');
        _pending.clear();
        for (const QByteArray& line : lines) {
            if (!_handle(line))
                break;
        }
    }

    const QString& answer() const { return _answer; }

private:
    // Answers false at "[DONE]".
    bool _handle(const QByteArray& raw) {
        const QString line = strictUtf8(raw).trimmed();
        if (line.isEmpty() || !line.startsWith(QLatin1String("data:")))
            return true;
        const QString data = line.mid(5).trimmed();
        if (data == QLatin1String("[DONE]"))
            return false;
        const Json event = Json::parse(u8(data));  // a cut-off event fails the whole call
        if (!event.is_object())
            return true;
        const Json choices = valueAt(event, "choices");
        if (!choices.is_array() || choices.empty() || !choices[0].is_object())
            return true;
        const Json delta = valueAt(choices[0], "delta");
        if (!delta.is_object())
            return true;
        const QString text = textAt(delta, "content");
        if (text.isEmpty())
            return true;
        _answer += text;
        if (_onDelta)
            _onDelta(text);
        return true;
    }

    RemoteChat::DeltaSink _onDelta;
    QByteArray _pending;
    QString _answer;
};

}  // namespace

QString RemoteChat::_brief(const QString& text) {
    return text.size() <= 120 ? text : text.left(120);
}

Json RemoteChat::requestBody(const RemoteChatRequest& request, bool stream) {
    Json messages = Json::array();
    if (!request.system.isEmpty())
        messages.push_back({{"role", "system"}, {"content", u8(request.system)}});
    if (request.history.is_array()) {
        for (const Json& message : request.history)
            messages.push_back(message);
    }
    messages.push_back({{"role", "user"}, {"content", u8(request.userText)}});
    return {{"model", u8(request.model)},      {"messages", messages},  {"temperature", request.temperature},
            {"max_tokens", request.maxTokens}, {"top_p", request.topP}, {"stream", stream}};
}

QCoro::Task<RemoteChatResult> RemoteChat::call(RemoteChatRequest request, DeltaSink onDelta) const {
    QString base = request.apiBase;
    while (base.endsWith('/'))
        base.chop(1);
    const QUrl url(base + QStringLiteral("/chat/completions"), QUrl::StrictMode);
    if (!url.isValid())
        throw std::invalid_argument(u8(QStringLiteral("无效的 API 地址：") + url.errorString()));

    // A server may echo the key in an error body; the caller stores and shows the error text.
    const KeyMask mask(request.apiKey);
    RemoteChatResult result;
    try {
        result = co_await _streamed(url, request, std::move(onDelta));
        if (result.error.isEmpty() && !result.ok)
            result = co_await _unstreamed(url, request);
    } catch (const std::exception& error) {
        result = RemoteChatResult{{}, qs(error.what()), false};
    }
    result.error = mask.apply(result.error);
    co_return result;
}

QCoro::Task<RemoteChatResult> RemoteChat::_streamed(QUrl url, RemoteChatRequest request,
                                                    DeltaSink onDelta) const {
    const AttemptReply attempt(_network->post(makeRequest(url, request.apiKey),
                                              QByteArray::fromStdString(requestBody(request, true).dump())));
    QNetworkReply* reply = attempt.get();

    const QDeadlineTimer headDeadline(_limits.head.count());
    while (!headArrived(reply) && !reply->isFinished()) {
        if (!co_await waitForChange(reply, milliseconds(headDeadline.remainingTime()))) {
            throw AttemptError(QStringLiteral("等待响应超时（") +
                               QString::number(_limits.head.count() / 1000.0) + QStringLiteral(" 秒）"));
        }
    }
    throwOnTransportFailure(reply);

    const int status = statusOf(reply);
    if (status != 200) {
        if (!reply->isFinished())
            co_await qCoro(reply).waitForFinished(_limits.silence);
        // Blanked before the cut, so that no piece of a key survives at the edge.
        const QString body = KeyMask(request.apiKey).apply(QString::fromUtf8(reply->readAll()));
        co_return RemoteChatResult{
            {},
            QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral("：") + _brief(body),
            false};
    }

    EventStream events(std::move(onDelta));
    for (;;) {
        if (reply->bytesAvailable() > 0) {
            events.feed(reply->readAll());
            continue;
        }
        if (reply->isFinished())
            break;
        if (!co_await waitForChange(reply, _limits.silence)) {
            throw AttemptError(QStringLiteral("流式响应超时：") +
                               QString::number(_limits.silence.count() / 1000.0) +
                               QStringLiteral(" 秒内没有收到数据"));
        }
    }
    // A connection lost or broken mid-body fails the attempt; a body the server ended normally is
    // the answer, whether or not its events said "[DONE]" or gave a finish reason.
    if (reply->error() != QNetworkReply::NoError)
        throw AttemptError(reply->errorString());
    events.finish();
    co_return RemoteChatResult{events.answer(), {}, !events.answer().isEmpty()};
}

QCoro::Task<RemoteChatResult> RemoteChat::_unstreamed(QUrl url, RemoteChatRequest request) const {
    const AttemptReply attempt(_network->post(makeRequest(url, request.apiKey),
                                              QByteArray::fromStdString(requestBody(request, false).dump())));
    QNetworkReply* reply = attempt.get();

    co_await qCoro(reply).waitForFinished(_limits.fallback);
    if (!reply->isFinished()) {
        throw AttemptError(QStringLiteral("等待响应超时（") +
                           QString::number(_limits.fallback.count() / 1000.0) + QStringLiteral(" 秒）"));
    }
    throwOnTransportFailure(reply);
    const int status = statusOf(reply);
    if (status != 200)
        co_return RemoteChatResult{{}, QStringLiteral("HTTP ") + QString::number(status), false};

    const Json body = Json::parse(u8(strictUtf8(reply->readAll())));
    const Json choices = valueAt(body, "choices");
    if (choices.is_array() && !choices.empty() && choices[0].is_object()) {
        const Json message = valueAt(choices[0], "message");
        if (message.is_object()) {
            const QString content = textAt(message, "content");
            if (!content.isEmpty())
                co_return RemoteChatResult{content, {}, true};
        }
    }
    co_return RemoteChatResult{{}, QStringLiteral("响应结构不符合预期"), false};
}

}  // namespace pavlune
