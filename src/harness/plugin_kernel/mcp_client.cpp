#include "harness/plugin_kernel/mcp_client.h"

#include <qcoro/qcoronetworkreply.h>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>
#include <memory>
#include <utility>

namespace pavlune {

namespace {

constexpr qsizetype kTrimLength = 200;

QString connectFailure(const QString& cause) {
    return QStringLiteral("连接 MCP 服务失败：") + cause;
}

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
        decoder.emplace(charset.constData(), QStringConverter::Flag::Stateless);
        if (!decoder->isValid())
            decoder.emplace(QStringConverter::Latin1);
    } else {
        const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
        const bool utf8 = type == "application/json" || type == "text/event-stream";
        decoder.emplace(utf8 ? QStringConverter::Utf8 : QStringConverter::Latin1, QStringConverter::Flag::Stateless);
    }
    QString text = decoder->decode(body);
    if (decoder->hasError())
        throw McpError(QStringLiteral("MCP 响应无法解码（") + QString::fromLatin1(charset) + QStringLiteral("）"));
    return text;
}

std::optional<Json> objectOf(const Json& value) {
    if (value.is_object())
        return value;
    if (value.is_array() && !value.empty() && value.front().is_object())
        return value.front();
    return std::nullopt;
}

QString plainText(const Json& value) {
    if (value.is_string())
        return qs(value.get<std::string>());
    if (value.is_object() || value.is_array())
        return McpClient::resourceText(value);
    return textOf(value);
}

}  // namespace

McpClient::McpClient(QString url, Headers headers, McpLimits limits)
    : _url(std::move(url)), _headers(std::move(headers)), _limits(limits) {}

void McpClient::close() {
    _closed = true;
    const QList<QPointer<QNetworkReply>> inFlight = std::exchange(_inFlight, {});
    for (const QPointer<QNetworkReply>& reply : inFlight) {
        if (reply)
            reply->abort();
    }
}

std::optional<Json> McpClient::parseBody(const QString& body) {
    const QString text = body.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith(u'{') || text.startsWith(u'[')) {
        const Json value = parseJsonOrDiscarded(text.toUtf8());
        if (value.is_discarded())
            throw McpError(QStringLiteral("MCP 响应不是有效的 JSON"));
        return objectOf(value);
    }
    std::optional<Json> last;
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

QString McpClient::resourceText(const Json& value) {
    if (value.is_object()) {
        QStringList members;
        for (const auto& [key, item] : value.items())
            members.append(qs(key) + QStringLiteral(": ") + plainText(item));
        return u'{' + members.join(QStringLiteral(", ")) + u'}';
    }
    if (value.is_array()) {
        QStringList items;
        for (const Json& item : value)
            items.append(plainText(item));
        return u'[' + items.join(QStringLiteral(", ")) + u']';
    }
    return plainText(value);
}

QList<QPair<QByteArray, QByteArray>> McpClient::baseHeaders() const {
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"},
                                                 {"Accept", "application/json, text/event-stream"}};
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
    if (_sessionId)
        headers.append({"Mcp-Session-Id", _sessionId->toUtf8()});
    return headers;
}

void McpClient::takeSessionId(const QNetworkReply& reply) {
    for (const auto& [name, value] : reply.rawHeaderPairs()) {
        if (name.compare("mcp-session-id", Qt::CaseInsensitive) == 0 && !value.isEmpty())
            _sessionId = QString::fromUtf8(value);
    }
}

QCoro::Task<QPair<int, QString>> McpClient::post(Json message, std::chrono::milliseconds limit) {
    if (_closed)
        throw McpError(connectFailure(QStringLiteral("客户端已关闭")));
    const QUrl url(_url, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw McpError(connectFailure(QStringLiteral("无效的地址 ") + _url));
    QNetworkRequest request(url);
    for (const auto& [name, value] : baseHeaders())
        request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(_connection.post(request, QByteArray::fromStdString(message.dump())));
    _inFlight.append(reply.get());
    auto oversized = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [raw = reply.get(), oversized, cap = _limits.maxBody](qint64 received, qint64 total) {
                         if (received > cap || total > cap) {
                             *oversized = true;
                             raw->abort();
                         }
                     });
    const bool finished = co_await qCoro(reply.get()).waitForFinished(limit);
    _inFlight.removeAll(reply.get());
    if (_closed)
        throw McpError(connectFailure(QStringLiteral("客户端已关闭")));
    if (!finished) {
        reply->abort();
        throw McpError(connectFailure(QStringLiteral("等待响应超时（%1 ms）").arg(limit.count())));
    }
    if (*oversized)
        throw McpError(QStringLiteral("MCP 响应过大（超过 %1 字节）").arg(_limits.maxBody));
    takeSessionId(*reply);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw McpError(connectFailure(reply->errorString()));
    const QByteArray body = reply->readAll();
    if (body.size() > _limits.maxBody)
        throw McpError(QStringLiteral("MCP 响应过大（超过 %1 字节）").arg(_limits.maxBody));
    const QString text = decodeBody(body, reply->rawHeader("Content-Type"));
    co_return qMakePair(status.toInt(), text);
}

