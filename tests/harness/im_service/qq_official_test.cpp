/*
 * Checks the QQ bot client in two layers: plain tests call the functions that read error bodies,
 * token answers and gateway frames, and fixture tests run a whole client against a local test
 * server. The fixture steers that server through control requests, which set its answers, push
 * events or return what it has recorded. Requests are run to their end with run(), while gateway
 * changes arrive on the event loop and have to be awaited with spinUntil(). Checks then compare
 * the server's record with the client's own state.
 */
#include "harness/im_service/qq_official.h"

#include <QFile>
#include <qcoro/qcorotimer.h>

#include "harness/core/error_text.h"
#include "harness/store/harness_store.h"
#include "services/scripted_secret_store.h"
#include "support/backend_fixture.h"
#include "support/zar_gateway_server.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// With both a code and a message the text names both. A missing message is replaced by the whole
// body, a missing code by "?", and a body with neither is shown as it came.
TEST(QqPlatformTextTest, PlatformErrorTexts) {
    // Six characters of tag and 294 of filler make 300, so the last case has to be cut to 200
    // characters plus the ellipsis.
    const QString html = QStringLiteral("<html>") + QString(294, QLatin1Char('x'));
    const struct {
        QByteArray body;
        QString expected;
    } cases[] = {
        {R"({"code":401,"message":"bad token"})", QStringLiteral("官方返回 401：bad token")},
        {R"({"code":401})", QStringLiteral("官方返回 401：{\"code\":401}")},
        {R"({"message":"only text"})", QStringLiteral("官方返回 ?：only text")},
        {R"({"other":1})", QStringLiteral("{\"other\":1}")},
        {"plain failure", QStringLiteral("plain failure")},
        {html.toUtf8(), html.left(200) + QStringLiteral("…")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qqPlatformError(c.body), c.expected) << c.body.toStdString();
}

// The lifetime is accepted as text or as a number. A missing or unreadable value falls back to
// 3600 seconds, a negative one becomes 0, and a huge one stops at 30 days, which is 2592000
// seconds.
TEST(QqPlatformTextTest, TokenLifetimesAreReadAndHeldInBounds) {
    const struct {
        Json answer;
        double lifetime;
    } cases[] = {
        {{{"expires_in", "7200"}}, 7200},
        {{{"expires_in", 7200}}, 7200},
        {Json::object(), 3600},
        {{{"expires_in", "soon"}}, 3600},
        {{{"expires_in", 1e300}}, 30.0 * 24 * 3600},
        {{{"expires_in", -50}}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qqTokenLifetime(c.answer), c.lifetime) << c.answer.dump();
}

TEST(QqPlatformTextTest, FramesAndTheMessagesTheyCarry) {
    // The sequence 7.9 is read as 7, and the sender's id is found inside "author", not directly
    // under "d".
    const auto frame = parseQqFrame(R"({"op":0,"s":7.9,"t":"C2C_MESSAGE_CREATE","d":{"id":"m1","content":"hi",
        "author":{"user_openid":"u-open"}}})");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->op, 0);
    EXPECT_EQ(frame->seq, 7);
    const auto direct = qqInboundOf(*frame);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->scope, "users");
    EXPECT_EQ(direct->targetId, "u-open");
    EXPECT_EQ(direct->text, "hi");
    EXPECT_EQ(direct->messageId, "m1");

    // The group id wins over the "openid" beside it, the content may be an object holding "text",
    // and a missing message id becomes an empty string.
    const auto group = qqInboundOf(*parseQqFrame(
        R"({"op":0,"t":"GROUP_AT_MESSAGE_CREATE","d":{"group_openid":"g1","openid":"x","content":{"text":"yo"}}})"));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->scope, "groups");
    EXPECT_EQ(group->targetId, "g1");
    EXPECT_EQ(group->text, "yo");
    EXPECT_EQ(group->messageId, "");

    // Only a JSON object makes a frame. An object without "op", or with one too large for an
    // integer, still parses but gets -1.
    EXPECT_FALSE(parseQqFrame("[1,2]"));
    EXPECT_FALSE(parseQqFrame("not json"));
    EXPECT_EQ(parseQqFrame("{}")->op, -1);
    EXPECT_EQ(parseQqFrame(R"({"op":1e300})")->op, -1);
    // A frame can be valid and still hold no message: here the data is a text instead of an
    // object, and below the event type is an unknown one.
    EXPECT_FALSE(qqInboundOf(*parseQqFrame(R"({"op":0,"t":"C2C_MESSAGE_CREATE","d":"text"})")));
    EXPECT_FALSE(qqInboundOf(*parseQqFrame(R"({"op":0,"t":"OTHER","d":{}})")));
}

