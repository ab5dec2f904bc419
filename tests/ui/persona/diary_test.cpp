/*
 * Follows the diary from the backend's reply to what its pages show. The plain functions are
 * tested first: parseDiary turns a reply into ordered days, filterDays chooses rows among them and
 * calendarCells lays out a month. The DiaryPage tests then drive the controllers over a
 * PersonaStore and scripted requests whose answer can be changed between loads. A page sends its
 * first request while it is being constructed, so a test that needs another answer sets it before
 * open(). That helper also fixes the page's clock to 10 March 2026, which the ranges and the
 * calendar count from.
 */
#include "ui/persona/diary.h"

#include <QSignalSpy>
#include <memory>

#include "bridge/backend_client.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/test_support.h"
#include "ui/persona/diary_controller.h"
#include "support/scripted_requests.h"

using namespace pavlune;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

// Built in local time, which is also what timeOfDay shows, so 7:08 put in here reads back as
// "07:08" whatever zone the machine is in.
double at(int year, int month, int day, int hour = 12, int minute = 0) {
    return double(QDateTime(QDate(year, month, day), QTime(hour, minute)).toSecsSinceEpoch());
}

Json entry(const char* role, const char* text, Json ts) {
    Json e = {{"id", 1}, {"session_id", "default"}, {"role", role}, {"text", text}};
    // A null ts leaves the field out altogether instead of sending a null.
    if (!ts.is_null())
        e["ts"] = ts;
    return e;
}

// The order is wrong on two levels: 2026-02-08 stands before 2026-03-03, and the 09:01 answer
// before the 09:00 question. With an empty day, a day without a date and an element that is no
// map, one reply covers sorting, defaults and skipping. Five days are left after parsing.
Json diaryReply() {
    return {{"days",
             Json::array({
                 {{"day", "2026-03-10"},
                  {"entries", Json::array({entry("assistant", "答", at(2026, 3, 10, 9, 1)),
                                           entry("user", "问", at(2026, 3, 10, 9, 0))})}},
                 {{"day", "2026-03-04"}, {"entries", Json::array({entry("memory", "记下了", at(2026, 3, 4))})}},
                 {{"day", "2026-02-08"}, {"entries", Json::array()}},
                 {{"day", "2026-03-03"}, {"entries", Json::array({entry("system", "s", at(2026, 3, 3))})}},
                 {{"day", ""}, {"entries", Json::array({entry("user", "x", nullptr)})}},
                 "not a day",
             })}};
}

// The rows are positions in `days`, as filterDays returns them, so they are only good for the very
// list that was filtered.
QStringList dayTexts(const QList<DiaryDay>& days, const QList<int>& rows) {
    QStringList out;
    for (int row : rows)
        out.append(days[row].day);
    return out;
}

struct DiaryPage : ::testing::Test {
    void SetUp() override { store = std::make_unique<PersonaStore>(std::make_shared<MemorySecretStore>()); }
    // Returns once the first load is over, whether it succeeded or failed, so tests start from a
    // settled page.
    std::unique_ptr<DiaryController> open() {
        auto page = std::make_unique<DiaryController>(*store, backend.request(),
                                                      [] { return QDateTime(QDate(2026, 3, 10), QTime(15, 0)); });
        EXPECT_TRUE(spinUntil([&] { return !page->loading(); }));
        return page;
    }
    // Reads the days through the card model, as a view would, so the result reflects the current
    // range and pick.
    QStringList shownDays(DiaryController& page) {
        QStringList out;
        for (int row = 0; row < page.cards()->rowCount(); ++row)
            out.append(page.cards()->data(page.cards()->index(row), DiaryDayCards::DayRole).toString());
        return out;
    }
    std::unique_ptr<PersonaStore> store;
    ScriptedRequests backend{[](const QString&, const Json&) { return diaryReply(); }};
};

}  // namespace

// Such replies give no value at all, so a caller has to check before dereferencing. The tests
// below skip that check because their replies do hold a list.
TEST(Diary, RepliesWithoutADaysListAreNoDiary) {
    const Json replies[] = {Json::array(), Json{{"ok", false}, {"error", "未知动作：x"}}, Json{{"days", "x"}}, Json()};
    for (const Json& reply : replies) {
        EXPECT_FALSE(parseDiary(reply)) << reply.dump();
    }
}

TEST(Diary, DaysComeNewestFirstAndTurnsOldestFirst) {
    const QList<DiaryDay> days = *parseDiary(diaryReply());
    ASSERT_EQ(days.size(), 5);  // the element that is no map is skipped
    QStringList order;
    for (const DiaryDay& day : days)
        order.append(day.day);
    // Newest first puts the day without a date at the very end.
    EXPECT_EQ(order, QStringList({"2026-03-10", "2026-03-04", "2026-03-03", "2026-02-08", ""}));
    ASSERT_EQ(days[0].entries.size(), 2);
    EXPECT_EQ(days[0].entries[0].text, "问");
    EXPECT_EQ(days[0].entries[1].role, "assistant");
    EXPECT_EQ(days[4].entries[0].ts, 0);  // no numeric ts
}

