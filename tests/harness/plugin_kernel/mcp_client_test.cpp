/*
 * Drives McpClient over HTTP against scripted loopback servers and checks both what it sends and
 * what it makes of the answers. The handler built by server() plays a complete handshake and
 * leaves other requests to the test, so a first tool call or listing is the third POST, after
 * initialize and notifications/initialized. Failures surface in two ways: initialize() and
 * listTools() throw McpError, while callTool() returns a result with ok false and a message. The
 * later tests lower the limits or send replies at their edge, and close a client in the middle of
 * a call.
 */
#include "harness/plugin_kernel/mcp_client.h"

#include <gtest/gtest.h>
#include <memory>

#include "support/loopback_http_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::HttpAnswer;
using pavlune::test::HttpRequest;
using pavlune::test::LoopbackHttpServer;
using pavlune::test::run;

namespace {

Json requestJson(const HttpRequest& request) {
    return parseJson(request.body);
}

// The id is 1 because the client numbers its requests from 1 and the handshake comes first.
QByteArray initializeReply() {
    return R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","serverInfo":{"name":"fake"}}})";
}

// Answers the handshake and then `answer` for every other request.
LoopbackHttpServer::Handler server(std::function<HttpAnswer(const Json&)> answer) {
    // The callback is captured by value because the handler is used long after server() has
    // returned.
    return [answer](const HttpRequest& request) {
        const Json message = requestJson(request);
        const QString method = textAt(message, "method");
        // Only this answer carries the session id, so a later request that has it can only have
        // taken it from here.
        if (method == QStringLiteral("initialize"))
            return HttpAnswer::typed(initializeReply(), "application/json", 200, {{"Mcp-Session-Id", "s-1"}});
        // A notification has no id and expects no result, so an empty body with status 202 is a
        // full answer to it.
        if (method == QStringLiteral("notifications/initialized"))
            return HttpAnswer::typed({}, "application/json", 202);
        return answer(message);
    };
}

// Calls the tool "slow" and keeps its result in `out`.
QCoro::Task<> callSlowInto(std::shared_ptr<McpClient> client, std::optional<McpCallResult>* out) {
    *out = co_await client->callTool(QStringLiteral("slow"), Json::object());
}

TEST(McpClientTest, HandshakeNumbersRequestsAndCarriesTheSessionId) {
    // The reply covers three kinds of entry: a tool without a schema, one without a name, and a
    // complete one. The nameless entry is dropped, which leaves two tools, and the missing schema
    // becomes an empty object.
    LoopbackHttpServer fake(server([](const Json&) {
        return HttpAnswer::typed(
            R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"echo","description":"Echoes"},)"
            R"({"description":"nameless"},{"name":"sum","inputSchema":{"type":"object"}}]}})",
            "application/json");
    }));
    auto client = std::make_shared<McpClient>(fake.url(QStringLiteral("/mcp")));
    const QList<McpToolInfo> tools = run(client->listTools());

    ASSERT_EQ(tools.size(), 2);
    EXPECT_EQ(tools[0].name, QStringLiteral("echo"));
    EXPECT_EQ(tools[0].description, QStringLiteral("Echoes"));
    EXPECT_EQ(tools[0].inputSchema, Json::object());
    EXPECT_EQ(tools[1].inputSchema, Json({{"type", "object"}}));
    EXPECT_TRUE(client->isInitialized());

    const QList<HttpRequest> requests = fake.requests("POST");
    // listTools() on a new client runs the handshake by itself: initialize, the notification, then
    // the listing.
    ASSERT_EQ(requests.size(), 3);
    const Json first = requestJson(requests[0]);
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(first.dump(), R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
                            R"("capabilities":{},"clientInfo":{"name":"pavlune-agent","version":"0.0.11"}}})");
    EXPECT_EQ(requests[0].header("accept"), QByteArray("application/json, text/event-stream"));
    EXPECT_EQ(requests[0].header("content-type"), QByteArray("application/json"));
    EXPECT_TRUE(requests[0].header("mcp-session-id").isEmpty());
    EXPECT_EQ(requestJson(requests[1]).dump(),
              R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(requests[1].header("mcp-session-id"), QByteArray("s-1"));
    // The notification between the two requests uses up no number, so the listing has id 2, not 3.
    EXPECT_EQ(requestJson(requests[2])["id"], 2);
    EXPECT_EQ(requests[2].header("mcp-session-id"), QByteArray("s-1"));
}

