/*
 * Runs McpClient against the real "everything" MCP server, over HTTP and over the standard input
 * and output of a child process. For the handshake test a loopback proxy stands between the two:
 * its handler passes each request to forward(), which replays it on a plain socket, uses
 * answerComplete() to tell when the answer is whole and hands it back. The proxy's record then
 * shows what the client sent to a server that chooses its own session id. The other tests connect
 * the client directly and look at the results.
 */
#include <gtest/gtest.h>
#include <QTcpSocket>
#include <memory>

#include "harness/plugin_kernel/mcp_client.h"
#include "harness/plugin_kernel/mcp_stdio_transport.h"
#include "support/loopback_http_server.h"
#include "support/mcp_everything_server.h"
#include "support/test_support.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// Whether `raw` holds a whole HTTP answer: its head and as many body bytes as it announces.
bool answerComplete(const QByteArray& raw) {
    // The head ends at the first blank line. The four bytes of that separator belong neither to
    // the head nor to the body, hence the - 4 below.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    for (const QByteArray& line : raw.left(end).split('\n')) {
        // "content-length:" is 15 characters long, so mid(15) is the value, and trimmed() removes
        // the carriage return that splitting at the line feed leaves behind. With 20 announced,
        // the answer is whole once 20 bytes follow the separator.
        if (line.toLower().startsWith("content-length:"))
            return raw.size() - end - 4 >= line.mid(15).trimmed().toLongLong();
    }
    return false;  // without a length the server's close marks the end
}

// Hands a request on to the real server as it came and its answer back as it went, so the test
// sees both sides of the exchange.
HttpAnswer forward(const HttpRequest& request, int port) {
    // The socket is used with blocking waits, so the whole exchange is finished when forward()
    // returns.
    QTcpSocket upstream;
    upstream.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!upstream.waitForConnected(10000))
        return HttpAnswer(599, {}, "upstream unreachable");
    // HTTP/1.0: no chunked answers, and the server closes the connection after its answer.
    QByteArray head = request.method + ' ' + request.path + " HTTP/1.0\r\n";
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        // The client's connection header is about its link to the proxy and is not passed on. The
        // comparison is case-sensitive and expects the key in lower case.
        if (it.key() != "connection")
            head += it.key() + ": " + it.value() + "\r\n";
    }
    upstream.write(head + "\r\n" + request.body);
    QByteArray raw;
    // The loop also ends when waitForReadyRead() returns false, that is after 15 seconds without
    // data or when the server closes. The second case is the normal end of an answer without a
    // length.
    while (!answerComplete(raw) && upstream.waitForReadyRead(15000))
        raw += upstream.readAll();
    raw += upstream.readAll();
    const qsizetype end = raw.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = raw.left(end).split('\n');
    // For a status line such as "HTTP/1.1 200 OK" the second word gives 200. value() returns an
    // empty string for a missing part, so an empty answer gives status 0 rather than an index out
    // of range.
    HttpAnswer answer(lines.value(0).split(' ').value(1).toInt(), {}, raw.mid(end + 4));
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Of the server's headers only the content type and the session id are handed on; the type
        // has a field of its own in the answer. The server's length header stays behind.
        if (name == "content-type")
            answer.contentType = value;
        else if (name == "mcp-session-id")
            answer.headers.append({name, value});
    }
    return answer;
}

QStringList namesOf(const QList<McpToolInfo>& tools) {
    QStringList names;
    for (const McpToolInfo& tool : tools)
        names.append(tool.name);
    return names;
}

// GoogleTest builds a new fixture object for each test, so each test has its own server object and
// no session carries over.
class McpEverythingTest : public ::testing::Test {
protected:
    void SetUp() override {
        startOrSkip(server);
    }

    McpEverythingServer server;
};