TEST(Diary, MissingFieldsReadAsTheirDefaults) {
    // The 5 is no map and is skipped, as among the days, while the empty map is kept as an entry
    // with default fields.
    const QList<DiaryDay> days = *parseDiary(Json{{"days", Json::array({{{"entries", Json::array({Json::object(), 5})}}})}});
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days[0].day, "");
    ASSERT_EQ(days[0].entries.size(), 1);
    EXPECT_EQ(days[0].entries[0].role, "user");
    EXPECT_EQ(days[0].entries[0].text, "");
}

TEST(Diary, LabelsAndShortDays) {
    const struct {
        const char* role;
        // The assistant's label is the name passed in, and a role without a label of its own is
        // shown as it stands.
        const char* label;
    } speakers[] = {{"user", "我"}, {"assistant", "小鹿"}, {"memory", "记忆"}, {"system", "system"}, {"", ""}};
    for (const auto& s : speakers)
        EXPECT_EQ(speakerLabel(s.role, "小鹿"), QString::fromUtf8(s.label)) << s.role;
    const struct {
        const char* day;
        // The first five characters are cut off without a look at what they are, so "12345-01-02"
        // leaves "-01-02". The eight characters of "2026-3-1" are too few and stay whole.
        const char* shown;
    } days[] = {{"2026-03-10", "03-10"}, {"", ""}, {"2026-3-1", "2026-3-1"}, {"12345-01-02", "-01-02"}};
    for (const auto& d : days)
        EXPECT_EQ(shortDay(d.day), QString::fromUtf8(d.shown)) << d.day;
    EXPECT_EQ(timeOfDay(at(2026, 3, 10, 7, 8)), "07:08");
    // Zero is what parseDiary gives for a missing ts. It shows as the epoch's local time, which
    // depends on the zone, so the expected text is computed.
    EXPECT_EQ(timeOfDay(0), QDateTime::fromMSecsSinceEpoch(0).toString("HH:mm"));
}

TEST(Diary, RangesCountBackFromToday) {
    const QList<DiaryDay> days = *parseDiary(diaryReply());
    const QDateTime now(QDate(2026, 3, 10), QTime(15, 0));
    // Today counts as the first of the seven days: 4 March is six days back and stays, 3 March is
    // seven days back and falls out.
    EXPECT_EQ(dayTexts(days, filterDays(days, DiaryRange::week, {}, now)),
              QStringList({"2026-03-10", "2026-03-04"}));
    // 8 February is 30 days before 10 March and just falls out. The day without a date is left out
    // of both limited ranges and appears only under `all`.
    EXPECT_EQ(dayTexts(days, filterDays(days, DiaryRange::month, {}, now)),
              QStringList({"2026-03-10", "2026-03-04", "2026-03-03"}));
    EXPECT_EQ(filterDays(days, DiaryRange::all, {}, now).size(), 5);
    // A picked day overrides the range, also one without any diary.
    EXPECT_EQ(dayTexts(days, filterDays(days, DiaryRange::week, "2026-02-08", now)), QStringList({"2026-02-08"}));
    EXPECT_TRUE(filterDays(days, DiaryRange::all, "2026-01-01", now).isEmpty());
}

TEST(Diary, CalendarWeeksBeginOnSunday) {
    const struct {
        QDate month;
        int blanks;
        int days;
    } months[] = {{QDate(2026, 2, 1), 0, 28}, {QDate(2026, 8, 1), 6, 31}, {QDate(2024, 2, 1), 4, 29}};
    for (const auto& m : months) {
        const QList<CalendarCell> cells = calendarCells(m.month, {}, {}, QDate(2026, 3, 10));
        ASSERT_EQ(cells.size(), m.blanks + m.days) << m.month.toString().toStdString();
        EXPECT_EQ(cells[m.blanks].day, 1);
        EXPECT_EQ(cells.last().day, m.days);
        for (int i = 0; i < m.blanks; ++i)
            EXPECT_EQ(cells[i].day, 0);
    }
    // March 2026 begins on a Sunday and has no blanks, so the cell of a day is at its number less
    // one: march[3] is the 4th.
    const QList<CalendarCell> march =
        calendarCells(QDate(2026, 3, 1), {"2026-03-04"}, "2026-03-05", QDate(2026, 3, 10));
    EXPECT_TRUE(march[3].marked);
    EXPECT_EQ(march[3].key, "2026-03-04");
    EXPECT_TRUE(march[4].picked);
    EXPECT_TRUE(march[9].today);
    // Marks come from the list of days passed in alone; being today adds none.
    EXPECT_FALSE(march[9].marked);
    EXPECT_EQ(monthTitle(QDate(2026, 3, 1)), "2026 年 3 月");
}

