/*
 * Drives the messaging hub through its im_event topic and checks the JSON it answers against the
 * files in the store, the key store and what the test gateway logged. ImServiceTest pairs a
 * started gateway with a hub whose agent is the fixture's own turn(), so a prompt travels from the
 * gateway through the hub to turn() and back as an answer. Calling make() again within a test
 * stands for a restart: the store folder and the key store stay, the hub's memory goes.
 * ImBackendTest uses the whole backend instead, for recall between senders and for teardown with
 * work pending.
 */
#include "harness/im_service/im_service.h"

#include <QFile>
#include <qcoro/qcorotimer.h>

#include "harness/core/action_table.h"
#include "harness/core/error_text.h"
#include "harness/shell/shell_runner.h"
#include "harness/store/harness_store.h"
#include "services/scripted_secret_store.h"
#include "support/backend_fixture.h"
#include "support/zar_gateway_server.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// Delays short enough for reconnections and delayed writes to happen within a test's wait. It
// returns a fresh copy, so a test can change one value and pass the result to make().
ImServiceSettings fastSettings() {
    ImServiceSettings settings;
    settings.gateway.reconnectDelays = {20ms, 40ms, 60ms, 80ms, 100ms, 150ms};
    settings.gateway.heartbeat = 200ms;
    // Nothing here tests the pong or handshake limits: on a loaded machine short ones dropped the link
    // and, with it, a proactive message still in the socket's buffer.
    settings.gateway.pongLimit = 10s;
    settings.gateway.connectLimit = 10s;
    settings.gateway.quiet = 20ms;
    // Tests wait for im_targets.json to appear, so the write must follow soon; the burst test
    // raises this to a minute to rule the delayed write out.
    settings.targetsWriteDelay = 50ms;
    return settings;
}

// A messaging hub over a data folder of its own whose agent answers "re:" and the text, and the
// test gateway it can connect to.
class ImServiceTest : public StoreFixture {
protected:
    // The store must exist before make() dereferences it. start() answers an empty string on
    // success; a fatal failure here keeps the test body from running, so no test meets a null
    // topics or im.
    void SetUp() override {
        StoreFixture::SetUp();
        ASSERT_EQ(server.start(QStringLiteral("t-good")), "");
        make();
    }

    // Tears the old hub down in dependency order: first the topic table with its handlers, then
    // the hub, then the shell runner the hub was built on. The old hub is gone before the new one
    // is built, so what it writes on its way out is there for its successor to read.
    void make(ImServiceSettings settings = fastSettings()) {
        topics = std::make_unique<TopicTable>();
        im = nullptr;
        shell = std::make_unique<ShellRunner>(
            *store, [](QString) -> QCoro::Task<MiniShell::Evaluation> { co_return MiniShell::Evaluation{}; });
        im = std::make_unique<ImService>(
            *store, *shell, [this](Json payload) { return turn(std::move(payload)); },
            []() -> QCoro::Task<Json> { co_return Json::object(); }, settings);
        // The key store goes in before the topics are registered, because configure and connect
        // may need a token from the first action on.
        im->setSecretStore(secrets);
        im->registerTopics(*topics);
    }

    // Records the payload before its first suspension, so the size of turns counts turns started,
    // not turns finished. The destruction test relies on that difference.
    QCoro::Task<Json> turn(Json payload) {
        turns.push_back(payload);
        co_await QCoro::sleepFor(1ms);
        co_return Json{{"reply", "re:" + payload["text"].get<std::string>()}};
    }

    // Runs one action to its end. An exception from the handler comes out of run() and so out of
    // here, which is how the test with the refusing key store sees its StateError.
    Json event(const Json& payload) { return run((*topics->find("im_event"))(payload)); }

    // Carries url and token, so a test can connect without a configure first. The hub keeps both:
    // a later connect with no url reaches the same gateway.
    Json connectPayload(const QString& connector = "wechat") const {
        return {{"action", "connect"}, {"connector", u8(connector)}, {"url", u8(server.wsUrl())}, {"token", "t-good"}};
    }

