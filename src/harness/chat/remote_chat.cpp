#include "harness/chat/remote_chat.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <stdexcept>

#include "harness/chat/event_stream.h"
#include "harness/chat/key_mask.h"
#include "harness/core/async.h"
#include "harness/core/signal_wait.h"

namespace pavlune {

namespace {

using std::chrono::milliseconds;

constexpr qint64 kStreamPiece = qint64(1) << 20;

// A failure of one attempt; its text becomes the call's error.
class AttemptError : public std::runtime_error {
public:
    explicit AttemptError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

int statusOf(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool headArrived(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Waits until `reply` changes (new data, its head, its end) or `limit` passes; answers whether it
// changed in time. Fails when the reply was destroyed meanwhile (with its network manager, when the
// backend goes away), so that nobody reads it afterwards.
QCoro::Task<bool> waitForChange(QNetworkReply* reply, milliseconds limit) {
    if (reply->bytesAvailable() > 0 || reply->isFinished())
        co_return true;
    const QPointer<QNetworkReply> guard(reply);
    detail::Settled wake;
    QObject::connect(reply, &QNetworkReply::readyRead, &wake, &detail::Settled::done);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &wake, &detail::Settled::done);
    QObject::connect(reply, &QNetworkReply::finished, &wake, &detail::Settled::done);
    QObject::connect(reply, &QObject::destroyed, &wake, &detail::Settled::done);
    const auto woke = co_await signalWithin(&wake, &detail::Settled::done, limit);
    if (!guard)
        throw AttemptError(QStringLiteral("连接已关闭"));
    co_return woke;
}

// Ends an attempt: a reply still running is aborted, which closes its connection. A reply that its
// network manager has already destroyed is left alone.
class AttemptReply {
public:
    explicit AttemptReply(QNetworkReply* reply) : _reply(reply) {}
    ~AttemptReply() {
        if (_reply) {
            _reply->abort();
            _reply->deleteLater();
        }
    }
    AttemptReply(const AttemptReply&) = delete;
    AttemptReply& operator=(const AttemptReply&) = delete;
    QNetworkReply* get() const { return _reply.data(); }

private:
    QPointer<QNetworkReply> _reply;
};

// A body read up to the cap.
struct CappedBody {
    QByteArray bytes;
    bool cut = false;  // the body went on past kAnswerBodyLimit
};

// The body of `reply`, read as it arrives so that no more than the cap is ever held. With `lenient`
// (an error page, of which only the start is shown) the time limit ends the body; otherwise it fails
// the attempt.
QCoro::Task<CappedBody> readBody(QNetworkReply* reply, milliseconds limit, bool lenient) {
    CappedBody body;
    const QDeadlineTimer deadline(limit.count());
    for (;;) {
        body.bytes += reply->read(kAnswerBodyLimit + 1 - body.bytes.size());
        if (body.bytes.size() > kAnswerBodyLimit) {
            body.bytes.truncate(kAnswerBodyLimit);
            body.cut = true;
            co_return body;
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            co_return body;
        const milliseconds left(std::max<qint64>(0, deadline.remainingTime()));
        if (!co_await waitForChange(reply, left) && reply->bytesAvailable() == 0) {
            if (lenient)
                co_return body;
            throw AttemptError(QStringLiteral("等待响应超时（") + QString::number(limit.count() / 1000.0) +
                               QStringLiteral(" 秒）"));
        }
    }
}

// Fails when the reply ended on a transport failure without an HTTP answer.
void throwOnTransportFailure(const QNetworkReply* reply) {
    if (reply->isFinished() && !headArrived(reply) && reply->error() != QNetworkReply::NoError) {
        throw AttemptError(reply->errorString());
    }
}

// Fails when the connection closed before the announced length arrived. Qt reports that as
// RemoteHostClosedError, but on a loaded machine it was seen to end such a reply without an error.
// A compressed body is not checked: its announced length counts the compressed bytes.
void throwOnShortBody(const QNetworkReply* reply, qint64 received) {
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!announced.isValid() || reply->hasRawHeader("Content-Encoding"))
        return;
    if (received < announced.toLongLong()) {
        throw AttemptError(QStringLiteral("连接在响应结束前断开（收到 ") + QString::number(received) +
                           QStringLiteral(" / ") + announced.toString() + QStringLiteral(" 字节）"));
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
        // A reply destroyed with its network manager fails the attempt: no second one follows.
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
    // Read once: the waits below may outlast this object.
    const Limits limits = _limits;

    const QDeadlineTimer headDeadline(limits.head.count());
    while (!headArrived(reply) && !reply->isFinished()) {
        if (!co_await waitForChange(reply, milliseconds(headDeadline.remainingTime()))) {
            throw AttemptError(QStringLiteral("等待响应超时（") +
                               QString::number(limits.head.count() / 1000.0) + QStringLiteral(" 秒）"));
        }
    }
    throwOnTransportFailure(reply);

    const int status = statusOf(reply);
    if (status != 200) {
        const CappedBody page = co_await readBody(reply, limits.silence, true);
        // Blanked before the cut, so that no piece of a key survives at the edge.
        const QString body = KeyMask(request.apiKey).apply(QString::fromUtf8(page.bytes));
        co_return RemoteChatResult{
            {},
            QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral("：") + _brief(body),
            false};
    }

    EventStream events(std::move(onDelta));
    qint64 received = 0;
    for (;;) {
        if (reply->bytesAvailable() > 0) {
            // In pieces, so that the caps are met in the order of the bytes however much has arrived.
            const QByteArray piece = reply->read(kStreamPiece);
            received += piece.size();
            events.feed(piece);
            continue;
        }
        if (reply->isFinished())
            break;
        if (!co_await waitForChange(reply, limits.silence)) {
            throw AttemptError(QStringLiteral("流式响应超时：") +
                               QString::number(limits.silence.count() / 1000.0) +
                               QStringLiteral(" 秒内没有收到数据"));
        }
    }
    // A connection lost or broken mid-body fails the attempt; a body the server ended normally is
    // the answer, whether or not its events said "[DONE]" or gave a finish reason.
    if (reply->error() != QNetworkReply::NoError)
        throw AttemptError(reply->errorString());
    throwOnShortBody(reply, received);
    events.finish();
    co_return RemoteChatResult{events.answer(), {}, !events.answer().isEmpty()};
}

QCoro::Task<RemoteChatResult> RemoteChat::_unstreamed(QUrl url, RemoteChatRequest request) const {
    const AttemptReply attempt(_network->post(makeRequest(url, request.apiKey),
                                              QByteArray::fromStdString(requestBody(request, false).dump())));
    QNetworkReply* reply = attempt.get();

    const CappedBody answer = co_await readBody(reply, _limits.fallback, false);
    throwOnTransportFailure(reply);
    const int status = statusOf(reply);
    if (status != 200)
        co_return RemoteChatResult{{}, QStringLiteral("HTTP ") + QString::number(status), false};
    if (answer.cut)
        throw AttemptError(QStringLiteral("响应超过 %1 MiB 上限").arg(kAnswerBodyLimit >> 20));

    Json body;
    try {
        body = parseJson(u8(strictUtf8(answer.bytes)));
    } catch (const JsonTooDeep&) {
        co_return RemoteChatResult{{}, QStringLiteral("响应结构不符合预期"), false};
    }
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