TEST_F(DiaryPage, OpensOnEverythingWithTheCardsOfEveryDay) {
    auto page = open();
    // The page's range is a number: 0 is the week, 1 the month and 2 everything, as the calls to
    // setRange below bear out.
    EXPECT_EQ(page->range(), 2);
    EXPECT_EQ(page->error(), "");
    EXPECT_EQ(shownDays(*page), QStringList({"2026-03-10", "2026-03-04", "2026-03-03", "2026-02-08", ""}));
    auto* cards = page->cards();
    // The excerpt is taken after sorting, so it shows the question of 09:00 although the reply
    // lists the answer first.
    EXPECT_EQ(cards->data(cards->index(0), DiaryDayCards::ExcerptRole).toString(), "我：问");
    EXPECT_EQ(cards->data(cards->index(0), DiaryDayCards::CountRole).toInt(), 2);
    EXPECT_EQ(cards->data(cards->index(3), DiaryDayCards::ExcerptRole).toString(), "（无内容）");
    // Opening the page sends exactly one request.
    EXPECT_EQ(backend.calls, QStringList({R"(memory_event {"action":"diary"})"}));
}

TEST_F(DiaryPage, PickingADayOverridesTheRangeAndChoosingARangeClearsIt) {
    auto page = open();
    page->setRange(0);
    EXPECT_EQ(shownDays(*page), QStringList({"2026-03-10", "2026-03-04"}));
    // This day lies outside the week chosen above and is shown all the same.
    page->tapCell("2026-02-08");
    EXPECT_EQ(page->pickedTag(), "只看 02-08 ✕");
    EXPECT_EQ(shownDays(*page), QStringList({"2026-02-08"}));
    page->tapCell("2026-02-08");  // the picked cell again clears the pick
    EXPECT_EQ(page->pickedDay(), "");
    // A day without a diary can be picked too; the grid is then empty and the hint text stands for
    // it.
    page->tapCell("2026-01-01");
    EXPECT_TRUE(shownDays(*page).isEmpty());
    EXPECT_EQ(page->emptyText(), "还没有日记，先和 " + store->aiName() + " 聊聊天");
    page->setRange(1);
    EXPECT_EQ(page->pickedDay(), "");
    EXPECT_EQ(shownDays(*page).size(), 3);
}

TEST_F(DiaryPage, TheCalendarMarksLoadedDaysAndTurnsOverTheYear) {
    auto page = open();
    EXPECT_EQ(page->monthTitleText(), "2026 年 3 月");
    const QVariantList cells = page->calendar();
    EXPECT_TRUE(cells[3].toMap()["marked"].toBool());  // March 2026 begins on a Sunday
    for (int i = 0; i < 3; ++i)
        page->previousMonth();
    EXPECT_EQ(page->monthTitleText(), "2025 年 12 月");
    page->nextMonth();
    EXPECT_EQ(page->monthTitleText(), "2026 年 1 月");
}

TEST_F(DiaryPage, FailuresShowTheirTextInPlaceOfTheGrid) {
    // The replies are functions because two of them throw, which must happen when the request is
    // answered and not while the table is built. In the last case the backend's own error is not
    // shown: a refusal has no days list and counts as an unexpected shape.
    const struct {
        std::function<Json()> reply;
        const char* shown;
    } cases[] = {
        {[]() -> Json { throw BackendNotConnected(); },
         "日记读取失败：后端尚未就绪：进程未连接或连接失败。请点击离线状态条上的「重新连接」，或在设置里连接外部 TCP 桥。"},
        {[]() -> Json { throw TimeoutError("memory_event 请求超时（timeout 45 s）"); },
         "日记读取失败：memory_event 请求超时（timeout 45 s）"},
        {[] { return Json{{"ok", false}, {"error", "未知动作：x"}}; }, "日记读取失败：Bad state: 后端返回了非预期结构"},
    };
    for (const auto& c : cases) {
        backend.answer = [&c](const QString&, const Json&) { return c.reply(); };
        auto page = open();
        EXPECT_EQ(page->error(), QString::fromUtf8(c.shown));
    }
}

TEST_F(DiaryPage, AFailedReloadKeepsTheDaysAndTheNextSuccessClearsTheError) {
    auto page = open();
    backend.answer = [](const QString&, const Json&) -> Json { throw BackendNotConnected(); };
    page->reload();
    // This relies on reload() setting the loading flag before it returns; otherwise the wait would
    // end at once and the checks would see the state from before.
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_FALSE(page->error().isEmpty());
    EXPECT_EQ(page->days().size(), 5);
    backend.answer = [](const QString&, const Json&) { return diaryReply(); };
    page->reload();
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_EQ(page->error(), "");
}

