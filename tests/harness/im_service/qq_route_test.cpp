/*
 * Tests the messaging hub from end to end on its QQ route. Commands go in through the "im_event"
 * topic, as event() sends them, while platform events come in over the gateway of a local test
 * server. An inbound message passes from the gateway through the hub to turn(), which plays the
 * agent, and its reply is posted back to the server, where state() shows it. Since both directions
 * run on the event loop, the tests wait for the server's or the adapter's state before they check
 * results.
 */
#include <QFile>
#include <qcoro/qcorotimer.h>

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

// The messaging hub with the QQ bot platform played by the test server; its agent answers "re:"
// and the text, or fails for a text that starts with "fail".
class QqRouteTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        ASSERT_EQ(server.start(), "");
        make();
    }

    // Builds the hub over the fixture's store and key store. A second call within a test acts as a
    // restart, since just those two and the server carry over.
    void make(InboundScheduler::Limits limits = {}) {
        ImServiceSettings settings;
        settings.targetsWriteDelay = 20ms;
        settings.limits = limits;
        settings.qq.tokenUrl = server.httpUrl() + "/app/getAppAccessToken";
        settings.qq.apiBase = server.httpUrl() + "/qq";
        settings.qq.sandboxApiBase = server.httpUrl() + "/qq-sandbox";
        settings.qq.reconnectDelays = {20ms, 40ms};
        topics = std::make_unique<TopicTable>();
        // The old hub was given a reference to the old shell runner, so it has to go before that
        // runner is replaced.
        im = nullptr;
        shell = std::make_unique<ShellRunner>(
            *store, [](QString) -> QCoro::Task<MiniShell::Evaluation> { co_return MiniShell::Evaluation{}; });
        im = std::make_unique<ImService>(
            *store, *shell, [this](Json payload) { return turn(std::move(payload)); },
            []() -> QCoro::Task<Json> { co_return Json::object(); }, settings);
        // Shared by successive hubs, so credentials saved through one can be found by the next.
        im->setSecretStore(secrets);
        im->registerTopics(*topics);
    }

    // Counts the turn before it can fail, so failed messages are part of `turns`. The payload is
    // taken by value and lives in the coroutine's frame across the wait.
    QCoro::Task<Json> turn(Json payload) {
        ++turns;
        const std::string text = payload["text"].get<std::string>();
        // Makes the turn really suspend, so the hub has to deal with answers that come later and
        // with several messages under way.
        co_await QCoro::sleepFor(1ms);
        // True only when the text starts with "fail"; searching backwards from position 0 looks at
        // no other place.
        if (text.rfind("fail", 0) == 0)
            throw StateError(QStringLiteral("模型不可用"));
        co_return Json{{"reply", "re:" + text}};
    }

    // Looks the handler up on each call, so it reaches the present hub after make() has replaced
    // the table.
    Json event(const Json& payload) { return run((*topics->find("im_event"))(payload)); }
    Json state() { return server.control("/control/qq/state"); }
    void events(const Json& list) { server.control("/control/qq/events", {{"events", list}}); }

    // Gives null for an id that is not in the list. The list is requested anew each time, so this
    // can be used inside a wait.
    Json adapter(const char* id) {
        const Json reply = event({{"action", "list"}});
        for (const Json& adapter : reply["adapters"]) {
            if (adapter["id"] == id)
                return adapter;
        }
        return nullptr;
    }

    // The blanks around the app id are intended: it has to be stored as "app-1", which the
    // adapter's guid shows later.
    Json save() {
        return event({{"action", "qq_official_save"}, {"app_id", " app-1 "}, {"client_secret", "secret-1"}});
    }

    static Json direct(const std::string& id, const std::string& from, const std::string& text) {
        return {{"t", "C2C_MESSAGE_CREATE"}, {"d", {{"id", id}, {"openid", from}, {"content", text}}}};
    }

    ZarGatewayServer server;
    std::shared_ptr<ScriptedSecretStore> secrets = std::make_shared<ScriptedSecretStore>();
    std::unique_ptr<ShellRunner> shell;
    std::unique_ptr<TopicTable> topics;
    // Declared after the server, the key store, the shell and the topics, so it is destroyed
    // before them.
    std::unique_ptr<ImService> im;
    int turns = 0;
};

