/*
 * Drives the message centre through real HTTP requests to a loopback server, from the fetch over
 * parsing to the read marks. A page starts in "loading", and load() moves it to "list", "empty" or
 * "error". The marks belong to the Announcements object, which several pages can share, and are
 * kept in a file that each Centre places in a fresh folder.
 */
#include "ui/profile/messages_page_controller.h"

#include "support/loopback_http_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::HttpAnswer;
using pavlune::test::LoopbackHttpServer;

namespace {

// The third entry is the number 3 and not an object; it is skipped, so two announcements count.
// The second has neither body nor time and is still valid.
const QByteArray kTwo =
    R"({"messages": [{"id": "a", "title": "新版本", "body": "正文", "time": "2026-01-03"}, {"id": "b", "title": "公告二"}, 3]})";

// Starts a load that the test can leave running. The coroutine keeps only the two pointers, so the
// page and the flag must outlive it.
QCoro::Task<> loadAndFlag(MessagesPageController* page, bool* done) {
    co_await page->load();
    *done = true;
}

struct Centre {
    // The server comes first because the address of the announcements is taken from it.
    LoopbackHttpServer server;
    QString readMarks = test::freshFolder() + "/read_messages.json";
    std::shared_ptr<Announcements> announcements =
        std::make_shared<Announcements>(QUrl(server.url("/announcements.json")), readMarks);
    MessagesPageController page{announcements, PageRequest{}};
};

TEST(MessagesPageTest, LoadStates) {
    // A `messages` value that is absent or no list means there is nothing to show. Only a failed
    // status or a reply that is no object is an error.
    const struct {
        const char* name;
        int status;
        QByteArray body;
        QString shown;
        QString text;  // the error or the summary
    } cases[] = {
        {"list", 200, kTwo, "list", "2 条公告 · 2 条未读"},
        {"noList", 200, R"({"messages": 5})", "empty", ""},
        {"missing", 200, "{}", "empty", ""},
        {"status", 503, "{}", "error", "公告拉取失败：HTTP 503"},
        {"notAnObject", 200, "[1]", "error", "公告拉取失败：公告格式错误"},
    };
    for (const auto& c : cases) {
        Centre centre;
        centre.server.respond(c.status, c.body);
        EXPECT_EQ(centre.page.body(), "loading");
        test::run(centre.page.load());
        EXPECT_EQ(centre.page.body(), c.shown) << c.name;
        if (c.shown == "error")
            EXPECT_EQ(centre.page.error(), c.text) << c.name;
        if (c.shown == "list")
            EXPECT_EQ(centre.page.summary(), c.text) << c.name;
        EXPECT_EQ(centre.server.requests().value(0).header("accept"), "application/json") << c.name;
    }
}

TEST(MessagesPageTest, ClosingADetailMarksItReadAndTheMarkSurvives) {
    Centre centre;
    centre.server.respond(200, kTwo);
    test::run(centre.page.load());
    centre.page.markRead("a");
    EXPECT_EQ(centre.page.summary(), "2 条公告 · 1 条未读");
    EXPECT_FALSE(centre.page.messages().value(0).toMap().value("unread").toBool());
    EXPECT_TRUE(centre.page.messages().value(1).toMap().value("unread").toBool());
    // Read again: nothing changes.
    centre.page.markRead("a");
    EXPECT_EQ(centre.page.unreadCount(), 1);
    // A second page over the same announcements knows the mark without having set it itself.
    MessagesPageController later(centre.announcements, PageRequest{});
    test::run(later.load());
    EXPECT_EQ(later.summary(), "2 条公告 · 1 条未读");
}

// Marks that cannot be parsed are treated as no marks, so the load succeeds and both entries count
// as unread.
TEST(MessagesPageTest, BrokenReadMarksCountEveryAnnouncementUnread) {
    Centre centre;
    test::writeFile(centre.readMarks, "{not json");
    centre.server.respond(200, kTwo);
    test::run(centre.page.load());
    EXPECT_EQ(centre.page.unreadCount(), 2);
}

// A failed load after a good one shows the error, not the old list; the next good one the list.
TEST(MessagesPageTest, RetryAfterAFailure) {
    Centre centre;
    // Answers are given in the order they were queued: first the failure, then the list.
    centre.server.respond(500, "{}");
    centre.server.respond(200, kTwo);
    test::run(centre.page.load());
    EXPECT_EQ(centre.page.body(), "error");
    test::run(centre.page.load());
    EXPECT_EQ(centre.page.body(), "list");
    EXPECT_EQ(centre.page.error(), "");
}

// Pulling again while a load runs: the answer of the older load, arriving last, is dropped.
TEST(MessagesPageTest, OnlyTheNewestLoadApplies) {
    Centre centre;
    int served = 0;
    // The first request gets no answer and can end only by the time limit; later ones are answered
    // at once.
    centre.server.setHandler([&](const test::HttpRequest&) {
        ++served;
        if (served == 1)
            return HttpAnswer::silence();
        return HttpAnswer::typed(R"({"messages": [{"id": "n", "title": "新"}]})", "application/json");
    });
    // Long enough for the second load to finish first, short enough for the test to wait until the
    // first one gives up.
    centre.announcements->setLimit(std::chrono::milliseconds(1500));
    bool firstDone = false;
    QCoro::Task<> first = loadAndFlag(&centre.page, &firstDone);
    // The first request must have reached the server before the second load starts, or the second
    // might get the silence.
    ASSERT_TRUE(test::spinUntil([&] { return served == 1; }));
    test::run(centre.page.load());
    EXPECT_EQ(centre.page.summary(), "1 条公告 · 1 条未读");
    // By now the older load has timed out. Its failure must not replace the list or leave an error
    // text.
    ASSERT_TRUE(test::spinUntil([&] { return firstDone; }));
    EXPECT_EQ(centre.page.body(), "list");
    EXPECT_EQ(centre.page.error(), "");
}

}  // namespace