QCoro::Task<Json> McpClient::rpc(QString method, Json params) {
    const qint64 id = ++_nextId;
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = u8(method);
    message["params"] = std::move(params);
    const QPair<int, QString> reply = co_await post(std::move(message), _limits.request);
    if (reply.first < 200 || reply.first > 299)
        throw McpError(QStringLiteral("HTTP %1：").arg(reply.first) + trimmed200(reply.second));
    std::optional<Json> object = parseBody(reply.second);
    if (!object)
        throw McpError(QStringLiteral("MCP 返回空响应"));
    co_return std::move(*object);
}

QCoro::Task<> McpClient::notifyInitialized() {
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = "notifications/initialized";
    message["params"] = Json::object();
    co_await post(std::move(message), _limits.notification);
}

QCoro::Task<QString> McpClient::initialize() {
    Json params = Json::object();
    params["protocolVersion"] = "2024-11-05";
    params["capabilities"] = Json::object();
    params["clientInfo"] = Json{{"name", "pavlune-agent"}, {"version", "0.0.11"}};
    const Json reply = co_await rpc(QStringLiteral("initialize"), std::move(params));
    QString name;
    const Json result = valueAt(reply, "result");
    if (result.is_object() && valueAt(result, "serverInfo").is_object())
        name = textAt(result["serverInfo"], "name");
    try {
        co_await notifyInitialized();
    } catch (const McpError&) {
        // The server answered the handshake; a lost notification does not undo it.
    }
    _initialized = true;
    co_return name;
}

QCoro::Task<QList<McpToolInfo>> McpClient::listTools() {
    if (!_initialized)
        co_await initialize();
    const Json reply = co_await rpc(QStringLiteral("tools/list"), Json::object());
    QList<McpToolInfo> tools;
    const Json result = valueAt(reply, "result");
    if (!result.is_object() || !valueAt(result, "tools").is_array())
        co_return tools;
    for (const Json& item : result["tools"]) {
        if (!item.is_object())
            continue;
        McpToolInfo tool;
        tool.name = textAt(item, "name");
        if (tool.name.isEmpty())
            continue;
        tool.description = textAt(item, "description");
        const Json schema = valueAt(item, "inputSchema");
        if (schema.is_object())
            tool.inputSchema = schema;
        tools.append(std::move(tool));
    }
    co_return tools;
}

QCoro::Task<McpCallResult> McpClient::callTool(QString name, Json arguments) {
    if (!_initialized) {
        std::optional<QString> failure;
        try {
            co_await initialize();
        } catch (const McpError& error) {
            failure = error.text();
        }
        if (failure)
            co_return McpCallResult{false, {}, QStringLiteral("MCP 初始化失败：") + *failure};
    }
    Json params = Json::object();
    params["name"] = u8(name);
    params["arguments"] = std::move(arguments);
    std::optional<Json> reply;
    std::optional<QString> failure;
    try {
        reply = co_await rpc(QStringLiteral("tools/call"), std::move(params));
    } catch (const McpError& error) {
        failure = error.text();
    }
    if (failure)
        co_return McpCallResult{false, {}, *failure};
    if (reply->contains("error")) {
        const Json& error = (*reply)["error"];
        const bool hasMessage = error.is_object() && error.contains("message") && !error["message"].is_null();
        co_return McpCallResult{false, {}, plainText(hasMessage ? error["message"] : error)};
    }
    QString text;
    const Json result = valueAt(*reply, "result");
    if (result.is_object() && valueAt(result, "content").is_array()) {
        for (const Json& item : result["content"]) {
            if (!item.is_object())
                continue;
            const QString type = textAt(item, "type");
            if (type == QStringLiteral("text"))
                text += plainText(valueAt(item, "text", "")) + u'\n';
            else if (type == QStringLiteral("resource"))
                text += QStringLiteral("[资源] ") + plainText(valueAt(item, "resource", "")) + u'\n';
        }
    }
    text = text.trimmed();
    if (result.is_object() && valueAt(result, "isError") == Json(true))
        co_return McpCallResult{false, text, QStringLiteral("工具返回错误")};
    co_return McpCallResult{true, text, {}};
}

}  // namespace pavlune