TEST(McpClientTest, ParsesJsonAndEventStreamBodies) {
    struct Case {
        const char* body;
        const char* expected;  // "" for no object
    };
    // An array yields its first object, and one without objects yields nothing. In an event stream
    // the last data line that parses wins: a:1 followed by b:2 and [DONE] gives b:2, and a broken
    // line after a:1 leaves a:1 standing. Blank bodies are no error.
    const Case cases[] = {
        {R"({"a":1})", R"({"a":1})"},
        {R"([{"a":1},{"b":2}])", R"({"a":1})"},
        {"[1]", ""},
        {"[]", ""},
        {"   ", ""},
        {"event: message\ndata: {\"a\":1}\n\ndata: {\"b\":2}\ndata: [DONE]\n", R"({"b":2})"},
        {"data: not json\ndata:\n", ""},
        {"data: {\"a\":1}\ndata: broken{\n", R"({"a":1})"},
    };
    for (const Case& c : cases) {
        const std::optional<Json> object = McpHttpTransport::parseBody(QString::fromUtf8(c.body));
        if (QByteArray(c.expected).isEmpty())
            EXPECT_FALSE(object) << c.body;
        else
            EXPECT_EQ(object.value_or(Json()).dump(), c.expected) << c.body;
    }
    // Broken JSON outside an event stream throws, whereas a broken data line is passed over.
    EXPECT_THROW(McpHttpTransport::parseBody(QStringLiteral("{broken")), McpError);
}

TEST(McpClientTest, DecodesBodiesByCharset) {
    // These two characters take six bytes in UTF-8. Read as Latin-1, each byte becomes a character
    // of its own, so a wrong choice of charset shows up as six characters instead of two.
    const QByteArray utf8 = QStringLiteral("你好").toUtf8();
    struct Case {
        QByteArray contentType;
        QString expected;
    };
    // An event stream without a charset is read as UTF-8, plain text without one as Latin-1. An
    // unknown charset falls back to Latin-1 even for an event stream.
    const QList<Case> cases{
        {"text/event-stream", QStringLiteral("你好")},
        {"application/json; charset=utf-8", QStringLiteral("你好")},
        {"text/plain", QString::fromLatin1(utf8)},
        {"text/event-stream; charset=x-unknown", QString::fromLatin1(utf8)},
    };
    for (const Case& c : cases) {
        // Capturing by reference works because the server is local to the loop body and goes
        // before c and utf8 do.
        LoopbackHttpServer fake(server([&](const Json&) {
            return HttpAnswer::typed(
                "data: {\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"" + utf8 + "\"}]}}\n",
                c.contentType);
        }));
        auto client = std::make_shared<McpClient>(fake.url());
        const McpCallResult result = run(client->callTool(QStringLiteral("t"), Json::object()));
        EXPECT_TRUE(result.ok) << c.contentType.constData();
        EXPECT_EQ(result.text, c.expected) << c.contentType.constData();
    }
}

TEST(McpClientTest, CallToolJoinsTextsAndResourcesAndMapsErrors) {
    struct Case {
        QByteArray reply;
        bool ok;
        QString text;
        QString message;
    };
    // Content items are joined with a line break and images leave no blank line, so a, image, b
    // gives "a\nb". A result flagged isError keeps its text and gets a fixed message, while a
    // protocol error has only the message, whether it comes as an object or a bare string. A
    // result that is not an object counts as success with no text.
    const QList<Case> cases{
        {R"({"result":{"content":[{"type":"text","text":"a"},{"type":"image","data":"x"},{"type":"text","text":"b"}]}})",
         true, QStringLiteral("a\nb"), {}},
        {R"({"result":{"content":[{"type":"resource","resource":{"uri":"test://1","meta":{"k":[1,"v"]}}}]}})", true,
         QStringLiteral("[资源] {uri: test://1, meta: {k: [1, v]}}"), {}},
        {R"({"result":{"content":[{"type":"text","text":"bad"}],"isError":true}})", false, QStringLiteral("bad"),
         QStringLiteral("工具返回错误")},
        {R"({"error":{"code":-32602,"message":"Unknown tool"}})", false, {}, QStringLiteral("Unknown tool")},
        {R"({"error":"plain"})", false, {}, QStringLiteral("plain")},
        {R"({"result":"odd"})", true, {}, {}},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer fake(
            server([&](const Json&) { return HttpAnswer::typed(c.reply, "application/json"); }));
        auto client = std::make_shared<McpClient>(fake.url());
        const McpCallResult result = run(client->callTool(QStringLiteral("t"), Json{{"x", 1}}));
        EXPECT_EQ(result.ok, c.ok) << c.reply.constData();
        EXPECT_EQ(result.text, c.text) << c.reply.constData();
        EXPECT_EQ(result.message, c.message) << c.reply.constData();
        // The last POST is the tool call itself, since the handshake's two requests come before
        // it.
        EXPECT_EQ(requestJson(fake.requests("POST").last())["params"].dump(), R"({"name":"t","arguments":{"x":1}})");
    }
}

