/*
 * Checks the Feishu connection in two layers: first the functions that turn the platform's JSON
 * answers into results, then the registration flow, the bot interface and the messaging hub
 * against a local test server. The server's answers are set through its control addresses, and the
 * requests it recorded are read back, so a test can check both what the code concluded and what it
 * sent. The hub tests also cover what is kept between runs, since a rebuilt hub works from the
 * same store and secret store.
 */
#include "harness/im_service/feishu_direct.h"

#include <QFile>
#include <QRegularExpression>

#include "harness/core/action_table.h"
#include "harness/core/error_text.h"
#include "harness/im_service/im_service.h"
#include "harness/shell/shell_runner.h"
#include "harness/store/harness_store.h"
#include "services/scripted_secret_store.h"
#include "support/backend_fixture.h"
#include "support/zar_gateway_server.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

TEST(FeishuAnswersTest, WholeSeconds) {
    const struct {
        Json value;
        int expected;
    } cases[] = {{"2", 2}, {" 7 ", 7}, {0, 5}, {"x", 5}, {nullptr, 5}, {-3, 5}, {2.9, 2}, {1e300, 86400}, {"nan", 5}};
    for (const auto& c : cases)
        EXPECT_EQ(feishuWholeSeconds(c.value, 5), c.expected) << c.value.dump();
}

TEST(FeishuAnswersTest, PollAnswers) {
    // canSwitch tells whether a move to the Lark service is still possible. While it is, a "lark"
    // brand in any letter case wins over the error in the same answer; afterwards the error counts
    // again, so the same slow_down answer gives domainSwitched or slowDown. An empty client_secret
    // is no success, and an answer with neither credentials nor an error becomes "unknown_error".
    const struct {
        const char* answer;
        bool canSwitch;
        FeishuPollOutcome outcome;
        QString error;
    } cases[] = {
        {R"({"error":"authorization_pending"})", true, FeishuPollOutcome::pending, {}},
        {R"({"error":"slow_down"})", true, FeishuPollOutcome::slowDown, {}},
        {R"({})", true, FeishuPollOutcome::error, QStringLiteral("unknown_error")},
        {R"({"error":"access_denied","error_description":"no"})", true, FeishuPollOutcome::accessDenied,
         QStringLiteral("access_denied")},
        {R"({"error":"expired_token"})", true, FeishuPollOutcome::expired, QStringLiteral("expired_token")},
        {R"({"client_id":"c","client_secret":""})", true, FeishuPollOutcome::error, QStringLiteral("unknown_error")},
        {R"({"client_id":"c","client_secret":"s"})", true, FeishuPollOutcome::success, {}},
        {R"({"user_info":{"tenant_brand":"LaRk"},"error":"slow_down"})", true, FeishuPollOutcome::domainSwitched, {}},
        {R"({"user_info":{"tenant_brand":"lark"},"error":"slow_down"})", false, FeishuPollOutcome::slowDown, {}},
    };
    // The outcomes are compared by their texts so that a failing case prints a readable name.
    for (const auto& c : cases) {
        const FeishuPollResult result = feishuPollResultOf(Json::parse(c.answer), c.canSwitch);
        EXPECT_EQ(feishuPollOutcomeText(result.outcome), feishuPollOutcomeText(c.outcome)) << c.answer;
        EXPECT_EQ(result.error, c.error) << c.answer;
    }
    // The user's details come along with a success, so that the caller learns the open_id without
    // another request.
    const FeishuPollResult success = feishuPollResultOf(Json::parse(R"({"client_id":"c","client_secret":"s",
        "user_info":{"open_id":"ou"}})"), true);
    EXPECT_EQ(success.clientSecret, "s");
    EXPECT_EQ(success.userInfo->at("open_id"), "ou");
    EXPECT_EQ(feishuPollOutcomeText(FeishuPollOutcome::domainSwitched), "FeishuPollOutcome.domainSwitched");
}

