/*
 * Runs the scheduled-task page and its editor against a scripted backend. Requests pass through
 * ScriptedRequests, which logs them as topic plus JSON text and takes its replies from a function
 * that a test can replace, so most checks compare exact call lists. The first three tests call the
 * helpers that split a title, choose the executions and format times; the others open a controller
 * over a new in-memory store. Replies and the search for executions finish later than the call
 * that started them, so a test has to spin, or run the task to its end, before it reads the state.
 */
#include "ui/persona/schedule_controller.h"

#include <QSignalSpy>
#include <memory>

#include "bridge/backend_client.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/test_support.h"
#include "support/scripted_requests.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

// QDateTime takes the date and time in the machine's local zone, so texts such as "03-05 07:08"
// come out the same in whatever zone the tests run.
double at(int month, int day, int hour, int minute) {
    return double(QDateTime(QDate(2026, month, day), QTime(hour, minute)).toSecsSinceEpoch());
}

// The text fills both title and name, as most cases do not care which one is read. `enabled` is
// Json instead of bool so that a case can pass the number 1.
Json rule(int id, const char* title, Json enabled = true) {
    return {{"id", id}, {"title", title}, {"name", title}, {"enabled", enabled}, {"scheduled", true}, {"ts", 0}};
}

// `ts` is Json so that a turn can also carry a time that is not a number.
Json turn(const char* session, const char* role, const char* text, Json ts) {
    return {{"session_id", session}, {"role", role}, {"text", text}, {"ts", ts}};
}

TaskRule taskRule(const Json& json) {
    return TaskRule::fromJson(json);
}

// The default replies of a working backend. Rule 7 has the number 1 as its switch and rule 8 has
// false, so only rule 1 counts as enabled.
struct Backend {
    Json rules = Json::array({rule(1, "每日工作回顾"), rule(7, "晨报 @07:30\n汇总昨日记忆", 1),
                              rule(8, "午间 @12:00", false)});
    // Of these five turns two are executions. The user turn, the one from another session and the
    // one with empty text drop out; the string "x" as a time does not exclude its turn. The last
    // day has no entries at all and must not make the search fail.
    Json days = Json::array(
        {{{"day", "2026-03-05"},
          {"entries", Json::array({turn("proactive", "user", "【定时任务 · 晨报】", at(3, 5, 7, 30)),
                                   turn("proactive", "assistant", "第一行\n第二行\n第三行", at(3, 5, 7, 31)),
                                   turn("default", "assistant", "别的会话", at(3, 5, 8, 0)),
                                   turn("proactive", "assistant", "", at(3, 5, 9, 0))})}},
         {{"day", "2026-03-04"},
          {"entries", Json::array({turn("proactive", "assistant", "没有时间", "x")})}},
         {{"day", "2026-03-03"}}});

    // Any topic but memory_event is taken for a task request. Actions other than list succeed
    // without touching `rules`, so edits are checked by the requests sent and not by the list read
    // afterwards.
    Json answer(const QString& topic, const Json& payload) const {
        if (topic == "memory_event")
            return {{"days", days}};
        if (actionOf(payload) == "list")
            return {{"ok", true}, {"rules", rules}};
        return {{"ok", true}};
    }
};

struct SchedulePage : ::testing::Test {
    void SetUp() override { store = std::make_unique<PersonaStore>(std::make_shared<MemorySecretStore>()); }
    // Returns the page once its first load has settled, so that tests can read rows or errors at
    // once.
    std::unique_ptr<ScheduleController> open() {
        auto page = std::make_unique<ScheduleController>(*store, requests.request());
        // The runs are searched on the thread pool: their list or their failure comes last.
        EXPECT_TRUE(spinUntil([&] {
            // The third condition is needed because the first two can hold before the search has
            // delivered. It also means a backend must give at least one execution or an execution
            // error, else this wait cannot succeed.
            return !page->loading() && requests.waiting == 0 && (!page->execs().isEmpty() || !page->execError().isEmpty());
        }));
        return page;
    }
    // Without a rule the editor is a form for a new task; with one, the JSON takes the same path
    // through fromJson as a loaded rule.
    std::unique_ptr<TaskEditorController> editor(std::optional<Json> json) {
        std::optional<TaskRule> rule;
        if (json)
            rule = taskRule(*json);
        return std::make_unique<TaskEditorController>(rule, requests.request());
    }
    std::unique_ptr<PersonaStore> store;
    Backend backend;
    // The function reads `backend` at each request, so it must be declared, and thus built, before
    // the requests that use it.
    ScriptedRequests requests{[this](const QString& topic, const Json& payload) { return backend.answer(topic, payload); }};
};

}  // namespace