    ZarGatewayServer server;
    // Held by the fixture and handed to each hub make() builds, so a token outlives a restart just
    // as the store's files do.
    std::shared_ptr<ScriptedSecretStore> secrets = std::make_shared<ScriptedSecretStore>();
    std::unique_ptr<ShellRunner> shell;
    std::unique_ptr<TopicTable> topics;
    std::unique_ptr<ImService> im;
    std::vector<Json> turns;
};

// The three actions are spellings of one request and must answer alike. The order qq, wechat,
// feishu matters beyond this test: others read wechat as adapters[1].
TEST_F(ImServiceTest, AFreshInstallationListsThreeUnconfiguredAdapters) {
    for (const char* action : {"list_adapters", "list", "status"}) {
        const Json reply = event({{"action", action}});
        ASSERT_EQ(reply["ok"], true) << action;
        ASSERT_EQ(reply["adapters"].size(), 3u);
        const char* ids[] = {"qq", "wechat", "feishu"};
        const char* names[] = {"QQ", "微信", "飞书"};
        for (int i = 0; i < 3; ++i) {
            const Json adapter = reply["adapters"][i];
            EXPECT_EQ(adapter["id"], ids[i]);
            EXPECT_EQ(adapter["name"], names[i]);
            EXPECT_EQ(adapter["state"], "disconnected");
            EXPECT_EQ(adapter["detail"], "未配置网关，待填写");
            EXPECT_EQ(adapter["status"], "未配置网关，待填写");
            EXPECT_EQ(adapter["configured"], false);
            // With no failure so far the key is absent altogether, not present and empty.
            EXPECT_FALSE(adapter.contains("last_error"));
        }
    }
}

TEST_F(ImServiceTest, ActionTexts) {
    struct Case {
        Json payload;
        const char* error;
    };
    const Case cases[] = {
        {Json::object(), "未知 im_event 动作："},
        {{{"action", "bogus"}}, "未知 im_event 动作：bogus"},
        {{{"action", "connect"}, {"connector", "qq"}},
         "未配置 qq 登录凭据：请先点「连接」扫码授权，本应用不会伪造连接状态。"},
        {{{"action", "connect"}, {"url", "http://127.0.0.1/ws"}}, "Bad state: 网关地址必须使用 ws:// 或 wss://"},
        {{{"action", "connect"}, {"connector", "feishu"}, {"url", "ws://"}}, "Bad state: 网关地址无效：ws://"},
        {{{"action", "send"}}, "消息内容为空"},
        {{{"action", "send"}, {"message", "  "}}, "消息内容为空"},
        {{{"action", "send"}, {"text", "hi"}, {"channel", "Line"}}, "未知渠道：line（支持 qq / wechat / feishu）"},
        {{{"action", "send"}, {"text", "hi"}},
         "微信 iLink 尚未完成扫码登录（本机无凭据）；QQ 官方机器人未配置 AppID/AppSecret；"
         "飞书应用尚未授权（本机无 client_id/client_secret）"},
    };
    for (const Case& c : cases) {
        const Json reply = event(c.payload);
        EXPECT_EQ(reply["ok"], false) << c.payload.dump();
        EXPECT_EQ(reply["error"], c.error) << c.payload.dump();
    }
    // An unknown channel fails before a connector is tried, hence the empty results; with no
    // channel named all three are tried, and each leaves a result even though it failed.
    EXPECT_EQ(event({{"action", "send"}, {"text", "hi"}, {"channel", "Line"}})["results"], Json::array());
    EXPECT_EQ(event({{"action", "send"}, {"text", "hi"}})["results"].size(), 3u);
    // Disconnecting a connector that was not connected is no error.
    EXPECT_EQ(event({{"action", "disconnect"}, {"connector", "qq"}})["ok"], true);
    const Json config = event({{"action", "get_config"}, {"id", "qq"}})["config"];
    // Comparing the dumped text pins the order of the keys too, and shows that an unset token is
    // an empty string and not the mask.
    EXPECT_EQ(config.dump(), R"({"id":"qq","url":"","guid":"","user_id":"","token":""})");
    EXPECT_EQ(event({{"action", "targets"}}).dump(), R"({"ok":true,"targets":{}})");
}