TEST(FeishuAnswersTest, TokenAndSendAnswers) {
    EXPECT_EQ(feishuTenantTokenOf(Json::parse(R"({"code":0,"tenant_access_token":"t"})")), "t");
    // The text starts with the platform's code only when there is one. Without "msg" the code
    // stands in for it, which is how {"code":0} without a token gives "0" twice. Valid JSON that
    // is not an object, such as [1], is treated like an answer that is not JSON.
    const struct {
        const char* answer;
        QString text;
    } refusals[] = {
        {R"({"code":10014,"msg":"bad"})", QStringLiteral("10014: 取 tenant_access_token 失败：bad")},
        {R"({"code":0})", QStringLiteral("0: 取 tenant_access_token 失败：0")},
        {R"({"msg":"x"})", QStringLiteral("取 tenant_access_token 失败：x")},
        {R"([1])", QStringLiteral("bad_response: 取 tenant_access_token 失败：响应不是 JSON")},
    };
    for (const auto& c : refusals) {
        try {
            feishuTenantTokenOf(Json::parse(c.answer));
            // Reached only when no exception came; without it a refusal that was wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << c.answer;
        } catch (const FeishuDirectException& error) {
            EXPECT_EQ(error.text(), c.text) << c.answer;
        }
    }
    EXPECT_EQ(feishuSendResultOf(200, Json::parse(R"({"code":1,"msg":"no right"})")).error,
              "飞书发送失败 code=1：no right");
    // An answer without a message_id still counts as sent, and toJson then leaves the field out
    // instead of giving an empty one.
    const FeishuSendResult sent = feishuSendResultOf(200, Json::parse(R"({"code":0})"));
    EXPECT_EQ(sent.toJson(), (Json{{"ok", true}}));
    EXPECT_EQ(feishuSendResultOf(200, Json::parse(R"({"code":0,"data":{"message_id":"om"}})")).messageId, "om");
    EXPECT_EQ(feishuSendResultOf(502, Json::parse("[]")).error, "飞书返回 HTTP 502 且非 JSON");
    // The constructor takes the message first and the code second, while the text puts the code in
    // front.
    EXPECT_EQ(FeishuDirectException(QStringLiteral("连接飞书开放平台超时，拿不到真实验证链接"), QStringLiteral("timeout")).text(),
              "timeout: 连接飞书开放平台超时，拿不到真实验证链接");
    // The encoded value uses only letters, digits, "-" and "_", without "=" padding, so it can
    // stand in an address's query without escaping.
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]+$").match(feishuEncodeAddons()).hasMatch());
}

// The registration flow, the bot interface and the messaging hub against the test platform.
class FeishuTest : public StoreFixture {
protected:
    // The server has to be running before settings() is called, because the service addresses are
    // built from its own. start() returns an empty text on success and otherwise something to
    // print.
    void SetUp() override {
        StoreFixture::SetUp();
        ASSERT_EQ(server.start(), "");
    }

    // Feishu and Lark get different paths on the same server, which lets its records tell which of
    // the two a request went to. The limit is a parameter so that the timeout test can use a short
    // one.
    FeishuSettings settings(std::chrono::milliseconds limit = 5s) const {
        FeishuSettings settings;
        settings.accountsUrl = server.httpUrl() + "/feishu/accounts";
        settings.larkAccountsUrl = server.httpUrl() + "/lark/accounts";
        settings.openApiUrl = server.httpUrl() + "/feishu/open";
        settings.requestLimit = limit;
        return settings;
    }

    // Builds the hub anew over the same store and secret store. A second call in one test
    // therefore acts as a restart: objects in memory are replaced while stored credentials remain.
    void makeHub() {
        ImServiceSettings hubSettings;
        hubSettings.feishu = settings();
        hubSettings.ilink.baseUrl = server.httpUrl();
        topics = std::make_unique<TopicTable>();
        // The old service was given a reference to the old shell, so it is destroyed before that
        // shell is replaced.
        im = nullptr;
        shell = std::make_unique<ShellRunner>(
            *store, [](QString) -> QCoro::Task<MiniShell::Evaluation> { co_return MiniShell::Evaluation{}; });
        im = std::make_unique<ImService>(
            *store, *shell, [](Json) -> QCoro::Task<Json> { co_return Json::object(); },
            []() -> QCoro::Task<Json> { co_return Json::object(); }, hubSettings);
        im->setSecretStore(secrets);
        im->registerTopics(*topics);
    }