// The first line of a title holds the name and an @ time, the rest is the description. "晨报
// @07:30\n汇总昨日记忆" gives the name 晨报, the time 07:30 and 汇总昨日记忆 in the subtitle. An hour of one
// digit is accepted and padded, as 6:05 shows, while 24:00 is no time of day and so stays part of
// the name.
TEST(ScheduledTasks, RulesReadTheirTimeFromTheTitle) {
    const struct {
        Json json;
        const char* name;
        const char* subtitle;
        // Morning means an hour below 12; 11:59 and 12:00 stand on the two sides of that border.
        bool morning;
    } cases[] = {
        {rule(1, "每日工作回顾"), "每日工作回顾", "未设置每日时间 · 不会被自动执行", false},
        {rule(2, "晨报 @07:30\n汇总昨日记忆"), "晨报", "07:30 每天 · 汇总昨日记忆 · 上次执行：2026-03-05", true},
        {rule(3, "晚 @11:59"), "晚", "11:59 每天 · 上次执行：尚未执行", true},
        {rule(4, "午 @12:00"), "午", "12:00 每天 · 上次执行：尚未执行", false},
        {rule(5, "坏 @24:00\n说明"), "坏 @24:00", "未设置每日时间 · 不会被自动执行", false},
        {Json{{"id", 6.9}, {"name", "只有名字 @6:05"}}, "只有名字", "06:05 每天 · 上次执行：尚未执行", true},
    };
    // Keys are rule ids as text. Only rule 2 has a date, so the other timed rules read 尚未执行.
    const QMap<QString, QString> lastRun{{"2", "2026-03-05"}};
    for (const auto& c : cases) {
        const TaskRule r = taskRule(c.json);
        EXPECT_EQ(r.displayName(), QString::fromUtf8(c.name)) << c.json.dump();
        EXPECT_EQ(ruleSubtitle(r, lastRun), QString::fromUtf8(c.subtitle)) << c.json.dump();
        // A rule without a time has an empty `parsed`; testing it first makes such a rule "not
        // morning" and keeps the hour from being read.
        EXPECT_EQ(r.parsed && r.parsed->hour < 12, c.morning) << c.json.dump();
    }
    // A fractional id is cut, not rounded: 6.9 becomes 6. An id given as text is not converted and
    // reads as 0.
    EXPECT_EQ(taskRule(Json{{"id", 6.9}}).id, 6);
    EXPECT_EQ(taskRule(Json{{"id", "6"}}).id, 0);
    EXPECT_FALSE(taskRule(rule(1, "x", 1)).enabled);  // only the value true counts
}

// Executions are picked by session, role and non-empty text, then ordered by time with the newest
// first and held to ten.
TEST(ScheduledTasks, ExecutionsAreTheNewestProactiveReplies) {
    Backend backend;
    const QList<ExecRecord> records = execRecordsFrom(Json{{"days", backend.days}}).value();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].text, "第一行\n第二行\n第三行");
    EXPECT_EQ(records[1].ts, 0);  // no numeric ts sorts last
    Json many = Json::array();
    // The times 1 to 12 go in oldest first, so the result must be both reordered and cut: 12 down
    // to 3 remain, and 2 and 1 fall away.
    for (int i = 1; i <= 12; ++i)
        many.push_back(turn("proactive", "assistant", "r", i));
    const QList<ExecRecord> newest = execRecordsFrom(Json{{"days", Json::array({{{"entries", many}}})}}).value();
    ASSERT_EQ(newest.size(), 10);
    EXPECT_EQ(newest.first().ts, 12);
    EXPECT_EQ(newest.last().ts, 3);
    // A reply without `days` gives no value, which a caller can tell apart from a list without
    // executions.
    EXPECT_FALSE(execRecordsFrom(Json{{"ok", false}}));
}