TEST_F(ImServiceTest, ConfigureKeepsTheTokenInTheKeyStoreAndNeverShowsIt) {
    Json reply = event({{"action", "configure"}, {"url", "ws://gw.local/ws"}, {"guid", "g"}, {"token", "s3cret"}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["config"]["token"], "******");
    // The payload named no connector, so the settings went to wechat.
    EXPECT_EQ(reply["config"]["id"], "wechat");
    EXPECT_EQ(run(secrets->read("pavlune.im_gateway_token.wechat.v1")), "s3cret");
    const QByteArray file = fileBytes(store->root() + "/im_gateways.json");
    EXPECT_FALSE(file.contains("s3cret")) << file.toStdString();
    // In place of the token the file holds the name of its key store entry.
    EXPECT_TRUE(file.contains("pavlune.im_gateway_token.wechat.v1"));

    // Only the url: guid and token stay; the mask a reply showed keeps the stored token.
    reply = event({{"action", "configure"}, {"url", "ws://other/ws"}, {"token", "******"}});
    EXPECT_EQ(reply["config"]["guid"], "g");
    EXPECT_EQ(run(secrets->read("pavlune.im_gateway_token.wechat.v1")), "s3cret");
    Json config = event({{"action", "get_config"}})["config"];
    EXPECT_EQ(config["url"], "ws://other/ws");
    EXPECT_EQ(config["token"], "******");
    const Json adapter = event({{"action", "status"}})["adapters"][1];
    EXPECT_EQ(adapter["detail"], "已配置，未连接");
    EXPECT_EQ(adapter["configured"], true);
    // Searching the whole reply as text catches the token in whichever field it might turn up.
    EXPECT_EQ(QString::fromStdString(event({{"action", "status"}}).dump()).contains("s3cret"), false);

    // An empty token clears it.
    event({{"action", "configure"}, {"token", ""}});
    EXPECT_EQ(event({{"action", "get_config"}})["config"]["token"], "");
    // Clearing removes the entry from the key store: read() yields no value.
    EXPECT_FALSE(run(secrets->read("pavlune.im_gateway_token.wechat.v1")));
}

TEST_F(ImServiceTest, AKeyStoreThatRefusesTheTokenFailsConfigureAndKeepsTheFile) {
    event({{"action", "configure"}, {"url", "ws://gw.local/ws"}});
    const QByteArray before = fileBytes(store->root() + "/im_gateways.json");
    secrets->refuse = true;
    EXPECT_THROW(event({{"action", "configure"}, {"url", "ws://changed/ws"}, {"token", "s3cret"}}), StateError);
    // The url of the refused call must not be saved either, or the file would pair the new address
    // with a token that was never stored.
    EXPECT_EQ(fileBytes(store->root() + "/im_gateways.json"), before);
}

TEST_F(ImServiceTest, APlainTokenOfAnOlderFileIsUsedAndMovesToTheKeyStoreAtTheNextSave) {
    // The wechat entry has its token in clear and a field of its own, "extra", that must survive a
    // rewrite. The qq entry gives the test a second connector to save later.
    const Json file = {{"gateways",
                        {{{"id", "wechat"}, {"url", u8(server.wsUrl())}, {"token", "t-good"}, {"extra", "kept"}},
                         {{"id", "qq"}, {"url", "ws://q/ws"}}}},
                       {"updated_at", "2026-01-01T00:00:00.000"}};
    store->writeJsonNow("im_gateways.json", file);
    // The hub from SetUp was built before this file was written, so a new one is needed to start
    // from it.
    make();
    EXPECT_EQ(event({{"action", "get_config"}})["config"]["token"], "******");
    const Json reply = event({{"action", "connect"}});
    EXPECT_EQ(reply["connected"], true) << reply.dump();
    // This save is about qq, yet it rewrites the file for all entries, so wechat's token must be
    // out of it afterwards and in the key store.
    event({{"action", "configure"}, {"connector", "qq"}, {"guid", "q"}});
    const QByteArray written = fileBytes(store->root() + "/im_gateways.json");
    EXPECT_FALSE(written.contains("t-good")) << written.toStdString();
    EXPECT_TRUE(written.contains("\"extra\":\"kept\""));
    EXPECT_EQ(run(secrets->read("pavlune.im_gateway_token.wechat.v1")), "t-good");

    // After a restart the token comes from the key store.
    make();
    EXPECT_EQ(event({{"action", "connect"}})["connected"], true);
}

TEST_F(ImServiceTest, ConnectReportsItsGatewayAndDisconnectClosesIt) {
    Json reply = event(connectPayload());
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["connected"], true);
    EXPECT_EQ(reply["state"], "connected");
    // The two numbers are messages received and messages sent.
    EXPECT_EQ(reply["adapter"]["detail"], "已连接 · 收 0 / 发 0");
    EXPECT_FALSE(reply.contains("error"));
    EXPECT_FALSE(QString::fromStdString(reply.dump()).contains("t-good"));

    // Connecting again closes the first connection.
    reply = event({{"action", "connect"}});
    EXPECT_EQ(reply["connected"], true);
    // The gateway's "connections" counts links opened so far, so a replaced link still counts and
    // the second connect makes it 2. Its "connected" tells whether one is open now, and is waited
    // for below because the close reaches the gateway a little later.
    ASSERT_TRUE(spinUntil([&] { return server.state()["connections"] == 2; }));

    event({{"action", "disconnect"}});
    const Json adapter = event({{"action", "status"}})["adapters"][1];
    EXPECT_EQ(adapter["detail"], "已配置，未连接");
    ASSERT_TRUE(spinUntil([&] { return server.state()["connected"] == false; }));
}

