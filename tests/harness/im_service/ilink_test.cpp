/*
 * Exercises an iLink client directly, and the messaging hub built on top of it, against a local
 * platform server. Control requests tell the platform which failures, replies and pending updates
 * to serve, and its recorded requests are read back as state. In the hub tests an update queued
 * there is fetched by the hub, becomes a turn, and its reply turns up among the platform's sends.
 * Login credentials come from a file in the store's root, which has to be written before the hub
 * is made.
 */
#include "harness/im_service/ilink_wechat.h"

#include <QFile>
#include <QRegularExpression>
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

// Text items and transcribed voice items each add a line, and the image item between them leaves
// no blank one, so the first case gives "a\nspoken". Missing inner objects, an entry that is not
// an object and an `item_list` that is not an array all end in an empty text instead of an
// exception.
TEST(IlinkMessageTest, TextAndTranscribedVoiceItemsMakeTheText) {
    const struct {
        Json entry;
        QString text;
    } cases[] = {
        {Json::parse(R"({"from_user_id":"u","context_token":"c","item_list":[{"type":1,"text_item":{"text":"a"}},
            {"type":2,"image_item":{}},{"type":3,"voice_item":{"text":"spoken"}}]})"),
         QStringLiteral("a\nspoken")},
        {Json::parse(R"({"item_list":[{"type":2}]})"), QString()},
        {Json::parse(R"({"item_list":[{"type":3,"voice_item":{}},"x",{"type":1}]})"), QString()},
        {Json::parse(R"({"item_list":"none"})"), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ilinkInboundOf(c.entry).text, c.text) << c.entry.dump();
    const IlinkInboundMessage first = ilinkInboundOf(cases[0].entry);
    EXPECT_EQ(first.fromUserId, "u");
    EXPECT_EQ(first.contextToken, "c");
    // The bare 1 is skipped, so two of the three entries remain. On the next line an object in
    // place of the `msgs` array counts as no messages.
    EXPECT_EQ(ilinkMessagesOf(Json::parse(R"({"msgs":[{"from_user_id":"a"},1,{"from_user_id":"b"}]})")).size(), 2);
    EXPECT_TRUE(ilinkMessagesOf(Json::parse(R"({"msgs":{}})")).isEmpty());
}

// The iLink client and the messaging hub against the test platform; the hub's agent answers "re:"
// and the text.
class IlinkTest : public StoreFixture {
protected:
    // The server has to be listening before `settings()` reads its address. `start` returns an
    // empty text on success.
    void SetUp() override {
        StoreFixture::SetUp();
        ASSERT_EQ(server.start(), "");
        client = std::make_unique<IlinkWeChat>(*store, secrets, settings());
    }

    IlinkSettings settings() const {
        IlinkSettings settings;
        // With this trailing slash a plain join with "/ilink/..." would give two slashes;
        // AddressesAndHeaders expects exactly one.
        settings.baseUrl = server.httpUrl() + "/";
        // The limit is copied here, so a test that changes `requestLimit` must do so before
        // `makeHub()`. The client from `SetUp()` already holds the 5 s value.
        settings.requestLimit = requestLimit;
        settings.retryWait = 300ms;
        return settings;
    }

    // A second call acts as a restart: hub, shell and topics are new, while the store, the secret
    // store, the platform and `turns` carry on.
    void makeHub() {
        ImServiceSettings hubSettings;
        hubSettings.ilink = settings();
        hubSettings.targetsWriteDelay = 20ms;
        topics = std::make_unique<TopicTable>();
        // The old hub was built on the current shell, so it goes before that shell is replaced.
        im = nullptr;
        shell = std::make_unique<ShellRunner>(
            *store, [](QString) -> QCoro::Task<MiniShell::Evaluation> { co_return MiniShell::Evaluation{}; });
        im = std::make_unique<ImService>(
            *store, *shell, [this](Json payload) { return turn(std::move(payload)); },
            []() -> QCoro::Task<Json> { co_return Json::object(); }, hubSettings);
        // Each hub gets the same secret store, set before `load()`, so a token that an earlier hub
        // moved out of the file can still be found.
        im->setSecretStore(secrets);
        im->registerTopics(*topics);
        run(im->load());
    }

