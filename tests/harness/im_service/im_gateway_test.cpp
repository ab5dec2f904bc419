/*
 * Runs the messaging gateway's WebSocket client against a local test gateway. Prompt parts sent by
 * the server are collected into one batch per prompt, and once a batch is flushed the handler is
 * asked for an answer, which goes back as an optional chunk and a final answer. The fixture
 * records each prompt in `asked` and replies through `answer`, which a test can replace. Tests
 * change the server's behaviour through control requests, then wait on its state or the client's
 * status, with timings cut to milliseconds so that reconnection, heartbeat and batching can be
 * watched.
 */
#include "harness/im_service/im_gateway.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <qcoro/qcorotimer.h>

#include "harness/core/error_text.h"
#include "support/test_support.h"
#include "support/zar_gateway_server.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// Tests that depend on one limit start from these values and change only that one. A pong may be
// late by 400 ms, four heartbeats, before the link counts as lost.
ImGatewayTimings fastTimings() {
    ImGatewayTimings timings;
    timings.reconnectDelays = {20ms, 40ms, 60ms, 80ms, 100ms, 150ms};
    timings.heartbeat = 100ms;
    timings.pongLimit = 400ms;
    // A loaded machine can take seconds over a loopback handshake; only the handshake tests need a short
    // limit.
    timings.connectLimit = 10s;
    // How long a batch waits for further parts before it is flushed.
    timings.quiet = 40ms;
    return timings;
}

// The gateway connection under test, answering through `answer` and recording what it was asked.
class GatewayTest : public ::testing::Test {
protected:
    // "t-good" is the token the server accepts; the credentials test relies on any other being
    // refused.
    void SetUp() override { ASSERT_EQ(server.start(QStringLiteral("t-good")), ""); }

    // An empty `url` means the test server's address, so a test of an empty address has to set the
    // field afterwards.
    ImGatewayConfig config(const QString& url = {}) const {
        ImGatewayConfig c;
        c.url = url.isEmpty() ? server.wsUrl() : url;
        c.guid = QStringLiteral("g-1");
        c.userId = QStringLiteral("owner");
        c.token = QStringLiteral("t-good");
        c.connector = QStringLiteral("wechat");
        return c;
    }

    // The handler goes through the fixture, so `answer` may be replaced even after the gateway is
    // connected.
    void make(const ImGatewayConfig& c, ImGatewayTimings timings = fastTimings()) {
        gateway = std::make_unique<ImGateway>(
            c, [this](InboundPrompt prompt) { return handle(std::move(prompt)); }, timings);
    }

    // The prompt is taken by value, so it lives in the coroutine's frame. Whatever `answer` throws
    // leaves through the task, which is how a failing turn is produced.
    QCoro::Task<PromptAnswer> handle(InboundPrompt prompt) {
        asked.append(prompt);
        co_return answer(prompt);
    }

    // `connect()` throws for an unusable address but not for a failed connection, so the state has
    // to be checked separately.
    void connectNow() {
        make(config());
        run(gateway->connect());
        ASSERT_EQ(gateway->state(), ImConnectionState::connected) << gateway->lastError().value_or("").toStdString();
    }

    // Waits until the test gateway holds `count` final answers.
    bool answered(int count) {
        return spinUntil([&] { return server.state()["answered"] == count; }, 30s);
    }

    // Answers are keyed by session id and prompt id, as in "s/p".
    Json answerOf(const QString& key) { return server.log()["answers"][u8(key)]; }

    ZarGatewayServer server;
    std::unique_ptr<ImGateway> gateway;
    QList<InboundPrompt> asked;
    // The second field marks a refusal; here it is false, so the turn ends normally.
    std::function<PromptAnswer(const InboundPrompt&)> answer = [](const InboundPrompt& prompt) {
        return PromptAnswer{QStringLiteral("re:") + prompt.prompt.text(), false};
    };
};

