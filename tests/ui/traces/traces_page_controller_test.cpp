/*
 * Checks how a work-trace page turns one backend reply into a body state, an error text and a
 * sorted list of cards. Most tests script the reply: they set an answer, pass the request function
 * to a controller, run load() and read the controller and its model. One test goes through the
 * real backend, and one puts the QML page in a window that starts the load itself. The request
 * function and the page both refer back to objects on the test's stack, so the reply source is
 * declared before the controller and the controller before the QML probe.
 */
#include "ui/traces/traces_page_controller.h"

#include <QDateTime>

#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "support/backend_fixture.h"
#include "support/qml_probe.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// The "distill" topic answered by the test; a null answer makes the request fail.
struct ScriptedTraces {
    Json answer;
    // Counts every request, so a test can tell a single load from a repeated one.
    int sent = 0;

    // The callable keeps this pointer and reads answer at call time. The object must therefore
    // outlive the controller and stay where it is, but a test may change answer between loads.
    PageRequest function() {
        return [this](QString topic, Json payload) { return reply(std::move(topic), std::move(payload)); };
    }
    // This is a coroutine because of its co_return, so the exception below is kept in the task and
    // rethrown where the caller awaits it. The checks use EXPECT_ since a fatal ASSERT_ contains a
    // plain return, which a coroutine may not have.
    QCoro::Task<BridgeEnvelope> reply(QString topic, Json payload) {
        ++sent;
        EXPECT_EQ(topic, "distill");
        EXPECT_EQ(payload, (Json{{"action", "traces"}}));
        if (answer.is_null())
            throw TimeoutError(QStringLiteral("distill 请求超时（timeout 45 s）"));
        co_return BridgeEnvelope::control(topic, answer, "1");
    }
};

QString roleAt(TraceListModel& model, int row, TraceListModel::Role role) {
    return model.data(model.index(row), role).toString();
}

TEST(TracesPageTest, LoadStates) {
    // The "list" data holds one object and the number 7, and one row is expected: an entry that is
    // not an object is skipped. In "noData" the error "x" is not shown because ok is true; the
    // missing data gives the general message instead. Only a thrown request gets the prefix in
    // front of its text.
    const struct {
        const char* name;
        Json answer;
        QString body;
        QString error;
    } cases[] = {
        {"list", Json{{"ok", true}, {"data", Json::array({Json{{"kind", "chat"}}, 7})}}, "list", ""},
        {"empty", Json{{"ok", true}, {"data", Json::array()}}, "empty", ""},
        {"refused", Json{{"ok", false}, {"error", "库坏了"}}, "error", "库坏了"},
        {"refusedSilently", Json{{"ok", false}}, "error", "后端返回了非预期结构"},
        {"noData", Json{{"ok", true}, {"error", "x"}}, "error", "后端返回了非预期结构"},
        {"notAMap", Json::array(), "error", "后端返回了非预期结构"},
        {"raised", Json(), "error", "读取工作轨迹失败：distill 请求超时（timeout 45 s）"},
    };
    for (const auto& c : cases) {
        ScriptedTraces backend;
        backend.answer = c.answer;
        TracesPageController page(backend.function());
        EXPECT_EQ(page.body(), "loading");
        run(page.load());
        EXPECT_EQ(page.body(), c.body) << c.name;
        EXPECT_EQ(page.error(), c.error) << c.name;
        EXPECT_EQ(page.traces()->rowCount(), c.body == "list" ? 1 : 0) << c.name;
    }
}

// A failed load after a good one drops the old list.
TEST(TracesPageTest, FailureDropsThePreviousList) {
    ScriptedTraces backend;
    backend.answer = Json{{"ok", true}, {"data", Json::array({Json{{"kind", "work"}, {"task", "t"}}})}};
    TracesPageController page(backend.function());
    run(page.load());
    ASSERT_EQ(page.traces()->rowCount(), 1);
    // The controller still holds the same request function, which now gives this refusal on the
    // second load.
    backend.answer = Json{{"ok", false}, {"error", "坏了"}};
    run(page.load());
    EXPECT_EQ(page.traces()->rowCount(), 0);
    EXPECT_EQ(page.body(), "error");
}

TEST(TracesPageTest, NewestFirstAndUnknownTimesLast) {
    ScriptedTraces backend;
    // Only numeric times count. 300.5 comes before 100.0, while the missing time and the text
    // "200" are both unknown and follow in their order of arrival. Were "200" read as a number,
    // "text ts" would stand second.
    backend.answer = Json{{"ok", true},
                          {"data", Json::array({Json{{"text", "old"}, {"ts", 100.0}}, Json{{"text", "none"}},
                                                Json{{"text", "text ts"}, {"ts", "200"}},
                                                Json{{"text", "new"}, {"ts", 300.5}}})}};
    TracesPageController page(backend.function());
    run(page.load());
    TraceListModel& model = *page.traces();
    ASSERT_EQ(model.rowCount(), 4);
    const QStringList order{roleAt(model, 0, TraceListModel::TextRole), roleAt(model, 1, TraceListModel::TextRole),
                            roleAt(model, 2, TraceListModel::TextRole), roleAt(model, 3, TraceListModel::TextRole)};
    EXPECT_EQ(order, (QStringList{"new", "old", "none", "text ts"}));
    EXPECT_EQ(roleAt(model, 2, TraceListModel::TimeRole), "时间未知");
    EXPECT_EQ(roleAt(model, 3, TraceListModel::TimeRole), "时间未知");
}

