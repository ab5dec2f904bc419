/*
 * Runs a BackendClient against the fixture's backend and checks its connection states, replies,
 * relayed events, time limits and what happens when client, caller or backend goes away early.
 * run() drives a coroutine to its result, while effects that may come later through the event loop
 * are awaited with spinUntil. Some handlers installed with _handle wait on a gate signal, so the
 * test decides when they end. A call needs a connect() first; without one it throws
 * BackendNotConnected.
 */
#include "bridge/backend_client.h"

#include <qcoro/qcorotimer.h>
#include <QRegularExpression>

#include "harness/backend/embedded_backend.h"
#include "harness/core/signal_wait.h"
#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/deep_json.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class ClientTest : public test::BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        // The client gets a way to fetch the backend, not the backend itself; the fixture's
        // pointer is read when the lambda is called.
        client = std::make_unique<BackendClient>(
            [this]() -> QCoro::Task<EmbeddedBackend*> { co_return backend.get(); });
    }

    std::unique_ptr<BackendClient> client;
};

TEST_F(ClientTest, SendingBeforeConnectFailsWithTheFixedText) {
    try {
        run(client->sendControl("ping"));
        FAIL() << "expected BackendNotConnected";
    } catch (const BackendNotConnected& e) {
        // The two literals join without a gap, and the whole text is compared, so a change of
        // wording has to be made here too.
        EXPECT_STREQ(e.what(),
                     "后端尚未就绪：进程未连接或连接失败。请点击离线状态条上的「重新连接」，或在设置里连接外"
                     "部 TCP 桥。");
    }
}

TEST_F(ClientTest, ConnectMovesThroughTheStatesAndSendsControl) {
    std::vector<BridgeConnectionState> states;
    // Registered before connect(), or the connecting state would be missed.
    client->onConnectionState(client.get(), [&](BridgeConnectionState s) { states.push_back(s); });
    run(client->connect());
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(client->backend(), backend.get());
    const BridgeEnvelope reply = run(client->sendControl("ping", Json{{"a", 1}}));
    EXPECT_EQ(reply.channel, BridgeChannel::control);
    EXPECT_EQ(reply.topic, "ping");
    EXPECT_EQ(reply.payload, (Json{{"ok", true}, {"echo", {{"a", 1}}}}));
    EXPECT_EQ(reply.sessionId, "");
    ASSERT_TRUE(test::spinUntil([&] { return states.size() == 2; }));
    EXPECT_EQ(states, (std::vector{BridgeConnectionState::connecting, BridgeConnectionState::connected}));

    run(client->disconnect());
    EXPECT_EQ(client->connectionState(), BridgeConnectionState::disconnected);
    EXPECT_THROW(run(client->sendControl("ping")), BackendNotConnected);
}

TEST_F(ClientTest, APayloadNestedWithoutBoundIsRefusedAndTheBackendCarriesOn) {
    run(client->connect());
    for (const char* topic : {"echo", "device_file", "proactive_task", "security_approval"}) {
        const BridgeEnvelope reply =
            run(client->sendControl(topic, Json{{"action", "list"}, {"args", test::deepArray(100000)}}));
        // A refusal is an ordinary reply with ok false, so run() does not throw; its text starts
        // with the topic.
        EXPECT_EQ(reply.payload,
                  (Json{{"ok", false},
                        {"error", std::string(topic) + " 请求被拒绝：JSON 嵌套超过 256 层，已拒绝"}}));
    }
    // The object around the array adds a level of its own, hence one less than the limit. This
    // call follows four refusals on the same connection, so it also shows that the backend still
    // answers.
    EXPECT_EQ(
        run(client->sendControl("ping", Json{{"a", test::deepArray(kJsonDepthLimit - 1)}})).payload["ok"],
        true);
}

TEST_F(ClientTest, AFailedConnectEndsDisconnectedAndReachesTheCaller) {
    // The co_return is not reached, but it makes the lambda a coroutine: the exception is then
    // kept in the task and thrown where the task is awaited, not out of the call itself.
    BackendClient failing([]() -> QCoro::Task<EmbeddedBackend*> {
        throw std::runtime_error("no backend");
        co_return nullptr;
    });
    EXPECT_THROW(run(failing.connect()), std::runtime_error);
    EXPECT_FALSE(failing.isConnected());
    EXPECT_EQ(failing.connectionState(), BridgeConnectionState::disconnected);
    EXPECT_THROW(run(failing.sendControl("ping")), BackendNotConnected);
}

