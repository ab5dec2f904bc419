/*
 * Drives the JSON-RPC exchange with a tool server over a transport that the client owns. listTools
 * and callTool run the handshake first if it has not succeeded yet, then send their method through
 * rpc, which numbers the request and returns the whole reply. initialize and listTools let
 * McpError through, while callTool turns it into a result. The text helpers flatten JSON values
 * into readable text for those results.
 */
#include "harness/plugin_kernel/mcp_client.h"

#include <utility>

#include "harness/core/version.h"

namespace pavlune {

namespace {

// Works in mutual recursion with resourceText: strings and other scalars end here, containers go
// there and come back member by member. {"a": ["x", "y"]} becomes {a: [x, y]}.
QString plainText(const Json& value) {
    if (value.is_string())
        return qs(value.get<std::string>());
    if (value.is_object() || value.is_array())
        return McpClient::resourceText(value);
    return textOf(value);
}

}  // namespace

McpClient::McpClient(QString url, Headers headers, McpLimits limits)
    : McpClient(std::make_unique<McpHttpTransport>(std::move(url), std::move(headers), limits), limits) {}

McpClient::McpClient(std::unique_ptr<McpTransport> transport, McpLimits limits)
    : _transport(std::move(transport)), _limits(limits) {}

void McpClient::close() {
    _transport->close();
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

QCoro::Task<Json> McpClient::rpc(QString method, Json params) {
    // The first id is 1, and each call takes a fresh one, so a transport that carries several
    // requests at once can match the replies to them.
    const qint64 id = ++_nextId;
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = u8(method);
    message["params"] = std::move(params);
    co_return co_await _transport->request(std::move(message), _limits.request);
}

QCoro::Task<> McpClient::notifyInitialized() {
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    // The message has no "id", which in JSON-RPC marks a notification that gets no response.
    message["method"] = "notifications/initialized";
    message["params"] = Json::object();
    co_await _transport->notify(std::move(message), _limits.notification);
}

QCoro::Task<QString> McpClient::initialize() {
    Json params = Json::object();
    params["protocolVersion"] = "2024-11-05";
    params["capabilities"] = Json::object();
    params["clientInfo"] = Json{{"name", "pavlune-agent"}, {"version", kVersion}};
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
    // Set only once the server has answered: if rpc throws above, the flag stays false and the
    // next listTools or callTool tries the handshake again.
    _initialized = true;
    co_return name;
}

QCoro::Task<QList<McpToolInfo>> McpClient::listTools() {
    if (!_initialized)
        co_await initialize();
    const Json reply = co_await rpc(QStringLiteral("tools/list"), Json::object());
    QList<McpToolInfo> tools;
    const Json result = valueAt(reply, "result");
    // A reply without a tools array gives an empty list, not an exception.
    if (!result.is_object() || !valueAt(result, "tools").is_array())
        co_return tools;
    for (const Json& item : result["tools"]) {
        if (!item.is_object())
            continue;
        McpToolInfo tool;
        tool.name = textAt(item, "name");
        // callTool addresses a tool by its name, so an entry without one could not be called and
        // is dropped.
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
        // The call itself is not sent when the handshake fails; the prefix tells this case from a
        // failure of the call.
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
        // The error's own message is preferred; an error that is a bare string, or an object
        // without a message, is shown whole.
        const bool hasMessage = error.is_object() && error.contains("message") && !error["message"].is_null();
        co_return McpCallResult{false, {}, plainText(hasMessage ? error["message"] : error)};
    }
    QString text;
    const Json result = valueAt(*reply, "result");
    if (result.is_object() && valueAt(result, "content").is_array()) {
        // Each item adds its text and a line break, and the trim below removes the last one: items
        // "a" and "b" give "a", a line break and "b". Items of other types are passed over.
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
    // Only the boolean true counts, not the string "true". The text goes along with the failure,
    // so the caller still sees what the tool reported.
    if (result.is_object() && valueAt(result, "isError") == Json(true))
        co_return McpCallResult{false, text, QStringLiteral("工具返回错误")};
    co_return McpCallResult{true, text, {}};
}

}  // namespace pavlune
