/*
 * Lets a test drive an MCP client against a scripted peer. Requests reach the loopback server,
 * which passes them to `answer`, and the reply is chosen by the method named in the JSON body
 * alone. The tools list is fixed at construction, and `mcpTools` shows which of its entries ended
 * up in a registry.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "harness/core/json.h"
#include "harness/tools/tool_registry.h"
#include "support/loopback_http_server.h"

namespace pavlune::test {

// An answer with a JSON body.
inline HttpAnswer jsonAnswer(const QByteArray& body, int status = 200) {
    return HttpAnswer::typed(body, "application/json", status);
}

// The names of the MCP tools `tools` holds ("mcp.<server>.<tool>"), in registration order.
inline QStringList mcpTools(const ToolRegistry& tools) {
    QStringList names;
    for (const QString& name : tools.names()) {
        if (name.startsWith(QStringLiteral("mcp.")))
            names.append(name);
    }
    return names;
}

// A small MCP server on loopback: the handshake, a tools list, and every call answered with
// "Echo: " + its "message" argument.
class FakeMcpServer {
public:
    // The default list names `echo` twice and gives `add` neither description nor schema, so a
    // client meets duplicates and sparse entries. The text is spliced into the reply as it stands,
    // without being parsed.
    explicit FakeMcpServer(QByteArray tools =
                               R"([{"name":"echo","description":"Echoes","inputSchema":)"
                               R"({"type":"object","properties":{"message":{"type":"string"}}}},)"
                               R"({"name":"add"},{"name":"echo"}])")
        : _tools(std::move(tools)), _server([this](const HttpRequest& request) { return answer(request); }) {}

    QString url() const { return _server.url(QStringLiteral("/mcp")); }
    LoopbackHttpServer& server() { return _server; }

private:
    HttpAnswer answer(const HttpRequest& request) {
        const Json message = parseJson(request.body);
        const QString method = textAt(message, "method");
        if (method == QStringLiteral("initialize"))
            return jsonAnswer(R"({"result":{"serverInfo":{"name":"fake-server"}}})");
        if (method == QStringLiteral("tools/list"))
            return jsonAnswer(R"({"result":{"tools":)" + _tools + "}}");
        if (method == QStringLiteral("tools/call")) {
            // The tool's name is not looked at, so a call to `add` is echoed too: a message of
            // "hi" gives "Echo: hi".
            const QString text = QStringLiteral("Echo: ") + textAt(message["params"]["arguments"], "message");
            Json reply = {{"result", {{"content", Json::array({{{"type", "text"}, {"text", u8(text)}}})}}}};
            return jsonAnswer(QByteArray::fromStdString(reply.dump()));
        }
        // Other messages, such as notifications, are accepted with an empty body.
        return jsonAnswer({}, 202);
    }

    // Declared before `_server`, so it is ready before the server can ask for an answer and is
    // destroyed after it.
    QByteArray _tools;
    LoopbackHttpServer _server;
};

}  // namespace pavlune::test