TEST_F(ClientTest, ControlAndHotPathShareOneMessageCounter) {
    run(client->connect());
    std::vector<BridgeEnvelope> events;
    client->onHotPath(client.get(), [&](const BridgeEnvelope& e) { events.push_back(e); });

    const QRegularExpression idForm("^(\\d+)-(\\d+)$");
    const BridgeEnvelope first = run(client->sendControl("echo"));
    EXPECT_TRUE(first.msgId.startsWith("1-"));
    EXPECT_TRUE(idForm.match(first.msgId).hasMatch()) << first.msgId.toStdString();

    // The event takes number 2, between the replies 1 and 3. _emit is given only the token; the
    // payload must come out with the topic in front, which comparing the dumped text checks.
    backend->_emit("stream_token", {{"token", "t"}});
    ASSERT_TRUE(test::spinUntil([&] { return events.size() == 1; }));
    EXPECT_TRUE(events[0].msgId.startsWith("2-"));
    EXPECT_EQ(events[0].channel, BridgeChannel::hotPath);
    EXPECT_EQ(events[0].payload.dump(), R"({"topic":"stream_token","token":"t"})");

    EXPECT_TRUE(run(client->sendControl("echo")).msgId.startsWith("3-"));
}

TEST_F(ClientTest, DestroyingTheClientWhileACallRunsStillAnswersTheCaller) {
    detail::Settled gate;
    backend->_handle("rpc", [this, &gate](Json) -> QCoro::Task<Json> {
        co_await signalWithin(&gate, &detail::Settled::done);
        backend->_emit("chat_status", {{"phase", "late"}});
        co_return BackendCore::_ok({{"late", true}});
    });
    run(client->connect());
    auto call = std::make_shared<detail::Outcome<BridgeEnvelope>>();
    // settle starts the call without waiting and leaves its result in the shared outcome, so the
    // test can go on to destroy the client in the middle of it.
    detail::settle(client->sendControl("rpc"), call);
    client.reset();
    emit gate.done();
    ASSERT_TRUE(test::spinUntil([&] { return call->done; }));
    ASSERT_FALSE(call->error);
    EXPECT_EQ(call->value->payload, (Json{{"ok", true}, {"late", true}}));
}

TEST_F(ClientTest, ACallAfterTheBackendIsGoneFailsAsNotConnected) {
    run(client->connect());
    backend.reset();
    // Nobody told the client to disconnect; it must notice by itself that the backend object is
    // gone instead of keeping a dangling pointer.
    EXPECT_EQ(client->backend(), nullptr);
    EXPECT_THROW(run(client->sendControl("ping")), BackendNotConnected);
}

TEST_F(ClientTest, EventsWithoutATopicAreNotRelayed) {
    run(client->connect());
    std::vector<BridgeEnvelope> events;
    client->onHotPath(client.get(), [&](const BridgeEnvelope& e) { events.push_back(e); });
    backend->_emit("", {{"token", "dropped"}});
    emit backend->hotPathEvent(Json{{"token", "no topic"}});
    // A valid event sent last shows that delivery works; the first two would otherwise seem
    // dropped when nothing arrived at all.
    backend->_emit("chat_status", {{"phase", "done"}});
    ASSERT_TRUE(test::spinUntil([&] { return !events.empty(); }));
    // A window: the events without a topic must not follow.
    test::spin(30ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].topic, "chat_status");
}

