/*
 * Drives a backend that works over the fixture's store and checks its replies, the records and
 * files it leaves, and the events it gives out. Many tests send a payload through the fixture's
 * dispatch and compare the JSON that comes back; others first put their own handler under a topic
 * with _handle, so that a throw, a wait or an emission happens at a chosen point. Events are
 * followed on two paths: onHotPath listeners hear them later, once the event loop turns, while
 * drainEvents and the reply of backend->dispatch hand them over as lists.
 */
#include "harness/backend/embedded_backend.h"

#include <qcoro/qcorotimer.h>
#include <QDir>
#include <QFile>
#include <stdexcept>

#include "agent/sandbox/sandboxed_shell.h"
#include "harness/core/signal_wait.h"
#include "harness/core/version.h"
#include "harness/im_service/im_service.h"
#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::fileBytes;
using pavlune::test::run;

namespace {

using BackendTest = test::BackendFixture;

TEST_F(BackendTest, PingAndEchoAnswerThePayload) {
    const Json payload = {{"a", 1}};
    EXPECT_EQ(dispatch("ping", payload), (Json{{"ok", true}, {"echo", payload}}));
    EXPECT_EQ(dispatch("echo", payload), (Json{{"ok", true}, {"echo", payload}}));
}

TEST_F(BackendTest, UnknownTopicsAreCaseSensitive) {
    // "Ping" differs from a known topic only in its capital, and the error repeats the topic as it
    // was sent. An empty topic takes the same path, which leaves nothing after the colon.
    EXPECT_EQ(dispatch("Ping"), (Json{{"ok", false}, {"error", "未知控制域：Ping"}}));
    EXPECT_EQ(dispatch(""), (Json{{"ok", false}, {"error", "未知控制域："}}));
}

TEST_F(BackendTest, NamesPastTheirLimitAreRefusedAndNothingIsStored) {
    // `key` is the payload field under test, `limit` the longest value it accepts, `file` the
    // stored file a refusal must not change, and `label` the words that open the error.
    struct Case {
        const char* topic;
        const char* action;
        const char* key;
        qsizetype limit;
        const char* file;
        const char* label;
    };
    const Case cases[] = {
        {"security_approval", "request", "name", 200, "approvals.json", "操作名称"},
        {"proactive_task", "add", "title", 200, "proactive_rules.json", "规则标题"},
        {"rpc", "sandbox_policy_set", "environment", 64, "sandbox_policy.json", "沙箱环境名称"},
    };
    for (const Case& c : cases) {
        // Read before the refused call, since the accepted call at the end of the round may change
        // the file.
        const QByteArray before = fileBytes(store->root() + "/" + c.file);
        const Json tooLong =
            dispatch(c.topic, Json{{"action", c.action}, {c.key, std::string(c.limit + 1, 'x')}});
        EXPECT_EQ(tooLong["ok"], false) << c.topic << tooLong.dump();
        // For a limit of 200 the text after the label reads "过长（201 个字符），上限 200 个字符": the length
        // that was sent comes first, then the limit.
        EXPECT_EQ(qs(tooLong["error"]),
                  QString::fromUtf8(c.label) +
                      QStringLiteral("过长（%1 个字符），上限 %2 个字符").arg(c.limit + 1).arg(c.limit));
        EXPECT_EQ(fileBytes(store->root() + "/" + c.file), before) << c.topic;
        // Exactly at the limit, in code units of Chinese text, is kept.
        const Json fits =
            dispatch(c.topic, Json{{"action", c.action}, {c.key, u8(QString(c.limit, QChar(0x540d)))}});
        // U+540D takes three bytes in UTF-8, so 200 of them make 600 bytes: a limit counted in
        // bytes would refuse this name.
        EXPECT_EQ(fits["ok"], true) << c.topic;
    }
}

TEST_F(BackendTest, ControlDomainsAreTheThirtyOneTopicsInOrder) {
    // Written out instead of read from kControlDomains, so that adding, dropping or moving a topic
    // fails here until this list is changed as well.
    const QStringList published = {"capability_negotiation",
                                   "rpc",
                                   "chat",
                                   "agent_command",
                                   "code_task",
                                   "model_route",
                                   "model_store",
                                   "distill",
                                   "device_file",
                                   "memory_event",
                                   "proactive_task",
                                   "security_approval",
                                   "plugin_lifecycle",
                                   "plugin_community",
                                   "plugin_kernel",
                                   "super_agent",
                                   "im_event",
                                   "knowledge_base",
                                   "workflow",
                                   "snapshot",
                                   "model_group",
                                   "app_market",
                                   "team_space",
                                   "responsibility_trace",
                                   "update_status",
                                   "dependency_event",
                                   "perception_event",
                                   "reload",
                                   "status",
                                   "ping",
                                   "echo"};
    EXPECT_EQ(EmbeddedBackend::kControlDomains, published);
    // The negotiation reply is held against the literal list too, so the order it announces is
    // checked on its own.
    Json listed = Json::array();
    for (const QString& topic : published)
        listed.push_back(u8(topic));
    EXPECT_EQ(dispatch("capability_negotiation")["control_domains"], listed);
}

TEST_F(BackendTest, TheVersionIsTheProjectVersionEverywhere) {
    EXPECT_STREQ(kVersion, PAVLUNE_PROJECT_VERSION);
    EXPECT_EQ(dispatch("capability_negotiation")["version"], kVersion);
    EXPECT_EQ(dispatch("rpc", {{"action", "sandbox_policy"}})["version"], kVersion);
}

// Each topic that switches on "action" names the topic (or not) in its own words.
TEST_F(BackendTest, UnknownActionsAreNamedByTheirTopic) {
    struct Case {
        const char* topic;
        Json payload;
        const char* error;
    };
    // An absent action shows as (空) for rpc, while an empty string given to model_route or
    // plugin_lifecycle leaves nothing after the colon. The memory_event error does not name its
    // topic.
    const Case cases[] = {
        {"rpc", Json::object(), "未知 rpc action：(空)"},
        {"rpc", {{"action", "nope"}}, "未知 rpc action：nope"},
        {"code_task", {{"action", "nope"}}, "未知 code_task 动作：nope"},
        {"model_route", {{"action", "Rollback"}}, "未知 model_route 动作：Rollback"},
        {"model_route", {{"action", ""}}, "未知 model_route 动作："},
        {"model_route", {{"action", "delete"}, {"tag", "a.gguf"}}, "未知 model_route 动作：delete"},
        {"device_file", {{"action", "chmod"}}, "未知 device_file 动作：chmod"},
        {"memory_event", {{"action", "clear"}}, "未知动作：clear"},
        {"proactive_task", {{"action", "remove"}}, "未知 proactive_task 动作：remove"},
        {"security_approval", {{"action", "grant"}}, "未知 security_approval 动作：grant"},
        {"plugin_lifecycle", {{"action", "Install"}}, "未知 plugin_lifecycle 动作：Install"},
        {"plugin_lifecycle", {{"action", ""}}, "未知 plugin_lifecycle 动作："},
    };
    for (const Case& c : cases) {
        // Compared as text, so the order of the keys counts too: "ok" comes before "error".
        EXPECT_EQ(dispatch(c.topic, c.payload).dump(), (Json{{"ok", false}, {"error", c.error}}).dump())
            << c.topic << " " << c.payload;
    }
}

TEST_F(BackendTest, SeedsTheDailyReviewRuleOnce) {
    const Json rules = run(store->readRecords("proactive_rules"));
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]["id"], 1);
    EXPECT_EQ(rules[0]["title"], "每日工作回顾");
    EXPECT_EQ(rules[0]["name"], "每日工作回顾");
    // The kind is checked apart from the value, because a JSON 1.0 would also compare equal to 1.
    EXPECT_TRUE(rules[0]["enabled"].is_number_integer());
    EXPECT_EQ(rules[0]["enabled"], 1);
    EXPECT_TRUE(rules[0]["ts"].is_number());

    // A second backend over the same store finds the rule already there and must not add another,
    // so the count stays at one.
    auto second = run(EmbeddedBackend::create(*store));
    EXPECT_EQ(run(store->readRecords("proactive_rules")).size(), 1u);
}

