/*
 * Runs single RemoteChat calls against a loopback server and checks the result, the deltas passed
 * on and the requests sent. A call first asks for a stream; if that ends without content and
 * without an error, the same question is sent again with streaming off. A refused, broken,
 * oversized or stalled stream ends the call at once with a text in error. Deltas heard before such
 * a failure stay delivered, so the result alone decides whether the call succeeded.
 */
#include "harness/chat/remote_chat.h"

#include <QNetworkAccessManager>
#include <QTcpServer>

#include "harness/chat/event_stream.h"
#include "support/sse.h"
#include "support/deep_json.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::LoopbackHttpServer;
using pavlune::test::run;
using pavlune::test::sseDelta;
using pavlune::test::sseStream;

namespace {

// Each test gets its own network manager, server and list of deltas. The deltas add up over
// several calls within one test, so clear them in between when calls are to be compared.
class RemoteChatTest : public ::testing::Test {
protected:
    // Fills in a complete request, aimed at the fixture's server unless another base is given.
    // Temperature and top_p are left alone, so the 0.7 and 0.9 seen in the sent body are defaults.
    RemoteChatRequest request(const QString& base = {}) {
        RemoteChatRequest r;
        r.apiBase = base.isEmpty() ? server.url("/v1") : base;
        r.apiKey = "sk-test";
        r.maxTokens = 64;
        r.model = "m1";
        r.system = "sys";
        r.userText = "hello";
        return r;
    }

    // Runs one call to its end and collects the deltas. The remote and the sink are named locals,
    // so both outlive the task that run drives to its result.
    RemoteChatResult call(const RemoteChatRequest& r, RemoteChat::Limits limits = {}) {
        const RemoteChat remote(network, limits);
        RemoteChat::DeltaSink sink = [this](const QString& d) { deltas << d; };
        return run(remote.call(r, sink));
    }

    Json body(int i) const { return Json::parse(server.requests().at(i).body.toStdString()); }

    QNetworkAccessManager network;
    LoopbackHttpServer server;
    QStringList deltas;
};

// Builds a chunked event stream. It announces no length, so the client learns of the end only from
// the closing chunk.
LoopbackHttpServer::Response streamed(QList<QByteArray> pieces) {
    LoopbackHttpServer::Response response;
    response.contentType = "text/event-stream";
    response.chunked = true;
    response.pieces = std::move(pieces);
    return response;
}

TEST_F(RemoteChatTest, StreamsDeltasInOrderAndSendsTheRequestAsSpecified) {
    // The second event is cut in the middle of its line; the role-only event adds nothing.
    const QByteArray second = sseDelta("界！");
    const QByteArray roleOnly = R"(data: {"choices":[{"delta":{"role":"assistant","content":null}}]})"
                                "\n\n";
    server.respond(streamed({": keep-alive\n" + roleOnly + sseDelta("你好，") + second.left(20),
                             second.mid(20), sseDelta("世") + "event: x\ndata: [DONE]\n\n"}));

    // Both trailing slashes must go, so that the path becomes /v1/chat/completions.
    RemoteChatRequest r = request(server.url("/v1//"));
    // Earlier messages belong between the system text and the new question, as the body compared
    // below shows.
    r.history =
        Json::array({{{"role", "user"}, {"content", "q0"}}, {{"role", "assistant"}, {"content", "a0"}}});
    const RemoteChatResult result = call(r);

    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.content, "你好，界！世");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(deltas, (QStringList{"你好，", "界！", "世"}));
    ASSERT_EQ(server.requests().size(), 1);
    const auto& sent = server.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/chat/completions");
    EXPECT_EQ(sent.headers.value("authorization"), "Bearer sk-test");
    EXPECT_EQ(sent.headers.value("content-type"), "application/json");
    EXPECT_EQ(body(0).dump(),
              R"({"model":"m1","messages":[{"role":"system","content":"sys"},{"role":"user","content":"q0"},)"
              R"({"role":"assistant","content":"a0"},{"role":"user","content":"hello"}],"temperature":0.7,)"
              R"("max_tokens":64,"top_p":0.9,"stream":true})");
}

TEST_F(RemoteChatTest, NoKeySendsNoAuthorizationAndNoSystemSendsNoSystemMessage) {
    server.respond(streamed({sseStream({"ok"})}));
    RemoteChatRequest r = request();
    // An empty key or system text leaves the header or message out altogether instead of sending
    // it empty.
    r.apiKey.clear();
    r.system.clear();
    EXPECT_TRUE(call(r).ok);
    EXPECT_FALSE(server.requests()[0].headers.contains("authorization"));
    EXPECT_EQ(body(0)["messages"].dump(), R"([{"role":"user","content":"hello"}])");
}