TEST_F(ImServiceTest, AnUnreachableGatewayAnswersOkNotConnectedAndKeepsTrying) {
    // Nothing listens on this port. The token sits in the url's query so that an error text
    // quoting the url would give it away, which the search for "abc" checks.
    const QString url = QStringLiteral("ws://127.0.0.1:%1/ws?token=abc").arg(freePort());
    const Json reply = event({{"action", "connect"}, {"connector", "qq"}, {"url", u8(url)}});
    // ok says that the action was carried out, while connected and state say how the link stands;
    // error is therefore present although ok is true.
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["connected"], false);
    EXPECT_EQ(reply["state"], "reconnecting");
    EXPECT_TRUE(qs(reply["error"]).startsWith("连接失败：")) << reply.dump();
    EXPECT_FALSE(QString::fromStdString(reply.dump()).contains("abc")) << reply.dump();
    EXPECT_EQ(reply["adapter"]["last_error"], reply["error"]);
}

TEST_F(ImServiceTest, AProactiveMessageWhileTheLinkIsDownNamesTheLink) {
    ASSERT_EQ(event(connectPayload("wechat"))["connected"], true);
    server.stop();
    // The hub learns of the lost link some time after stop(), so the status is polled until it
    // shows.
    ASSERT_TRUE(spinUntil([&] { return event({{"action", "status"}})["adapters"][1]["connected"] == false; }));
    const QString unreachable = QStringLiteral("ws://127.0.0.1:%1/ws").arg(freePort());
    for (const char* connector : {"qq", "feishu"})
        event({{"action", "connect"}, {"connector", connector}, {"url", u8(unreachable)}});
    // All three connectors now have a gateway whose link is down. The error must name that link,
    // not the missing login that ActionTexts gets when no gateway is set up.
    for (const char* connector : {"wechat", "qq", "feishu"}) {
        const Json reply = event({{"action", "send"}, {"text", "hi"}, {"connector", connector}, {"to", "u-9"}});
        EXPECT_EQ(reply["ok"], false) << reply.dump();
        EXPECT_TRUE(qs(reply["error"]).startsWith("网关未连接（")) << reply.dump();
    }
}