// A QQ bot client over a data folder of its own against the test platform.
class QqOfficialTest : public StoreFixture {
protected:
    // The server starts first because settings() builds the client's addresses from the server's
    // own. A failed assertion here keeps the test body from running.
    void SetUp() override {
        StoreFixture::SetUp();
        ASSERT_EQ(server.start(), "");
        make();
    }

    // The sandbox gets a base path of its own, so the server can tell which of the two a message
    // was sent to. The reconnect delays are a few milliseconds to keep the gateway tests short.
    QqOfficialSettings settings() const {
        QqOfficialSettings settings;
        settings.tokenUrl = server.httpUrl() + "/app/getAppAccessToken";
        settings.apiBase = server.httpUrl() + "/qq";
        settings.sandboxApiBase = server.httpUrl() + "/qq-sandbox";
        settings.requestLimit = 5s;
        settings.openLimit = 5s;
        settings.reconnectDelays = {20ms, 40ms, 80ms};
        return settings;
    }

    // Also serves as a restart: the new client shares only the store and the key store with the
    // old one, so credentials that were just held in memory are gone.
    void make() {
        // Destroys the old client before the new one is built; assigning the new one directly
        // would have both alive over the same store for a moment.
        qq = nullptr;
        qq = std::make_unique<QqOfficial>(*store, secrets, settings());
        QObject::connect(qq.get(), &QqOfficial::inbound, [this](const QqInboundMessage& m) { received.push_back(m); });
    }

    void platform(const Json& settings) { server.control("/control/qq/settings", settings); }
    // Each call asks the server again, so a saved result is a snapshot and a wait has to call this
    // inside its condition.
    Json state() { return server.control("/control/qq/state"); }
    void events(const Json& list) { server.control("/control/qq/events", {{"events", list}}); }

    // The end of connectGateway() does not yet mean ready. That state follows when the platform's
    // ready event has come in over the loop, hence the second wait.
    void connectReady() {
        qq->setCredentials("app-1", "secret-1", false);
        run(qq->connectGateway());
        ASSERT_TRUE(spinUntil([&] { return qq->state() == QqGatewayState::ready; }, 10s)) << qq->lastError().toStdString();
    }

    // The text form of the failure `task` ends with; "" when it succeeds.
    template <typename T>
    QString failureOf(QCoro::Task<T> task) {
        // The text is taken inside the handler because the exception is the current one only
        // there.
        try {
            run(std::move(task));
        } catch (...) {
            return currentFailureText();
        }
        return {};
    }

    // Gives null when the file cannot be opened, which lets a test tell "never written" from
    // "written with other content".
    Json file() {
        QFile stored(store->root() + "/qq_official.json");
        if (!stored.open(QIODevice::ReadOnly))
            return nullptr;
        return Json::parse(stored.readAll().toStdString());
    }

    ZarGatewayServer server;
    std::shared_ptr<ScriptedSecretStore> secrets = std::make_shared<ScriptedSecretStore>();
    // Declared after the server and the key store, so it is destroyed before both.
    std::unique_ptr<QqOfficial> qq;
    std::vector<QqInboundMessage> received;
};

TEST_F(QqOfficialTest, ATokenIsValidUntilAMinuteBeforeItsExpiry) {
    qq->setCredentials("app-1", "secret-1", false);
    // A lifetime of 59 seconds is shorter than the one-minute margin, so the token counts as
    // expired on arrival; 61 seconds leave about one second of use.
    platform({{"expires_in", 59}});
    run(qq->fetchAccessToken());
    EXPECT_FALSE(qq->tokenValid());
    platform({{"expires_in", 61}});
    run(qq->fetchAccessToken());
    EXPECT_TRUE(qq->tokenValid());
    platform({{"expires_in", nullptr}});
    run(qq->fetchAccessToken());
    // A null lifetime takes the 3600 second default. The expiry is in seconds since the epoch, and
    // the tolerance of 5 covers the time the request took.
    EXPECT_NEAR(qq->tokenExpiresAt() - QDateTime::currentMSecsSinceEpoch() / 1000.0, 3600, 5);
}