TEST_F(RemoteChatTest, AStreamWithoutContentIsAskedAgainWithoutStreaming) {
    // A server that ignores "stream": one JSON body, no data lines.
    server.respond(200, test::completionBody("整段回答"));
    const RemoteChatResult result = call(request());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.content, "整段回答");
    // The fallback's text is found only in the result: the sink is not called for it.
    EXPECT_TRUE(deltas.isEmpty());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(body(0)["stream"], true);
    EXPECT_EQ(body(1)["stream"], false);
    EXPECT_EQ(server.requests()[1].headers.value("authorization"), "Bearer sk-test");
}

TEST_F(RemoteChatTest, FallbackFailuresAreTold) {
    struct Case {
        int status;
        QByteArray body;
        QString error;
    };
    const Case cases[] = {
        {500, "boom", "HTTP 500"},
        {200, R"({"choices":[]})", "响应结构不符合预期"},
        {200, R"({"choices":[{"message":{"content":""}}]})", "响应结构不符合预期"},
        {200, R"({"choices":)" + test::deepArrayText(100000) + "}", "响应结构不符合预期"},
        {200, QByteArray(kAnswerBodyLimit + 1, ' '), "响应超过 32 MiB 上限"},
        {500, QByteArray(kAnswerBodyLimit + 1, ' '), "HTTP 500"},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer fresh;
        // Ends without content and so leads to the second request, which gets the answer of the
        // case. A fresh server keeps queued answers from reaching the next case.
        fresh.respond(streamed({"data: [DONE]\n\n"}));
        fresh.respond(c.status, c.body);
        const RemoteChatResult result = run(RemoteChat(network).call(request(fresh.url("/v1"))));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.content, "");
        EXPECT_EQ(result.error, c.error) << c.body.toStdString();
    }
}

TEST_F(RemoteChatTest, ARefusedStreamTellsTheStatusAndTheBriefBody) {
    const QByteArray longBody =
        R"({"error":{"message":")" + QByteArray(200, 'x') + R"(","type":"invalid_api_key"}})";
    server.respond(401, longBody);
    const RemoteChatResult result = call(request());
    EXPECT_FALSE(result.ok);
    // The JSON in front of the x's takes 21 characters, so the 120 kept hold 99 of the 200 x's and
    // the type behind them is cut off.
    EXPECT_EQ(result.error, "HTTP 401：" + QString::fromUtf8(longBody.left(120)));
    // An HTTP error is final: there is no second try without streaming.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(RemoteChatTest, AnEventNestedWithoutBoundFailsTheCallAndNothingElse) {
    server.respond(
        streamed({sseDelta("前半") + "data: {\"choices\":" + test::deepArrayText(100000) + "}\n\n"}));
    const RemoteChatResult result = call(request());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "响应结构不符合预期");
    // The delta before the bad event was already passed on and is not taken back.
    EXPECT_EQ(deltas, QStringList{"前半"});
}

TEST_F(RemoteChatTest, AStreamPastItsCapsFailsWithTheirText) {
    // One event line longer than its cap, sent in pieces without a line break, and a stream of
    // small lines that together pass the cap of a whole answer.
    const QByteArray mebibyte(1 << 20, 'x');
    QList<QByteArray> longLine{"data: "};
    QList<QByteArray> manyLines;
    // The single line is past 8 MiB by its eighth piece. The comment lines are 1 MiB and 3 bytes
    // each, far below the line cap, and pass 32 MiB in total with the 32nd.
    for (int i = 0; i < 40; ++i) {
        longLine << mebibyte;
        manyLines << ": " + mebibyte + "\n";
    }
    struct Case {
        QList<QByteArray> pieces;
        QString error;
    };
    const Case cases[] = {{longLine, "流式事件超过 8 MiB 上限"}, {manyLines, "响应超过 32 MiB 上限"}};
    for (const Case& c : cases) {
        LoopbackHttpServer fresh;
        fresh.respond(streamed(c.pieces));
        const RemoteChatResult result = run(RemoteChat(network).call(request(fresh.url("/v1"))));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        // Breaking a cap counts as a failure and not as a stream without content, so nothing is
        // asked again.
        EXPECT_EQ(fresh.requests().size(), 1);
    }
}