    Json event(const Json& payload) { return run((*topics->find("im_event"))(payload)); }
    Json state() { return server.control("/control/feishu/state"); }
    // Settings are merged into those already there: a key that is not named keeps its earlier
    // value, so tests have to reset what an earlier step changed.
    void platform(const Json& settings) { server.control("/control/feishu/settings", settings); }

    // Asks the hub again at each call, so the tests see the state of that moment. Null comes back
    // when no such adapter is listed, which makes the comparisons fail.
    Json feishu() {
        const Json reply = event({{"action", "list"}});
        for (const Json& adapter : reply["adapters"]) {
            if (adapter["id"] == "feishu")
                return adapter;
        }
        return nullptr;
    }

    // Gives the failure's text, or an empty one when the task finishes normally. The caller
    // creates the task outside the try block, which is fine because a coroutine keeps its
    // exception until it is awaited, here in run().
    template <typename T>
    QString failureOf(QCoro::Task<T> task) {
        try {
            run(std::move(task));
        } catch (...) {
            return currentFailureText();
        }
        return {};
    }

    // Members are destroyed in reverse order: the service goes before the shell it uses, and the
    // server goes last, so it is still there while the others shut down.
    ZarGatewayServer server;
    std::shared_ptr<ScriptedSecretStore> secrets = std::make_shared<ScriptedSecretStore>();
    std::unique_ptr<ShellRunner> shell;
    std::unique_ptr<TopicTable> topics;
    std::unique_ptr<ImService> im;
};

TEST_F(FeishuTest, BeginMakesTheQrFromTheRealVerificationAddress) {
    FeishuDirectFlow flow(settings());
    const FeishuDirectTicket ticket = run(flow.begin());
    EXPECT_EQ(ticket.deviceCode, "dc-1");
    EXPECT_EQ(ticket.interval, 2);
    EXPECT_EQ(ticket.expiresIn, 600);
    // The server unpacks the QR text again, so the check covers what a scanning phone would
    // receive and not the encoder's own view. Query values come back as lists, hence the [0].
    const Json unpacked = server.control("/control/feishu/addons", {{"qr", u8(ticket.qrContent)}});
    EXPECT_EQ(unpacked["addons"]["events"]["items"]["tenant"][0], "im.message.receive_v1");
    EXPECT_EQ(unpacked["addons"]["scopes"]["tenant"].size(), 6u);
    const Json query = unpacked["query"];
    EXPECT_EQ(query["user_code"][0], "AB");
    EXPECT_EQ(query["from"][0], "sdk");
    EXPECT_EQ(query["tp"][0], "sdk");
    EXPECT_EQ(query["source"][0], "desktop/pavlune-app");
    EXPECT_EQ(query["name"][0], "PVA 助手");
    EXPECT_EQ(query["desc"][0], "由 Pavlune Agent 扫码创建，权限与事件已自动预置");
    const Json requests = state()["registrations"];
    // One begin() makes exactly two requests, "init" and then "begin"; the first is where the
    // supported authorisation methods are learned.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["form"]["action"], "init");
    EXPECT_EQ(requests[1]["form"], (Json{{"action", "begin"}, {"archetype", "PersonalAgent"},
                                         {"auth_method", "client_secret"}, {"request_user_info", "open_id"}}));
    EXPECT_EQ(requests[1]["content_type"], "application/x-www-form-urlencoded");
}