TEST_F(QqRouteTest, SavingCredentialsFetchesATokenAndOpensTheGateway) {
    // A secret made of blanks counts as empty and is refused with the hint where to find it.
    const Json empty = event({{"action", "qq_official_save"}, {"app_id", "app-1"}, {"client_secret", " "}});
    EXPECT_EQ(empty["ok"], false);
    EXPECT_EQ(empty["error"],
              "AppID 与 AppSecret 均不能为空（QQ 开放平台 https://q.qq.com 机器人「开发设置」页可查）");
    const Json refused = event({{"action", "qq_official_save"}, {"app_id", "app-1"}, {"client_secret", "nope"}});
    EXPECT_EQ(refused["error"], "Bad state: 官方返回 100016：invalid appid or secret");
    // The whole reply is searched, so a refused secret may not come back in any field.
    EXPECT_EQ(refused.dump().find("nope"), std::string::npos);

    const Json saved = save();
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    EXPECT_EQ(saved["connected"], true);
    // The reply gives the seconds left, not the point of expiry; 2 seconds of tolerance cover the
    // time since the token was issued.
    EXPECT_NEAR(saved["token_expires_in"].get<double>(), 7200, 2);
    EXPECT_EQ(saved["gateway_error"], "");
    // Ready comes with the platform's READY, after the socket opened.
    ASSERT_TRUE(spinUntil([&] { return adapter("qq")["state"] == "connected"; })) << adapter("qq").dump();
    EXPECT_EQ(adapter("qq")["guid"], "app-1");
    EXPECT_EQ(adapter("qq")["connected"], true);

    const Json status = event({{"action", "qq_official_status"}});
    EXPECT_EQ(status["status"]["gateway_state"], "ready");
    EXPECT_EQ(status["status"]["has_cred"], true);
    EXPECT_EQ(status["status"]["app_id"], "app-1");
    EXPECT_EQ(status.dump().find("secret-1"), std::string::npos);

    // Disconnecting by hand keeps the credentials, so the adapter goes back to "configured" and
    // does not become unconfigured.
    EXPECT_EQ(event({{"action", "qq_official_disconnect"}})["ok"], true);
    EXPECT_EQ(event({{"action", "qq_official_status"}})["detail"], "官方机器人 · 凭据已存本机，网关已手动断开");
    EXPECT_EQ(adapter("qq")["state"], "configured");
    EXPECT_EQ(adapter("qq")["detail"], "官方机器人 · token 已验证，网关未连接");
}

TEST_F(QqRouteTest, InboundMessagesAreAnsweredAsRepliesAndTheirSendersRemembered) {
    ASSERT_EQ(save()["ok"], true);
    ASSERT_TRUE(spinUntil([&] { return adapter("qq")["state"] == "connected"; }));
    // Four messages go in: a direct one, a group one, one of blanks and one whose turn fails.
    // Three answers are expected, as the blank one gets none.
    events(Json::array({direct("m1", "u1", "hello"),
                        {{"t", "GROUP_AT_MESSAGE_CREATE"}, {"d", {{"id", "m2"}, {"group_openid", "g1"}, {"content", "hi all"}}}},
                        direct("m3", "u2", "   "), direct("m4", "u3", "fail now")}));
    ASSERT_TRUE(spinUntil([&] { return state()["messages"].size() == 3u; })) << state().dump();
    // Keyed by the message answered, because the answers need not be posted in the order the
    // messages came.
    std::map<std::string, Json> byId;
    const Json posted = state()["messages"];
    for (const Json& message : posted)
        byId[message["body"]["msg_id"].get<std::string>()] = message;
    EXPECT_EQ(byId["m1"]["body"]["content"], "re:hello");
    EXPECT_EQ(byId["m1"]["scope"], "users");
    EXPECT_EQ(byId["m1"]["target"], "u1");
    EXPECT_EQ(byId["m2"]["scope"], "groups");
    EXPECT_EQ(byId["m2"]["target"], "g1");
    // A failed turn is not silent: the sender gets a message with the error text, and it counts as
    // an outbound message too.
    EXPECT_EQ(byId["m4"]["body"]["content"], "（这条消息处理失败了：Bad state: 模型不可用）");
    EXPECT_EQ(turns, 3);
    // Awaited because the server can record a message before the hub has read the answer and
    // counted it.
    ASSERT_TRUE(spinUntil([&] { return adapter("qq")["outbound"] == 3; }));
    EXPECT_EQ(adapter("qq")["inbound"], 3);
    EXPECT_EQ(event({{"action", "qq_official_status"}})["detail"], "官方机器人 · 收 3 / 发 3");
    const Json targets = event({{"action", "targets"}})["targets"]["qq"];
    // Three targets for four senders: the message of blanks is neither counted as inbound nor
    // remembered.
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[1]["id"], "g1");
    EXPECT_EQ(targets[1]["type"], "group");
}