TEST_F(GatewayTest, UnusableAddressesFailWithTheirTextAndScheduleNothing) {
    struct Case {
        const char* url;
        const char* error;
    };
    // An address needs both a WebSocket scheme and a host. The message quotes the address back,
    // with a placeholder when it is empty and with the token's value masked.
    const Case cases[] = {
        {"", "网关地址无效：(未配置)"},
        {"ws://", "网关地址无效：ws://"},
        {"ws", "网关地址无效：ws"},
        {"http://127.0.0.1:1/ws", "网关地址必须使用 ws:// 或 wss://"},
        {"ftp://127.0.0.1/ws", "网关地址必须使用 ws:// 或 wss://"},
        {"ws://?token=s3cret", "网关地址无效：ws://?token=******"},
    };
    for (const Case& c : cases) {
        // Set on the finished config, because `config("")` would put in the server's address.
        ImGatewayConfig bad = config();
        bad.url = QString::fromUtf8(c.url);
        make(bad);
        try {
            run(gateway->connect());
            ADD_FAILURE() << c.url;
        } catch (const StateError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), QString::fromUtf8(c.error));
        }
        EXPECT_EQ(gateway->state(), ImConnectionState::disconnected) << c.url;
        EXPECT_EQ(gateway->lastError(), QString::fromUtf8(c.error));
        spin(100ms);  // a window: no reconnection may start
        EXPECT_EQ(gateway->status()["reconnect_attempts"], 0) << c.url;
    }
}

TEST_F(GatewayTest, ConfiguredCredentialsReplaceTheAddressOwnAndAreNeverShown) {
    struct Case {
        QString url;
        QString token;
        bool connects;
    };
    // A configured token replaces the one in the address while other parameters such as `x` are
    // kept. With no configured token the address's own is used, which works in the second case and
    // is refused in the third.
    const Case cases[] = {
        {server.wsUrl() + "?token=wrong&x=1", "t-good", true},
        {server.wsUrl() + "?token=t-good", "", true},
        {server.wsUrl() + "?token=wrong", "", false},
    };
    for (const Case& c : cases) {
        ImGatewayConfig given = config(c.url);
        given.token = c.token;
        make(given);
        run(gateway->connect());
        EXPECT_EQ(gateway->state() == ImConnectionState::connected, c.connects) << c.url.toStdString();
        // The whole status is searched, so a token showing up in any field, the last error
        // included, fails the test.
        const QString shown = QString::fromStdString(gateway->status().dump());
        EXPECT_FALSE(shown.contains("t-good")) << shown.toStdString();
        EXPECT_FALSE(shown.contains("wrong")) << shown.toStdString();
        // A refused connection is retried, unlike an unusable address, which leaves the gateway
        // disconnected.
        if (!c.connects) {
            EXPECT_EQ(gateway->state(), ImConnectionState::reconnecting);
            EXPECT_TRUE(gateway->lastError()->startsWith("连接失败：")) << gateway->lastError()->toStdString();
        }
    }
    // The first entry belongs to the first case, the only one whose address carries `x`.
    const Json queries = server.log()["queries"];
    ASSERT_GE(queries.size(), 2u);
    EXPECT_EQ(queries[0]["guid"], "g-1");
    EXPECT_EQ(queries[0]["user_id"], "owner");
    EXPECT_EQ(queries[0]["x"], "1");
}

TEST_F(GatewayTest, PartsOfOnePromptMakeOneTurnAnsweredByOneChunkAndOneFinalAnswer) {
    connectNow();
    const Json parts = {
        {{"session_id", "s"}, {"prompt_id", "p"}, {"text", "a"}, {"user_id", "alice"}},
        {{"session_id", "s"}, {"prompt_id", "p"}, {"text", "b"}, {"user_id", "alice"}},
        {{"session_id", "s"}, {"prompt_id", "p"}, {"text", "c"}, {"user_id", "alice"}, {"agent_app", "last"}},
    };
    // One control request carries all the parts, so they arrive close enough together to fall
    // within the 40 ms quiet time.
    server.control("/control/prompts", {{"prompts", parts}});
    ASSERT_TRUE(answered(1));
    // Must stop the test on failure, since the lines below index `asked`.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].prompt.text(), "a\nb\nc");
    EXPECT_EQ(asked[0].prompt.agentApp, "last");
    EXPECT_EQ(asked[0].userId, "alice");
    const Json answer = answerOf("s/p");
    EXPECT_EQ(answer["text"], "re:a\nb\nc");
    EXPECT_EQ(answer["stop_reason"], "end_turn");
    EXPECT_EQ(answer["chunks"], 1);
    // Parts are counted, not prompts: three parts came in for one turn.
    EXPECT_EQ(gateway->status()["inbound"], 3);
}