TEST_F(ImServiceTest, OverlappingConnectsLeaveOneGateway) {
    event({{"action", "configure"}, {"url", u8(server.wsUrl())}, {"token", "t-good"}});
    // QCoro tasks start running when called, so both connects are under way before either is
    // waited for, and the second overtakes the first at one of its suspension points.
    auto first = (*topics->find("im_event"))(Json{{"action", "connect"}});
    auto second = (*topics->find("im_event"))(Json{{"action", "connect"}});
    // The first reply is not checked: its connection may be replaced before it is up.
    run(std::move(first));
    EXPECT_EQ(run(std::move(second))["connected"], true);
    ASSERT_TRUE(spinUntil([&] { return server.state()["connected"] == true; }));
    // How many links were opened depends on timing, so the count is taken as it stands and must
    // merely stay the same through the window below.
    const Json connections = server.state()["connections"];
    spin(200ms);  // a window: the replaced connection must not come back
    EXPECT_EQ(im->gateway("wechat")->state(), ImConnectionState::connected);
    EXPECT_EQ(server.state()["connections"], connections);
}

TEST_F(ImServiceTest, InboundMessagesAreAnsweredAndTheirSendersRemembered) {
    ASSERT_EQ(event(connectPayload())["connected"], true);
    for (int i = 0; i < 22; ++i)
        server.prompt("s", QString::number(i), "hello " + QString::number(i), "user" + QString::number(i));
    server.prompt("s", "again", "back", "user3");
    ASSERT_TRUE(spinUntil([&] { return server.state()["answered"] == 23; }));
    EXPECT_EQ(server.log()["answers"]["s/5"]["text"], "re:hello 5");
    ASSERT_EQ(turns.size(), 23u);
    // Inbound messages share one session id; what tells the people apart is the sender, made of
    // connector and user id.
    EXPECT_EQ(turns[0]["session_id"], "im_gateway");
    EXPECT_EQ(turns[0]["sender"], "wechat:user0");

    // The list is newest first, without duplicates and capped at 20. After user0 to user21 it
    // holds user21 down to user2; the second message of user3 then moves that entry to the front,
    // leaving user21 second and the length at 20.
    const Json targets = event({{"action", "send_targets"}})["targets"]["wechat"];
    ASSERT_EQ(targets.size(), 20u);
    EXPECT_EQ(targets[0]["id"], "user3");
    EXPECT_EQ(targets[0]["type"], "user");
    EXPECT_EQ(targets[1]["id"], "user21");
    ASSERT_TRUE(spinUntil([&] { return fileBytes(store->root() + "/im_targets.json").contains("user21"); }));
    const Json detail = event({{"action", "status"}})["adapters"][1];
    EXPECT_EQ(detail["inbound"], 23);
    EXPECT_TRUE(qs(detail["detail"]).startsWith("已连接 · 收 23 / 发 ")) << detail.dump();
}

TEST_F(ImServiceTest, TargetsAreWrittenOnceForABurstAndKeptAcrossARestart) {
    ImServiceSettings settings = fastSettings();
    // Longer than the test runs, so a file found before the restart could come only from a write
    // per message.
    settings.targetsWriteDelay = 60s;
    make(settings);
    ASSERT_EQ(event(connectPayload())["connected"], true);
    Json prompts = Json::array();
    for (int i = 0; i < 30; ++i)
        prompts.push_back({{"session_id", "s"}, {"prompt_id", std::to_string(i)}, {"text", "x"}, {"user_id", "u" + std::to_string(i)}});
    server.control("/control/prompts", {{"prompts", prompts}});
    ASSERT_TRUE(spinUntil([&] { return server.state()["answered"] == 30; }));
    EXPECT_TRUE(fileBytes(store->root() + "/im_targets.json").isEmpty()) << "written per message";
    make();  // the service that goes writes what it learned
    EXPECT_EQ(event({{"action", "targets"}})["targets"]["wechat"][0]["id"], "u29");
}