// Zero and negative times have a text of their own instead of a date around 1970.
TEST(ScheduledTasks, RunTimesAreLocalMonthDayAndTime) {
    EXPECT_EQ(execTimeText(0), "时间未知");
    EXPECT_EQ(execTimeText(-3), "时间未知");
    EXPECT_EQ(execTimeText(at(3, 5, 7, 8)), "03-05 07:08");
    // 59.9996 s are 59999.6 ms, which round to 60000 and carry into the next minute; cutting them
    // off would leave 07:08.
    EXPECT_EQ(execTimeText(at(3, 5, 7, 8) + 59.9996), "03-05 07:09");  // rounded to whole milliseconds
}

TEST_F(SchedulePage, LoadsTheRulesAndTheExecutionsAtOnce) {
    // The date is in the store before the page opens, so the first subtitles already have to
    // contain it.
    store->setTaskLastRun("7", "2026-03-05");
    auto page = open();
    // The whole list is compared, which also proves that opening sends each request once and the
    // rules request first.
    EXPECT_EQ(requests.calls,
              QStringList({R"(proactive_task {"action":"list"})", R"(memory_event {"action":"diary"})"}));
    const QVariantList rules = page->rules();
    ASSERT_EQ(rules.size(), 3);
    EXPECT_EQ(rules[1].toMap()["subtitle"].toString(), "07:30 每天 · 汇总昨日记忆 · 上次执行：2026-03-05");
    // This rule came with the number 1 as its switch, so it is shown as disabled although its time
    // is valid.
    EXPECT_EQ(rules[1].toMap()["tag"].toString(), "已停用");
    EXPECT_EQ(rules[2].toMap()["tag"].toString(), "已停用");
    EXPECT_EQ(rules[0].toMap()["tag"].toString(), "已启用");
    EXPECT_EQ(page->execs().size(), 2);
    EXPECT_EQ(page->error(), "");
    EXPECT_EQ(page->execError(), "");
    // The assistant's name inside the sentence comes from the store and is not fixed text.
    EXPECT_EQ(page->explanation(), "任务按标题里的「@HH:mm」每天执行一次：到点后 " + store->aiName() +
                                       " 会经对话链路真实执行，结果写入对话记录（可在「我的日记」与下方「最近执行」查看）。");
}

// The dates of the last runs live in the store, not in the backend's reply, so a change there has
// to reach the rows without a new request.
TEST_F(SchedulePage, ARunTheSchedulerRecordsChangesTheSubtitleWithoutAReload) {
    auto page = open();
    requests.calls.clear();
    QSignalSpy changed(page.get(), &ScheduleController::changed);
    store->setTaskLastRun("1", "2026-03-06");
    store->setTaskLastRun("7", "2026-03-06");
    // Two writes may be announced singly or together, so only a lower bound is certain.
    EXPECT_GE(changed.size(), 1);
    EXPECT_EQ(page->rules()[1].toMap()["subtitle"].toString(), "07:30 每天 · 汇总昨日记忆 · 上次执行：2026-03-06");
    EXPECT_TRUE(requests.calls.isEmpty());
}