TEST_F(RemoteChatTest, ACutOffEventFailsTheCallAfterEarlierDeltas) {
    // The line is complete but its JSON breaks off, so this is a parse failure and not a line
    // still waiting for more bytes.
    server.respond(streamed({sseDelta("前半") + "data: {\"choices\":[{\"delta\":{\"cont\n\n"}));
    const RemoteChatResult result = call(request());
    EXPECT_FALSE(result.ok);
    // The partial text is not returned as content, although the sink has heard it.
    EXPECT_EQ(result.content, "");
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(deltas, QStringList{"前半"});
}

TEST_F(RemoteChatTest, AConnectionClosedMidStreamFails) {
    // The body announces more than is sent before the connection drops. (A chunked body cut exactly
    // between two chunks is reported by Qt as a normal end.)
    LoopbackHttpServer::Response response;
    response.contentType = "text/event-stream";
    response.pieces = {sseDelta("半")};
    response.closeEarly = true;
    server.respond(response);
    const RemoteChatResult result = call(request());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(deltas, QStringList{"半"});
}

TEST_F(RemoteChatTest, AStreamEndedNormallyWithoutDoneAnswersWhatItCarried) {
    // Complete bodies, chunked and with a length, whose events stop without "[DONE]" or a finish
    // reason: the server has said all it had to say.
    LoopbackHttpServer::Response withLength(200, {}, sseDelta("整") + sseDelta("句"));
    withLength.contentType = "text/event-stream";
    for (const auto& response : {streamed({sseDelta("整"), sseDelta("句")}), withLength}) {
        // The fixture's list still holds the deltas of the previous round.
        deltas.clear();
        server.respond(response);
        const RemoteChatResult result = call(request());
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.content, "整句");
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(deltas, (QStringList{"整", "句"}));
    }
    EXPECT_EQ(server.requests("POST").size(), 2) << "no fallback request after a streamed answer";
}

TEST_F(RemoteChatTest, AStalledStreamTimesOut) {
    auto response = streamed({sseDelta("慢")});
    response.hold = true;
    server.respond(response);
    RemoteChat::Limits limits;
    // Only the limit on silence is shortened, so the timeout has to come from the pause after the
    // first delta and not from waiting for the response head.
    limits.silence = std::chrono::milliseconds(300);
    const RemoteChatResult result = call(request(), limits);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains("超时")) << result.error.toStdString();
}

TEST_F(RemoteChatTest, AServerThatNeverAnswersTimesOut) {
    // Listens but never accepts. The system completes the TCP handshake on its own, so the client
    // connects and then waits for a response head that does not come. Port 0 lets the system
    // choose a free port.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    RemoteChat::Limits limits;
    // Shortens just the wait for the head, the one limit this test is about.
    limits.head = std::chrono::milliseconds(300);
    const RemoteChatResult result =
        call(request(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())), limits);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains("超时")) << result.error.toStdString();
}

TEST_F(RemoteChatTest, ALastEventWithoutLineBreakIsStillRead) {
    // No line break follows, so the event is still an open line when the body ends and must be
    // read then, or 二 would be lost.
    const QByteArray last = R"(data: {"choices":[{"delta":{"content":"二"},"finish_reason":"stop"}]})";
    server.respond(streamed({sseDelta("一"), last}));
    const RemoteChatResult result = call(request());
    EXPECT_EQ(result.content, "一二");
    EXPECT_EQ(deltas, (QStringList{"一", "二"}));
}

TEST_F(RemoteChatTest, ARefusedConnectionIsAnError) {
    const quint16 port = test::freePort();
    const RemoteChatResult result = call(request(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
}

TEST_F(RemoteChatTest, AnUnparsableAddressThrows) {
    // The host contains a space and the port is above 65535. An address like this is reported by
    // an exception and not by a result with ok false, so callers have to handle both.
    EXPECT_THROW(call(request("http://exa mple.com:99999")), std::invalid_argument);
}

TEST(RemoteChatBrief, CutsAtOneHundredTwentyCodeUnits) {
    EXPECT_EQ(RemoteChat::_brief(QString(120, 'a')), QString(120, 'a'));
    // One character over the limit is dropped without an ellipsis, so a cut text looks the same as
    // one of exactly 120.
    EXPECT_EQ(RemoteChat::_brief(QString(121, 'a')), QString(120, 'a'));
}

}  // namespace