TEST_F(GatewayTest, TwelvePartsOrFiftyThousandCharactersFlushAtOnce) {
    ImGatewayTimings slow = fastTimings();
    slow.quiet = 60s;  // only the bounds can flush here
    make(config(), slow);
    run(gateway->connect());
    Json twelve = Json::array();
    for (int i = 0; i < 12; ++i)
        twelve.push_back({{"session_id", "s"}, {"prompt_id", "twelve"}, {"text", std::to_string(i)}});
    server.control("/control/prompts", {{"prompts", twelve}});
    // Exactly 50000 characters flush at once, while 49999 in the next prompt stay one short of the
    // bound and are the single batch still pending at the end.
    server.prompt("s", "big", QString(50000, 'x'));
    server.prompt("s", "short", QString(49999, 'x'));
    ASSERT_TRUE(answered(2));
    ASSERT_EQ(asked.size(), 2);
    // Twelve parts joined by line breaks contain eleven of them.
    EXPECT_EQ(asked[0].prompt.text().count('\n'), 11);
    EXPECT_EQ(asked[1].prompt.promptId, "big");
    EXPECT_EQ(gateway->status()["pending_batches"], 1);
}

TEST_F(GatewayTest, EachOutcomeEndsThePromptOnce) {
    connectNow();
    // Covers an empty answer, a refusal, an exception and an ordinary text. Only the last sends a
    // chunk, yet each must still get a final answer, or the other side would keep waiting.
    answer = [](const InboundPrompt& prompt) -> PromptAnswer {
        const QString text = prompt.prompt.text();
        if (text == "empty")
            return {};
        if (text == "refused")
            return {QString(), true};
        if (text == "fails")
            throw StateError(QStringLiteral("模型不可用"));
        return {QStringLiteral("ok"), false};
    };
    struct Case {
        const char* text;
        const char* stopReason;
        int chunks;
    };
    const Case cases[] = {{"empty", "end_turn", 0}, {"refused", "refusal", 0}, {"fails", "error", 0}, {"fine", "end_turn", 1}};
    // Each text doubles as the prompt id, which keeps the four in separate batches and lets the
    // answers be looked up by the same word.
    for (const Case& c : cases)
        server.prompt("s", c.text, c.text);
    ASSERT_TRUE(answered(4));
    const Json received = server.log()["received"];
    for (const Case& c : cases) {
        const Json answer = answerOf(QStringLiteral("s/") + c.text);
        EXPECT_EQ(answer["stop_reason"], c.stopReason) << c.text;
        EXPECT_EQ(answer["chunks"], c.chunks) << c.text;
    }
    // The failed prompt's final answer carries the error text in place of content. Pings are
    // exempt from the identity check; other messages must name the guid and the user.
    for (const Json& envelope : received) {
        if (envelope["method"] == "session.promptResponse" && envelope["payload"]["prompt_id"] == "fails") {
            EXPECT_EQ(envelope["payload"]["error"], "Bad state: 模型不可用");
            EXPECT_FALSE(envelope["payload"].contains("content"));
        }
        if (envelope["method"] != "ping") {
            EXPECT_EQ(envelope["guid"], "g-1");
            EXPECT_EQ(envelope["user_id"], "owner");
        }
    }
}

TEST_F(GatewayTest, RepeatedIdsEmptyPromptIdsAndCancelledPromptsRunNoTurn) {
    // The cancel must find the cancelled prompt still in its batch: on a loaded machine the control
    // request between the two took longer than a short quiet time.
    ImGatewayTimings patient = fastTimings();
    patient.quiet = 3s;
    make(config(), patient);
    run(gateway->connect());
    server.prompt("s", "p1", "once", {}, "m-1");
    // Dropped because message id m-1 was already seen, although the prompt id is new. An empty
    // message id, as on p3, does not count as a repeat.
    server.prompt("s", "p2", "twice?", {}, "m-1");
    server.prompt("s", "", "no prompt id", {}, "m-2");
    server.prompt("s", "p3", "empty id one", {}, "");
    server.prompt("s", "gone", "cancelled", {}, "m-4");
    server.control("/control/cancel", {{"session_id", "s"}, {"prompt_id", "gone"}});
    ASSERT_TRUE(answered(2));
    spin(200ms);  // a window: the cancelled and dropped prompts must not be answered
    EXPECT_EQ(server.state()["answered"], 2);
    QStringList ids;
    for (const InboundPrompt& prompt : asked)
        ids << prompt.prompt.promptId;
    // Sorted because the order in which the batches are flushed is not what is being checked.
    ids.sort();
    EXPECT_EQ(ids, QStringList({"p1", "p3"}));
    // p1, p3 and the cancelled prompt were accepted. The repeated message and the one without a
    // prompt id were dropped before being counted.
    EXPECT_EQ(gateway->status()["inbound"], 3);
}

