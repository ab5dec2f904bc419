/*
 * Carries JSON-RPC messages as HTTP POSTs and turns the replies back into JSON. request and notify
 * both go through post, which sends, waits within the limit and returns status and decoded text;
 * request then checks the status and parses the text, while notify ignores both. Each request
 * merges the configured headers with the session id taken from earlier replies. close sets a flag
 * and aborts the replies in flight, and a waiting post checks that flag when it resumes.
 */
#include "harness/plugin_kernel/mcp_http_transport.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>
#include <memory>
#include <utility>

#include "harness/core/signal_wait.h"
#include "harness/net/capped_body.h"
#include "harness/net/redirect_policy.h"

namespace pavlune {

namespace {

constexpr qsizetype kTrimLength = 200;

// Keeps an error text short: up to 200 UTF-16 units pass unchanged, a longer text becomes its
// first 200 plus an ellipsis.
QString trimmed200(const QString& text) {
    if (text.size() <= kTrimLength)
        return text;
    return text.left(kTrimLength) + QStringLiteral("…");
}

// The charset named in a Content-Type value, lower-cased; empty when it names none.
QByteArray charsetOf(const QByteArray& contentType) {
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.toLower().startsWith("charset=")) {
            QByteArray name = item.mid(8).trimmed();
            // The value may be quoted: charset="UTF-8" gives utf-8, the same as the bare form.
            if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
                name = name.mid(1, name.size() - 2);
            return name.toLower();
        }
    }
    return {};
}

// The body as text by the charset of its Content-Type. Unknown charsets and untyped bodies are
// Latin-1; JSON and event streams without a charset are UTF-8.
QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
    const QByteArray charset = charsetOf(contentType);
    std::optional<QStringDecoder> decoder;
    if (!charset.isEmpty()) {
        // The body is complete, so no state is carried over: a character cut off at the end counts
        // as an error instead of waiting for more bytes.
        decoder.emplace(charset.constData(), QStringConverter::Flag::Stateless);
        if (!decoder->isValid())
            decoder.emplace(QStringConverter::Latin1);
    } else {
        const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
        const bool utf8 = type == "application/json" || type == "text/event-stream";
        decoder.emplace(utf8 ? QStringConverter::Utf8 : QStringConverter::Latin1,
                        QStringConverter::Flag::Stateless);
    }
    QString text = decoder->decode(body);
    if (decoder->hasError())
        throw McpError(QStringLiteral("MCP 响应无法解码（") + QString::fromLatin1(charset) +
                       QStringLiteral("）"));
    return text;
}

// For an array only the first element is looked at: [{"id": 1}, {"id": 2}] gives the object with
// id 1, and [3, {"id": 2}] gives nothing.
std::optional<Json> objectOf(const Json& value) {
    if (value.is_object())
        return value;
    if (value.is_array() && !value.empty() && value.front().is_object())
        return value.front();
    return std::nullopt;
}

}  // namespace

McpHttpTransport::McpHttpTransport(QString url, Headers headers, McpLimits limits)
    : _url(std::move(url)), _headers(std::move(headers)), _limits(limits) {}

void McpHttpTransport::close() {
    _closed = true;
    // The list is emptied first because abort emits finished, which can resume a post that removes
    // its own reply from _inFlight; the loop must not run over a list that changes.
    const QList<QPointer<QNetworkReply>> inFlight = std::exchange(_inFlight, {});
    for (const QPointer<QNetworkReply>& reply : inFlight) {
        if (reply)
            reply->abort();
    }
}

std::optional<Json> McpHttpTransport::parseBody(const QString& body) {
    const QString text = body.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith(u'{') || text.startsWith(u'[')) {
        const Json value = parseJsonOrDiscarded(text.toUtf8());
        if (value.is_discarded())
            throw McpError(mcpNotJson());
        return objectOf(value);
    }
    std::optional<Json> last;
    // Each data line is parsed by itself and a later object replaces an earlier one, so data:
    // {"a": 1} followed by data: {"a": 2} gives {"a": 2}. Lines that do not parse are skipped, and
    // trimming removes the carriage return of a CRLF ending.
    for (const QString& line : body.split(u'\n')) {
        if (!line.startsWith(QStringLiteral("data:")))
            continue;
        const QString data = line.mid(5).trimmed();
        if (data.isEmpty() || data == QStringLiteral("[DONE]"))
            continue;
        const Json value = parseJsonOrDiscarded(data.toUtf8());
        if (value.is_object())
            last = value;
    }
    return last;
}