TEST_F(SchedulePage, FailuresShowInTheirOwnPlace) {
    // The two requests fail in different ways: the executions by an exception, the rules by a
    // reply that has no `rules` list.
    requests.answer = [](const QString& topic, const Json&) -> Json {
        if (topic == "memory_event")
            throw BackendNotConnected();
        return Json{{"ok", false}, {"error", "规则文件损坏"}};
    };
    auto page = open();
    // The backend's own error text is not shown here; the message names the unexpected structure
    // of the reply.
    EXPECT_EQ(page->error(), "任务读取失败：Bad state: 后端返回了非预期结构");
    EXPECT_EQ(page->execError(), QString("执行记录读取失败：") + BackendNotConnected::kText);
    // The working replies must be back before the retry. The executions are then fetched by
    // retryExecs and the rules by editorClosed, so each failure clears by its own path.
    requests.answer = [this](const QString& topic, const Json& payload) { return backend.answer(topic, payload); };
    page->retryExecs();
    ASSERT_TRUE(spinUntil([&] { return page->execError().isEmpty(); }));
    EXPECT_EQ(page->execs().size(), 2);
    page->editorClosed();  // closing an editor reloads the rules
    ASSERT_TRUE(spinUntil([&] { return page->error().isEmpty(); }));
    EXPECT_EQ(page->rules().size(), 3);
}

TEST_F(SchedulePage, ExpandedRowsCollapseOnRefresh) {
    auto page = open();
    page->toggleExpanded(0);
    EXPECT_TRUE(page->execs()[0].toMap()["expanded"].toBool());
    page->toggleExpanded(0);
    EXPECT_FALSE(page->execs()[0].toMap()["expanded"].toBool());
    // Row 1 is left open on purpose, so that the refresh has something to collapse.
    page->toggleExpanded(1);
    requests.calls.clear();
    pavlune::test::run(page->refreshNow());
    EXPECT_EQ(requests.calls,
              QStringList({R"(proactive_task {"action":"list"})", R"(memory_event {"action":"diary"})"}));
    EXPECT_FALSE(page->execs()[1].toMap()["expanded"].toBool());
}

// Both replies come when their page is gone, so the waiting work must end without using the
// destroyed controller. No state is left to compare: the test passes if the held replies run out
// without a crash.
TEST_F(SchedulePage, RepliesAfterThePageClosedAreDropped) {
    requests.hold = true;
    // The helper open() would wait for replies that are held back here, so the page is built
    // directly. Both requests are already out when the constructor returns.
    auto page = std::make_unique<ScheduleController>(*store, requests.request());
    ASSERT_EQ(requests.waiting, 2);
    page.reset();
    requests.release();
    EXPECT_TRUE(spinUntil([&] { return requests.waiting == 0; }));
}

// A rule without a time starts at 09:00 like a new task, and its second line does not show up as a
// description. With a time, "7:30" is shown as 07:30 and the lines after the first fill the
// description.
TEST_F(SchedulePage, EditorsStartFromTheRule) {
    const struct {
        std::optional<Json> rule;
        const char* title;
        const char* name;
        const char* description;
        const char* time;
        bool enabled;
    } cases[] = {
        {std::nullopt, "新建定时任务", "", "", "09:00", true},
        {rule(1, "每日工作回顾\n第二行"), "编辑定时任务", "每日工作回顾", "", "09:00", true},
        {rule(7, "晨报 @7:30\n汇总", false), "编辑定时任务", "晨报", "汇总", "07:30", false},
    };
    for (const auto& c : cases) {
        auto edit = editor(c.rule);
        EXPECT_EQ(edit->title(), QString::fromUtf8(c.title));
        EXPECT_EQ(edit->name(), QString::fromUtf8(c.name));
        EXPECT_EQ(edit->description(), QString::fromUtf8(c.description));
        EXPECT_EQ(edit->timeLabel(), QString::fromUtf8(c.time));
        EXPECT_EQ(edit->enabled(), c.enabled);
    }
    auto edit = editor(std::nullopt);
    edit->setTime(7, 5);
    EXPECT_EQ(edit->timeLabel(), "07:05");
    // Hour 24 is out of range: the call changes nothing and the earlier 07:05 stays.
    edit->setTime(24, 0);
    EXPECT_EQ(edit->timeLabel(), "07:05");
}