// Goes through the refusals in turn: no credentials at all, a secret the platform rejects, and an
// answer that holds no token.
TEST_F(QqOfficialTest, TokenRefusalsAreStateErrorsWithThePlatformText) {
    EXPECT_EQ(failureOf(qq->fetchAccessToken()),
              "Bad state: 未填写 AppID/AppSecret");
    qq->setCredentials("app-1", "wrong", false);
    EXPECT_EQ(failureOf(qq->fetchAccessToken()),
              "Bad state: 官方返回 100016：invalid appid or secret");
    qq->setCredentials("app-1", "secret-1", false);
    // The answer has a lifetime but no token, which counts as a failure. As it has neither code
    // nor message, the whole body becomes the error text.
    platform({{"token_body", R"({"expires_in":7200})"}});
    EXPECT_EQ(failureOf(qq->fetchAccessToken()),
              "Bad state: {\"expires_in\":7200}");
    // Neither setting credentials nor a refused token request has written the file.
    EXPECT_TRUE(file().is_null());
}

TEST_F(QqOfficialTest, TheSecretAndTokenLiveInTheKeyStoreAndAnOlderPlainFileMoves) {
    {
        // The inner block closes the file, so its content is on disk before loadCred() reads it.
        QFile older(store->root() + "/qq_official.json");
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write(R"({"app_id":"app-1","client_secret":"secret-1","access_token":"old","expires_at":1,"sandbox":true})");
    }
    run(qq->loadCred());
    EXPECT_TRUE(qq->hasCred());
    EXPECT_EQ(qq->status()["sandbox"], true);
    platform({{"expires_in", 7200}});
    run(qq->fetchAccessToken());
    // The file is rewritten without the secret and the token, while the app id and the sandbox
    // flag stay in it. Tokens from the test server begin with "qq-token-", so the search finds any
    // of them.
    const std::string written = file().dump();
    EXPECT_EQ(written.find("secret-1"), std::string::npos) << written;
    EXPECT_EQ(written.find("qq-token-"), std::string::npos) << written;
    EXPECT_EQ(file()["app_id"], "app-1");
    EXPECT_EQ(file()["sandbox"], true);

    // A new client has to find the secret and the token in the key store, as the file no longer
    // holds them.
    make();
    run(qq->loadCred());
    EXPECT_TRUE(qq->hasCred());
    EXPECT_TRUE(qq->tokenValid());
    // The stored token has nearly 7200 seconds left, so the send must reuse it and the count of
    // token requests must not move.
    const int before = state()["token_requests"].get<int>();
    run(qq->sendProactive("", "users", "u1", "hello"));
    EXPECT_EQ(state()["token_requests"].get<int>(), before);
    // The sandbox flag came from the file as well: the message arrived at the sandbox path.
    EXPECT_EQ(state()["messages"][0]["sandbox"], true);
}

// Sends that find no valid token must share one token request instead of each starting its own.
TEST_F(QqOfficialTest, FiftySendsWithAnExpiredTokenMakeOneTokenRequest) {
    qq->setCredentials("app-1", "secret-1", false);
    // Holds the token answer back, so that the loop below has started its sends while that request
    // is still open.
    platform({{"token_delay", 0.2}});
    int done = 0;
    for (int i = 0; i < 50; ++i) {
        // Client, index and counter are parameters, not captures: the lambda is gone at the end of
        // the statement, while parameters live on in the coroutine's frame. Each call runs up to
        // its first suspension and the loop then starts the next.
        [](QqOfficial* client, int i, int* done) -> QCoro::Task<> {
            co_await client->sendProactive("", "users", QString::number(i), "hello");
            ++*done;
        }(qq.get(), i, &done);
    }
    ASSERT_TRUE(spinUntil([&] { return done == 50; }, 20s)) << done;
    const Json seen = state();
    EXPECT_EQ(seen["token_requests"], 1);
    EXPECT_EQ(seen["messages"].size(), 50u);
}

