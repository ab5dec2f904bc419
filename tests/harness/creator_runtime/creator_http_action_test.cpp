// The http action's one request against a loopback server admitted by a test allowlist.
#include "harness/creator_runtime/creator_http_action.h"

#include <gtest/gtest.h>

#include "hostile_headers.h"
#include "support/loopback_http_server.h"
#include "support/nginx_server.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

using test::HttpAnswer;
using test::LoopbackHttpServer;
using test::NginxServer;
using test::run;

constexpr qint64 kCap = 262144;

Json callHttp(const QString& url, QList<QPair<QString, QString>> headers = {}, qint64 timeoutMs = 8000,
              QStringList allowlist = {"127.0.0.1"}, const QString& method = "GET") {
    CreatorAction action;
    action.id = "get";
    action.type = "http";
    action.method = method;
    action.url = url;
    action.headers = std::move(headers);
    action.timeoutMs = timeoutMs;
    const CreatorHttpAction http(action, allowlist, kCap);
    return run(http.run(), std::chrono::seconds(60));
}

TEST(CreatorHttpActionTest, StatusesAreAnswers) {
    LoopbackHttpServer server;
    server.respond(200, "hello", "text/plain");
    const Json ok = callHttp(server.url("/a"));
    EXPECT_EQ(ok["ok"], true) << ok.dump();
    EXPECT_EQ(ok["status"], 200);
    EXPECT_EQ(ok["body"], "hello");
    EXPECT_EQ(ok["bytes"], 5);
    EXPECT_EQ(ok["headers"]["content-type"], "text/plain");

    server.respond(404, "missing", "text/plain");
    const Json notFound = callHttp(server.url("/b"));
    EXPECT_EQ(notFound["ok"], true) << notFound.dump();
    EXPECT_EQ(notFound["status"], 404);
    EXPECT_EQ(notFound["body"], "missing");
}

TEST(CreatorHttpActionTest, RedirectIsNotFollowed) {
    LoopbackHttpServer server;
    server.respond(HttpAnswer(302, {{"Location", server.url("/elsewhere").toUtf8()}}, "moved"));
    const Json reply = callHttp(server.url("/a"));
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["redirect_blocked"], true);
    EXPECT_EQ(reply["location"], u8(server.url("/elsewhere")));
    EXPECT_EQ(reply["body"], "");
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(CreatorHttpActionTest, CredentialAndFramingHeaders) {
    LoopbackHttpServer server;
    server.respond(200, "{}");
    const Json reply = callHttp(server.url("/h"), {{"Cookie", "c=1"},
                                                  {"X-Trace", "t"},
                                                  {"Authorization", "Bearer s"},
                                                  {"Host", "evil.test"},
                                                  {"User-Agent", "mine"}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["dropped_headers"], Json::array({"Cookie", "Authorization"}));
    const auto& request = server.requests().first();
    EXPECT_TRUE(request.header("cookie").isEmpty());
    EXPECT_TRUE(request.header("authorization").isEmpty());
    EXPECT_EQ(request.header("x-trace"), "t");
    EXPECT_NE(request.header("host"), "evil.test");
    EXPECT_EQ(request.header("user-agent"), "PavluneCreatorRuntime/1.0");
}

TEST(CreatorHttpActionTest, BodyCap) {
    LoopbackHttpServer server;
    server.respond(200, QByteArray(kCap, 'a'));
    const Json whole = callHttp(server.url("/exact"));
    EXPECT_EQ(whole["ok"], true) << whole.dump().substr(0, 200);
    EXPECT_EQ(whole["bytes"], kCap);

    server.respond(200, QByteArray(kCap + 1, 'a'));
    const Json over = callHttp(server.url("/over"), {{"Cookie", "c=1"}});
    EXPECT_EQ(over["ok"], false);
    EXPECT_EQ(over["status"], 200);
    EXPECT_EQ(over["error"], "响应超过 262144 字节上限，已中止读取");
    EXPECT_EQ(over["dropped_headers"], Json::array({"Cookie"}));
    std::vector<std::string> keys;
    for (const auto& item : over.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "type", "status", "error", "dropped_headers"}));
}

