/*
 * Checks QR-code login at three levels: the parsing of addresses, tickets and status answers, then
 * the HTTP client by itself, then the whole service driven through its "im_event" topic. The
 * fixture runs a test gateway on loopback, points the ilink and Feishu addresses at it and
 * shortens the poll clocks, so a login takes a fraction of its usual time. A test first scripts
 * the gateway's answers through its control paths, then sends events, then waits until the
 * background login loop reaches the wanted state. The requests the gateway recorded show what was
 * sent to it and what was held back. Scripting has to come before the event that uses it, because
 * a login starts polling on its own.
 */
#include <QElapsedTimer>
#include <QSettings>
#include <iostream>

#include "harness/core/error_text.h"
#include "harness/core/secret_store.h"
#include "harness/im_service/im_service.h"
#include "harness/im_service/qr_login_client.h"
#include "harness/net/gateway_discovery.h"
#include "harness/shell/shell_runner.h"
#include "support/backend_fixture.h"
#include "support/zar_gateway_server.h"

namespace pavlune {
namespace {

using test::run;
using test::StoreFixture;

TEST(QrLoginProtocol, OriginsAndPaths) {
    // Scheme, host and port are what remains: the outer spaces, the path and the query go, and wss
    // becomes https because the login calls are HTTP requests. Port 8443 is kept here; the next
    // address has no port and gets none.
    EXPECT_EQ(qr_login::originOf(" wss://gw.example:8443/agent/ws?x=1 ").toString(), "https://gw.example:8443");
    EXPECT_EQ(qr_login::originOf("ws://gw.example/ws").toString(), "http://gw.example");
    EXPECT_EQ(qr_login::originOf("http://10.0.0.2:50432").toString(), "http://10.0.0.2:50432");
    const struct {
        QString url;
        QString error;
    } refused[] = {
        {"ftp://gw.example", "网关地址必须使用 ws:// / wss:// / http:// / https://"},
        {"ws://", "网关地址无效：请先填写完整的 ws(s):// 地址"},
        {"gateway", "网关地址无效：请先填写完整的 ws(s):// 地址"},
    };
    for (const auto& c : refused) {
        // originOf has to throw. If it returns, ADD_FAILURE names the address that was let
        // through, which a plain comparison in the catch block would miss.
        try {
            qr_login::originOf(c.url);
            ADD_FAILURE() << c.url.toStdString();
        } catch (const QrLoginException& error) {
            EXPECT_EQ(error.message(), c.error);
        }
    }
    // An empty override picks the path by connector: qq and feishu have their own under
    // /api/login/, while a name without one, such as "line", falls back to /pva/login/. An
    // override that isn't empty is trimmed and wins over both. The cancel path doesn't depend on
    // the connector.
    EXPECT_EQ(qr_login::loginPathFor("qq", ""), "/api/login/qq/qr");
    EXPECT_EQ(qr_login::statusPathFor("feishu", ""), "/api/login/feishu/status");
    EXPECT_EQ(qr_login::loginPathFor("line", ""), "/pva/login/qr");
    EXPECT_EQ(qr_login::statusPathFor("line", ""), "/pva/login/status");
    EXPECT_EQ(qr_login::statusPathFor("qq", "  /x/status "), "/x/status");
    EXPECT_EQ(qr_login::cancelPathFor(""), "/pva/login/cancel");
}

TEST(QrLoginProtocol, TicketsAreReadThroughTheAliases) {
    // The fields are spread over two levels: uuid and qrcode sit inside "data", expire sits beside
    // it and is a string. The ticket has to combine both levels and turn "120" into the number
    // 120.
    const Json nested = Json::parse(R"({"data":{"uuid":"u-1","qrcode":"weixin://qr/u-1"},"expire":"120"})");
    const std::optional<QrLoginTicket> ticket = QrLoginTicket::fromJson(nested, "wechat");
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->sessionId, "u-1");
    EXPECT_EQ(ticket->qrContent, "weixin://qr/u-1");
    EXPECT_EQ(ticket->expiresIn, 120);
    EXPECT_EQ(ticket->connector, "wechat");
    // A lifetime of 0 counts as not given and becomes the default of 300; taken literally, the
    // code would expire as it was issued. The answer has no session id either, and that alone
    // doesn't refuse a ticket.
    EXPECT_EQ(QrLoginTicket::fromJson(Json::parse(R"({"qrcode":"x","expire":0})"), "qq")->expiresIn, 300);
    // An answer that holds just an address still gives something to draw: the address fills
    // qrContent as well as qrUrl.
    const std::optional<QrLoginTicket> byUrl = QrLoginTicket::fromJson(Json::parse(R"({"qr_url":"https://q/1"})"), "qq");
    EXPECT_EQ(byUrl->qrContent, "https://q/1");
    EXPECT_EQ(byUrl->qrUrl, "https://q/1");
    // The "data:image/png;base64," prefix and the space inside the base64 text are removed before
    // decoding, so "iVBO Rw0K" gives the same bytes as "iVBORw0K".
    const std::optional<QrLoginTicket> image =
        QrLoginTicket::fromJson(Json::parse(R"({"qr_image":"data:image/png;base64,iVBO Rw0K"})"), "qq");
    ASSERT_TRUE(image && image->image);
    EXPECT_EQ(*image->image, QByteArray::fromBase64("iVBORw0K"));
    // A ticket needs something to show. "%%%" holds no base64 characters and decodes to nothing,
    // so it counts like a missing image, and a session id doesn't make up for either. JSON that
    // isn't an object gives no ticket.
    EXPECT_FALSE(QrLoginTicket::fromJson(Json::parse(R"({"session_id":"s","image":"%%%"})"), "qq"));
    EXPECT_FALSE(QrLoginTicket::fromJson(Json::parse(R"({"session_id":"s"})"), "qq"));
    EXPECT_FALSE(QrLoginTicket::fromJson(Json::parse(R"([1,2])"), "qq"));
    // Whatever aliases were read, the output uses one fixed set of names: uuid comes back as
    // session_id and qrcode as qr_content. The address and the image, absent here, are left out
    // instead of being written as null.
    EXPECT_EQ(ticket->toJson(), Json::parse(R"({"session_id":"u-1","connector":"wechat","qr_content":"weixin://qr/u-1","expires_in":120})"));
}

TEST(QrLoginProtocol, StatusAnswersInEveryForm) {
    // The cases fix which field wins. "online": true overrides "waiting", and a message turns
    // "pending" into an error, but a hint beside "waiting" does not. A ws_url confirms together
    // with a token; with a hint instead it is an error carrying that hint. A null status is passed
    // over in favour of "state", and an empty object is an error with the default text.
    const struct {
        const char* json;
        QrLoginStatus status;
        std::optional<QString> error;
    } cases[] = {
        {R"({"status":405})", QrLoginStatus::Confirmed, std::nullopt},
        {R"({"status":"pending","message":"账号异常"})", QrLoginStatus::Error, "账号异常"},
        {R"({"login_state":"scaned"})", QrLoginStatus::Scanned, std::nullopt},
        {R"({})", QrLoginStatus::Error, "登录状态异常"},
        {R"({"ws_url":"ws://gw/ws","token":"t"})", QrLoginStatus::Confirmed, std::nullopt},
        {R"({"ws_url":"ws://gw/ws","hint":"稍等"})", QrLoginStatus::Error, "稍等"},
        {R"({"status":"waiting","hint":"稍等"})", QrLoginStatus::Waiting, std::nullopt},
        {R"({"data":{"state":"SCANNED_WAIT_CONFIRM"}})", QrLoginStatus::Scanned, std::nullopt},
        {R"({"status":"waiting","online":true})", QrLoginStatus::Confirmed, std::nullopt},
        {R"({"wx_errcode":402})", QrLoginStatus::Expired, std::nullopt},
        {R"({"status":"need_authentication"})", QrLoginStatus::NeedVerify, std::nullopt},
        {R"({"status":null,"state":"idle"})", QrLoginStatus::Idle, std::nullopt},
    };
    for (const auto& c : cases) {
        const QrLoginResult result = QrLoginResult::fromJson(Json::parse(c.json));
        EXPECT_EQ(QrLoginStatusWire::name(result.status), QrLoginStatusWire::name(c.status)) << c.json;
        EXPECT_EQ(result.error, c.error) << c.json;
    }
    const QrLoginResult confirmed = QrLoginResult::fromJson(Json::parse(R"({"ws_url":"ws://gw/ws","token":"t","guid":"g"})"));
    EXPECT_EQ(confirmed.token, "t");
    // The token goes to the key store, never into what a reply or a screen sees.
    EXPECT_EQ(confirmed.toJson(), Json::parse(R"({"status":"confirmed","ws_url":"ws://gw/ws","guid":"g"})"));
}

// The client, the sessions and discovery against the test gateway on loopback.
class QrLoginTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // The port is chosen first because two sides need it: the gateway listens there for
        // probes, and makeHub copies it into the discovery settings. start answers an error text,
        // empty on success, and has to come before makeHub, which asks the server for its address.
        udpPort = test::freePort();
        ASSERT_EQ(server.start({}, udpPort), "");
        makeHub();
    }

    void makeHub() {
        ImServiceSettings settings;
        settings.ilink.baseUrl = server.httpUrl();
        settings.feishu.accountsUrl = server.httpUrl() + "/feishu/accounts";
        settings.feishu.larkAccountsUrl = server.httpUrl() + "/lark/accounts";
        settings.feishu.openApiUrl = server.httpUrl() + "/feishu/open";
        // Only the loopback probe, at the test gateway's port: nothing leaves this computer.
        settings.discovery.broadcastTargets = {};
        settings.discovery.port = udpPort;
        makeHub(settings);
    }

    // A hub at the addresses of `settings`, on the test's short clocks.
    void makeHub(ImServiceSettings settings) {
        settings.loginPoll = 50ms;
        settings.feishuSecond = 20ms;
        settings.login.requestLimit = 5s;
        settings.discovery.wait = 300ms;
        // The order matters when a test builds a second hub: the old table goes first with its
        // handlers, then the old service, and after that the ShellRunner the service was given by
        // reference. Replacing the shell earlier would leave the old service with a dangling
        // reference.
        topics = std::make_unique<TopicTable>();
        im.reset();
        // The shell evaluation and the service's two callbacks are stubs that finish at once with
        // empty results, so what a test observes comes from the login code and the gateway.
        shell = std::make_unique<ShellRunner>(
            *store, [](QString) -> QCoro::Task<MiniShell::Evaluation> { co_return MiniShell::Evaluation{}; });
        im = std::make_unique<ImService>(
            *store, *shell, [](Json) -> QCoro::Task<Json> { co_return Json::object(); },
            []() -> QCoro::Task<Json> { co_return Json::object(); }, settings);
        // The fixture keeps its own share of the secret store, so stored tokens survive a rebuilt
        // hub and a test can read them without going through the service.
        im->setSecretStore(secrets);
        im->registerTopics(*topics);
    }

    // The result of find is dereferenced unchecked, so registerTopics must have run on the current
    // table. run drives the handler to its end and returns the reply.
    Json event(const Json& payload) { return run((*topics->find("im_event"))(payload)); }
    void login(const Json& settings) { server.control("/control/login/settings", settings); }
    Json loginRequests() { return server.control("/control/login/state")["requests"]; }
    // Matches the end of the path, so "/status" counts polls whichever connector's path was used,
    // while a full path such as "/api/login/qq/qr" counts one kind of request.
    int requestsTo(const QString& suffix) {
        int count = 0;
        for (const Json& request : loginRequests())
            count += textAt(request, "path").endsWith(suffix) ? 1 : 0;
        return count;
    }
    Json status(const QString& connector) { return event({{"action", "login_status"}, {"connector", u8(connector)}}); }
    // Asks the service again and again until the status matches or the limit passes. Asking
    // doesn't poll the gateway, or the exact count of six polls in PollFailuresAndExpiry could not
    // hold.
    bool settlesAt(const QString& connector, const QString& wanted, std::chrono::milliseconds limit = 5s) {
        return test::spinUntil([&] { return textAt(status(connector), "status") == wanted; }, limit);
    }

    // Members are destroyed in reverse order: the service first, then the shell it refers to, and
    // the gateway last, so it outlives the login loops that talk to it.
    test::ZarGatewayServer server;
    quint16 udpPort = 0;
    std::shared_ptr<SecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<TopicTable> topics;
    std::unique_ptr<ShellRunner> shell;
    std::unique_ptr<ImService> im;
};

TEST_F(QrLoginTest, TheClientReadsEveryAnswerForm) {
    QrLoginClient client;
    const QString png = QByteArray("\x89PNG\r\n\x1a\nrest").toBase64();
    // The content decides before the headers do: a PNG signature gives a ticket in spite of status
    // 500 and a generic type, while an empty body declared as image/png is refused. For a refusal
    // the gateway's own "reason" or "error" text is preferred; an HTML body under 404 leaves the
    // bare HTTP code, and text without an error status is reported as invalid JSON. A session id
    // without QR content is refused as well.
    const struct {
        Json answer;
        QString error;  // empty: a ticket
    } cases[] = {
        {{{"status", 500}, {"b64", u8(png)}, {"content_type", "application/octet-stream"}}, ""},
        {{{"b64", ""}, {"content_type", "image/png"}}, "网关返回了空的二维码图片"},
        {{{"json", {{"ok", false}}}}, "网关拒绝生成二维码"},
        {{{"json", {{"ok", false}, {"reason", "未接入微信"}}}}, "未接入微信"},
        {{{"status", 502}, {"json", {{"error", "上游断开"}}}}, "网关 HTTP 502：上游断开"},
        {{{"status", 404}, {"text", "<html>nope</html>"}}, "网关返回 HTTP 404"},
        {{{"text", "not json"}, {"content_type", "text/plain"}}, "网关返回的不是有效 JSON，无法解析登录响应"},
        {{{"json", {{"session_id", "s"}}}},
         "网关未下发二维码内容。二维码必须由网关真实生成，本应用不伪造、也不会用本地占位码骗你扫。请确认网关已启动并接入微信/QQ 登录服务。"},
    };
    for (const auto& c : cases) {
        login({{"qr", {c.answer}}});
        // Both ways out are checked. A ticket in a case that expects an error fails at isEmpty,
        // and an exception in the first case fails because its message isn't the empty text.
        try {
            const QrLoginTicket ticket = run(client.requestQr("qq", server.httpUrl(), "", "", ""));
            EXPECT_TRUE(c.error.isEmpty()) << c.answer.dump();
            EXPECT_EQ(ticket.image, QByteArray::fromBase64(png.toLatin1()));
        } catch (const QrLoginException& error) {
            EXPECT_EQ(error.message(), c.error) << c.answer.dump();
        }
    }
    // Being logged in already has its own exception type, so a caller can tell it from a failed
    // request and report it as a success, as the service does with already_logged_in.
    login({{"qr", {{{"json", {{"already_logged_in", true}}}}}}});
    EXPECT_THROW(run(client.requestQr("qq", server.httpUrl(), "", "", "")), QrLoginAlreadyLoggedIn);
    const Json last = loginRequests().back();
    EXPECT_EQ(last["path"], "/api/login/qq/qr");
    EXPECT_EQ(last["query"]["connector"], "qq");
    EXPECT_TRUE(last["query"].contains("_"));

    // Where requestQr throws on "ok": false, pollStatus returns a result that carries the error.
    // The path passed by the caller replaces the connector's own, and the session id travels in
    // the query.
    login({{"status", {{{"json", {{"ok", false}}}}}}});
    const QrLoginResult refused = run(client.pollStatus("qq", server.httpUrl(), "s-1", "/custom/x/status"));
    EXPECT_EQ(refused.error, "网关状态查询失败");
    EXPECT_EQ(loginRequests().back()["path"], "/custom/x/status");
    EXPECT_EQ(loginRequests().back()["query"]["session_id"], "s-1");
}

TEST_F(QrLoginTest, ATransportFailureNeverShowsTheToken) {
    QrLoginClient client;
    // The port was free a moment ago and nothing was started on it, so the connection fails before
    // any HTTP answer exists.
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(test::freePort());
    try {
        run(client.requestQr("qq", closed, "g", "", "tok-secret/+"));
        ADD_FAILURE();
    } catch (...) {
        // The token travels in the query, so an error text that quotes the address would contain
        // it. The search is for "tok-secret" without the "/+" at its end, because percent-encoding
        // would change those two characters and hide a match.
        EXPECT_FALSE(currentFailureText().contains("tok-secret")) << currentFailureText().toStdString();
    }
    // The same failure through the service: the token now comes from the stored configuration
    // instead of an argument, and the whole reply is searched, not just its error text.
    event({{"action", "configure"}, {"connector", "qq"}, {"token", "tok-secret/+"}});
    const Json reply = event({{"action", "login_qr"}, {"connector", "qq"}, {"url", u8(closed)}});
    EXPECT_FALSE(reply["ok"].get<bool>());
    EXPECT_TRUE(textAt(reply, "error").startsWith("无法从网关获取二维码：")) << reply.dump();
    EXPECT_EQ(reply.dump().find("tok-secret"), std::string::npos);
}

TEST_F(QrLoginTest, OnlyTheThreeConnectorsLogIn) {
    // The match is exact, so "WeChat" is refused although "wechat" is a connector, and numbers and
    // the empty text are turned into text for the message. The address given is a working gateway;
    // the empty request list below shows that the name is checked before anything is sent.
    for (const Json& name : {Json(1e300), Json("1e+300"), Json("../../etc/passwd"), Json("WeChat"), Json("")}) {
        const Json reply = event({{"action", "login_qr"}, {"connector", name}, {"url", u8(server.httpUrl())}});
        EXPECT_EQ(reply["ok"], false) << reply.dump();
        EXPECT_EQ(textAt(reply, "error"), "未知渠道：" + textOf(name) + "（支持 qq / wechat / feishu）");
        EXPECT_EQ(reply["adapters"].size(), 3u);
    }
    EXPECT_TRUE(loginRequests().empty());
}

TEST_F(QrLoginTest, WithoutAGatewayTheGuideIsShown) {
    // No address is configured and the test scripts no discovery answer, so the service is left
    // with the guide. Its QR content is a plain https address and not a login code, and the
    // gateway receives no login request.
    const Json reply = event({{"action", "login_qr"}, {"connector", "qq"}});
    EXPECT_EQ(reply["guide"], true);
    EXPECT_EQ(reply["need_gateway"], true);
    EXPECT_TRUE(textAt(reply, "guide_text").startsWith("微信/QQ 登录码需由本地网关")) << reply.dump();
    EXPECT_TRUE(textAt(reply, "qr_content").startsWith("https://"));
    EXPECT_TRUE(loginRequests().empty());
    // Feishu whose registration cannot start (the platform answers with a broken body).
    server.control("/control/feishu/settings", {{"raw", "oops"}});
    const Json feishu = event({{"action", "login_qr"}, {"connector", "feishu"}});
    EXPECT_TRUE(textAt(feishu, "guide_text").startsWith("飞书直连暂时不可用（连不上官方 127.0.0.1）")) << feishu.dump();
}

TEST_F(QrLoginTest, ADiscoveredGatewayGetsNothingBeforeTheUserConfirmsIt) {
    // The token is stored before discovery runs, so a request sent too early would carry it and
    // show up in the gateway's list.
    event({{"action", "configure"}, {"connector", "qq"}, {"token", "tok-secret"}});
    server.control("/control/udp/settings", {{"answers", {"PAVLUNE_GW|test|" + std::to_string(server.port())}}});
    const Json offered = event({{"action", "login_qr"}, {"connector", "qq"}});
    const QString found = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    EXPECT_EQ(offered["candidate"], true) << offered.dump();
    EXPECT_EQ(textAt(offered, "candidate_url"), found);
    EXPECT_EQ(textAt(offered, "candidate_name"), "test");
    // Neither stored nor asked for a QR code, so the token went nowhere.
    EXPECT_TRUE(loginRequests().empty());
    EXPECT_EQ(textAt(event({{"action", "get_config"}, {"connector", "qq"}})["config"], "url"), "");
    // Confirming accepts the address that was offered and no other. The refusal leaves the offer
    // standing, so the next confirm, which names no address, still succeeds.
    EXPECT_FALSE(event({{"action", "gateway_confirm"}, {"connector", "qq"}, {"url", "http://10.9.9.9:1"}})["ok"].get<bool>());
    const Json confirmed = event({{"action", "gateway_confirm"}, {"connector", "qq"}});
    ASSERT_TRUE(confirmed["ok"].get<bool>()) << confirmed.dump();
    EXPECT_EQ(textAt(confirmed["config"], "url"), found);
    const Json issued = event({{"action", "login_qr"}, {"connector", "qq"}});
    EXPECT_EQ(issued["status"], "waiting") << issued.dump();
    // Entry 0 is the first login request the gateway ever got, which places the token's first use
    // after the confirmation.
    EXPECT_EQ(loginRequests()[0]["query"]["token"], "tok-secret");
    event({{"action", "login_cancel"}, {"connector", "qq"}});
}

TEST_F(QrLoginTest, AConfirmedGatewayLoginStoresAndConnectsWithoutShowingTheToken) {
    // Successive polls get these answers in turn, so the login passes through waiting and scanned
    // before it is confirmed. The confirmation carries a new socket address and a new token that
    // differs from anything configured.
    login({{"status",
            {{{"json", {{"status", "waiting"}}}},
             {{"json", {{"status", "scanned"}}}},
             {{"json", {{"status", "confirmed"}, {"ws_url", u8(server.wsUrl())}, {"guid", "g-1"}, {"token", "fresh-token"}}}}}}});
    const Json issued = event({{"action", "login_qr"}, {"connector", "qq"}, {"url", u8(server.httpUrl())}});
    ASSERT_EQ(issued["status"], "waiting") << issued.dump();
    EXPECT_EQ(issued["session_id"], "s-1");
    EXPECT_EQ(issued["qr_content"], "https://gw.invalid/qr/s-1");
    // Waits for auto_connected and not merely for "confirmed", because the checks below also need
    // the connection made and the token stored.
    ASSERT_TRUE(test::spinUntil([&] { return status("qq")["auto_connected"] == true; }, 10s)) << status("qq").dump();
    const Json reply = status("qq");
    EXPECT_EQ(reply["status"], "confirmed");
    EXPECT_EQ(reply["connected"], true);
    EXPECT_EQ(reply["guid"], "g-1");
    EXPECT_FALSE(reply.contains("token"));
    EXPECT_EQ(reply.dump().find("fresh-token"), std::string::npos);
    // The token is found in the secret store under a key that contains the connector's name, while
    // the gateways file must not hold it: an indexOf of -1 means absent.
    EXPECT_EQ(run(secrets->read(QStringLiteral("pavlune.im_gateway_token.qq.v1"))), "fresh-token");
    EXPECT_EQ(test::fileBytes(store->file("im_gateways.json")).indexOf("fresh-token"), -1);
    // The socket address from the confirmation has replaced the http address the login was started
    // with.
    EXPECT_EQ(textAt(event({{"action", "get_config"}, {"connector", "qq"}})["config"], "url"), server.wsUrl());
    // The session stays until it is cancelled, which then sends nothing more to the gateway.
    EXPECT_EQ(event({{"action", "login_cancel"}, {"connector", "qq"}})["status"], "idle");
    EXPECT_EQ(status("qq")["active"], false);
}

TEST_F(QrLoginTest, APollInFlightWhenTheUserCancelsNeverConfirms) {
    // The half-second delay holds the first status answer back, which leaves time to cancel while
    // that request is still open.
    login({{"status", {{{"json", {{"status", "confirmed"}, {"ws_url", u8(server.wsUrl())}, {"token", "t"}}}}}},
           {"status_delay", 0.5}});
    event({{"action", "login_qr"}, {"connector", "qq"}, {"url", u8(server.httpUrl())}});
    ASSERT_TRUE(test::spinUntil([&] { return requestsTo("/status") == 1; }));
    event({{"action", "login_cancel"}, {"connector", "qq"}});
    EXPECT_EQ(requestsTo("/pva/login/cancel"), 1);
    // The loop has to end before the configuration is checked. Looking earlier would prove
    // nothing, since the late "confirmed" answer might still arrive and be applied.
    ASSERT_TRUE(test::spinUntil([&] { return im->liveLoginLoops("qq") == 0; }));
    // The stored address is still the http one from login_qr; the late answer would have changed
    // it to the socket address.
    EXPECT_EQ(textAt(event({{"action", "get_config"}, {"connector", "qq"}})["config"], "url"), server.httpUrl());
    EXPECT_EQ(im->gateway("qq"), nullptr);
    EXPECT_EQ(status("qq")["status"], "idle");
}

TEST_F(QrLoginTest, RapidLoginsAndCancelsLeaveOneLoop) {
    event({{"action", "configure"}, {"connector", "qq"}, {"url", u8(server.httpUrl())}});
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(event({{"action", "login_qr"}, {"connector", "qq"}})["status"], "waiting");
        if (i % 2 == 0)
            event({{"action", "login_cancel"}, {"connector", "qq"}});
        // A replaced or cancelled loop may still be finishing while the new one runs, hence two. A
        // higher number would mean that loops pile up.
        EXPECT_LE(im->liveLoginLoops("qq"), 2);
    }
    ASSERT_TRUE(test::spinUntil([&] { return im->liveLoginLoops("qq") == 1; }, 2s)) << im->liveLoginLoops("qq");
    std::cout << "100 login/cancel cycles: " << clock.elapsed() << " ms\n";
    // Every first session got its cancel, whether by the user or by the next login.
    EXPECT_EQ(requestsTo("/api/login/qq/qr"), 100);
    // The user cancels at even i, 50 times. The sessions of i = 1, 3, ... 97 are cancelled by the
    // login that follows, 49 times. The session of i = 99 stays open, which makes 99 cancels and
    // the one live loop.
    EXPECT_EQ(requestsTo("/pva/login/cancel"), 99);
    event({{"action", "login_cancel"}, {"connector", "qq"}});
    EXPECT_TRUE(test::spinUntil([&] { return im->liveLoginLoops("qq") == 0; }, 2s));
}

TEST_F(QrLoginTest, PollFailuresAndExpiry) {
    // The good third answer must reset the failure count. Without the reset the fourth poll would
    // be the third failure and end the login, and the gateway would have seen four polls instead
    // of six.
    login({{"status", {{{"status", 500}}, {{"status", 500}}, {{"json", {{"status", "waiting"}}}}, {{"status", 500}},
                       {{"status", 500}}, {{"status", 500}}}}});
    event({{"action", "login_qr"}, {"connector", "qq"}, {"url", u8(server.httpUrl())}});
    ASSERT_TRUE(settlesAt("qq", "error"));
    // Two failures, a good answer, then three in a row.
    EXPECT_EQ(requestsTo("/status"), 6);
    EXPECT_EQ(textAt(status("qq"), "error"), "网关状态查询连续失败：网关返回 HTTP 500");
    EXPECT_EQ(textAt(status("qq"), "poll_error"), "网关返回 HTTP 500");

    // The gateway keeps answering "waiting", so the expiry has to come from the service's own
    // clock, set by expires_in. The login names no address and uses the one stored by the login
    // before.
    login({{"qr", {{{"json", {{"session_id", "s-2"}, {"qrcode", "q"}, {"expires_in", 1}}}}}},
           {"status", {{{"json", {{"status", "waiting"}}}}}}});
    event({{"action", "login_qr"}, {"connector", "qq"}});
    ASSERT_TRUE(settlesAt("qq", "expired", 5s));
    EXPECT_EQ(textAt(status("qq"), "error"), "二维码已过期，请点「要新码」重新获取");
    // An expired session is still held, unlike a cancelled one, which reports active as false.
    EXPECT_EQ(status("qq")["active"], true);
}

TEST_F(QrLoginTest, WechatLogsInThroughIlink) {
    // WeChat logs in against the ilink address directly, so no gateway address is configured. The
    // scripted answers spell the state "scaned", which must not stop the login from reaching
    // "confirmed".
    server.control("/control/ilink/settings",
                   {{"qr_statuses", Json::array({{{"status", "scaned"}},
                                                 {{"status", "confirmed"}, {"bot_token", "bot-token-1"}, {"ilink_bot_id", "b1"}}})}});
    const Json issued = event({{"action", "login_qr"}, {"connector", "wechat"}});
    ASSERT_EQ(issued["direct"], "ilink") << issued.dump();
    EXPECT_EQ(issued["qr_content"], "https://example.invalid/qr-1");
    ASSERT_TRUE(settlesAt("wechat", "confirmed"));
    EXPECT_FALSE(status("wechat").contains("token"));
    event({{"action", "login_cancel"}, {"connector", "wechat"}});
    // The cancel ended the session but kept the stored login, so the second request is answered as
    // confirmed at once instead of issuing another code.
    const Json again = event({{"action", "login_qr"}, {"connector", "wechat"}});
    EXPECT_EQ(again["already_logged_in"], true);
    EXPECT_EQ(again["status"], "confirmed");
}

// The hub the backend makes reads every platform address and the discovery's targets from the
// preferences.
TEST_F(QrLoginTest, ThePlatformAddressesArePreferences) {
    // Read before any preference is written, so the values must equal those of default-constructed
    // settings.
    const ImServiceSettings defaults = ImServiceSettings::fromSettings();
    EXPECT_EQ(defaults.ilink.baseUrl, IlinkSettings().baseUrl);
    EXPECT_EQ(defaults.discovery.broadcastTargets, DiscoverySettings().broadcastTargets);
    const std::pair<const char*, QString> preferences[] = {
        {"pva.ilink.baseUrl", server.httpUrl()},
        {"pva.feishu.accountsUrl", server.httpUrl() + "/feishu/accounts"},
        {"pva.feishu.larkAccountsUrl", server.httpUrl() + "/lark/accounts"},
        {"pva.feishu.openApiUrl", server.httpUrl() + "/feishu/open"},
        {"pva.qq.tokenUrl", "http://127.0.0.1:9/token"},
        {"pva.qq.apiBase", "http://127.0.0.1:9/api"},
        {"pva.qq.sandboxApiBase", "http://127.0.0.1:9/sandbox"},
        {"pva.discovery.targets", ""},
        {"pva.discovery.port", QString::number(udpPort)},
    };
    for (const auto& [key, value] : preferences)
        QSettings().setValue(key, value);
    // The preferences outlive this test, so they are removed right after the one read and before
    // any check; a failing check then can't leave them behind for other tests.
    const ImServiceSettings set = ImServiceSettings::fromSettings();
    for (const auto& [key, value] : preferences)
        QSettings().remove(key);
    EXPECT_EQ(set.qq.tokenUrl, "http://127.0.0.1:9/token");
    EXPECT_EQ(set.qq.apiBase, "http://127.0.0.1:9/api");
    EXPECT_EQ(set.qq.sandboxApiBase, "http://127.0.0.1:9/sandbox");
    // This overload changes just the clocks and time limits and keeps the addresses, so the direct
    // logins below succeed only if the preferences were really taken over.
    makeHub(set);

    EXPECT_EQ(event({{"action", "login_qr"}, {"connector", "wechat"}})["direct"], "ilink");
    EXPECT_EQ(event({{"action", "login_qr"}, {"connector", "feishu"}})["direct"], "feishu");
    // The gateway answers the loopback probe at the port of the preference.
    server.control("/control/udp/settings", {{"answers", {"PAVLUNE_GW|test|" + std::to_string(server.port())}}});
    EXPECT_EQ(event({{"action", "login_qr"}, {"connector", "qq"}})["candidate"], true);
}

TEST_F(QrLoginTest, FeishuRegistersThroughTheDeviceCode) {
    // "slow_down" asks the client to poll less often and isn't a failure, so the login has to go
    // on to the next answer. With feishuSecond at 20 ms the longer pause stays short.
    server.control("/control/feishu/settings",
                   {{"polls", Json::array({{{"error", "slow_down"}},
                                           {{"client_id", "cli-1"}, {"client_secret", "feishu-secret-1"}}})}});
    const Json issued = event({{"action", "login_qr"}, {"connector", "feishu"}});
    ASSERT_EQ(issued["direct"], "feishu") << issued.dump();
    EXPECT_TRUE(textAt(issued, "session_id").startsWith("feishu-direct-"));
    ASSERT_TRUE(settlesAt("feishu", "confirmed"));
    EXPECT_EQ(status("feishu").dump().find("feishu-secret-1"), std::string::npos);
    event({{"action", "login_cancel"}, {"connector", "feishu"}});
    // The stored client credentials are enough, so no new registration is started, and the zero
    // loop count below confirms it.
    EXPECT_EQ(event({{"action", "login_qr"}, {"connector", "feishu"}})["already_logged_in"], true);
    EXPECT_EQ(im->liveLoginLoops("feishu"), 0);
}

TEST_F(QrLoginTest, DiscoveryFindsTheLoopbackGatewayAndIgnoresBadAnswers) {
    // Calls discovery directly with its default wait of 3 s, not the 300 ms of the fixture's hub,
    // so an early end can be told from a full wait.
    DiscoverySettings settings;
    settings.broadcastTargets = {};
    settings.port = udpPort;
    // Outer spaces, an empty name and an extra field are tolerated. A missing port, 0, 65536, "x1"
    // or another marker is skipped without ending the wait, so the valid answer after them, port
    // 7, is still found. Of two valid answers the first wins.
    const struct {
        std::vector<std::string> answers;
        std::optional<QString> found;
    } cases[] = {
        {{"  PAVLUNE_GW|home|50432\n"}, "http://127.0.0.1:50432"},
        {{"PAVLUNE_GW||8080|extra"}, "http://127.0.0.1:8080"},
        {{"PAVLUNE_GW|home", "PAVLUNE_GW|home|0", "PAVLUNE_GW|home|65536", "PAVLUNE_GW|home|x1", "OTHER|a|1",
          "PAVLUNE_GW|late|7"},
         "http://127.0.0.1:7"},
        {{"PAVLUNE_GW|first|1000", "PAVLUNE_GW|second|2000"}, "http://127.0.0.1:1000"},
    };
    for (const auto& c : cases) {
        server.control("/control/udp/settings", {{"answers", c.answers}});
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(run(GatewayDiscovery::discover(settings)), c.found);
        // An answer ends the wait at once (well before the 3 s).
        EXPECT_LT(clock.elapsed(), 1500);
        std::cout << "answer: " << clock.elapsed() << " ms\n";
    }
    server.control("/control/udp/settings", {{"answers", Json::array()}});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(run(GatewayDiscovery::discover(settings)), std::nullopt);
    // The whole wait, and not much more (the machine may be busy).
    EXPECT_GE(clock.elapsed(), 2990);
    EXPECT_LT(clock.elapsed(), 4500);
    std::cout << "no answer: " << clock.elapsed() << " ms\n";
}

}  // namespace
}  // namespace pavlune
