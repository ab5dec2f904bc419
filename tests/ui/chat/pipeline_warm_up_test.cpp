#include <gtest/gtest.h>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <vector>

#include "support/test_support.h"
#include "ui/chat/pipeline_warm_up.h"

namespace pavlune {
namespace {

using namespace std::chrono_literals;

// The frames the window has put on screen, and how many it had when the warm-up turned on and off.
struct FrameLog {
    FrameLog(QQuickWindow& window, PipelineWarmUp& warmUp) {
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window, [this] { ++frames; }, Qt::DirectConnection);
        QObject::connect(&warmUp, &PipelineWarmUp::activeChanged, &warmUp,
                         [this, &warmUp] { (warmUp.isActive() ? shownAt : hiddenAt).push_back(frames.load()); });
    }
    // Asks for a frame and waits until it is on screen and its news has reached the event loop.
    void drawOnce(QQuickWindow& window) {
        const int before = frames;
        window.update();
        ASSERT_TRUE(test::spinUntil([&] { return frames > before; }, 5s));
        test::spin();
    }
    std::atomic<int> frames = 0;
    std::vector<int> shownAt;
    std::vector<int> hiddenAt;
};

TEST(PipelineWarmUp, ShowsFromTheSecondFrameUntilThreeMoreAreOnScreenThenNeverAgain) {
    QQuickWindow window;
    window.resize(100, 100);
    PipelineWarmUp warmUp;
    FrameLog log(window, warmUp);
    warmUp.setWindow(&window);
    EXPECT_FALSE(warmUp.isActive());

    window.show();
    ASSERT_TRUE(test::spinUntil([&] { return !log.hiddenAt.empty(); }, 5s));
    ASSERT_EQ(log.shownAt.size(), 1u);
    EXPECT_GE(log.shownAt[0], 2);
    EXPECT_GE(log.hiddenAt[0], log.shownAt[0] + 3);

    for (int i = 0; i < 3; ++i)
        log.drawOnce(window);
    EXPECT_FALSE(warmUp.isActive());
    EXPECT_EQ(log.shownAt.size(), 1u);
    EXPECT_EQ(log.hiddenAt.size(), 1u);
}

TEST(PipelineWarmUp, AWindowAlreadyOnScreenIsAskedForTheFramesItNeeds) {
    QQuickWindow window;
    window.resize(100, 100);
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; });
    window.show();
    ASSERT_TRUE(test::spinUntil([&] { return frames > 0; }, 5s));
    test::spin(50ms);

    PipelineWarmUp warmUp;
    QSignalSpy changes(&warmUp, &PipelineWarmUp::activeChanged);
    warmUp.setWindow(&window);
    // Nothing else changes on screen: the warm-up asks for each frame it waits for.
    EXPECT_TRUE(test::spinUntil([&] { return changes.count() == 2; }, 5s)) << changes.count();
    EXPECT_FALSE(warmUp.isActive());
}

TEST(PipelineWarmUp, WaitsWhileItHasNoWindowAndCountsAfreshWhenGivenOne) {
    QQuickWindow window;
    window.resize(100, 100);
    PipelineWarmUp warmUp;
    FrameLog log(window, warmUp);
    window.show();
    warmUp.setWindow(&window);
    warmUp.setWindow(nullptr);
    for (int i = 0; i < 3; ++i)
        log.drawOnce(window);
    EXPECT_TRUE(log.shownAt.empty());

    const int given = log.frames;
    warmUp.setWindow(&window);
    ASSERT_TRUE(test::spinUntil([&] { return !log.hiddenAt.empty(); }, 5s));
    EXPECT_GE(log.shownAt.at(0), given + 2);
}

}  // namespace
}  // namespace pavlune