TEST(McpClientTest, FailuresCarryTheirTexts) {
    const QByteArray longBody(300, 'x');
    LoopbackHttpServer fake;
    fake.respond(HttpAnswer::typed(longBody, "text/plain", 500));
    auto client = std::make_shared<McpClient>(fake.url());
    try {
        run(client->initialize());
        FAIL() << "a 500 must fail";
    } catch (const McpError& error) {
        // The quoted body is cut after 200 of its 300 characters and the cut is marked with an
        // ellipsis.
        EXPECT_EQ(error.text(), QStringLiteral("HTTP 500：") + QString(200, u'x') + QStringLiteral("…"));
    }
    EXPECT_FALSE(client->isInitialized());

    LoopbackHttpServer empty;
    empty.respond(HttpAnswer::typed({}, "application/json"));
    auto second = std::make_shared<McpClient>(empty.url());
    // No handshake has happened yet, so the call starts one. Its failure comes back in the result
    // with a prefix of its own instead of as an exception.
    const McpCallResult result = run(second->callTool(QStringLiteral("t"), Json::object()));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("MCP 初始化失败：MCP 返回空响应"));

    const quint16 port = test::freePort();  // nothing listens there
    auto unreachable = std::make_shared<McpClient>(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
    try {
        run(unreachable->listTools());
        FAIL() << "a closed port must fail";
    } catch (const McpError& error) {
        // Only the start is compared; the reason that follows the colon is left open.
        EXPECT_TRUE(error.text().startsWith(QStringLiteral("连接 MCP 服务失败："))) << error.text().toStdString();
    }
}

TEST(McpClientTest, ARedirectIsNeitherFollowedNorSentOn) {
    // The other origin answers every request as a handshake: only a client that followed would succeed.
    LoopbackHttpServer other(
        [](const HttpRequest&) { return HttpAnswer::typed(initializeReply(), "application/json"); });
    const QString elsewhere = other.url(QStringLiteral("/mcp"));
    // By the HTTP standard 307 and 308 repeat the method and body at the new address, while
    // clients commonly turn the others into a GET. Testing all five covers both ways of following.
    for (const int status : {301, 302, 303, 307, 308}) {
        LoopbackHttpServer origin;
        origin.respond(HttpAnswer(status, {{"Location", elsewhere.toUtf8()}}));
        auto client = std::make_shared<McpClient>(origin.url(QStringLiteral("/mcp")),
                                                  McpClient::Headers{{"Authorization", "Bearer secret"}});
        try {
            run(client->initialize());
            // ADD_FAILURE() lets the loop go on to the remaining statuses, where FAIL() would
            // leave the test.
            ADD_FAILURE() << status << " was followed";
        } catch (const McpError& error) {
            EXPECT_EQ(error.text(), QStringLiteral("连接 MCP 服务失败：服务器要求重定向到 ") + elsewhere +
                                        QStringLiteral("，MCP 请求只发往配置的地址，不跟随重定向"))
                << status;
        }
        // Exactly one request also rules out a second try at the same address.
        EXPECT_EQ(origin.requests().size(), 1) << status;
        EXPECT_FALSE(client->isInitialized()) << status;
    }
    EXPECT_TRUE(other.requests().isEmpty());
}

TEST(McpClientTest, AStalledServerRunsIntoTheLimit) {
    LoopbackHttpServer fake;
    fake.respond(HttpAnswer::silence());
    McpLimits limits;
    // A short limit keeps the test quick, as the server accepts the request and then never
    // answers.
    limits.request = std::chrono::milliseconds(300);
    auto client = std::make_shared<McpClient>(fake.url(), McpClient::Headers{}, limits);
    try {
        run(client->initialize());
        FAIL() << "a silent server must time out";
    } catch (const McpError& error) {
        EXPECT_TRUE(error.text().startsWith(QStringLiteral("连接 MCP 服务失败：等待响应超时")))
            << error.text().toStdString();
    }
}

TEST(McpClientTest, AnOversizedBodyFailsTheCall) {
    LoopbackHttpServer fake;
    HttpAnswer big = HttpAnswer::typed(QByteArray(4096, ' '), "application/json");
    // A chunked reply announces no total length, so the client can notice the 4096 bytes only by
    // counting what arrives against its limit of 1024.
    big.chunked = true;
    fake.respond(big);
    McpLimits limits;
    limits.maxBody = 1024;
    auto client = std::make_shared<McpClient>(fake.url(), McpClient::Headers{}, limits);
    try {
        run(client->initialize());
        FAIL() << "an oversized body must fail";
    } catch (const McpError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("MCP 响应过大（超过 1024 字节）"));
    }
}

// How a reply tells its length.
enum class Length { Announced, Chunked, UntilClose };