TEST_F(GatewayTest, AReplyMadeWhileTheLinkIsDownGoesOutAfterTheReconnection) {
    bool release = false;
    // The turn waits until the link has dropped.
    auto slowHandler = [&](InboundPrompt prompt) -> QCoro::Task<PromptAnswer> {
        asked.append(prompt);
        while (!release)
            co_await QCoro::sleepFor(5ms);
        co_return PromptAnswer{QStringLiteral("late"), false};
    };
    gateway = std::make_unique<ImGateway>(config(), slowHandler, fastTimings());
    run(gateway->connect());
    server.control("/control/settings", {{"resend", true}});
    server.prompt("s", "p", "hello", "alice", "m-1");
    ASSERT_TRUE(spinUntil([&] { return asked.size() == 1; }));
    server.control("/control/drop", Json::object());
    // The turn is released only after the client has noticed the drop; earlier, the reply could
    // still go out over the old link.
    ASSERT_TRUE(spinUntil([&] { return gateway->state() != ImConnectionState::connected; }));
    release = true;
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(answerOf("s/p")["text"], "late");
    // The reconnection may take more than one try, so this is a lower bound.
    EXPECT_GE(server.state()["connections"], 2);
    EXPECT_EQ(asked.size(), 1) << "the resent prompt ran a second turn";
    EXPECT_TRUE(server.state()["answered_twice"].empty());
}

TEST_F(GatewayTest, AGatewayThatStopsAnsweringPingsCountsAsDownAndIsReconnected) {
    connectNow();
    // Keeps the error of the first loss only, since later attempts may replace `lastError()`.
    QString lostWith;
    QObject::connect(gateway.get(), &ImGateway::stateChanged, [&] {
        if (gateway->state() == ImConnectionState::reconnecting && lostWith.isEmpty())
            lostWith = gateway->lastError().value_or("");
    });
    // The server stops reading but leaves the connection open, so only the missing pongs can
    // reveal the loss.
    server.control("/control/settings", {{"read", false}});
    ASSERT_TRUE(spinUntil([&] { return server.state()["connections"] == 2; }, 30s))
        << "a half-open link stayed connected";
    EXPECT_TRUE(lostWith.startsWith("连接错误：心跳超时")) << lostWith.toStdString();
    server.control("/control/settings", {{"read", true}});
    ASSERT_TRUE(spinUntil([&] { return server.state()["pings"] >= 1; }, 30s));
}

TEST_F(GatewayTest, AGatewayThatKeepsSendingIsAliveWhileItsPongIsLate) {
    // Each prompt below is a control request; on a loaded machine one can take longer than a short
    // pong limit, which would read as a silent gateway.
    ImGatewayTimings patient = fastTimings();
    patient.pongLimit = 3s;
    make(config(), patient);
    run(gateway->connect());
    // A pong queued behind a long stream of prompts is read late; the stream shows the link is alive.
    server.control("/control/settings", {{"read", false}});
    // The pauses of 100 ms are far below the 3 s pong limit, so the client keeps hearing something
    // while its pings go unanswered.
    for (int i = 0; i < 20; ++i) {
        server.prompt("s", "p" + QString::number(i), "hi");
        spin(100ms);
    }
    EXPECT_EQ(server.state()["connections"], 1) << gateway->lastError().value_or("").toStdString();
    // Once it falls silent, the missing pong counts again.
    ASSERT_TRUE(spinUntil([&] { return server.state()["connections"] == 2; }, 30s));
    server.control("/control/settings", {{"read", true}});
}

TEST_F(GatewayTest, AnOversizedMessageClosesTheLinkWithoutATurn) {
    ImGatewayTimings small = fastTimings();
    // The limit is 65536 bytes and the prompt below has 102400 characters, so it cannot fit.
    small.maxMessageBytes = 64 * 1024;
    make(config(), small);
    run(gateway->connect());
    server.prompt("s", "huge", QString(100 * 1024, 'x'));
    ASSERT_TRUE(spinUntil([&] { return server.state()["connections"] == 2; }, 30s));
    // Sent only once the second connection exists, so it shows that the new link works and that
    // the oversized prompt left nothing behind.
    server.prompt("s", "small", "hi");
    ASSERT_TRUE(answered(1));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].prompt.promptId, "small");
}