// A targets file replaced underneath the hub (a restored snapshot) is read again: the targets the hub
// knew before are not written over it, and the next sender joins what it holds.
TEST_F(ImServiceTest, ARestoredTargetsFileIsReadAgainNotWrittenOver) {
    const QString path = store->root() + "/im_targets.json";
    ASSERT_EQ(event(connectPayload())["connected"], true);
    server.prompt("s", "1", "hello", "before");
    // Waits for the hub's own delayed write, so that it is not still pending when the file is
    // replaced.
    ASSERT_TRUE(spinUntil([&] { return fileBytes(path).contains("before"); }));
    store->writeBytesNow("im_targets.json",
                         R"({"targets":{"wechat":[{"id":"restored","type":"user","at":"2026-01-01T00:00:00"}]}})");
    const Json shown = event({{"action", "targets"}})["targets"]["wechat"];
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["id"], "restored");

    server.prompt("s", "2", "hello", "after");
    ASSERT_TRUE(spinUntil([&] { return fileBytes(path).contains("after"); }));
    const Json stored = Json::parse(fileBytes(path).toStdString())["targets"]["wechat"];
    // Two entries prove both halves: "restored" was kept when the new sender joined, and "before",
    // known to the hub from its own memory, did not come back.
    ASSERT_EQ(stored.size(), 2u) << stored.dump();
    EXPECT_EQ(stored[0]["id"], "after");
    EXPECT_EQ(stored[1]["id"], "restored");
}

TEST_F(ImServiceTest, ASenderOutsideTheAllowlistReachesNoAgent) {
    // The allowlist is one comma-separated string. The connect that follows leaves it out, and it
    // must still hold.
    event({{"action", "configure"}, {"allow_from", "alice, carol"}});
    ASSERT_EQ(event(connectPayload())["connected"], true);
    server.prompt("s", "1", "from bob", "bob");
    server.prompt("s", "2", "from alice", "alice");
    // A refused prompt gets an answer as well, so both count here; bob's carries the stop reason
    // "refusal" and costs no turn.
    ASSERT_TRUE(spinUntil([&] { return server.state()["answered"] == 2; }));
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0]["sender"], "wechat:alice");
    EXPECT_EQ(server.log()["answers"]["s/1"]["stop_reason"], "refusal");
    EXPECT_EQ(im->scheduler().counters().refused, 1);
    // The one target is alice: a refused sender is not remembered as someone to write to.
    EXPECT_EQ(event({{"action", "targets"}})["targets"]["wechat"].size(), 1u);
}