TEST_F(FeishuTest, RegistrationRefusals) {
    const struct {
        Json settings;
        QString text;
    } cases[] = {
        {{{"init", Json::object()}}, QStringLiteral("unsupported_auth_method: 飞书开放平台未提供 client_secret 授权方式，直连不可用")},
        {{{"begin", {{"device_code", "dc"}, {"verification_uri_complete", "no scheme"}}}},
         QStringLiteral("no_verification_uri: 飞书官方端点未返回真实 device_code / verification_uri_complete，本应用拒绝伪造二维码")},
        {{{"begin", {{"verification_uri_complete", "https://x.invalid/v"}}}},
         QStringLiteral("no_verification_uri: 飞书官方端点未返回真实 device_code / verification_uri_complete，本应用拒绝伪造二维码")},
        {{{"raw", "<html>bad gateway</html>"}},
         QStringLiteral("bad_response: 飞书开放平台返回 HTTP 502 且响应不是 JSON，无法解析设备授权流")},
    };
    for (const auto& c : cases) {
        // Puts working answers back before the case overrides one of them, so that each case fails
        // for its own reason and not because of the one before.
        platform({{"init", {{"supported_auth_methods", {"client_secret"}}}},
                  {"begin", {{"device_code", "dc-1"}, {"verification_uri_complete", "https://x.invalid/v"}}},
                  {"raw", nullptr}});
        platform(c.settings);
        FeishuDirectFlow flow(settings());
        EXPECT_EQ(failureOf(flow.begin()), c.text) << c.settings.dump();
    }
    // "raw" is cleared first, since the last case left it set. The server then holds its answer
    // back, and the 200 ms limit has to end the wait with the timeout text.
    platform({{"raw", nullptr}, {"hang", true}});
    FeishuDirectFlow slow(settings(200ms));
    EXPECT_EQ(failureOf(slow.begin()), "timeout: 连接飞书开放平台超时，拿不到真实验证链接");
}

TEST_F(FeishuTest, ALarkTenantMovesThePollsToLarksService) {
    // Three scripted answers, one for each poll. The second names the lark brand again, but the
    // flow has already moved, so its slow_down is what counts.
    platform({{"polls", Json::array({{{"user_info", {{"tenant_brand", "LARK"}}}},
                                     {{"user_info", {{"tenant_brand", "lark"}}}, {"error", "slow_down"}},
                                     {{"client_id", "cli-1"}, {"client_secret", "feishu-secret-1"}}})}});
    FeishuDirectFlow flow(settings());
    EXPECT_EQ(run(flow.poll("dc-1")).outcome, FeishuPollOutcome::domainSwitched);
    EXPECT_TRUE(flow.onLark());
    EXPECT_EQ(run(flow.poll("dc-1")).outcome, FeishuPollOutcome::slowDown);
    const FeishuPollResult done = run(flow.poll("dc-1"));
    EXPECT_EQ(done.outcome, FeishuPollOutcome::success);
    EXPECT_EQ(done.clientId, "cli-1");
    const Json requests = state()["registrations"];
    ASSERT_EQ(requests.size(), 3u);
    // The poll that reported the switch still went to Feishu; the ones after it go to Lark with
    // the same device code, so the user does not have to scan again.
    EXPECT_EQ(requests[0]["brand"], "feishu");
    EXPECT_EQ(requests[1]["brand"], "lark");
    EXPECT_EQ(requests[2]["form"]["device_code"], "dc-1");
    // Disposing twice must do no harm.
    flow.dispose();
    flow.dispose();
}

TEST_F(FeishuTest, CredentialsAndMessagesThroughTheOpenApiAlsoGzipped) {
    // The same calls run with plain and with compressed answers, and the results must not differ.
    for (const bool gzip : {false, true}) {
        platform({{"gzip", gzip}});
        FeishuDirectFlow flow(settings());
        EXPECT_TRUE(run(flow.verifyCredentials("cli-1", "feishu-secret-1"))) << gzip;
        // A wrong secret is an ordinary false here, whereas sendText with the same secret throws,
        // as the check with failureOf below shows.
        EXPECT_FALSE(run(flow.verifyCredentials("cli-1", "wrong"))) << gzip;
        FeishuBotApi bot(settings());
        const FeishuSendResult sent = run(bot.sendText("cli-1", "feishu-secret-1", "ou_1", "open_id", "你好"));
        EXPECT_TRUE(sent.ok) << sent.error.toStdString();
        EXPECT_FALSE(sent.messageId.isEmpty());
    }
    const Json send = state()["sends"][0];
    EXPECT_EQ(send["receive_id_type"], "open_id");
    EXPECT_EQ(send["authorization"], "Bearer t-feishu-1");
    // "content" is itself JSON kept as a string inside the JSON body, so the message text is
    // encoded twice.
    EXPECT_EQ(send["body"], (Json{{"receive_id", "ou_1"}, {"msg_type", "text"}, {"content", R"({"text":"你好"})"}}));

    FeishuBotApi bot(settings());
    // A receiver or text made only of spaces counts as missing and comes back as a result with an
    // error, not as an exception.
    EXPECT_EQ(run(bot.sendText("cli-1", "feishu-secret-1", " ", "open_id", "x")).error, "缺少接收方（open_id / chat_id）");
    EXPECT_EQ(run(bot.sendText("cli-1", "feishu-secret-1", "ou", "open_id", " ")).error, "消息内容为空");
    EXPECT_EQ(failureOf(bot.sendText("cli-1", "wrong", "ou", "open_id", "x")),
              "10014: 取 tenant_access_token 失败：app secret invalid");
    platform({{"send_body", R"({"code":230002,"msg":"bot not in chat"})"}});
    EXPECT_EQ(run(bot.sendText("cli-1", "feishu-secret-1", "oc", "chat_id", "x")).error,
              "飞书发送失败 code=230002：bot not in chat");
}