QList<QPair<QByteArray, QByteArray>> McpHttpTransport::baseHeaders() const {
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"},
                                                 {"Accept", "application/json, text/event-stream"}};
    // A configured header replaces a default of the same name whatever its case, so the name is
    // not listed twice; among configured duplicates the last value wins.
    for (const auto& [name, value] : _headers) {
        const QByteArray key = name.toUtf8();
        bool replaced = false;
        for (auto& header : headers) {
            if (header.first.compare(key, Qt::CaseInsensitive) == 0) {
                header.second = value.toUtf8();
                replaced = true;
            }
        }
        if (!replaced)
            headers.append({key, value.toUtf8()});
    }
    // Appended last, so that setRawHeader in post lets it override a configured header of the same
    // name.
    if (_sessionId)
        headers.append({"Mcp-Session-Id", _sessionId->toUtf8()});
    return headers;
}

void McpHttpTransport::takeSessionId(const QNetworkReply& reply) {
    for (const auto& [name, value] : reply.rawHeaderPairs()) {
        // An empty value does not erase the id already held.
        if (name.compare("mcp-session-id", Qt::CaseInsensitive) == 0 && !value.isEmpty())
            _sessionId = QString::fromUtf8(value);
    }
}

QCoro::Task<QPair<int, QString>> McpHttpTransport::post(Json message, std::chrono::milliseconds limit) {
    if (_closed)
        throw McpError(mcpConnectFailure(QStringLiteral("客户端已关闭")));
    const QUrl url(_url, QUrl::StrictMode);
    // A text such as server/mcp is a valid relative URL, but it names no host to connect to.
    if (!url.isValid() || url.host().isEmpty())
        throw McpError(mcpConnectFailure(QStringLiteral("无效的地址 ") + _url));
    QNetworkRequest request(url);
    for (const auto& [name, value] : baseHeaders())
        request.setRawHeader(name, value);
    // The message and its headers (a session id, configured credentials) are for the configured
    // server alone; a redirect must not carry them to whatever host it names.
    refuseRedirects(request);
    decodeBodiesUnderCap(request);
    std::unique_ptr<QNetworkReply> reply(
        _connection.post(request, QByteArray::fromStdString(message.dump())));
    _inFlight.append(reply.get());
    CappedBody body(reply.get(), _limits.maxBody);
    // A reply that has already finished does not emit the signal again, so waiting for it would
    // run into the time limit.
    const bool finished =
        reply->isFinished() || co_await signalWithin(reply.get(), &QNetworkReply::finished, limit);
    _inFlight.removeAll(reply.get());
    // Checked before the other outcomes, because the abort made by close also ends the wait and
    // would otherwise be reported as some other failure.
    if (_closed)
        throw McpError(mcpConnectFailure(QStringLiteral("客户端已关闭")));
    if (!finished) {
        reply->abort();
        throw McpError(mcpConnectFailure(QStringLiteral("等待响应超时（%1 ms）").arg(limit.count())));
    }
    if (body.tooLarge())
        throw McpError(mcpTooLarge(_limits.maxBody));
    if (!body.decodeError().isEmpty())
        throw McpError(mcpConnectFailure(body.decodeError()));
    // Taken before the status is judged, so an id sent with an error status is kept too.
    takeSessionId(*reply);
    // Without a status no HTTP answer arrived, as with a refused connection. With one, even a 404
    // goes back to the caller along with its body.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw McpError(mcpConnectFailure(reply->errorString()));
    if (const std::optional<QUrl> target = redirectTarget(*reply)) {
        throw McpError(mcpConnectFailure(QStringLiteral("服务器要求重定向到 ") + target->toDisplayString() +
                                         QStringLiteral("，MCP 请求只发往配置的地址，不跟随重定向")));
    }
    const std::optional<QByteArray> whole = body.take();
    // A decode error may show only now, so it is asked for again before a missing body is put down
    // to the size limit.
    if (!whole && !body.decodeError().isEmpty())
        throw McpError(mcpConnectFailure(body.decodeError()));
    if (!whole)
        throw McpError(mcpTooLarge(_limits.maxBody));
    const QString text = decodeBody(*whole, reply->rawHeader("Content-Type"));
    co_return qMakePair(status.toInt(), text);
}

QCoro::Task<Json> McpHttpTransport::request(Json request, std::chrono::milliseconds limit) {
    const QPair<int, QString> reply = co_await post(std::move(request), limit);
    if (reply.first < 200 || reply.first > 299)
        throw McpError(QStringLiteral("HTTP %1：").arg(reply.first) + trimmed200(reply.second));
    std::optional<Json> object = parseBody(reply.second);
    // A 2xx status with an empty body, such as 204, passes the check above and ends here, since a
    // request needs a reply object.
    if (!object)
        throw McpError(QStringLiteral("MCP 返回空响应"));
    co_return std::move(*object);
}

QCoro::Task<> McpHttpTransport::notify(Json notification, std::chrono::milliseconds limit) {
    // Status and body are dropped, so a 500 counts as delivered; connection failures, timeouts and
    // redirects still throw.
    co_await post(std::move(notification), limit);
}

}  // namespace pavlune