// The title sent is the name, " @HH:mm" and then the description on lines of its own. A changed
// title on an existing rule means add, delete of the old id, then set_rule to carry the switch
// over, as add sends only a title. If just the switch differs, set_rule alone is enough, and if
// nothing differs the editor closes without a request.
TEST_F(SchedulePage, SavingSendsOnlyWhatChanged) {
    const struct {
        const char* what;
        std::optional<Json> rule;
        std::function<void(TaskEditorController&)> edit;
        QStringList calls;
    } cases[] = {
        {"new task", std::nullopt,
         [](TaskEditorController& e) {
             // The name is trimmed, and a description of nothing but blanks adds no line: the
             // title becomes "晨报 @07:05".
             e.setName("  晨报 ");
             e.setTime(7, 5);
             e.setDescription("\n  \n");
         },
         {R"(proactive_task {"action":"add","title":"晨报 @07:05"})"}},
        {"seeded rule without a time", rule(1, "每日工作回顾"), [](TaskEditorController&) {},
         {R"(proactive_task {"action":"add","title":"每日工作回顾 @09:00"})",
          R"(proactive_task {"action":"delete","id":1})",
          R"(proactive_task {"action":"set_rule","name":"每日工作回顾 @09:00","enabled":true})"}},
        {"only the switch", rule(7, "晨报 @07:30\n汇总"), [](TaskEditorController& e) { e.setEnabled(false); },
         {R"(proactive_task {"action":"set_rule","name":"晨报 @07:30\n汇总","enabled":false})"}},
        {"nothing", rule(7, "晨报 @07:30\n汇总"), [](TaskEditorController&) {}, {}},
        {"description lines kept", std::nullopt,
         [](TaskEditorController& e) {
             // Only the outer blanks of a description go; the empty line between its two parts
             // stays.
             e.setName("周报");
             e.setDescription("  第一\n\n第二  \n");
         },
         {R"(proactive_task {"action":"add","title":"周报 @09:00\n第一\n\n第二"})"}},
    };
    for (const auto& c : cases) {
        // The log is shared by all cases, so what the previous one sent must go first.
        requests.calls.clear();
        auto edit = editor(c.rule);
        c.edit(*edit);
        QSignalSpy closed(edit.get(), &TaskEditorController::closed);
        pavlune::test::run(edit->saveNow());
        EXPECT_EQ(requests.calls, c.calls) << c.what;
        ASSERT_EQ(closed.size(), 1) << c.what;
        // After a save, also one that had nothing to send, closed carries true.
        EXPECT_TRUE(closed[0][0].toBool());
    }
}

// Saving stops at the first step that fails. When add is refused, the old rule has not been
// deleted yet; when set_rule is refused, the new rule has already been added before the old one
// was deleted. The task therefore exists in both cases, and the editor stays open with what was
// typed.
TEST_F(SchedulePage, AFailedSaveKeepsTheEditorAndLosesNothing) {
    const struct {
        const char* what;
        std::optional<Json> rule;
        std::function<Json(const Json&)> reply;
        const char* toast;
        QStringList calls;
    } cases[] = {
        {"add refused", rule(7, "晨报 @07:30"),
         [](const Json& p) {
             return actionOf(p) == "add" ? Json{{"ok", false}, {"error", "规则标题为空"}} : Json{{"ok", true}};
         },
         "保存失败：规则标题为空", {R"(proactive_task {"action":"add","title":"晚报 @07:30"})"}},
        {"set_rule refused", rule(7, "晨报 @07:30"),
         [](const Json& p) {
             return actionOf(p) == "set_rule" ? Json{{"ok", false}, {"error", "规则不存在：晚报 @07:30"}}
                                              : Json{{"ok", true}};
         },
         "保存失败：规则不存在：晚报 @07:30",
         {R"(proactive_task {"action":"add","title":"晚报 @07:30"})", R"(proactive_task {"action":"delete","id":7})",
          R"(proactive_task {"action":"set_rule","name":"晚报 @07:30","enabled":true})"}},
        {"bridge fails", std::nullopt, [](const Json&) -> Json { throw BackendNotConnected(); },
         "保存失败：后端尚未就绪：进程未连接或连接失败。请点击离线状态条上的「重新连接」，或在设置里连接外部 TCP 桥。",
         {R"(proactive_task {"action":"add","title":"晚报 @07:30"})"}},
    };
    for (const auto& c : cases) {
        requests.calls.clear();
        // `c` refers to an element of `cases`, which outlives every request of this pass, so
        // capturing it by reference is valid.
        requests.answer = [&c](const QString&, const Json& p) { return c.reply(p); };
        auto edit = editor(c.rule);
        edit->setName("晚报");
        edit->setTime(7, 30);
        QSignalSpy closed(edit.get(), &TaskEditorController::closed);
        QSignalSpy toast(edit.get(), &TaskEditorController::toast);
        pavlune::test::run(edit->saveNow());
        EXPECT_EQ(requests.calls, c.calls) << c.what;
        EXPECT_EQ(closed.size(), 0) << c.what;
        ASSERT_EQ(toast.size(), 1) << c.what;
        EXPECT_EQ(toast[0][0].toString(), QString::fromUtf8(c.toast));
        // The flag must be cleared after a failure too, or the next tap on save would be ignored.
        EXPECT_FALSE(edit->saving());
    }
}