TEST_F(ImServiceTest, AProactiveMessageGoesOutThroughAConnectedGateway) {
    ASSERT_EQ(event(connectPayload("qq"))["connected"], true);
    // Uses the other spellings, send_message, message and target, with blanks around the values:
    // the text is trimmed, and the connector is trimmed and lower-cased.
    const Json reply = event({{"action", "send_message"}, {"message", " 你好 "}, {"connector", " QQ "}, {"target", "u-9"}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["sent"], true);
    EXPECT_EQ(reply["results"].dump(), R"([{"ok":true,"connector":"qq","to":"u-9","via":"zar-gateway"}])");
    // No prompt was sent, so the one answer the gateway counts is the proactive message itself.
    // The reply may come before the gateway has read it, hence the wait.
    ASSERT_TRUE(spinUntil([&] { return server.state()["answered"] == 1; }));
    const Json received = server.log()["received"];
    const auto update = std::find_if(received.begin(), received.end(),
                                     [](const Json& e) { return e["method"] == "session.update"; });
    ASSERT_NE(update, received.end());
    EXPECT_EQ((*update)["user_id"], "u-9");
    EXPECT_EQ((*update)["payload"]["content"]["text"], "你好");
    // Without a target the gateway has no one to write to.
    const Json noTarget = event({{"action", "send"}, {"text", "hi"}, {"connector", "qq"}});
    // Even with the gateway connected, a send without a target falls through to the connector's
    // own login and reports that as missing.
    EXPECT_EQ(noTarget["error"], "QQ 官方机器人未配置 AppID/AppSecret");
}

TEST_F(ImServiceTest, DestroyedWithTurnsQueuedAndAReconnectionPendingTouchesNothingFreed) {
    ImServiceSettings settings = fastSettings();
    // With one slot and five prompts from one sender, a turn runs while later prompts still wait
    // when the hub goes.
    settings.limits.maxRunning = 1;
    make(settings);
    ASSERT_EQ(event(connectPayload())["connected"], true);
    event({{"action", "connect"}, {"connector", "qq"}, {"url", u8(QStringLiteral("ws://127.0.0.1:%1/ws").arg(freePort()))}});
    for (int i = 0; i < 5; ++i)
        server.prompt("s", QString::number(i), "x", "u");
    // The hub must go once a turn has started, or there would be no running turn to outlive it.
    // That turn belongs to the fixture, which is still there when it resumes.
    ASSERT_TRUE(spinUntil([&] { return !turns.empty(); }));
    im = nullptr;
    const size_t started = turns.size();
    spin(100ms);  // lets the running turn, the reconnection timer and the pings fire on nothing
    EXPECT_EQ(turns.size(), started) << "a queued turn started after its service was gone";
}

// Through the backend: the chat turn of an inbound message.
class ImBackendTest : public BackendFixture {};

TEST_F(ImBackendTest, OneSenderNeverRecallsAnothersMessages) {
    ImService& im = backend->im();
    run(im.reply("my secret password is pineapple42", "wechat:alice"));
    // The same sender does get the password back, which shows that recall works and gives the two
    // refusals below their meaning.
    const QString own = run(im.reply("what is my secret password", "wechat:alice"));
    EXPECT_TRUE(own.contains("pineapple42")) << own.toStdString();
    const QString other = run(im.reply("what is the secret password", "wechat:bob"));
    EXPECT_FALSE(other.contains("pineapple42")) << other.toStdString();
    // The same user name under another connector is another person.
    const QString otherConnector = run(im.reply("secret password please", "qq:alice"));
    EXPECT_FALSE(otherConnector.contains("pineapple42")) << otherConnector.toStdString();
    const Json turns = run(store->readRecords("turns"));
    EXPECT_EQ(turns[0]["session_id"], "im_gateway");
    EXPECT_EQ(turns[0]["sender"], "wechat:alice");
}

TEST_F(ImBackendTest, TheBackendServesImEvent) {
    const Json reply = dispatch("im_event", {{"action", "list"}});
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["adapters"].size(), 3u);
    EXPECT_EQ(dispatch("im_event", {{"action", "nope"}})["error"], "未知 im_event 动作：nope");
}

}  // namespace

namespace {

TEST_F(ImBackendTest, BackendDestroyedWithPromptsWaitingAndTurnsRunning) {
    ZarGatewayServer server;
    ASSERT_EQ(server.start(), "");
    const Json reply = dispatch("im_event", {{"action", "connect"}, {"url", u8(server.wsUrl())}});
    ASSERT_EQ(reply["connected"], true) << reply.dump();
    // Twenty prompts from three senders leave many waiting behind an earlier one of the same
    // sender.
    for (int i = 0; i < 20; ++i)
        server.prompt("s", QString::number(i), "hello " + QString::number(i), "u" + QString::number(i % 3));
    // Waits until the hub has counted every prompt, so that none is still on its way when the
    // backend goes.
    ASSERT_TRUE(spinUntil([&] { return backend->im().gateway("wechat")->status()["inbound"] == 20; }));
    // Batches wait for their quiet time, pings and turns are pending: all of it ends with the backend.
    // On a loaded machine a first batch may be answered before the backend goes; nothing after it.
    backend = nullptr;
    spin(200ms);  // a window for what was queued, in which nothing freed may be touched
    const Json answered = server.state()["answered"];
    // Fewer than 20 answers shows that work was still pending at the teardown; with all answered
    // the test would prove nothing. The count is read after the first window, so answers already
    // on the wire have arrived, and must then stay put.
    EXPECT_LT(answered.get<int>(), 20);
    spin(300ms);
    EXPECT_EQ(server.state()["answered"], answered) << "answered after the backend was gone";
}

}  // namespace