TEST_F(BackendTest, EmitBuildsTheEventWithTopicFirst) {
    std::vector<Json> heard;
    backend->onHotPath(backend.get(), [&](const Json& e) { heard.push_back(e); });
    backend->_emit("stream_token", {{"token", "x"}});
    EXPECT_TRUE(heard.empty()) << "delivery must wait until the emitter has moved on";
    ASSERT_TRUE(test::spinUntil([&] { return heard.size() == 1; }));
    // The text form shows the key order: sorted keys would put "token" before "topic".
    EXPECT_EQ(heard[0].dump(), R"({"topic":"stream_token","token":"x"})");
}

TEST_F(BackendTest, EventsArriveInEmissionOrderAndATopicInDataWins) {
    std::vector<Json> heard;
    backend->onHotPath(backend.get(), [&](const Json& e) { heard.push_back(e); });
    for (int i = 0; i < 5; ++i)
        backend->_emit("chat_status", {{"n", i}});
    // The data carries a topic of its own, which replaces "a"; the event still has a single topic
    // key.
    backend->_emit("a", {{"topic", "b"}});
    ASSERT_TRUE(test::spinUntil([&] { return heard.size() == 6; }));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(heard[i]["n"], i);
    EXPECT_EQ(heard[5].dump(), R"({"topic":"b"})");
}

