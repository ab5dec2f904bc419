#include "harness/im_service/loop_slices.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <memory>
#include <string>

#include "support/test_support.h"

using namespace pavlune;
using namespace std::chrono_literals;

namespace {

// Hands `slices` three pieces; the first also posts an event of the loop's own. The trace shows
// whether that event got its turn before the pieces after it.
std::string traceOf(LoopSlices& slices) {
    auto trace = std::make_shared<std::string>();
    slices.post([trace] {
        *trace += 'a';
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [trace] { *trace += 'x'; }, Qt::QueuedConnection);
    });
    slices.post([trace] { *trace += 'b'; });
    slices.post([trace] { *trace += 'c'; });
    EXPECT_EQ(*trace, "") << "nothing runs before the loop turns";
    test::spinUntil([&] { return trace->size() == 4; });
    return *trace;
}

}  // namespace

TEST(LoopSlicesTest, WorkRunsInOrderAndLetsTheLoopInBetweenSlices) {
    const struct {
        std::chrono::milliseconds slice;
        const char* trace;
    } cases[] = {
        // A piece that used up its slice ends the turn: the loop's event comes next.
        {0ms, "axbc"},
        // Pieces that fit in one slice run together.
        {1h, "abcx"},
    };
    for (const auto& c : cases) {
        LoopSlices slices(c.slice);
        EXPECT_EQ(traceOf(slices), c.trace) << c.slice.count();
    }
}

TEST(LoopSlicesTest, WorkHandedOverDuringASliceRunsAfterTheWorkBeforeIt) {
    LoopSlices slices(1h);
    std::string trace;
    slices.post([&] {
        trace += 'a';
        slices.post([&] { trace += 'c'; });
    });
    slices.post([&] { trace += 'b'; });
    ASSERT_TRUE(test::spinUntil([&] { return trace.size() == 3; }));
    EXPECT_EQ(trace, "abc");
}

TEST(LoopSlicesTest, WorkStillWaitingGoesWithIt) {
    int ran = 0;
    {
        LoopSlices slices;
        slices.post([&] { ++ran; });
    }
    test::spin(20ms);
    EXPECT_EQ(ran, 0);
}
