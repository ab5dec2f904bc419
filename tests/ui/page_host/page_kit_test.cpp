#include <qcoro/qcorotimer.h>
#include <QThread>
#include <atomic>
#include <stdexcept>

#include "support/test_support.h"
#include "ui/page_host/action_guard.h"
#include "ui/page_host/off_loop.h"
#include "ui/page_host/page_controller.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// Requests whose replies the test releases in any order: each reply echoes its payload's "q".
struct HeldRequests {
    QMap<QString, bool> released;
    int answered = 0;

    PageRequest function() {
        return [this](QString topic, Json payload) { return answer(std::move(topic), std::move(payload)); };
    }
    QCoro::Task<BridgeEnvelope> answer(QString topic, Json payload) {
        const QString query = qs(payload.value("q", ""));
        released.insert(query, false);
        while (!released.value(query))
            co_await QCoro::sleepFor(2ms);
        ++answered;
        co_return BridgeEnvelope::control(topic, Json{{"q", payload.value("q", "")}}, "1");
    }
};

// A search page: each typed query starts a load, and the shown result is the last one applied.
class SearchPage : public PageController {
public:
    using PageController::PageController;
    QStringList applied;

    QCoro::Task<> search(QString query) {
        const Json payload{{"q", query.toStdString()}};
        std::optional<PageReply> reply = co_await sendNewest(_loads.next(), "model_store", payload);
        if (!reply)
            co_return;
        applied << qs(reply->payload.value("q", ""));
    }
    void clear() { _loads.dropAll(); }

private:
    NewestReply _loads;
};

TEST(NewestReplyTest, OnlyTheNewestOfOverlappingLoadsApplies) {
    HeldRequests requests;
    SearchPage page(requests.function());
    page.search("q");
    page.search("qw");
    page.search("qwen");
    // The older replies arrive last, after the newest one applied.
    requests.released["qwen"] = true;
    ASSERT_TRUE(spinUntil([&] { return requests.answered == 1; }));
    requests.released["q"] = true;
    requests.released["qw"] = true;
    ASSERT_TRUE(spinUntil([&] { return requests.answered == 3; }));
    EXPECT_EQ(page.applied, QStringList{"qwen"});

    // A load that is the newest applies when it arrives, even late; a drop stales it.
    page.search("gguf");
    page.clear();
    requests.released["gguf"] = true;
    ASSERT_TRUE(spinUntil([&] { return requests.answered == 4; }));
    test::spin(20ms);  // a window in which the dropped reply must not apply
    EXPECT_EQ(page.applied, QStringList{"qwen"});
}

TEST(NewestReplyTest, TicketsOutliveTheirSequence) {
    std::optional<NewestReply::Ticket> ticket;
    {
        NewestReply loads;
        ticket = loads.next();
        EXPECT_TRUE(ticket->current());
    }
    EXPECT_TRUE(ticket->current());
}

// A page with one guarded save and guarded downloads per row.
class GuardedPage : public PageController {
public:
    explicit GuardedPage(PageRequest request)
        : PageController(std::move(request)),
          guard(watch(), [this] { ++busyChanges; }, [this](const QString& text) { shown << text; }) {}
    ActionGuard guard;
    int busyChanges = 0;
    QStringList shown;
};

struct Gate {
    bool open = false;
    QCoro::Task<> pass(const char* failure) {
        while (!open)
            co_await QCoro::sleepFor(2ms);
        if (failure)
            throw std::runtime_error(failure);
    }
};

TEST(ActionGuardTest, AThrownFailureClearsTheFlagAndShowsTheFixedText) {
    GuardedPage page({});
    Gate gate;
    std::optional<bool> finished;
    QCoro::connect(page.guard.run("保存失败：", [&] { return gate.pass("磁盘已满"); }), &page,
                   [&](bool ok) { finished = ok; });
    EXPECT_TRUE(page.guard.busy());
    // A second press while the first runs starts nothing.
    int started = 0;
    EXPECT_FALSE(run(page.guard.run("保存失败：", [&]() -> QCoro::Task<> {
        ++started;
        co_return;
    })));
    EXPECT_EQ(started, 0);
    gate.open = true;
    ASSERT_TRUE(spinUntil([&] { return finished.has_value(); }));
    EXPECT_FALSE(*finished);
    EXPECT_FALSE(page.guard.busy());
    EXPECT_EQ(page.busyChanges, 2);
    EXPECT_EQ(page.shown, QStringList{"保存失败：磁盘已满"});

    // Once free, the key runs again; a success shows nothing.
    EXPECT_TRUE(run(page.guard.run("保存失败：", [&] { return gate.pass(nullptr); })));
    EXPECT_EQ(page.shown.size(), 1);
}

TEST(ActionGuardTest, KeysAreBusyOnTheirOwn) {
    GuardedPage page({});
    Gate first;
    Gate second;
    page.guard.run("下载失败：", [&] { return first.pass(nullptr); }, "a.gguf");
    page.guard.run("下载失败：", [&] { return second.pass("404"); }, "b.gguf");
    EXPECT_TRUE(page.guard.busy("a.gguf"));
    EXPECT_TRUE(page.guard.busy("b.gguf"));
    EXPECT_FALSE(page.guard.busy());
    second.open = true;
    ASSERT_TRUE(spinUntil([&] { return !page.guard.busy("b.gguf"); }));
    EXPECT_TRUE(page.guard.busy("a.gguf"));
    EXPECT_TRUE(page.guard.anyBusy());
    first.open = true;
    ASSERT_TRUE(spinUntil([&] { return !page.guard.anyBusy(); }));
    EXPECT_EQ(page.shown, QStringList{"下载失败：404"});
}

TEST(ActionGuardTest, AClosedPageIsLeftAlone) {
    Gate gate;
    int changesAfterClose = 0;
    {
        auto page = std::make_unique<GuardedPage>(PageRequest{});
        page->guard.run("保存失败：", [&] { return gate.pass("x"); });
        page->close();
        changesAfterClose = page->busyChanges;
        EXPECT_FALSE(run(page->guard.run("保存失败：", [&] { return gate.pass(nullptr); })));
        page.reset();
    }
    gate.open = true;
    test::spin(20ms);  // the run resumes into a destroyed page: nothing may be touched
    EXPECT_EQ(changesAfterClose, 1);
}

TEST(OffLoopTest, RunsOnThePoolWhileTheLoopGoesOn) {
    QThread* const loopThread = QThread::currentThread();
    std::atomic<bool> loopTurned = false;
    // The work waits for the loop to turn: it would never see that if it blocked the loop itself.
    QMetaObject::invokeMethod(qApp, [&] { loopTurned = true; }, Qt::QueuedConnection);
    const auto [thread, sawTurn] = run(offLoop([&loopTurned] {
        for (int i = 0; i < 5000 && !loopTurned; ++i)
            QThread::msleep(1);
        return std::pair{QThread::currentThread(), loopTurned.load()};
    }));
    EXPECT_NE(thread, loopThread);
    EXPECT_TRUE(sawTurn);
    EXPECT_EQ(QThread::currentThread(), loopThread);
}

TEST(OffLoopTest, ThrowsTheWorksOwnFailureAtTheCaller) {
    try {
        run(offLoop([] { return std::stoi("not a number"); }));
        FAIL() << "no failure";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "stoi");
    }
    EXPECT_THROW(run(offLoop([] { throw std::runtime_error("gone"); })), std::runtime_error);
    EXPECT_EQ(run(offLoop([] { return QStringLiteral("ok"); })), "ok");
}

}  // namespace