TEST_F(BackendTest, EventsEmittedWithoutListenersAreLost) {
    // Emitted before the listener is registered; the order of these steps is what the test is
    // about.
    backend->_emit("stream_token", {{"token", "lost"}});
    std::vector<Json> heard;
    backend->onHotPath(backend.get(), [&](const Json& e) { heard.push_back(e); });
    // A window: the event emitted before the listener came must never reach it.
    test::spin(50ms);
    EXPECT_TRUE(heard.empty());
}

TEST_F(BackendTest, DrainReturnsPendingEventsOnce) {
    backend->_emit("x", {{"a", 1}});
    backend->_emit("y");
    // No listener and no dispatch is there to take the two events, yet they are kept for the
    // drain. The first drain hands over both and empties the list, so the second finds nothing.
    const Json drained = backend->drainEvents();
    ASSERT_EQ(drained.size(), 2u);
    EXPECT_EQ(drained[1].dump(), R"({"topic":"y"})");
    EXPECT_TRUE(backend->drainEvents().empty());
}

TEST_F(BackendTest, MessagingInferenceRunsAChatTurnInTheGatewaySession) {
    EXPECT_FALSE(run(backend->im().reply("hi")).isEmpty());
    const Json turns = run(store->readRecords("turns"));
    // One turn leaves two records, and the first holds the text that was sent.
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0]["session_id"], "im_gateway");
    EXPECT_EQ(turns[0]["text"], "hi");
    // Text of blanks alone gets this fixed answer.
    EXPECT_EQ(run(backend->im().reply("  ")), "消息为空");
}

}  // namespace

namespace {

// Sits in an unnamed namespace and derives from a standard exception, so the expected reply shows
// two things: the thrown type is named, not its base, and the name comes without its namespace.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TEST_F(BackendTest, AThrowingHandlerBecomesAnErrorReply) {
    // The co_return is never reached, but it makes the lambda a coroutine. Without it the throw
    // would leave the plain call itself instead of being kept in the task and thrown again where
    // the task is awaited.
    backend->_handle("rpc", [](Json) -> QCoro::Task<Json> {
        throw FormatError("bad");
        co_return Json::object();
    });
    EXPECT_EQ(dispatch("rpc"), (Json{{"ok", false}, {"error", "rpc 执行失败：FormatError: bad"}}));
}