TEST(CreatorHttpActionTest, HeadAnswersWithoutWaitingForABody) {
    NginxServer nginx;
    ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();
    nginx.putFile("a.txt", "hello");
    const Json real = callHttp(nginx.url("/a.txt").toString(), {}, 8000, {"127.0.0.1"}, "HEAD");
    EXPECT_EQ(real["ok"], true) << real.dump();
    EXPECT_EQ(real["status"], 200);
    EXPECT_EQ(real["body"], "");
    EXPECT_EQ(real["bytes"], 0);
    EXPECT_EQ(real["headers"]["content-length"], "5");

    LoopbackHttpServer server;
    server.respond(200, "hello", "text/plain");
    const Json loopback = callHttp(server.url("/h"), {}, 8000, {"127.0.0.1"}, "head");
    EXPECT_EQ(loopback["ok"], true) << loopback.dump();
    EXPECT_EQ(loopback["body"], "");
    EXPECT_EQ(server.requests("HEAD").size(), 1);
}

TEST(CreatorHttpActionTest, HeaderBreaksNeverReachTheServer) {
    LoopbackHttpServer server;
    server.respond(200, "{}");
    for (const test::HostileHeader& header : test::hostileHeaders()) {
        const Json reply = callHttp(server.url("/h"), {{"X-Trace", "t"}, {header.name, header.value}});
        EXPECT_EQ(reply.dump(), Json({{"ok", false}, {"type", "http"}, {"error", u8("HTTP 请求失败：" + header.fault)}})
                                    .dump())
            << header.name.toStdString();
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(CreatorHttpActionTest, MethodsThatAreNotTokensNeverReachTheServer) {
    LoopbackHttpServer server;
    server.respond(200, "{}");
    for (const QString& method : {QString("GET /h HTTP/1.1\r\nAuthorization: Bearer smuggled\r\nX-Pad:"),
                                  QString("GET\nAuthorization: Bearer smuggled"), QString("GE T"), QString("")}) {
        const Json reply = callHttp(server.url("/h"), {}, 8000, {"127.0.0.1"}, method);
        EXPECT_EQ(reply.dump(),
                  Json({{"ok", false},
                        {"type", "http"},
                        {"error", u8("HTTP 请求失败：请求方法「" + method + "」不合法（只能使用 HTTP token 字符）")}})
                      .dump());
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// The limit bounds the whole request: a body that keeps trickling in ends with it.
TEST(CreatorHttpActionTest, TheLimitIsTheWholeRequestsDeadline) {
    LoopbackHttpServer server;
    HttpAnswer trickle;
    trickle.pieces = QList<QByteArray>(100, "a");
    trickle.pieceDelay = std::chrono::milliseconds(100);
    server.respond(trickle);
    const Json reply = callHttp(server.url("/trickle"), {}, 1000);
    EXPECT_EQ(reply.dump(), R"({"ok":false,"type":"http","error":"请求超时（1000ms）"})");
}

TEST(CreatorHttpActionTest, TimeLimitIsClamped) {
    LoopbackHttpServer server;
    server.respond(HttpAnswer::silence());
    const Json reply = callHttp(server.url("/slow"), {}, 100);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "请求超时（500ms）");

    // A body that keeps coming within the limit is read whole.
    HttpAnswer pieces;
    pieces.pieces = {"ab", "cd", "ef"};
    pieces.pieceDelay = std::chrono::milliseconds(200);
    server.respond(pieces);
    const Json slow = callHttp(server.url("/pieces"), {}, 5000);
    EXPECT_EQ(slow["body"], "abcdef") << slow.dump();
}

TEST(CreatorHttpActionTest, RefusedBeforeAnyTraffic) {
    LoopbackHttpServer server;
    server.respond(200, "{}");
    for (const QString& url : {QString("file:///etc/passwd"), QString("data:text/plain,hi"),
                               QString("ftp://127.0.0.1/x"), QString("/relative"), QString("http:///nohost")}) {
        EXPECT_EQ(callHttp(url)["error"], "仅允许 http/https 绝对地址，且必须包含主机名") << url.toStdString();
    }
    const Json outside = callHttp(server.url("/x"), {}, 8000, {});
    EXPECT_EQ(outside["error"], "目标主机「127.0.0.1」不在 HTTP allowlist 内，拒绝网络请求");
    EXPECT_EQ(outside["allowlist"], Json::array());
    EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
}  // namespace pavlune
