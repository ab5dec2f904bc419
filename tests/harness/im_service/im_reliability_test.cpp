#include <QFile>
#include <QHash>
#include <qcoro/qcorotimer.h>

#include "harness/im_service/im_service.h"
#include "harness/shell/shell_runner.h"
#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/zar_gateway_server.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

constexpr qint64 kMiB = 1024 * 1024;

// The address sanitizer keeps freed blocks out of use for a while (its quarantine), so under it the
// process's resident memory grows with everything freed and says nothing of what the hub keeps.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kResidentMemoryShowsWhatIsKept = false;
#else
constexpr bool kResidentMemoryShowsWhatIsKept = true;
#endif

void expectMemoryFlatSince(qint64 before) {
    if (kResidentMemoryShowsWhatIsKept)
        EXPECT_LT(residentBytes() - before, 50 * kMiB);
}

// The hub against the test gateway, its agent a stand-in that takes a little while per turn and
// records every call: who asked what, in which order, and how many turns ran at once.
class ImReliabilityTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        ASSERT_EQ(server.start(), "");
    }

    void make(InboundScheduler::Limits limits) {
        ImServiceSettings settings;
        settings.gateway.reconnectDelays = {10ms, 20ms, 40ms, 80ms, 100ms, 100ms};
        settings.gateway.heartbeat = 200ms;
        // None of these tests is about the link's limits: on a loaded machine the gateway, reading
        // thousands of answers first, has answered a ping later than a second, and prompts it had
        // written to the link that was then dropped are lost with it (it sends again only when told).
        settings.gateway.pongLimit = 10s;
        settings.gateway.connectLimit = 10s;
        settings.gateway.quiet = 10ms;
        settings.limits = limits;
        shell = std::make_unique<ShellRunner>(
            *store, [](QString) -> QCoro::Task<MiniShell::Evaluation> { co_return MiniShell::Evaluation{}; });
        im = std::make_unique<ImService>(
            *store, *shell, [this](Json payload) { return turn(std::move(payload)); },
            []() -> QCoro::Task<Json> { co_return Json::object(); }, settings);
        im->registerTopics(topics);
        const Json reply = run((*topics.find("im_event"))(Json{{"action", "connect"}, {"url", u8(server.wsUrl())}}));
        ASSERT_EQ(reply["connected"], true) << reply.dump();
    }

    QCoro::Task<Json> turn(Json payload) {
        const QString sender = qs(payload["sender"]);
        const QString text = qs(payload["text"]);
        ++calls[text];
        order[sender].append(text.section(' ', 1).toInt());
        maxRunning = std::max(maxRunning, ++running);
        while (held)
            co_await QCoro::sleepFor(2ms);
        co_await QCoro::sleepFor(turnTime);
        --running;
        co_return Json{{"reply", u8("re:" + text)}};
    }

    // `count` prompts from `senders` senders in one go, each text "<sender> <n>" with n counting up
    // per sender. Answers how many the gateway wrote to a live link.
    int sendPrompts(int count, int senders, int first = 0) {
        Json prompts = Json::array();
        for (int i = first; i < first + count; ++i) {
            const std::string sender = "u" + std::to_string(i % senders);
            prompts.push_back({{"session_id", "s"},
                               {"prompt_id", std::to_string(i)},
                               {"user_id", sender},
                               {"text", sender + " " + std::to_string(i / senders)}});
        }
        const Json reply = server.control("/control/prompts", {{"prompts", prompts}});
        return reply.is_object() ? reply.value("sent", 0) : 0;
    }

    int answered() { return server.state()["answered"].get<int>(); }

    void expectEachSendersOrderKept() {
        for (auto it = order.cbegin(); it != order.cend(); ++it) {
            const QList<int>& seen = it.value();
            EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << it.key().toStdString();
        }
    }

    ZarGatewayServer server;
    std::unique_ptr<ShellRunner> shell;
    TopicTable topics;
    std::unique_ptr<ImService> im;
    QHash<QString, int> calls;
    QHash<QString, QList<int>> order;
    int running = 0;
    int maxRunning = 0;
    bool held = false;
    std::chrono::milliseconds turnTime = 1ms;
};

TEST_F(ImReliabilityTest, AFlappingGatewayGetsEveryAnswerOnceAndTheAgentIsAskedOncePerPrompt) {
    make({4, 100, 2000});
    turnTime = 8ms;
    server.control("/control/settings", {{"drop_every", 2.0}, {"resend", true}});
    sendPrompts(1000, 20);
    ASSERT_TRUE(spinUntil([&] { return answered() == 1000 && server.state()["pending"] == 0; }, 240s))
        << server.state().dump();
    const Json state = server.state();
    EXPECT_GE(state["connections"], 2) << "the link never dropped";
    EXPECT_TRUE(state["answered_twice"].empty()) << state.dump();
    EXPECT_EQ(calls.size(), 1000);
    for (auto it = calls.cbegin(); it != calls.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_LE(maxRunning, 4);
    expectEachSendersOrderKept();
}

TEST_F(ImReliabilityTest, ABurstIsAnsweredInFullInEachSendersOrderWithinTheCap) {
    make({4, 50, 2000});
    const qint64 before = residentBytes();
    ASSERT_EQ(sendPrompts(1000, 50), 1000) << server.state().dump();
    ASSERT_TRUE(spinUntil([&] { return answered() == 1000; }, 240s)) << server.state().dump();
    EXPECT_EQ(calls.size(), 1000);
    EXPECT_LE(maxRunning, 4);
    EXPECT_EQ(im->scheduler().counters().peakRunning, maxRunning);
    EXPECT_EQ(im->scheduler().counters().busy, 0);
    expectEachSendersOrderKept();
    const Json answers = server.log()["answers"];
    EXPECT_EQ(answers["s/999"]["text"], "re:u49 19");
    expectMemoryFlatSince(before);
}

TEST_F(ImReliabilityTest, TenThousandMessagesKeepTheQueuesAtTheirCapsAndMemoryFlat) {
    make({4, 20, 200});
    held = true;
    const qint64 before = residentBytes();
    for (int batch = 0; batch < 10; ++batch)
        ASSERT_EQ(sendPrompts(1000, 100, batch * 1000), 1000) << server.state().dump();
    const InboundScheduler::Counters& counters = im->scheduler().counters();
    // Bounds against a hang only: the test gateway alone has taken over a minute for 10,000 prompts on
    // a loaded machine.
    ASSERT_TRUE(spinUntil([&] { return counters.busy + counters.waiting + counters.running == 10000; }, 240s))
        << counters.busy << " " << counters.waiting << " " << server.state().dump();
    EXPECT_EQ(counters.peakWaiting, 200);
    EXPECT_EQ(counters.running, 4);
    EXPECT_EQ(calls.size(), 4);
    expectMemoryFlatSince(before);
    held = false;
    ASSERT_TRUE(spinUntil([&] { return answered() == 10000; }, 240s)) << server.state().dump();
    EXPECT_EQ(calls.size(), 204);
    const Json answers = server.log()["answers"];
    int busy = 0;
    for (const auto& [key, answer] : answers.items())
        busy += answer["text"] == u8(InboundScheduler::kBusyText) ? 1 : 0;
    EXPECT_EQ(busy, 10000 - 204);
}

}  // namespace
