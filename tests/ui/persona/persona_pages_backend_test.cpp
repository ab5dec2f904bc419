// The persona pages against the real backend through the bridge.
#include <QSignalSpy>
#include <memory>

#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/backend_fixture.h"
#include "ui/persona/diary_controller.h"
#include "ui/persona/identity_controller.h"
#include "ui/persona/persona_page_controller.h"
#include "ui/persona/schedule_controller.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// The given hour of that day in local time, as seconds since the epoch, which is the form the
// seeded turns use for "ts".
double at(QDate day, int hour) {
    return double(QDateTime(day, QTime(hour, 0)).toSecsSinceEpoch());
}

// Seeds a store with one rule and two days of turns, starts the embedded backend on it and
// connects a client. The page controllers send their requests through that client, so these tests
// cover the real topics, payloads and error texts.
class PersonaPagesOnBackend : public pavlune::test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        const QDate now = QDate::currentDate();
        // The title has no "@hh:mm" ending, so the rule counts as having no daily time, and a "ts"
        // of 0 reads as not run yet.
        const Json rule = {{"id", 1}, {"title", "每日工作回顾"}, {"enabled", 1}, {"ts", 0}, {"name", "每日工作回顾"}};
        store->writeJsonNow("proactive_rules.json", Json::array({rule}));
        Json turns = Json::array();
        const auto turn = [&](int id, const char* session, const char* role, const char* text, double ts) {
            turns.push_back({{"id", id}, {"session_id", session}, {"role", role}, {"text", text}, {"ts", ts}});
        };
        // Two turns fall on today and two on yesterday, which makes two diary days. The
        // "proactive" pair is also the one run that the schedule page lists.
        turn(1, "default", "user", "你好", at(now, 9));
        turn(2, "default", "assistant", "你好呀", at(now, 9) + 1);
        turn(3, "proactive", "user", "【定时任务 · 晨报】", at(now.addDays(-1), 7));
        turn(4, "proactive", "assistant", "昨日简报", at(now.addDays(-1), 7) + 5);
        store->writeJsonNow("turns.json", turns);
        // The seed files are written before this, so the backend starts with the history already
        // in place.
        backend = run(EmbeddedBackend::create(*store));
        client = std::make_unique<BackendClient>(pavlune::test::sourceOf(backend.get()));
        run(client->connect());
        personas = std::make_unique<PersonaStore>(secrets);
        today = TaskScheduler::dayKey(QDate::currentDate());
        yesterday = TaskScheduler::dayKey(QDate::currentDate().addDays(-1));
    }

    // Asks the backend directly, past the page controllers, so a test can compare what a page
    // claims with what is really stored.
    Json send(const char* topic, const char* action) {
        return run(client->sendControl(topic, Json{{"action", action}})).payload;
    }

    std::unique_ptr<EmbeddedBackend> backend;
    // Declared after the backend it connects to and therefore destroyed before it.
    std::unique_ptr<BackendClient> client;
    // Shared so that a second PersonaStore can be loaded from the same secrets, as a restart would
    // do.
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<PersonaStore> personas;
    QString today;
    QString yesterday;
};

}  // namespace

TEST_F(PersonaPagesOnBackend, ResettingTheLastPersonaWipesRulesAndDiary) {
    PersonaPageController page(*personas, requestThrough(*client), pavlune::test::freshFolder("docs"));
    QSignalSpy toast(&page, &PersonaPageController::toast);
    run(page.resetNow());
    ASSERT_EQ(toast.size(), 1);
    EXPECT_EQ(toast[0][0].toString(), "已重置，历史已清空");
    // The toast alone could be wrong; these two queries confirm that the backend's lists are
    // really empty.
    EXPECT_TRUE(send("proactive_task", "list")["rules"].empty());
    EXPECT_TRUE(send("memory_event", "diary")["days"].empty());
}

TEST_F(PersonaPagesOnBackend, ResettingWhileDisconnectedKeepsTheHistory) {
    PersonaPageController page(*personas, requestThrough(*client), pavlune::test::freshFolder("docs"));
    // The page was built on a live client, so the failure comes from the request made during the
    // reset.
    run(client->disconnect());
    QSignalSpy toast(&page, &PersonaPageController::toast);
    run(page.resetNow());
    ASSERT_EQ(toast.size(), 1);
    EXPECT_TRUE(toast[0][0].toString().startsWith("人格已重置，但历史清空失败：后端尚未就绪"));
    // Connected again only to look: the seeded rule must have survived the failed wipe.
    run(client->connect());
    EXPECT_EQ(send("proactive_task", "list")["rules"].size(), 1u);
}