TEST_F(ClientTest, ReconnectDoesNotRelayEventsTwice) {
    run(client->connect());
    run(client->disconnect());
    // If the first connect() had left its link to the backend in place, this one would add another
    // and a single event would arrive twice.
    run(client->connect());
    std::vector<BridgeEnvelope> events;
    client->onHotPath(client.get(), [&](const BridgeEnvelope& e) { events.push_back(e); });
    backend->_emit("stream_token", {{"token", "once"}});
    ASSERT_TRUE(test::spinUntil([&] { return !events.empty(); }));
    // A window: a second relay would deliver it again.
    test::spin(30ms);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(ClientTest, LimitsAreSixHundredSecondsForChatAndFortyFiveOtherwise) {
    using namespace std::chrono;
    // Topics are compared with their case, so "Chat" falls to the general 45 seconds.
    const std::pair<const char*, seconds> cases[] = {
        {"chat", 600s}, {"agent_command", 600s}, {"code_task", 45s},
        {"rpc", 45s},   {"ping", 45s},           {"Chat", 45s},
    };
    for (const auto& [topic, limit] : cases)
        EXPECT_EQ(client->limitFor(topic), limit) << topic;
}

TEST_F(ClientTest, ATimeOutEndsTheWaitButTheHandlerRunsOn) {
    // The handler ends only when the test says so, so no clock decides who is first.
    detail::Settled release;
    bool finished = false;
    backend->_handle("rpc", [&release, &finished](Json) -> QCoro::Task<Json> {
        co_await signalWithin(&release, &detail::Settled::done);
        finished = true;
        co_return BackendCore::_ok();
    });
    backend->_handle("chat", [](Json) -> QCoro::Task<Json> {
        co_await QCoro::sleepFor(200ms);
        co_return BackendCore::_ok({{"reply", "late but in time"}});
    });
    run(client->connect());
    // The first limit is for chat, the second for the other topics: the rpc call gives up after 50
    // ms, while the 200 ms chat handler stays well inside 30 s.
    client->setLimits(30s, 50ms);

    EXPECT_THROW(run(client->sendControl("rpc")), TimeoutError);
    EXPECT_FALSE(finished);
    emit release.done();
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));

    // A handler four times slower than the control limit is in time under the chat limit.
    EXPECT_EQ(run(client->sendControl("chat")).payload["reply"], "late but in time");
}

TEST_F(ClientTest, AHandlerOutlivingItsCallerAndClientIsHarmless) {
    detail::Settled release;
    bool finished = false;
    backend->_handle("rpc", [&release, &finished](Json payload) -> QCoro::Task<Json> {
        co_await signalWithin(&release, &detail::Settled::done);
        finished = true;
        co_return BackendCore::_ok({{"echo", payload}});
    });
    run(client->connect());
    client->setLimits(50ms, 50ms);
    // The text is too long to fit inside the string object, so it lives on the heap. The handler
    // reads it when both the caller and the client are gone, so it must own its payload.
    EXPECT_THROW(run(client->sendControl("rpc", Json{{"big", std::string(1000, 'x')}})), TimeoutError);
    client.reset();
    emit release.done();
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));
}

TEST_F(ClientTest, DeviceFileAnswersAnErrorMapForAnUnexpectedReply) {
    backend->_handle("device_file", [](Json payload) -> QCoro::Task<Json> {
        if (payload["action"] == "list")
            co_return BackendCore::_ok({{"args", payload["args"]}});
        // An array where the client expects an object; deviceFile turns it into an error map that
        // names the action as op.
        co_return Json::array();
    });
    run(client->connect());
    EXPECT_EQ(run(client->deviceFile("list", Json{{"path", "."}})),
              (Json{{"ok", true}, {"args", {{"path", "."}}}}));
    EXPECT_EQ(run(client->deviceFile("read")),
              (Json{{"ok", false}, {"op", "read"}, {"error", "后端返回了非预期结构"}}));
}

}  // namespace

// A caller that listens on the hot path must have heard a call's events when its reply arrives,
// whether the handler answers at once or after a wait of its own.
TEST_F(ClientTest, EventsOfACallReachListenersBeforeItsReply) {
    backend->_handle("chat", [this](Json payload) -> QCoro::Task<Json> {
        // Without the wait the handler runs through in one go; with it, the events and the reply
        // come from a later turn of the event loop.
        if (payload["wait"] == true)
            co_await QCoro::sleepFor(10ms);
        for (int i = 0; i < 5; ++i)
            backend->_emit("stream_token", {{"token", std::to_string(i)}});
        co_return BackendCore::_ok({{"reply", "01234"}});
    });
    run(client->connect());
    QString heard;
    client->onHotPath(client.get(), [&](BridgeEnvelope e) { heard += textAt(e.payload, "token"); });
    for (const bool wait : {false, true}) {
        heard.clear();
        const auto call = [&]() -> QCoro::Task<QString> {
            const Json payload = {{"wait", wait}};
            co_await client->sendControl("chat", payload);
            co_return heard;  // what the listener had heard when the reply resumed its caller
        };
        // Five tokens, 0 to 4, join to 01234; a reply that overtook its events would show a
        // shorter text.
        EXPECT_EQ(run(call()), "01234") << "wait " << wait;
    }
}