TEST_F(QqOfficialTest, ProactiveAndReplyMessagesTakeTheirPathsAndJudgeTheAnswer) {
    qq->setCredentials("app-1", "secret-1", false);
    // The scope is normalised on the way: "group" is posted as "groups", and the empty scope in
    // the next call as "users".
    run(qq->sendProactive("", "group", "g1", "to the group"));
    run(qq->sendProactive("m9", "", "u1", "to a user"));
    run(qq->replyText("m10", "users", "u2", "a reply"));
    const Json messages = state()["messages"];
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["scope"], "groups");
    EXPECT_EQ(messages[0]["target"], "g1");
    // Without a message to answer, the body has no "msg_id" but carries a numeric "msg_seq".
    EXPECT_FALSE(messages[0]["body"].contains("msg_id"));
    EXPECT_TRUE(messages[0]["body"]["msg_seq"].is_number());
    EXPECT_EQ(messages[0]["body"]["msg_type"], 0);
    EXPECT_EQ(messages[1]["scope"], "users");
    EXPECT_EQ(messages[1]["body"]["msg_id"], "m9");
    // Compares the whole body, so a field added to replies, such as "msg_seq", fails here.
    EXPECT_EQ(messages[2]["body"], (Json{{"msg_type", 0}, {"content", "a reply"}, {"msg_id", "m10"}}));
    for (const Json& message : messages)
        EXPECT_TRUE(message["authorized"].get<bool>());

    // These are turned down before anything is posted, which the unchanged count of 3 below
    // confirms. A text of blanks counts as empty.
    EXPECT_EQ(failureOf(qq->sendProactive("", "users", "u1", "   ")), "Bad state: 消息内容为空");
    EXPECT_EQ(failureOf(qq->sendProactive("", "users", "", "x")), "Bad state: 缺少发送目标（openid / group_openid）");
    EXPECT_EQ(failureOf(qq->replyText("m", "users", "", "x")), "Bad state: 缺少回复目标（openid/group_openid）");
    EXPECT_EQ(state()["messages"].size(), 3u);

    // A body with code 0 and a message still ends as a failure, so the code alone must not be read
    // as success. The second body is no JSON and is passed on as it is.
    platform({{"message_body", R"({"code":0,"message":"refused"})"}});
    EXPECT_EQ(failureOf(qq->replyText("m", "users", "u1", "x")), "Bad state: 官方返回 0：refused");
    platform({{"message_status", 500}, {"message_body", "oops"}});
    EXPECT_EQ(failureOf(qq->replyText("m", "users", "u1", "x")), "Bad state: oops");
}

TEST_F(QqOfficialTest, TheGatewayIdentifiesBecomesReadyAndDeliversMessages) {
    connectReady();
    // The identify frame carries the token behind a "QQBot " prefix, and the shard pair names
    // shard 0 of 1.
    const Json identify = state()["identifies"][0];
    EXPECT_EQ(identify["token"], "QQBot qq-token-1");
    EXPECT_EQ(identify["intents"], 33554432);
    EXPECT_EQ(identify["shard"], Json::array({0, 1}));
    EXPECT_EQ(qq->status()["gateway_state"], "ready");
    EXPECT_EQ(qq->status()["gateway_ready"], true);

    events(Json::array({{{"t", "C2C_MESSAGE_CREATE"}, {"d", {{"id", "m1"}, {"openid", "u1"}, {"content", "hi"}}}},
                        {{"t", "GROUP_AT_MESSAGE_CREATE"},
                         {"d", {{"id", "m2"}, {"group_openid", "g1"}, {"content", " hello "}}}},
                        {{"t", "SOMETHING_ELSE"}, {"d", Json::object()}}}));
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].scope, "users");
    EXPECT_EQ(received[1].targetId, "g1");
    // The ready event and the three pushed ones make 4, so an event that yields no message still
    // moves the sequence on.
    EXPECT_EQ(qq->lastSeq(), 4);

    // A second connect while connected does nothing.
    run(qq->connectGateway());
    EXPECT_EQ(state()["connections"], 1);
}

TEST_F(QqOfficialTest, TheHeartbeatIntervalIsHeldInBoundsAndStopsWithTheGateway) {
    // Zero and negative intervals are raised to one second, a missing one becomes 45 seconds, a
    // huge one stops at ten minutes, and 2500 milliseconds lie within the bounds and stay.
    const struct {
        Json heartbeat;
        std::chrono::milliseconds expected;
    } cases[] = {{0, 1s}, {-5, 1s}, {nullptr, 45s}, {1e15, 10min}, {2500, 2500ms}};
    for (const auto& c : cases) {
        platform({{"heartbeat", c.heartbeat}});
        connectReady();
        EXPECT_EQ(qq->heartbeatInterval(), c.expected) << c.heartbeat.dump();
        // Needed between rounds: connecting while connected does nothing, so the next interval
        // would not be picked up. Disconnecting also sets the interval back to zero.
        qq->disconnectGateway();
        EXPECT_EQ(qq->heartbeatInterval(), 0ms);
    }
    // At the lowest interval heartbeats carry the last sequence number (one sent before the ready
    // event, on a slow machine, carries the sequence then), and none follows a disconnect.
    platform({{"heartbeat", 0}});
    connectReady();
    ASSERT_TRUE(spinUntil(
        [&] {
            // Looks at the newest heartbeat, not the first, and fetches the list again on each
            // turn of the wait.
            const Json beats = state()["heartbeats"];
            return !beats.empty() && beats.back() == qq->lastSeq();
        },
        10s));
    qq->disconnectGateway();
    EXPECT_EQ(qq->state(), QqGatewayState::disconnected);
    // The client is disconnected at once, but the server learns of it later, so its side has to be
    // awaited.
    ASSERT_TRUE(spinUntil([&] { return !state()["connected"].get<bool>(); }));
}