TEST_F(GatewayTest, ReconnectionWaitsGrowAndDisconnectStopsThem) {
    // A free port has no listener, so each attempt is refused quickly.
    ImGatewayConfig unreachable = config(QStringLiteral("ws://127.0.0.1:%1/ws").arg(freePort()));
    make(unreachable);
    run(gateway->connect());
    EXPECT_EQ(gateway->state(), ImConnectionState::reconnecting);
    // The table has six delays adding up to 450 ms. Reaching seven attempts shows that the gateway
    // keeps trying after the table runs out.
    ASSERT_TRUE(spinUntil([&] { return gateway->status()["reconnect_attempts"] >= 7; }, 5s));
    gateway->disconnect();
    const Json stopped = gateway->status();
    EXPECT_EQ(stopped["state"], "disconnected");
    // The window is twice the longest delay of 150 ms, so a retry left scheduled would show up in
    // the count.
    spin(300ms);  // a window: no reconnection may follow a disconnect
    EXPECT_EQ(gateway->status()["reconnect_attempts"], stopped["reconnect_attempts"]);
}

TEST_F(GatewayTest, AServerThatNeverFinishesTheHandshakeTimesOut) {
    // It listens but never answers: the TCP connection is made by the system, while the WebSocket
    // handshake gets no reply.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ImGatewayTimings hasty = fastTimings();
    hasty.connectLimit = 400ms;
    make(config(QStringLiteral("ws://127.0.0.1:%1/ws").arg(silent.serverPort())), hasty);
    // `connect()` must return by itself after 400 ms; the 5 s only bound the test.
    run(gateway->connect(), 5s);
    EXPECT_EQ(gateway->state(), ImConnectionState::reconnecting);
    EXPECT_EQ(gateway->lastError(), "连接失败：连接超时");
}

TEST_F(GatewayTest, DisconnectDropsWaitingPromptsAndAFreshConnectWorks) {
    ImGatewayTimings slow = fastTimings();
    // A minute of quiet keeps the prompt in its batch until the disconnect.
    slow.quiet = 60s;
    make(config(), slow);
    run(gateway->connect());
    server.prompt("s", "waiting", "never");
    ASSERT_TRUE(spinUntil([&] { return gateway->status()["pending_batches"] == 1; }));
    gateway->disconnect();
    EXPECT_EQ(gateway->status()["pending_batches"], 0);
    // The same object is connected again, so a disconnect must not leave it unusable.
    run(gateway->connect());
    EXPECT_EQ(gateway->state(), ImConnectionState::connected);
    EXPECT_TRUE(asked.isEmpty());
}

// A turn that answers once `*release` is set. Its flags are parameters, kept in the coroutine's frame:
// a capturing coroutine lambda would read them through its closure, which dies with the gateway.
QCoro::Task<PromptAnswer> answerWhenReleased(const bool* release, bool* ended) {
    while (!*release)
        co_await QCoro::sleepFor(5ms);
    *ended = true;
    co_return PromptAnswer{QStringLiteral("late"), false};
}

TEST_F(GatewayTest, DestroyedWhileConnectingOrTurningTouchesNothingFreed) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    make(config(QStringLiteral("ws://127.0.0.1:%1/ws").arg(silent.serverPort())));
    // A QCoro task starts running when it is called, so the connection attempt is already waiting
    // on the silent server when the gateway is destroyed.
    auto waiting = gateway->connect();
    gateway = nullptr;
    // The task must still finish, although the gateway it was started on is gone.
    run(std::move(waiting));

    // The turn's state lives here, not in the handler: the handler is the gateway's and goes with it.
    bool release = false;
    bool ended = false;
    auto slowHandler = [&](InboundPrompt) { return answerWhenReleased(&release, &ended); };
    gateway = std::make_unique<ImGateway>(config(), slowHandler, fastTimings());
    run(gateway->connect());
    server.prompt("s", "p", "hello");
    // Both conditions are needed: no pending batch is also true before the prompt arrives, and an
    // inbound count of 1 is also true while it still waits in its batch. Together they mean the
    // turn has begun.
    ASSERT_TRUE(spinUntil([&] { return gateway->status()["pending_batches"] == 0 && gateway->status()["inbound"] == 1; }));
    gateway = nullptr;
    // Released only after the gateway is gone, so the turn's answer comes back with nobody to take
    // it. Waiting for `ended` also keeps the two local flags alive as long as the coroutine uses
    // them.
    release = true;
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    spin(20ms);  // lets the gateway's side of the ended turn run on nothing
}

}  // namespace