TEST(TracesPageTest, CardTexts) {
    // Built from local time and turned into seconds, so the card shows 03-07 09:05 in whatever
    // time zone the test runs.
    const double ts = double(QDateTime(QDate(2026, 3, 7), QTime(9, 5)).toMSecsSinceEpoch()) / 1000.0;
    // A chat card takes text and reply and ignores task. Any other kind, or none, prefers task,
    // falls back to text and drops the reply. Engine and source are joined by a dot when both are
    // there, and a trace without either text gets a placeholder.
    const struct {
        const char* name;
        Json trace;
        bool chat;
        QString time, text, reply, meta;
    } cases[] = {
        {"chat", Json{{"kind", "chat"}, {"text", "你好"}, {"reply", "在"}, {"engine", "local"}, {"ts", ts}},
         true, "03-07 09:05", "你好", "回复：在", "引擎 local"},
        {"chatWithTask", Json{{"kind", "chat"}, {"text", "问"}, {"task", "不看"}, {"reply", ""}}, true,
         "时间未知", "问", "", ""},
        {"workTask", Json{{"kind", "work"}, {"task", "写周报"}, {"text", "不看"}, {"source", "manual"}}, false,
         "时间未知", "写周报", "", "来源 manual"},
        {"workWithoutTask", Json{{"kind", "work"}, {"text", "只有正文"}}, false, "时间未知", "只有正文", "", ""},
        {"otherKind", Json{{"kind", "note"}, {"task", "t"}, {"reply", "r"}, {"engine", "e"}, {"source", "s"}},
         false, "时间未知", "t", "", "引擎 e · 来源 s"},
        {"noKindEmpty", Json::object(), false, "时间未知", "(空内容)", "", ""},
    };
    for (const auto& c : cases) {
        const TraceCard card = TraceCard::of(c.trace);
        EXPECT_EQ(card.chat, c.chat) << c.name;
        EXPECT_EQ(card.time, c.time) << c.name;
        EXPECT_EQ(card.text, c.text) << c.name;
        EXPECT_EQ(card.reply, c.reply) << c.name;
        EXPECT_EQ(card.meta, c.meta) << c.name;
    }
}

class TracesPageBackendTest : public test::BackendFixture {};

// Logged work reaches the page through the real backend, newest first.
TEST_F(TracesPageBackendTest, ShowsLoggedWork) {
    for (const char* task : {"第一件", "第二件"}) {
        const Json logged = dispatch("distill", Json{{"action", "work"}, {"task", task}});
        // A reply without "ok" reads as false and stops the test here, before the page could show
        // a confusing count.
        ASSERT_EQ(logged.value("ok", false), true) << logged.dump();
    }
    // Declared before the page, so the connection its requests use is destroyed after it.
    const auto client = connectedClient();
    TracesPageController page(requestThrough(*client));
    run(page.load());
    ASSERT_EQ(page.body(), "list") << page.error().toStdString();
    ASSERT_EQ(page.traces()->rowCount(), 2);
    // Two logs in the same millisecond have equal times, whose order is free.
    const QString first = roleAt(*page.traces(), 0, TraceListModel::TextRole);
    EXPECT_TRUE(first == "第二件" || first == "第一件");
    // The logged payloads name no source, so "manual" was added on the way through the backend.
    EXPECT_EQ(roleAt(*page.traces(), 0, TraceListModel::MetaRole), "来源 manual");
    EXPECT_FALSE(page.traces()->data(page.traces()->index(0), TraceListModel::ChatRole).toBool());
}

}  // namespace

namespace {

// The page on screen: loads without a warning, lists the cards, and Tab reaches its two actions.
TEST(TracesPageView, ShowsTheCardsAndTabReachesTheActions) {
    ScriptedTraces backend;
    backend.answer = Json{{"ok", true},
                          {"data", Json::array({Json{{"kind", "chat"}, {"text", "<b>问</b>"}, {"reply", "答"}, {"ts", 5.0}},
                                                Json{{"kind", "work"}, {"task", "周报"}, {"ts", 9.0}}})}};
    TracesPageController page(backend.function());
    test::QmlProbe probe;
    probe.window().resize(480, 800);
    // The name must exist before the QML is loaded, because the controller binding looks it up
    // then; an unknown name would give a warning.
    probe.engine().rootContext()->setContextProperty("tracesController", &page);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Traces
PvaTracesPage {
    width: 480
    height: 800
    focus: true
    controller: tracesController
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    // Nothing here calls load(): the page on screen has to start it, and the event loop runs until
    // the reply is in.
    ASSERT_TRUE(test::spinUntil([&] { return page.body() == "list"; }));
    ASSERT_TRUE(probe.laidOut());
    EXPECT_EQ(probe.find("tracesList")->property("count").toInt(), 2);
    QStringList names = test::tabChain(probe.window());
    // Sorting leaves the Tab order open and checks only which items can be reached.
    names.sort();
    EXPECT_EQ(names, (QStringList{"关闭", "刷新"}));
    // Showing the page must cost one request, not one for each binding or focus change.
    EXPECT_EQ(backend.sent, 1);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