TEST_F(QqOfficialTest, AClosedGatewayIsOpenedAgainAndTheSessionResumed) {
    const struct {
        const char* name;
        Json close;
    } cases[] = {{"closed", Json::object()}, {"cut", {{"abort", true}}}};
    connectReady();
    int resumes = 0;
    for (const auto& c : cases) {
        // Read before the connection is closed, because the resume has to carry the last sequence
        // seen on the old one.
        const qint64 seq = qq->lastSeq();
        server.control("/control/qq/close", c.close);
        ++resumes;
        // One more resume is expected per round: 1 after the orderly close, 2 after the cut.
        ASSERT_TRUE(spinUntil([&] { return state()["resumes"].size() == size_t(resumes); }, 10s)) << c.name;
        const Json resume = state()["resumes"].back();
        EXPECT_EQ(resume["session_id"], "session-1") << c.name;
        EXPECT_EQ(resume["seq"], seq) << c.name;
        ASSERT_TRUE(spinUntil([&] { return qq->state() == QqGatewayState::ready; })) << c.name;
    }
    // The platform asks for a reconnection; then for a fresh session.
    server.control("/control/qq/raw", {{"text", R"({"op":7})"}});
    ASSERT_TRUE(spinUntil([&] { return state()["resumes"].size() == 3u; }, 10s));
    server.control("/control/qq/raw", {{"text", R"({"op":9,"d":false})"}});
    // The refused session is not resumed again; the client identifies a second time instead.
    ASSERT_TRUE(spinUntil([&] { return state()["identifies"].size() == 2u; }, 10s));
    // The first connection plus one each after the close, the cut and the reconnect request make
    // 4. The fresh session adds none, as it is set up over the open connection.
    EXPECT_EQ(state()["connections"], 4);
    // Frames that are not JSON objects leave the connection as it is.
    server.control("/control/qq/raw", {{"text", "[1]"}});
    server.control("/control/qq/raw", {{"text", "{{"}});
    // A message that still arrives proves that the two bad frames before it did not stop the
    // reading.
    events(Json::array({{{"t", "C2C_MESSAGE_CREATE"}, {"d", {{"openid", "u1"}, {"content", "still here"}}}}}));
    ASSERT_TRUE(spinUntil([&] { return received.size() == 1; }));

    // A gateway closed by hand stays closed.
    qq->disconnectGateway();
    ASSERT_TRUE(spinUntil([&] { return !state()["connected"].get<bool>(); }));
    EXPECT_EQ(state()["connections"], 4);
}

TEST_F(QqOfficialTest, GatewayAddressFailuresLeaveItDisconnectedWithTheReason) {
    // An answer without an address is quoted in the error. The other two have one, but it is
    // refused for its host or its scheme, and the error names it.
    const struct {
        const char* body;
        QString error;
    } cases[] = {
        {R"({"other":1})", QStringLiteral("Bad state: 官方网关未返回 wss 地址：{\"other\":1}")},
        {R"({"url":"ws://10.1.2.3/ws"})", QStringLiteral("Bad state: 官方网关地址无效：ws://10.1.2.3/ws")},
        {R"({"url":"http://127.0.0.1/ws"})", QStringLiteral("Bad state: 官方网关地址无效：http://127.0.0.1/ws")},
    };
    qq->setCredentials("app-1", "secret-1", false);
    for (const auto& c : cases) {
        platform({{"gateway_body", c.body}});
        // The same text reaches the caller and lastError(), and the state falls back to
        // disconnected, so the next round can try again.
        EXPECT_EQ(failureOf(qq->connectGateway()), c.error);
        EXPECT_EQ(qq->state(), QqGatewayState::disconnected);
        EXPECT_EQ(qq->lastError(), c.error);
    }
    // The refusal is that of the token request, so new credentials ask for a token of their own.
    // The error text must not contain the secret.
    qq->setCredentials("app-1", "bad-secret", false);
    EXPECT_EQ(failureOf(qq->connectGateway()), "Bad state: 官方返回 100016：invalid appid or secret");
    EXPECT_FALSE(qq->lastError().contains("bad-secret"));
}

}  // namespace
