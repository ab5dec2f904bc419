/*
 * Pins down how a cancellation source and the tokens it hands out behave together. Cancelling
 * takes effect on the tokens at once and keeps the first reason, while callbacks registered
 * beforehand run only after cancel has returned, so the tests spin the event loop to see them.
 * Waits and sleeps made from a token end through that same cancellation.
 */
#include "harness/tools/cancel_token.h"

#include <QStringList>

#include "support/test_support.h"

using namespace pavlune;

namespace {

// Turns both outcomes into text so that one comparison covers them. Another exception type is not
// caught here and fails the calling test.
QString failureText(const CancelToken& token) {
    try {
        token.throwIfCancelled();
        return QStringLiteral("(not cancelled)");
    } catch (const CancelledException& e) {
        return QString::fromUtf8(e.what());
    }
}

}  // namespace

TEST(CancelTokenTest, FirstReasonWinsAndIsReported) {
    struct Case {
        std::optional<QString> reason;
        const char* text;
    };
    const Case cases[] = {{QStringLiteral("user_cancel"), "CancelledException: user_cancel"},
                          {std::nullopt, "CancelledException"}};
    for (const Case& c : cases) {
        CancelTokenSource source;
        const CancelToken token = source.token();
        EXPECT_EQ(failureText(token), "(not cancelled)");
        source.cancel(c.reason);
        // In the second case the first call gave no reason, and this one must not fill the gap:
        // the first cancellation counts, with or without a reason.
        source.cancel(QStringLiteral("second"));
        EXPECT_TRUE(token.cancelled());
        EXPECT_EQ(token.reason(), c.reason);
        EXPECT_EQ(failureText(token), QString::fromUtf8(c.text));
    }
}

TEST(CancelTokenTest, CallbacksRunLaterInOrderAndOnlyOnce) {
    CancelTokenSource source;
    QStringList calls;
    source.token().onCancel([&] { calls << "first"; });
    // Sits between the two recorders, so "second" can only appear if the queue goes on past a
    // throwing callback.
    source.token().onCancel([&] { throw std::runtime_error("a failing callback stops no other"); });
    source.token().onCancel([&] { calls << "second"; });

    source.cancel(QStringLiteral("stop"));
    EXPECT_TRUE(calls.isEmpty()) << "callbacks ran before cancel returned";
    // Added right after cancel returns, so it must land ahead of the callbacks' entries.
    calls << "owner";
    ASSERT_TRUE(test::spinUntil([&] { return calls.size() >= 3; }));
    EXPECT_EQ(calls, QStringList({"owner", "first", "second"}));

    source.cancel(QStringLiteral("again"));
    source.token().onCancel([&] { calls << "late"; });
    EXPECT_EQ(calls.last(), "late") << "a callback after the cancellation runs at once";
    // A window: a second cancellation must not run the earlier callbacks again.
    test::spin();
    EXPECT_EQ(calls, QStringList({"owner", "first", "second", "late"}));
}

TEST(CancelTokenTest, WhenCancelledWakesWaitersAndIsDoneOnceCancelled) {
    CancelTokenSource source;
    const CancelToken token = source.token();
    bool first = false;
    bool second = false;
    auto waitOne = [](CancelToken t, bool* flag) -> QCoro::Task<> {
        co_await t.whenCancelled();
        *flag = true;
    };
    auto a = waitOne(token, &first);
    auto b = waitOne(token, &second);
    // A window: nothing may wake the waiters before the cancellation.
    test::spin();
    EXPECT_FALSE(first || second);

    source.cancel();
    EXPECT_TRUE(test::spinUntil([&] { return first && second; }));
    test::run(token.whenCancelled(), 1s);  // already cancelled: completes at once
}

TEST(CancelTokenTest, SleepEndsEarlyOnCancelAndRunsFullOtherwise) {
    CancelTokenSource source;
    auto sleeper = source.token().sleepUnlessCancelled(std::chrono::hours(1));
    // The timer needs a running event loop, so it fires while the sleep is being run below. The
    // sleep answers true when cancelled and false after its full time.
    QTimer::singleShot(10ms, [&] { source.cancel(QStringLiteral("owner")); });
    // The run's own bound is far below the hour: only the cancellation can have ended the sleep.
    EXPECT_TRUE(test::run(std::move(sleeper)));

    CancelTokenSource idle;
    EXPECT_FALSE(test::run(idle.token().sleepUnlessCancelled(5ms)));
}

TEST(CancelTokenTest, AWaitSurvivesTheSourceThatMadeIt) {
    auto source = std::make_unique<CancelTokenSource>();
    const CancelToken token = source->token();
    auto waiting = source->token().sleepUnlessCancelled(std::chrono::hours(1));
    source->cancel();
    // The source goes away before the wait is run to its end, so the wait and the token must keep
    // what they need alive themselves.
    source.reset();
    EXPECT_TRUE(test::run(std::move(waiting)));
    EXPECT_TRUE(token.cancelled());
}
