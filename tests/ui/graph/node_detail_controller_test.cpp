/*
 * Checks how a node's detail sheet turns a diary reply into excerpts, links and an error text. The
 * scan, the link extraction and the role labels are called directly on hand-made data. The
 * controller tests go through a scripted backend: constructing the controller sends the request,
 * and the test spins until loading() drops before it reads a result. Closing the sheet cuts it off
 * from replies still on their way and silences its toast.
 */
#include "ui/graph/node_detail_controller.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

#include "support/scripted_requests.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

Json turn(const char* role, const char* text) {
    return Json{{"role", role}, {"text", text}};
}

Json diary(Json days) {
    return Json{{"days", std::move(days)}};
}

TEST(NodeDetail, TakesTheFirstFiveMatchesFromTheNewestDay) {
    // Of the eleven entries, "rust 小写" fails on case, the one without text and the bare 7 are
    // passed over, and so is the day that is a string; none of them ends the scan.
    const Json reply = diary(Json::array(
        {Json{{"day", "2026-12-15"}, {"entries", Json::array({turn("user", "Rust 一"), turn("assistant", "rust 小写"),
                                                               turn("tool", "Rust 二")})}},
         Json("not a day"),
         Json{{"day", "2026-12-14"},
              {"entries", Json::array({Json{{"role", "user"}}, turn("", "Rustacean 三"), Json(7), turn("memory", "Rust 四"),
                                       turn("user", "Rust 五"), turn("user", "Rust 六")})}},
         Json{{"day", "2026-12-13"}, {"entries", "broken"}}}));
    const QList<Excerpt> found = findExcerpts(reply, "Rust");
    // Must stop the test on failure, because the next line indexes all five.
    ASSERT_EQ(found.size(), 5);
    const QStringList texts{found[0].text, found[1].text, found[2].text, found[3].text, found[4].text};
    // Case-sensitive substring, newest day first, stored order within a day; the scan stops at
    // five, before the broken day.
    EXPECT_EQ(texts, (QStringList{"Rust 一", "Rust 二", "Rustacean 三", "Rust 四", "Rust 五"}));
    EXPECT_EQ(found[0].day, "2026-12-15");
    EXPECT_EQ(found[2].day, "2026-12-14");
    EXPECT_EQ(roleLabel(found[1].role), "tool");
    EXPECT_EQ(roleLabel(found[2].role), "记录");
}

TEST(NodeDetail, ReplyShapes) {
    // A wrong shape counts as an error only once a field is present: a reply with no days yields
    // an empty sheet, even when it carries ok false and an error text.
    const struct {
        const char* name;
        Json reply;
        int excerpts;
        QString error;
    } cases[] = {
        {"notAMap", Json::array(), 0, ""},
        {"refusedWithoutDays", Json{{"ok", false}, {"error", "坏了"}}, 0, ""},
        {"empty", diary(Json::array()), 0, ""},
        {"daysNotAList", diary("x"), 0, "日记数据字段 days 不是列表"},
        {"entriesNotAList", diary(Json::array({Json{{"day", "d"}, {"entries", 3}}})), 0, "日记数据字段 entries 不是列表"},
        {"one", diary(Json::array({Json{{"day", "d"}, {"entries", Json::array({turn("user", "go 语言")})}}})), 1, ""},
    };
    for (const auto& c : cases) {
        test::ScriptedRequests backend([&](const QString&, const Json&) { return c.reply; });
        NodeDetailController sheet(backend.request(), "go", 4, {"x"});
        ASSERT_TRUE(spinUntil([&] { return !sheet.loading(); })) << c.name;
        EXPECT_EQ(sheet.excerpts().size(), c.excerpts) << c.name;
        EXPECT_EQ(sheet.error(), c.error) << c.name;
        // Comparing the whole call log also rules out a second request.
        EXPECT_EQ(backend.calls, (QStringList{R"(memory_event {"action":"diary"})"})) << c.name;
    }
}

TEST(NodeDetail, ABridgeFailureIsShownAndALateReplyIsDropped) {
    // The return type is spelled out because a body that only throws would deduce void.
    test::ScriptedRequests backend([](const QString&, const Json&) -> Json {
        throw TimeoutError("memory_event 请求超时（timeout 45 s）");
    });
    NodeDetailController failed(backend.request(), "go", 1, {});
    ASSERT_TRUE(spinUntil([&] { return !failed.loading(); }));
    EXPECT_EQ(failed.error(), "memory_event 请求超时（timeout 45 s）");

    backend.hold = true;
    NodeDetailController closed(backend.request(), "go", 1, {});
    // The request has to be in flight before close(), or there would be no late reply to drop.
    ASSERT_TRUE(spinUntil([&] { return backend.waiting == 1; }));
    closed.close();
    backend.release();
    ASSERT_TRUE(spinUntil([&] { return backend.waiting == 0; }));
    // The held reply ends in the same timeout as above, so loading still set and an empty error
    // show that it never reached the closed sheet.
    EXPECT_TRUE(closed.loading());
    EXPECT_EQ(closed.error(), "");
}

TEST(NodeDetail, LinksStopAtFullWidthPunctuationAndAreListedOnce) {
    const QList<Excerpt> excerpts{
        {"d", "user", "看 https://a.example/x，还有 http://b.example/y。以及（https://c.example/z）"},
        {"d", "assistant", "再看 https://a.example/x 和 https://d.example/q?k=1&v=2】尾 'https://e.example/s'"},
        {"d", "user", "ftp://no.example 与 HTTPS://caps.example 不算"}};
    // Order is that of first appearance. The query string survives whole, while 】 and the closing
    // quote end a link; the scheme is matched in lower case.
    EXPECT_EQ(sourceLinks(excerpts), (QStringList{"https://a.example/x", "http://b.example/y", "https://c.example/z",
                                                   "https://d.example/q?k=1&v=2", "https://e.example/s"}));
}

TEST(NodeDetail, CopiesALinkAndSaysSoOnlyWhileShown) {
    test::ScriptedRequests backend([](const QString&, const Json&) { return diary(Json::array()); });
    NodeDetailController sheet(backend.request(), "go", 1, {});
    // Attached before the first copy, since a spy records only what is emitted after it exists.
    QSignalSpy toasts(&sheet, &NodeDetailController::toast);
    sheet.copyUrl("https://a.example/x");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://a.example/x");
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0][0].toString(), "链接已复制到剪贴板");
    sheet.close();
    sheet.copyUrl("https://b.example/y");
    EXPECT_EQ(toasts.size(), 1);
}

TEST(NodeDetail, RoleLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"user", "我"}, {"assistant", "AI"}, {"memory", "记忆"}, {"", "记录"}, {"tool", "tool"}};
    // An unknown role is shown as it stands; an empty one gets a label of its own.
    for (const auto& [role, label] : cases)
        EXPECT_EQ(roleLabel(role), label);
}

}  // namespace