// The handshake's reply padded with spaces to `size` bytes, in 1 MiB pieces written as fast as
// the connection takes them.
HttpAnswer paddedInitializeReply(qint64 size, Length length) {
    QByteArray body = initializeReply();
    body.append(QByteArray(size - body.size(), ' '));
    HttpAnswer answer = HttpAnswer::typed({}, "application/json");
    constexpr qsizetype kPiece = 1 << 20;
    // mid() stops at the end of the body, so the last piece may be shorter than the others.
    for (qsizetype at = 0; at < body.size(); at += kPiece)
        answer.pieces.append(body.mid(at, kPiece));
    // With neither flag set, the reply announces its length.
    answer.chunked = length == Length::Chunked;
    answer.untilClose = length == Length::UntilClose;
    return answer;
}

// Returns the text of the error, or an empty string if the handshake succeeded, so a test can
// compare success and failure in one expression. The wait is 60 seconds because these replies are
// as large as the cap or larger.
QString initializeFailure(const std::shared_ptr<McpClient>& client) {
    try {
        run(client->initialize(), 60s);
    } catch (const McpError& error) {
        return error.text();
    }
    return {};
}

TEST(McpClientTest, AReplyUpToTheCapPassesAndOneByteMoreFails) {
    const McpLimits limits;
    // Built from the limit itself, so the test still holds if the default cap changes.
    const QString tooLarge = mcpTooLarge(limits.maxBody);
    const struct {
        const char* what;
        qint64 size;
        Length length;
        QString failure;
    } cases[] = {
        {"announced, exactly the cap", limits.maxBody, Length::Announced, {}},
        {"chunked, exactly the cap", limits.maxBody, Length::Chunked, {}},
        {"until closed, exactly the cap", limits.maxBody, Length::UntilClose, {}},
        {"announced, one byte more", limits.maxBody + 1, Length::Announced, tooLarge},
        {"chunked, one byte more", limits.maxBody + 1, Length::Chunked, tooLarge},
        {"until closed, one byte more", limits.maxBody + 1, Length::UntilClose, tooLarge},
    };
    for (const auto& c : cases) {
        const HttpAnswer reply = paddedInitializeReply(c.size, c.length);
        // The other branch answers the notification that follows a successful handshake; without
        // it, the notification would get the padded reply too.
        LoopbackHttpServer fake([reply](const HttpRequest& request) {
            if (textAt(requestJson(request), "method") == QStringLiteral("initialize"))
                return reply;
            return HttpAnswer::typed({}, "application/json", 202);
        });
        auto client = std::make_shared<McpClient>(fake.url(), McpClient::Headers{}, limits);
        EXPECT_EQ(initializeFailure(client), c.failure) << c.what;
        EXPECT_EQ(client->isInitialized(), c.failure.isEmpty()) << c.what;
    }
}

TEST(McpClientTest, AFastStreamBeyondTheCapIsCutOffNearTheCap) {
    // Eight times the cap as fast as the connection takes it, with no length to judge it by: the
    // client must stop once it holds the cap, not let the stream pile up until a later check.
    const McpLimits limits;
    LoopbackHttpServer fake;
    fake.respond(paddedInitializeReply(8 * limits.maxBody, Length::UntilClose));
    auto client = std::make_shared<McpClient>(fake.url(), McpClient::Headers{}, limits);

    EXPECT_EQ(initializeFailure(client), mcpTooLarge(limits.maxBody));
    // Waits until the connection is gone, so that bytesSent() no longer grows when it is read.
    ASSERT_TRUE(test::spinUntil([&] { return fake.openConnections() == 0; }, 30s));
    // The server got to send what the client held and what the system's socket buffers took on
    // the way (tens of MiB at most on loopback), never the whole stream.
    EXPECT_LT(fake.bytesSent(), 4 * limits.maxBody);
}

TEST(McpClientTest, ClosingFailsACallInFlight) {
    // The handshake goes through and only the tool call is left hanging.
    LoopbackHttpServer fake(server([](const Json&) { return HttpAnswer::silence(); }));
    auto client = std::make_shared<McpClient>(fake.url());
    run(client->initialize());
    std::optional<McpCallResult> result;
    auto pending = callSlowInto(client, &result);
    // The third POST is the tool call. Waiting for it makes sure that close() meets a request
    // already on its way, not one still to be sent.
    ASSERT_TRUE(test::spinUntil([&] { return fake.requests("POST").size() == 3; }));
    client->close();
    ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message, QStringLiteral("连接 MCP 服务失败：客户端已关闭"));
    // A closed client stays closed: a later call gets the same text instead of starting a new
    // handshake.
    const McpCallResult after = run(client->callTool(QStringLiteral("again"), Json::object()));
    EXPECT_EQ(after.message, QStringLiteral("连接 MCP 服务失败：客户端已关闭"));
}

}  // namespace