TEST_F(DiaryPage, ARenamedAssistantRenamesTheExcerpts) {
    backend.answer = [](const QString&, const Json&) {
        return Json{{"days", Json::array({{{"day", "2026-03-10"}, {"entries", Json::array({entry("assistant", "早", 1)})}}})}};
    };
    auto page = open();
    // Neither a reload nor a turn of the event loop follows, so the cards have to take up the new
    // name within this call.
    store->updateActivePersona(QString("Lumen"));
    EXPECT_EQ(page->cards()->data(page->cards()->index(0), DiaryDayCards::ExcerptRole).toString(), "Lumen：早");
    EXPECT_EQ(page->emptyText(), "还没有日记，先和 Lumen 聊聊天");
}

TEST_F(DiaryPage, AReplyThatArrivesAfterThePageClosedChangesNothing) {
    backend.hold = true;
    // Built directly, since open() would wait for a load that the held reply keeps from ending.
    auto page = std::make_unique<DiaryController>(*store, backend.request());
    ASSERT_EQ(backend.waiting, 1);
    page.reset();
    backend.release();
    // The reply is let go only after the page is destroyed; the count back at zero shows that the
    // request ran to its end without it.
    EXPECT_TRUE(spinUntil([&] { return backend.waiting == 0; }));
}

TEST_F(DiaryPage, ADayPageListsItsTurnsAndDeletesTheDay) {
    auto page = open();
    QObject owner;
    auto* day = qobject_cast<DiaryDayController*>(page->openDay(0, &owner));
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(day->title(), "2026-03-10 的日记");
    EXPECT_EQ(day->confirmTitle(), "删除 2026-03-10 的日记");
    // The 2 is the number of the day's entries, not something the backend reports.
    EXPECT_EQ(day->confirmText(), "将真实删除该天全部对话记录（共 2 条），不可恢复。");
    auto* rows = day->entries();
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->data(rows->index(0), DiaryEntryRows::SpeakerRole).toString(), "我");
    EXPECT_TRUE(rows->data(rows->index(0), DiaryEntryRows::FromUserRole).toBool());
    EXPECT_EQ(rows->data(rows->index(1), DiaryEntryRows::TimeRole).toString(), "09:01");
    // A row beyond the last card gives null, so callers must check the result.
    EXPECT_EQ(page->openDay(99, &owner), nullptr);

    const struct {
        std::function<Json()> reply;
        const char* toast;  // none: the page closes
    } cases[] = {
        {[] { return Json{{"ok", true}, {"deleted", 2}}; }, nullptr},
        {[] { return Json{{"ok", false}, {"error", "非法日期"}}; }, "删除失败：非法日期"},
        {[]() -> Json { throw TimeoutError("memory_event 请求超时（timeout 45 s）"); },
         "删除失败：memory_event 请求超时（timeout 45 s）"},
    };
    // All rounds use the same day page, so it must still be able to send a delete after a round in
    // which it emitted closed.
    for (const auto& c : cases) {
        backend.calls.clear();
        backend.answer = [&c](const QString&, const Json&) { return c.reply(); };
        // New spies in each round start counting from zero, so signals of earlier rounds do not
        // add up.
        QSignalSpy closed(day, &DiaryDayController::closed);
        QSignalSpy toast(day, &DiaryDayController::toast);
        // Waits for the whole delete, so its signals have been emitted by the time they are
        // counted.
        pavlune::test::run(day->deleteNow());
        EXPECT_EQ(backend.calls, QStringList({R"(memory_event {"action":"delete_day","day":"2026-03-10"})"}));
        // Exactly one of the two signals comes: a failure shows its text and leaves the page open,
        // a success closes it without a word.
        if (c.toast) {
            EXPECT_EQ(closed.size(), 0);
            ASSERT_EQ(toast.size(), 1);
            EXPECT_EQ(toast[0][0].toString(), QString::fromUtf8(c.toast));
        } else {
            EXPECT_EQ(closed.size(), 1);
            EXPECT_EQ(toast.size(), 0);
        }
    }
}

TEST_F(DiaryPage, AClosedPageIgnoresTheReplyItWasWaitingFor) {
    backend.hold = true;
    DiaryController page(*store, backend.request());
    page.close();
    backend.release();
    ASSERT_TRUE(spinUntil([&] { return backend.waiting == 0; }));
    // A window: the reply must not reach the closed page afterwards either.
    pavlune::test::spin();
    // The flag stays set because the reply that would have cleared it was dropped, which tells
    // this state apart from a load that ended with no days.
    EXPECT_TRUE(page.loading());
    EXPECT_EQ(page.cards()->rowCount(), 0);
}