    // Nothing is awaited, so a turn finishes as soon as it is started. A payload without a string
    // `text` would throw here and fail the turn.
    QCoro::Task<Json> turn(Json payload) {
        ++turns;
        co_return Json{{"reply", "re:" + payload["text"].get<std::string>()}};
    }

    // Needs `makeHub()` first, since `topics` is null until then.
    Json event(const Json& payload) { return run((*topics->find("im_event"))(payload)); }
    Json state() { return server.control("/control/ilink/state"); }
    void platform(const Json& settings) { server.control("/control/ilink/settings", settings); }

    // Without a "wechat" adapter the result is JSON null. Indexing that null gives null again, so
    // a `spinUntil` on one of its fields just keeps waiting.
    Json wechat() {
        const Json reply = event({{"action", "list"}});
        for (const Json& adapter : reply["adapters"]) {
            if (adapter["id"] == "wechat")
                return adapter;
        }
        return nullptr;
    }

    // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
    // checks.
    void writeFile(const std::string& text) {
        QFile file(store->root() + "/weixin_ilink.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(text));
    }
    std::string fileText() {
        QFile file(store->root() + "/weixin_ilink.json");
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    // The extra braces around the item make `item_list` an array holding one object. Without a
    // context the key is left out altogether, not sent empty.
    static Json update(const std::string& from, const std::string& text, const std::string& context = "") {
        Json entry = {{"from_user_id", from}, {"item_list", {{{"type", 1}, {"text_item", {{"text", text}}}}}}};
        if (!context.empty())
            entry["context_token"] = context;
        return entry;
    }
    void updates(const Json& list) { server.control("/control/ilink/updates", {{"msgs", list}}); }

    // Each send's text, counted; a send the platform got without a readable text (one cut off
    // mid-body) counts under "".
    std::map<std::string, int> sentTexts() {
        // `contains` with a pointer checks the whole path, so a send lacking any step of it falls
        // through to "" instead of throwing.
        static const Json::json_pointer text("/body/msg/item_list/0/text_item/text");
        std::map<std::string, int> texts;
        // The array is copied out because `state()` returns a temporary; looping over a reference
        // into it would outlive the object.
        const Json sends = state()["sends"];
        for (const Json& send : sends)
            ++texts[send.contains(text) && send.at(text).is_string() ? send.at(text).get<std::string>() : ""];
        return texts;
    }

    // Gives an empty string when the task succeeds, so comparing the result with an expected
    // message also fails if nothing was thrown.
    template <typename T>
    QString failureOf(QCoro::Task<T> task) {
        try {
            run(std::move(task));
        } catch (...) {
            return currentFailureText();
        }
        return {};
    }

    // How long a request to the platform may take.
    std::chrono::milliseconds requestLimit = 5s;
    // Members are destroyed in reverse order: the hub goes before the topics and the shell it was
    // built with, and the server outlasts them all.
    ZarGatewayServer server;
    std::shared_ptr<ScriptedSecretStore> secrets = std::make_shared<ScriptedSecretStore>();
    std::unique_ptr<IlinkWeChat> client;
    std::unique_ptr<ShellRunner> shell;
    std::unique_ptr<TopicTable> topics;
    std::unique_ptr<ImService> im;
    // Counts across hubs, as `makeHub()` does not reset it.
    int turns = 0;
};

TEST_F(IlinkTest, AddressesAndHeaders) {
    EXPECT_EQ(client->url("ilink/bot/getupdates"), client->url("/ilink/bot/getupdates"));
    EXPECT_EQ(client->url("//ilink/bot/getupdates"), server.httpUrl() + "/ilink/bot/getupdates");
    const IlinkQrTicket ticket = run(client->fetchQr());
    EXPECT_EQ(ticket.qrId, "qr-1");
    EXPECT_EQ(ticket.expiresIn, 300);
    run(client->pollQrStatus("qr-1"));
    const Json seen = state();
    // No token is held yet, so the QR request must go out without authorization.
    EXPECT_TRUE(seen["qr_requests"][0]["authorization"].is_null());
    EXPECT_EQ(seen["qr_requests"][0]["body"]["local_token_list"], Json::array());
    EXPECT_EQ(seen["qr_requests"][0]["body"]["base_info"]["bot_agent"], "Pavlune");
    EXPECT_EQ(failureOf(client->sendText("u1", "x")), "Bad state: iLink 尚未完成扫码登录（不伪造发送）");
}

TEST_F(IlinkTest, ALoginIsConfirmedOnlyWithABotTokenWhichGoesToTheKeyStore) {
    // Each poll takes the next scripted status. The second says "confirmed" but brings no token,
    // so it is reported as "wait" and the client stays logged out; only the third completes the
    // login.
    platform({{"qr_statuses", Json::array({{{"status", "scaned"}},
                                           {{"status", "confirmed"}},
                                           {{"status", "confirmed"}, {"bot_token", "bot-token-1"}, {"ilink_bot_id", "b1"}}})}});
    EXPECT_EQ(run(client->pollQrStatus("qr-1")).status, "scaned");
    const IlinkPollResult tokenless = run(client->pollQrStatus("qr-1"));
    EXPECT_EQ(tokenless.status, "wait");
    EXPECT_FALSE(client->hasToken());
    const IlinkPollResult confirmed = run(client->pollQrStatus("qr-1"));
    EXPECT_EQ(confirmed.status, "confirmed");
    EXPECT_EQ(confirmed.errorDetail, "");
    EXPECT_TRUE(client->hasToken());
    EXPECT_EQ(client->botId(), "b1");
    // The bot id may stay in the file, but the token may not.
    EXPECT_EQ(fileText().find("bot-token-1"), std::string::npos) << fileText();
    EXPECT_NE(fileText().find("\"ilink_bot_id\":\"b1\""), std::string::npos) << fileText();

    // A poll the platform holds past the time limit is a wait with the reason.
    IlinkSettings quick = settings();
    quick.requestLimit = 200ms;
    client = std::make_unique<IlinkWeChat>(*store, secrets, quick);
    platform({{"qr_statuses", Json::array({"hang"})}});
    const IlinkPollResult held = run(client->pollQrStatus("qr-1"));
    EXPECT_EQ(held.status, "wait");
    EXPECT_TRUE(held.errorDetail.contains("超时")) << held.errorDetail.toStdString();
}

TEST_F(IlinkTest, SendsCarryTheContextTokenAndRefusalsFail) {
    writeFile(R"({"bot_token":"bot-token-1","ilink_bot_id":"b1"})");
    run(client->loadCred());
    run(client->sendText("u1", "hello", "ctx-1"));
    run(client->sendText("u2", "plain"));
    // A non-zero `ret` in a readable reply fails with its code and message. The "[]" below is
    // valid JSON but not an object, and counts as no response.
    platform({{"send_body", R"({"ret":-2,"errmsg":"too fast"})"}});
    EXPECT_EQ(failureOf(client->sendText("u3", "x")), "Bad state: iLink 发送失败 ret=-2: too fast");
    platform({{"send_body", "[]"}});
    EXPECT_EQ(failureOf(client->sendText("u3", "x")), "Bad state: iLink 发送无响应");
    const Json sends = state()["sends"];
    // Two accepted sends and two failed ones: the platform records a request whatever it answers.
    ASSERT_EQ(sends.size(), 4u);
    const Json first = sends[0]["body"]["msg"];
    EXPECT_EQ(first["to_user_id"], "u1");
    EXPECT_EQ(first["context_token"], "ctx-1");
    EXPECT_EQ(first["message_type"], 2);
    EXPECT_TRUE(QString::fromStdString(first["client_id"].get<std::string>()).startsWith("pavlune-"));
    EXPECT_FALSE(sends[1]["body"]["msg"].contains("context_token"));
    EXPECT_TRUE(sends[0]["authorized"].get<bool>());
    const Json uins = state()["uins"];
    // The value has to change from one request to the next, not just from client to client.
    EXPECT_NE(uins[0], uins[1]);
    for (const Json& uin : uins)
        EXPECT_TRUE(QRegularExpression("^[0-9]{1,10}$").match(QString::fromStdString(uin)).hasMatch()) << uin;
}

TEST_F(IlinkTest, TheCursorIsStoredOncePerNewCursor) {
    writeFile(R"({"bot_token":"bot-token-1"})");
    platform({{"hold", 0}});
    updates(Json::array({update("u1", "one"), update("u2", "two")}));
    EXPECT_EQ(run(client->getUpdates()).size(), 2);
    EXPECT_EQ(client->cursor(), "2");
    // The second poll brings nothing and leaves the cursor at "2", so the secret store must not be
    // written again.
    const int writes = secrets->writes;
    EXPECT_TRUE(run(client->getUpdates()).isEmpty());
    EXPECT_EQ(secrets->writes, writes);
    EXPECT_EQ(state()["polls"].back()["cursor"], "2");
    EXPECT_NE(fileText().find("\"get_updates_buf\":\"2\""), std::string::npos);
    EXPECT_EQ(fileText().find("bot-token-1"), std::string::npos) << fileText();

    // An object under `fail` is reported by its `ret` and `errmsg`, while a number is reported as
    // the HTTP status.
    platform({{"fail", {{"ret", -14}, {"errmsg", "expired"}}}});
    EXPECT_EQ(failureOf(client->getUpdates()), "Bad state: iLink 拉取失败 ret=-14: expired");
    platform({{"fail", 502}});
    EXPECT_EQ(failureOf(client->getUpdates()), "Bad state: HTTP 502");
}

TEST_F(IlinkTest, TheRouteAnswersEachMessageOnceAcrossARestart) {
    writeFile(R"({"bot_token":"bot-token-1","ilink_bot_id":"b1"})");
    makeHub();
    ASSERT_TRUE(spinUntil([&] { return wechat()["state"] == "connected"; }, 10s)) << wechat().dump();
    EXPECT_EQ(wechat()["guid"], "b1");
    // The blank message from u2 is neither counted nor answered, so four updates make three turns
    // and three sends.
    updates(Json::array({update("u1", "a", "c1"), update("u2", "   "), update("u1", "b"), update("u3", "c")}));
    // The platform records a send before its answer reaches the hub, which counts it on that answer.
    ASSERT_TRUE(spinUntil([&] { return state()["sends"].size() == 3u && wechat()["outbound"] == 3; }, 10s));
    EXPECT_EQ(state()["sends"][0]["body"]["msg"]["context_token"], "c1");
    EXPECT_EQ(wechat()["inbound"], 3);
    EXPECT_EQ(wechat()["outbound"], 3);
    EXPECT_EQ(wechat()["detail"], "iLink 直连 · 收 3 / 发 3");

    // The new hub must continue after the stored cursor. If it started over, "a", "b" and "c"
    // would be answered twice and the counts below would show 2.
    makeHub();
    updates(Json::array({update("u4", "d"), update("u1", "e")}));
    ASSERT_TRUE(spinUntil([&] { return state()["sends"].size() == 5u; }, 10s));
    const std::map<std::string, int> expected = {{"re:a", 1}, {"re:b", 1}, {"re:c", 1}, {"re:d", 1}, {"re:e", 1}};
    EXPECT_EQ(sentTexts(), expected);
    EXPECT_EQ(turns, 5);
    EXPECT_EQ(fileText().find("bot-token-1"), std::string::npos) << fileText();
    EXPECT_EQ(event({{"action", "targets"}})["targets"]["wechat"][0]["id"], "u1");
}

TEST_F(IlinkTest, AFailingPlatformIsAskedOncePerRetryWaitAndTheRouteShowsItDown) {
    writeFile(R"({"bot_token":"bot-token-1"})");
    platform({{"fail", 503}});
    makeHub();
    // Four polls give at least three gaps to measure. Each may be 300 ms less 5 %, or 285 ms,
    // which the 0.28 s bound lets through.
    ASSERT_TRUE(spinUntil([&] { return state()["polls"].size() >= 4u; }, 10s));
    const Json down = wechat();
    EXPECT_EQ(down["connected"], false);
    EXPECT_EQ(down["state"], "configured");
    EXPECT_TRUE(QString::fromStdString(down["detail"]).contains("HTTP 503")) << down.dump();
    // The wait is a coarse timer, which may end up to 5 % early.
    const Json polls = state()["polls"];
    for (size_t i = 1; i < polls.size(); ++i)
        EXPECT_GE(polls[i]["at"].get<double>() - polls[i - 1]["at"].get<double>(), 0.28) << i;

    // Clearing the failure is enough: the same hub recovers by its own retries.
    platform({{"fail", nullptr}});
    ASSERT_TRUE(spinUntil([&] { return wechat()["state"] == "connected"; }, 10s)) << wechat().dump();
    EXPECT_EQ(wechat()["connected"], true);
}

TEST_F(IlinkTest, OneBatchOfAThousandUpdatesIsAnsweredInFull) {
    writeFile(R"({"bot_token":"bot-token-1"})");
    // A send that passes the limit is given up (its reply is lost by design); on a loaded machine the
    // platform can take longer than the usual limit to answer within a burst.
    requestLimit = 60s;
    makeHub();
    ASSERT_TRUE(spinUntil([&] { return wechat()["state"] == "connected"; }, 10s));
    Json batch = Json::array();
    // A hundred users send ten messages each, and each text is different, so a thousand distinct
    // replies mean that none was lost. The turn count shows that none ran twice.
    for (int i = 0; i < 1000; ++i)
        batch.push_back(update("u" + std::to_string(i % 100), "n" + std::to_string(i)));
    updates(batch);
    // A bound against a hang only: a thousand turns and sends have taken over a minute on a loaded machine.
    ASSERT_TRUE(spinUntil([&] { return state()["sends"].size() >= 1000u; }, 240s)) << state()["sends"].size();
    const std::map<std::string, int> texts = sentTexts();
    EXPECT_EQ(texts.size(), 1000u);
    EXPECT_EQ(turns, 1000);
}

TEST_F(IlinkTest, ProactiveSendsGoThroughILink) {
    makeHub();
    const Json unset = event({{"action", "send"}, {"connector", "wechat"}, {"to", "u1"}, {"text", "hi"}});
    EXPECT_EQ(unset["error"], "微信 iLink 尚未完成扫码登录（本机无凭据）");
    writeFile(R"({"bot_token":"bot-token-1"})");
    // The hub is made anew after the file is written, because the first one was loaded without
    // credentials.
    makeHub();
    const Json sent = event({{"action", "send"}, {"connector", "wechat"}, {"to", "u1"}, {"text", "hi"}});
    ASSERT_EQ(sent["ok"], true) << sent.dump();
    EXPECT_EQ(sent["results"][0]["via"], "ilink");
    // A missing `to` is refused even though a send to u1 has just succeeded; the last recipient is
    // not reused.
    const Json noTarget = event({{"action", "send"}, {"connector", "wechat"}, {"text", "hi"}});
    EXPECT_EQ(noTarget["error"],
              "微信发送需要 to_user_id：可在「更多通信」先收到对方一条消息，或在目标簿里选一个真实会话");
}

}  // namespace