// A name of blanks is refused before a request is sent; the second half taps save twice while the
// first request is held.
TEST_F(SchedulePage, ABlankNameIsRefusedAndASecondTapWaitsForTheFirst) {
    auto edit = editor(std::nullopt);
    QSignalSpy toast(edit.get(), &TaskEditorController::toast);
    edit->setName("   ");
    pavlune::test::run(edit->saveNow());
    ASSERT_EQ(toast.size(), 1);
    EXPECT_EQ(toast[0][0].toString(), "请填写任务名");
    EXPECT_TRUE(requests.calls.isEmpty());

    edit->setName("晨报");
    requests.hold = true;
    edit->save();
    // save() returns with its request already under way, so the flag is set before the second tap
    // comes.
    EXPECT_TRUE(edit->saving());
    edit->save();
    // The second tap was dropped, not queued: there is still one request, and closed comes once
    // after the release.
    EXPECT_EQ(requests.calls.size(), 1);
    QSignalSpy closed(edit.get(), &TaskEditorController::closed);
    requests.release();
    EXPECT_TRUE(spinUntil([&] { return closed.size() == 1; }));
}

TEST_F(SchedulePage, DeletingATask) {
    const struct {
        // A reply that returns counts as deleted, even with ok false; only an exception is a
        // failure. A null `toast` marks the cases that must succeed.
        std::function<Json()> reply;
        const char* toast;
    } cases[] = {
        {[] { return Json{{"ok", false}}; }, nullptr},  // the reply is not read
        {[]() -> Json { throw TimeoutError("proactive_task 请求超时（timeout 45 s）"); },
         "删除失败：proactive_task 请求超时（timeout 45 s）"},
    };
    for (const auto& c : cases) {
        requests.calls.clear();
        requests.answer = [&c](const QString&, const Json&) { return c.reply(); };
        auto edit = editor(rule(7, "晨报 @07:30"));
        // The question uses the display name, without the time from the title.
        EXPECT_EQ(edit->deleteTitle(), "删除任务「晨报」");
        QSignalSpy closed(edit.get(), &TaskEditorController::closed);
        QSignalSpy toast(edit.get(), &TaskEditorController::toast);
        pavlune::test::run(edit->deleteNow());
        EXPECT_EQ(requests.calls, QStringList({R"(proactive_task {"action":"delete","id":7})"}));
        // Each case ends in exactly one of the two signals: closed on success, a toast on failure.
        EXPECT_EQ(closed.size(), c.toast ? 0 : 1);
        EXPECT_EQ(toast.size(), c.toast ? 1 : 0);
        if (c.toast)
            EXPECT_EQ(toast[0][0].toString(), QString::fromUtf8(c.toast));
    }
}