TEST_F(QqRouteTest, ProactiveSendsGoThroughTheBotPlatform) {
    // Missing credentials are reported before anything else; once they are saved, a missing target
    // is the next refusal.
    const Json unset = event({{"action", "send"}, {"connector", "qq"}, {"to", "u1"}, {"text", "hi"}});
    EXPECT_EQ(unset["error"], "QQ 官方机器人未配置 AppID/AppSecret");
    ASSERT_EQ(save()["ok"], true);
    const Json noTarget = event({{"action", "send"}, {"connector", "qq"}, {"text", "hi"}});
    EXPECT_EQ(noTarget["error"], "QQ 发送需要 openid 或 group_openid");
    // Scope and message id are passed through to the platform, so a send can also answer an
    // earlier message.
    const Json sent = event({{"action", "send"}, {"connector", "qq"}, {"to", "g1"}, {"scope", "groups"},
                             {"msg_id", "m7"}, {"text", "news"}});
    ASSERT_EQ(sent["ok"], true) << sent.dump();
    EXPECT_EQ(sent["results"][0], (Json{{"ok", true}, {"connector", "qq"}, {"to", "g1"}, {"via", "qq-official"}}));
    const Json message = state()["messages"].back();
    EXPECT_EQ(message["scope"], "groups");
    EXPECT_EQ(message["body"]["msg_id"], "m7");
    EXPECT_EQ(message["body"]["content"], "news");
}

TEST_F(QqRouteTest, StoredCredentialsReconnectAfterARestart) {
    ASSERT_EQ(save()["ok"], true);
    // Waits until the first hub has identified, so the restart happens with a working token in
    // store.
    ASSERT_TRUE(spinUntil([&] { return state()["identifies"].size() == 1u; }));
    // No save or connect command follows: the new hub has to open the gateway from the stored
    // credentials.
    make();
    EXPECT_EQ(event({{"action", "qq_official_status"}})["status"]["has_cred"], true);
    ASSERT_TRUE(spinUntil([&] { return adapter("qq")["state"] == "connected"; })) << adapter("qq").dump();
    // Still 1 after the restart, so the stored token was used again.
    EXPECT_EQ(state()["token_requests"], 1);
    events(Json::array({direct("m1", "u1", "after restart")}));
    ASSERT_TRUE(spinUntil([&] { return state()["messages"].size() == 1u; }));
}

TEST_F(QqRouteTest, ABurstOfAThousandMessagesIsAnsweredOnceEach) {
    ASSERT_EQ(save()["ok"], true);
    ASSERT_TRUE(spinUntil([&] { return adapter("qq")["state"] == "connected"; }));
    Json burst = Json::array();
    for (int i = 0; i < 1000; ++i)
        burst.push_back(direct("m" + std::to_string(i), "u" + std::to_string(i % 100), "n" + std::to_string(i)));
    events(burst);
    // Waits for at least 1000, not exactly 1000, so that surplus answers end the wait and are left
    // to the checks below.
    ASSERT_TRUE(spinUntil([&] { return state()["messages"].size() >= 1000u; }, 240s)) << state()["messages"].size();
    std::set<std::string> answered;
    const Json posted = state()["messages"];
    for (const Json& message : posted) {
        // Ties each answer to its own message: for "m250" the leading letter is dropped and the
        // content must be "re:n250".
        EXPECT_EQ(message["body"]["content"], "re:n" + message["body"]["msg_id"].get<std::string>().substr(1));
        answered.insert(message["body"]["msg_id"].get<std::string>());
    }
    // 1000 different ids mean that no message was left out, and 1000 turns that none went to the
    // agent twice.
    EXPECT_EQ(answered.size(), 1000u);
    EXPECT_EQ(turns, 1000);
}

}  // namespace