TEST_F(McpEverythingTest, TheHandshakeNumbersRequestsAndCarriesTheServersSessionId) {
    const int port = QUrl(server.url()).port();
    // The port is captured by value, so the handler needs nothing from the fixture.
    LoopbackHttpServer proxy([port](const HttpRequest& request) { return forward(request, port); });
    auto client = std::make_shared<McpClient>(proxy.url(QStringLiteral("/mcp")));

    EXPECT_EQ(run(client->initialize(), 60s), QStringLiteral("mcp-servers/everything"));
    const QStringList tools = namesOf(run(client->listTools(), 60s));
    for (const char* name : {"echo", "get-sum", "get-resource-reference", "get-tiny-image"})
        EXPECT_TRUE(tools.contains(QString::fromLatin1(name))) << name;

    const QList<HttpRequest> requests = proxy.requests("POST");
    // initialize() has already done the handshake and listTools() does not repeat it: two requests
    // for the first and one for the second make three.
    ASSERT_EQ(requests.size(), 3);
    const Json first = parseJson(requests[0].body);
    EXPECT_EQ(first["id"], 1);
    EXPECT_EQ(first["method"], "initialize");
    EXPECT_TRUE(requests[0].header("mcp-session-id").isEmpty());
    const Json notification = parseJson(requests[1].body);
    EXPECT_EQ(notification.dump(), R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(parseJson(requests[2].body)["id"], 2);
    // The server handed out a session id with its first answer; both later requests carry it.
    const QByteArray session = requests[1].header("mcp-session-id");
    EXPECT_FALSE(session.isEmpty());
    // The id is the server's own choice, so the test can only compare the two requests with each
    // other.
    EXPECT_EQ(requests[2].header("mcp-session-id"), session);
}

TEST_F(McpEverythingTest, ToolResultsKeepTextsAndResourcesAndLeaveImagesOut) {
    auto client = std::make_shared<McpClient>(server.url());

    const McpCallResult echo = run(client->callTool(QStringLiteral("echo"), {{"message", "你好"}}), 60s);
    EXPECT_TRUE(echo.ok) << echo.message.toStdString();
    EXPECT_EQ(echo.text, QStringLiteral("Echo: 你好"));

    const McpCallResult reference = run(client->callTool(QStringLiteral("get-resource-reference"),
                                                         {{"resourceType", "Text"}, {"resourceId", 1}}),
                                        60s);
    EXPECT_TRUE(reference.ok) << reference.message.toStdString();
    const QStringList lines = reference.text.split(u'\n');
    // The reply has three content items, and the resource in the middle is written on a single
    // line, so splitting at line breaks gives one line for each item.
    ASSERT_EQ(lines.size(), 3) << reference.text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Returning resource reference for Resource 1:"));
    EXPECT_TRUE(
        lines[1].startsWith(QStringLiteral("[资源] {uri: demo://resource/dynamic/text/1, mimeType: "
                                           "text/plain, text: Resource 1: This is a plaintext")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u'}')) << lines[1].toStdString();

    const McpCallResult image = run(client->callTool(QStringLiteral("get-tiny-image"), Json::object()), 60s);
    EXPECT_TRUE(image.ok) << image.message.toStdString();
    EXPECT_TRUE(image.text.startsWith(QStringLiteral("Here's the image you requested:")))
        << image.text.toStdString();
    EXPECT_FALSE(image.text.contains(QStringLiteral("iVBOR"))) << "the image's data must be left out";

    // Arguments the tool's schema refuses come back as a result flagged as an error.
    const McpCallResult refused =
        run(client->callTool(QStringLiteral("get-sum"), {{"a", 1}, {"b", "x"}}), 60s);
    EXPECT_FALSE(refused.ok);
    // The message is the fixed text for a flagged result; the server's own explanation is in the
    // text.
    EXPECT_EQ(refused.message, QStringLiteral("工具返回错误"));
    EXPECT_TRUE(refused.text.contains(QStringLiteral("get-sum"))) << refused.text.toStdString();
}

TEST_F(McpEverythingTest, TheSameServerSpeaksOverStandardInputAndOutput) {
    auto transport = std::make_unique<McpStdioTransport>(
        McpEverythingServer::program(), McpEverythingServer::stdioArguments(), freshFolder(), McpLimits{});
    // The client takes over the transport in the next statement, so the plain pointer is kept for
    // asking for the process id. It owns nothing and depends on the client keeping the transport
    // alive.
    McpStdioTransport* child = transport.get();
    auto client = std::make_shared<McpClient>(std::move(transport));

    EXPECT_EQ(run(client->initialize(), 60s), QStringLiteral("mcp-servers/everything"));
    EXPECT_TRUE(namesOf(run(client->listTools(), 60s)).contains(QStringLiteral("echo")));
    const McpCallResult echo = run(client->callTool(QStringLiteral("echo"), {{"message", "你好"}}), 60s);
    EXPECT_TRUE(echo.ok) << echo.message.toStdString();
    EXPECT_EQ(echo.text, QStringLiteral("Echo: 你好"));

    // The id is read while the child is running, because close() ends the process it belongs to.
    const qint64 pid = child->processId();
    // Stops here if there is no valid id, since the check after close() would then say nothing
    // about the child.
    ASSERT_GT(pid, 0);
    client->close();
    EXPECT_TRUE(processGone(pid));
}

}  // namespace
