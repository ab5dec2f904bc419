#include "harness/core/signal_wait.h"

#include <qcoro/qcorotimer.h>
#include <QTimer>
#include <memory>
#include <thread>
#include <vector>

#include "harness/core/async.h"
#include "support/test_support.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// Records how each wait for `sender` ended.
QCoro::Task<> recordWait(pavlune::detail::Settled* sender, std::chrono::milliseconds limit,
                         std::vector<bool>* ends) {
    ends->push_back(co_await signalWithin(sender, &pavlune::detail::Settled::done, limit));
}

QCoro::Task<int> answerAfter(std::chrono::milliseconds wait, int value) {
    co_await QCoro::sleepFor(wait);
    co_return value;
}

QCoro::Task<> recordAnswer(std::chrono::milliseconds limit, std::vector<int>* answers) {
    answers->push_back(co_await withTimeout(answerAfter(limit, 7), limit));
}

// The emissions of the signal (queued for the waiter) and the time-out fall due in the same pass of
// the event loop, the emissions first: the thread sleeps past both before the loop runs.
TEST(SignalWaitTest, ASignalQueuedAsTheTimeOutFiresEndsTheWaitOnce) {
    pavlune::detail::Settled sender;
    std::vector<bool> ends;
    QTimer::singleShot(10ms, &sender, [&sender] {
        emit sender.done();
        emit sender.done();
    });
    QCoro::Task<> waiting = recordWait(&sender, 10ms, &ends);
    std::this_thread::sleep_for(60ms);
    spin(50ms);
    // The time-out ended it; the deliveries still queued went with the wait, not to a freed frame.
    EXPECT_EQ(ends, std::vector<bool>{false});

    // Within the limit the signal ends the wait, once, however often it came.
    ends.clear();
    waiting = recordWait(&sender, 5s, &ends);
    emit sender.done();
    emit sender.done();
    spin(50ms);
    EXPECT_EQ(ends, std::vector<bool>{true});
    // Without a limit too.
    ends.clear();
    waiting = recordWait(&sender, -1ms, &ends);
    emit sender.done();
    emit sender.done();
    spin(50ms);
    EXPECT_EQ(ends, std::vector<bool>{true});
}

TEST(SignalWaitTest, ATaskThatEndsAsItsTimeOutFiresIsTakenOnce) {
    std::vector<int> answers;
    QCoro::Task<> waiting = recordAnswer(10ms, &answers);
    std::this_thread::sleep_for(60ms);
    spin(50ms);
    // The task had ended when the waiter looked: its answer, not a time-out.
    EXPECT_EQ(answers, std::vector<int>{7});
}

TEST(SignalWaitTest, ASenderGoneLeavesItsWaiterWaitingAndAnAbsentOneIsNoWait) {
    std::vector<bool> ends;
    auto sender = std::make_unique<pavlune::detail::Settled>();
    QCoro::Task<> waiting = recordWait(sender.get(), 20ms, &ends);
    emit sender->done();
    sender.reset();
    spin(80ms);
    // Its owner may be going with it: the waiter is never resumed into it, not even by the emission
    // queued before it went.
    EXPECT_TRUE(ends.empty());
    QCoro::Task<> none = recordWait(nullptr, 5s, &ends);
    EXPECT_EQ(ends, std::vector<bool>{false});
}

}  // namespace
