/*
 * Runs the scheduler without a gateway, on turns a test can hold open. submitTo() passes a message
 * to submit(), the scheduler starts Turns::turn() when the sender's earlier messages are done and
 * a slot is free, and the reply, refusal or failure is filed in replies. Tests compare that map
 * with the start order and the scheduler's counters. Outcomes are keyed by sender and text alone,
 * so each message in a test needs its own pair, even across connectors.
 */
#include "harness/im_service/inbound_scheduler.h"

#include <QHash>
#include <qcoro/qcorotimer.h>

#include "harness/core/owner_gone.h"
#include "support/test_support.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// Turns that wait until the test lets them end, recording the order they started in.
struct Turns {
    QStringList started;
    int running = 0;
    // While false, turns stay suspended and keep their slots, which lets a test fill the queues
    // behind them.
    bool open = true;

    QCoro::Task<QString> turn(InboundMessage message) {
        started << message.sender + "/" + message.text;
        ++running;
        while (!open)
            co_await QCoro::sleepFor(2ms);
        // Suspends even when open, so turns overlap and the cap on running ones can be reached.
        co_await QCoro::sleepFor(1ms);
        --running;
        if (message.text == "fail")
            throw std::runtime_error("boom");
        co_return "re:" + message.text;
    }
};

// Submits `message` and files its outcome under its sender and text.
QCoro::Task<> submitTo(InboundScheduler* scheduler, InboundMessage message, QHash<QString, QString>* replies) {
    // Built before the message is moved into submit().
    const QString key = message.sender + "/" + message.text;
    try {
        // No value means the allowlist refused the sender; the busy text is an ordinary reply. The
        // scheduler is not touched after this await, as it may be gone by then.
        const std::optional<QString> reply = co_await scheduler->submit(std::move(message));
        replies->insert(key, reply.value_or("<refused>"));
    } catch (const std::exception& error) {
        // Tests do not await this task, so an exception has to be filed here or it would be lost.
        replies->insert(key, "<failed:" + QString::fromUtf8(error.what()) + ">");
    }
}

InboundMessage from(const QString& sender, const QString& text, const QString& connector = "wechat") {
    return {connector, sender, text};
}

TEST(InboundSchedulerTest, KeepsEachSendersOrderAndTheCapOnRunningTurns) {
    Turns turns;
    // The limits are turns running at once, messages waiting per sender and messages waiting in
    // all. Here 100 messages, 20 per sender, stay below both queue limits, so none is turned away
    // as busy.
    InboundScheduler scheduler([&](InboundMessage m) { return turns.turn(std::move(m)); }, {3, 50, 500});
    QHash<QString, QString> replies;
    for (int i = 0; i < 20; ++i) {
        for (const QString sender : {"a", "b", "c", "d", "e"})
            submitTo(&scheduler, from(sender, QString::number(i)), &replies);
    }
    ASSERT_TRUE(spinUntil([&] { return replies.size() == 100; }));
    EXPECT_LE(scheduler.counters().peakRunning, 3);
    // Reaching exactly 3 shows that the slots are used, not just respected.
    EXPECT_EQ(scheduler.counters().peakRunning, 3);
    EXPECT_EQ(scheduler.counters().answered, 100);
    for (const QString sender : {"a", "b", "c", "d", "e"}) {
        QStringList order;
        for (const QString& entry : turns.started) {
            if (entry.startsWith(sender + "/"))
                order << entry.mid(2);
        }
        QStringList expected;
        for (int i = 0; i < 20; ++i)
            expected << QString::number(i);
        EXPECT_EQ(order, expected) << sender.toStdString();
    }
    EXPECT_EQ(replies.value("c/7"), "re:7");
}