TEST_F(PersonaPagesOnBackend, IdentityTextsReachTheSavedRecord) {
    IdentityController page(*personas);
    page.setTab(2);
    page.setText("写代码的人");
    page.save();
    // save() returns before the record is written, so the test first waits for a record to exist
    // under the key.
    ASSERT_TRUE(spinUntil([&] { return run(secrets->read(PersonaStore::kKey)).has_value(); }));
    std::unique_ptr<PersonaStore> reloaded;
    // A record may exist before it holds this edit, so the store is loaded afresh until the text
    // appears.
    ASSERT_TRUE(spinUntil([&] {
        reloaded = run(PersonaStore::load(secrets));
        return reloaded->activePersona().audience == "写代码的人";
    }));
    EXPECT_TRUE(reloaded->composeSystemPrompt().contains("【为谁服务】\n写代码的人"));
}

TEST_F(PersonaPagesOnBackend, TheDiaryShowsTheDaysAndDeletesOne) {
    DiaryController page(*personas, requestThrough(*client));
    // The controller starts loading when it is built; no reload() is needed for the first list.
    ASSERT_TRUE(spinUntil([&] { return !page.loading(); }));
    ASSERT_EQ(page.error(), "");
    ASSERT_EQ(page.cards()->rowCount(), 2);
    // The newest day comes first, so row 0 is today and row 1, opened below, is yesterday.
    EXPECT_EQ(page.cards()->data(page.cards()->index(0), DiaryDayCards::DayRole).toString(), today);
    QObject owner;
    auto* day = qobject_cast<DiaryDayController*>(page.openDay(1, &owner));
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(day->day(), yesterday);
    QSignalSpy closed(day, &DiaryDayController::closed);
    run(day->deleteNow());
    ASSERT_EQ(closed.size(), 1);
    page.reload();
    ASSERT_TRUE(spinUntil([&] { return !page.loading(); }));
    EXPECT_EQ(page.cards()->rowCount(), 1);
    // The isEmpty() test stands first so that days()[0] is not read on an empty list.
    EXPECT_FALSE(page.days().isEmpty() || page.days()[0].day != today);

    // A day the backend refuses stays, and the page says so.
    DiaryDayController bad(DiaryDay{"2026-3-1", {}}, "小鹿", requestThrough(*client));
    QSignalSpy toast(&bad, &DiaryDayController::toast);
    // The month and day lack their leading zeros, which the backend rejects as an invalid date.
    run(bad.deleteNow());
    ASSERT_EQ(toast.size(), 1);
    EXPECT_EQ(toast[0][0].toString(), "删除失败：非法日期");
}

TEST_F(PersonaPagesOnBackend, TheScheduleEditsTheSeededRuleAndListsTheRuns) {
    ScheduleController page(*personas, requestThrough(*client));
    // Rules and past runs are both awaited, because the end of loading alone does not prove that
    // the runs have been filled in.
    ASSERT_TRUE(spinUntil([&] { return !page.loading() && !page.execs().isEmpty(); }));
    ASSERT_EQ(page.rules().size(), 1);
    EXPECT_EQ(page.rules()[0].toMap()["subtitle"].toString(), "未设置每日时间 · 不会被自动执行");
    EXPECT_EQ(page.execs()[0].toMap()["text"].toString(), "昨日简报");

    QObject owner;
    auto* editor = qobject_cast<TaskEditorController*>(page.openEditor(0, &owner));
    ASSERT_NE(editor, nullptr);
    // The time is stored at the end of the title: 7 and 5 become "@07:05", padded to two digits.
    // The page takes the ending off again and shows the time in the subtitle.
    editor->setTime(7, 5);
    QSignalSpy closed(editor, &TaskEditorController::closed);
    run(editor->saveNow());
    ASSERT_EQ(closed.size(), 1);
    page.editorClosed();
    ASSERT_TRUE(spinUntil([&] {
        return !page.rules().isEmpty() && page.rules()[0].toMap()["title"].toString() == "每日工作回顾";
    }));
    const Json rules = send("proactive_task", "list")["rules"];
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]["title"], "每日工作回顾 @07:05");
    // The backend now answers with the boolean true, where the seed held the number 1.
    EXPECT_EQ(rules[0]["enabled"], true);
    EXPECT_EQ(page.rules()[0].toMap()["subtitle"].toString(), "07:05 每天 · 上次执行：尚未执行");

    // Opens a new editor on the saved rule, this time to delete it.
    auto* again = qobject_cast<TaskEditorController*>(page.openEditor(0, &owner));
    QSignalSpy gone(again, &TaskEditorController::closed);
    run(again->deleteNow());
    ASSERT_EQ(gone.size(), 1);
    EXPECT_TRUE(send("proactive_task", "list")["rules"].empty());
}