TEST_F(BackendTest, AHandlerThrowingAfterAWaitIsCaughtToo) {
    backend->_handle("rpc", [](Json) -> QCoro::Task<Json> {
        // The handler is suspended here and resumed by the event loop, so its exception is thrown
        // long after the call that started it has returned. It can reach the reply only through
        // the awaited task.
        co_await QCoro::sleepFor(5ms);
        throw std::invalid_argument("late");
    });
    EXPECT_EQ(dispatch("rpc")["error"], "rpc 执行失败：invalid_argument: late");
}

// The value of `key` in each of `events`, in order.
QStringList valuesOf(const Json& events, const char* key) {
    QStringList values;
    for (const Json& event : events)
        values << textAt(event, key);
    return values;
}

TEST_F(BackendTest, OverlappingDispatchesEachKeepTheEventsEmittedWhileTheyRan) {
    // Holds the rpc call open between its two emissions, so that a whole ping call fits in
    // between.
    detail::Settled gate;
    backend->_handle("rpc", [this, &gate](Json) -> QCoro::Task<Json> {
        backend->_emit("chat_status", {{"call", "slow-1"}});
        co_await signalWithin(&gate, &detail::Settled::done);
        backend->_emit("chat_status", {{"call", "slow-2"}});
        co_return BackendCore::_ok();
    });
    backend->_handle("ping", [this](Json) -> QCoro::Task<Json> {
        backend->_emit("chat_status", {{"call", "fast"}});
        co_return BackendCore::_ok();
    });
    auto slow = std::make_shared<detail::Outcome<BackendReply>>();
    // Started without waiting for its end; the outcome is filled in when the call finishes. This
    // uses the backend's own dispatch because its reply carries the events along.
    detail::settle(backend->dispatch("rpc", Json::object()), slow);
    const BackendReply fast = run(backend->dispatch("ping", Json::object()));
    // Released only once the ping reply is in. The emissions therefore come as slow-1, fast,
    // slow-2: ping's reply holds the one made during its run, while the rpc reply holds all three.
    emit gate.done();
    ASSERT_TRUE(test::spinUntil([&] { return slow->done; }));

    EXPECT_EQ(valuesOf(fast.events, "call"), QStringList({"fast"}));
    EXPECT_EQ(valuesOf(slow->value->events, "call"), QStringList({"slow-1", "fast", "slow-2"}))
        << "the call that began later must not empty the earlier call's list";
    // The events went out with the replies, so none is left to drain. One emitted when no call is
    // running goes to the pending list again.
    EXPECT_TRUE(backend->drainEvents().empty());
    backend->_emit("chat_status", {{"call", "outside"}});
    EXPECT_EQ(valuesOf(backend->drainEvents(), "call"), QStringList({"outside"}));
}

TEST_F(BackendTest, PendingEventsAreDrainedByDispatch) {
    backend->_handle("rpc", [this](Json) -> QCoro::Task<Json> {
        backend->_emit("sandbox_result", {{"ok", true}});
        co_return BackendCore::_ok();
    });
    // The reply is dropped here, and the event goes with it: dispatch has already taken it from
    // the pending list.
    dispatch("rpc");
    EXPECT_TRUE(backend->drainEvents().empty());
}

}  // namespace

namespace {

TEST_F(BackendTest, SandboxWorkersActInTheBackendsOwnDataFolder) {
    ASSERT_TRUE(QDir().mkpath(store->sub("sandbox")));
    QFile own(store->sub("sandbox") + "/own.txt");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("mine");
    // Closing flushes the buffered bytes, so the worker finds the whole text on disk.
    own.close();
    // If both stores shared a root, the read below could not tell which data folder the worker
    // used.
    ASSERT_NE(store->root(), HarnessStore::instance().root());

    // The relative path has to resolve inside this store's sandbox folder, where own.txt was just
    // written.
    const SandboxResult read = run(backend->sandbox().exec("file_read", {{"path", "own.txt"}}));
    EXPECT_TRUE(read.ok) << read.error.value_or("").toStdString();
    EXPECT_EQ(read.stdoutText, "mine");
}

}  // namespace