TEST(InboundSchedulerTest, FullQueuesAnswerTheBusyTextAndCountIt) {
    Turns turns;
    turns.open = false;
    InboundScheduler scheduler([&](InboundMessage m) { return turns.turn(std::move(m)); }, {1, 2, 3});
    QHash<QString, QString> replies;
    // a/0 runs, a/1 and a/2 wait: a's queue is full.
    for (int i = 0; i < 4; ++i)
        submitTo(&scheduler, from("a", QString::number(i)), &replies);
    // b/0 waits (3 waiting in all); b/1 finds the overall queue full.
    submitTo(&scheduler, from("b", "0"), &replies);
    submitTo(&scheduler, from("b", "1"), &replies);
    // Checked without spinning: the busy text comes back within submit(), before a turn ends.
    EXPECT_EQ(replies.value("a/3"), InboundScheduler::kBusyText);
    EXPECT_EQ(replies.value("b/1"), InboundScheduler::kBusyText);
    EXPECT_EQ(scheduler.counters().busy, 2);
    EXPECT_EQ(scheduler.counters().waiting, 3);
    turns.open = true;
    ASSERT_TRUE(spinUntil([&] { return replies.size() == 6; }));
    EXPECT_EQ(replies.value("b/0"), "re:0");
}

TEST(InboundSchedulerTest, AllowlistRefusesOtherSendersWithoutATurn) {
    Turns turns;
    InboundScheduler scheduler([&](InboundMessage m) { return turns.turn(std::move(m)); }, {});
    scheduler.setAllowlist("qq", {"alice"});
    QHash<QString, QString> replies;
    submitTo(&scheduler, from("bob", "hi", "qq"), &replies);
    submitTo(&scheduler, from("alice", "hi", "qq"), &replies);
    // The list is set for qq alone, so bob passes on wechat. The text differs from his first
    // message to keep the keys apart.
    submitTo(&scheduler, from("bob", "hi2", "wechat"), &replies);
    ASSERT_TRUE(spinUntil([&] { return replies.size() == 3; }));
    EXPECT_EQ(replies.value("bob/hi"), "<refused>");
    EXPECT_EQ(replies.value("alice/hi"), "re:hi");
    EXPECT_EQ(replies.value("bob/hi2"), "re:hi2");
    EXPECT_EQ(turns.started, QStringList({"alice/hi", "bob/hi2"}));
    EXPECT_EQ(scheduler.counters().refused, 1);
    // An empty list lifts the restriction; it does not refuse everyone.
    scheduler.setAllowlist("qq", {});
    EXPECT_TRUE(scheduler.allows(from("bob", "x", "qq")));
}

TEST(InboundSchedulerTest, AFailingTurnFailsItsSubmitterAndTheQueueMovesOn) {
    Turns turns;
    // With a single slot, "next" can run only if the failed turn gave its slot back.
    InboundScheduler scheduler([&](InboundMessage m) { return turns.turn(std::move(m)); }, {1, 10, 10});
    QHash<QString, QString> replies;
    submitTo(&scheduler, from("a", "fail"), &replies);
    submitTo(&scheduler, from("a", "next"), &replies);
    ASSERT_TRUE(spinUntil([&] { return replies.size() == 2; }));
    EXPECT_EQ(replies.value("a/fail"), "<failed:boom>");
    EXPECT_EQ(replies.value("a/next"), "re:next");
}

TEST(InboundSchedulerTest, DestroyedWithTurnsRunningAndWaitingEndsEverySubmitter) {
    Turns turns;
    turns.open = false;
    auto scheduler = std::make_unique<InboundScheduler>(
        [&](InboundMessage m) { return turns.turn(std::move(m)); }, InboundScheduler::Limits{2, 10, 10});
    QHash<QString, QString> replies;
    // The senders are a0, a1, a2, a0, a1. With two slots, messages 0 and 1 run while 2, 3 and 4
    // wait.
    for (int i = 0; i < 5; ++i)
        submitTo(scheduler.get(), from("a" + QString::number(i % 3), QString::number(i)), &replies);
    scheduler = nullptr;
    // Lets the two running turns end with their scheduler gone; their submitters must get
    // OwnerGone like the waiting ones, not the reply.
    turns.open = true;
    ASSERT_TRUE(spinUntil([&] { return replies.size() == 5; }));
    for (const QString& reply : replies)
        EXPECT_EQ(reply, "<failed:" + QString::fromUtf8(OwnerGone().what()) + ">");
}

}  // namespace