TEST_F(FeishuTest, TheRouteIsConnectedOnlyWithCheckedCredentials) {
    makeHub();
    EXPECT_EQ(feishu()["state"], "disconnected");
    // Rejected credentials are still remembered: the state goes from "disconnected" to
    // "configured", but not to connected.
    EXPECT_FALSE(run(im->adoptFeishuCredentials("cli-1", "wrong")));
    EXPECT_EQ(feishu()["connected"], false);
    EXPECT_EQ(feishu()["state"], "configured");
    EXPECT_TRUE(QString::fromStdString(feishu()["detail"]).contains("凭据未能换取")) << feishu().dump();

    EXPECT_TRUE(run(im->adoptFeishuCredentials("cli-1", "feishu-secret-1")));
    EXPECT_EQ(feishu()["connected"], true);
    QFile file(store->root() + "/feishu_direct.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // The file holds the client id but must not hold the secret in plain text.
    EXPECT_FALSE(stored.contains("feishu-secret-1")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("cli-1"));

    const Json sent = event({{"action", "send"}, {"connector", "feishu"}, {"to", "oc_1"}, {"scope", "chat_id"}, {"text", "hi"}});
    ASSERT_EQ(sent["ok"], true) << sent.dump();
    EXPECT_EQ(sent["results"][0]["via"], "feishu-bot");
    EXPECT_EQ(sent["results"][0]["message_id"], "om_1");
    EXPECT_EQ(state()["sends"][0]["receive_id_type"], "chat_id");
    EXPECT_EQ(event({{"action", "send"}, {"connector", "feishu"}, {"text", "hi"}})["error"], "飞书发送需要 open_id 或 chat_id");

    // After a restart the stored credentials are checked again before the route counts as connected.
    makeHub();
    // The check after a restart runs in the background, so the state is polled until it turns
    // true.
    ASSERT_TRUE(spinUntil([&] { return feishu()["connected"] == true; })) << feishu().dump();
}

TEST_F(FeishuTest, AnOlderFileWithThePlainSecretStillSends) {
    QFile file(store->root() + "/feishu_direct.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"client_id":"cli-1","client_secret":"feishu-secret-1"})");
    file.close();
    makeHub();
    // No "scope" is given, so the receiver is taken as an open_id. The plain secret in the file is
    // enough to send, although the secret store was given none in this test.
    const Json sent = event({{"action", "send"}, {"connector", "feishu"}, {"to", "ou_1"}, {"text", "hi"}});
    ASSERT_EQ(sent["ok"], true) << sent.dump();
    EXPECT_EQ(state()["sends"][0]["receive_id_type"], "open_id");
    // The file is removed while the hub is running and the very next send reports missing
    // credentials, so a send depends on the file and not on a copy in memory.
    const Json unset = [&] {
        QFile::remove(store->root() + "/feishu_direct.json");
        return event({{"action", "send"}, {"connector", "feishu"}, {"to", "ou_1"}, {"text", "hi"}});
    }();
    EXPECT_EQ(unset["error"], "飞书应用尚未授权（本机无 client_id/client_secret）");
}

}  // namespace
