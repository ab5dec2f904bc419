/*
 * Drives TaskScheduler from the parsing of titles up to whole passes over an embedded backend. The
 * fixture owns the clock: a scheduler made by scheduler() reads `now`, so a test moves time by
 * assigning it and awaiting checkNow(). Results are read back as ran signals, as last-run days in
 * the settings and as turns in the backend's records. A test that must see or shape the traffic
 * hands in a Send coroutine instead of relying on the client. Client and settings belong to the
 * fixture, so a scheduler must not outlive it.
 */
#include "services/task_scheduler.h"

#include <qcoro/qcorotimer.h>
#include <QSignalSpy>
#include <QTimer>

#include "bridge/backend_client.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/backend_fixture.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

TEST(TaskTitleTest, TitlesParseOnlyInTheirForm) {
    // The first line carries name and time, the rest the description. Outer blanks and the indent
    // of the second line go, while the inner line break stays.
    const std::optional<ParsedTask> task = TaskScheduler::parseTitle("晨报 @7:05\n  读新闻\n再总结 ");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->name, "晨报");
    EXPECT_EQ(task->hour, 7);
    EXPECT_EQ(task->minute, 5);
    EXPECT_EQ(task->timeLabel(), "07:05");
    EXPECT_EQ(task->description, "读新闻\n再总结");
    // An "@" that no time follows stays part of the name.
    EXPECT_EQ(TaskScheduler::parseTitle("价格@低 @9:30")->name, "价格@低");
    EXPECT_EQ(TaskScheduler::parseTitle("  a@23:59  ")->timeLabel(), "23:59");
    // Each title breaks one rule: a one-digit minute, hour 24, minute 60, no name, no "@", a digit
    // outside ASCII, nothing at all.
    for (const char* bad :
         {"晨报 @7:5", "晨报 @24:00", "晨报 @7:60", " @7:05", "晨报 7:05", "晨报 @٧:05", ""})
        EXPECT_FALSE(TaskScheduler::parseTitle(QString::fromUtf8(bad))) << bad;

    // A description of blanks alone counts as none, so no second line is added.
    EXPECT_EQ(TaskScheduler::encodeTitle(" 晨报 ", "07:05", "  "), "晨报 @07:05");
    EXPECT_EQ(TaskScheduler::encodeTitle("晨报", "07:05", "读新闻"), "晨报 @07:05\n读新闻");
    // The year is padded to four digits, 987 to "0987".
    EXPECT_EQ(TaskScheduler::dayKey(QDate(987, 3, 4)), "0987-03-04");
}

// A scheduler over the real backend; the clock and, where a test needs it, the send are its own.
class SchedulerTest : public test::BackendFixture {
protected:
    // The settings come from a new in-memory store, so no last-run day passes from one test to the
    // next.
    void SetUp() override {
        BackendFixture::SetUp();
        client = connectedClient();
        settings = run(PersonaStore::load(std::make_shared<MemorySecretStore>()));
    }

    // The clock lambda reads `now` at each call rather than once here, so a test may change it
    // after the scheduler is built.
    std::unique_ptr<TaskScheduler> scheduler(TaskScheduler::Send send = {}) {
        return std::make_unique<TaskScheduler>(client.get(), *settings, std::move(send),
                                               [this] { return now; });
    }

    // Uses EXPECT because ASSERT cannot stand in a function that returns a value; a refused rule
    // is reported, and the test goes on.
    QString addRule(const QString& title) {
        const Json reply = dispatch("proactive_task", {{"action", "add"}, {"title", u8(title)}});
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        return textAt(reply, "id");
    }

    // The prompts of the chat turns recorded in session "proactive".
    QStringList proactivePrompts() const {
        QStringList prompts;
        for (const Json& turn : store->readRecordsNow("turns")) {
            if (textAt(turn, "session_id") == "proactive" && textAt(turn, "role") == "user")
                prompts << textAt(turn, "text");
        }
        return prompts;
    }

    std::unique_ptr<BackendClient> client;
    std::unique_ptr<PersonaStore> settings;
    QDateTime now = QDateTime::currentDateTime();
};

TEST_F(SchedulerTest, ADueTaskRunsOnceADay) {
    addRule("晨报 @09:00\n读新闻");
    auto tasks = scheduler();
    QSignalSpy ran(tasks.get(), &TaskScheduler::ran);
    // The rule is created in real time, whatever `now` says. Starting from tomorrow puts each due
    // time after the creation, so the hour at which the test runs does not matter.
    const QDate tomorrow = QDate::currentDate().addDays(1);

    now = QDateTime(tomorrow, QTime(8, 59));
    run(tasks->checkNow());
    EXPECT_EQ(ran.count(), 0);

    now = QDateTime(tomorrow, QTime(9, 0));
    // The longer limit leaves room for the chat turn that a due task sends.
    run(tasks->checkNow(), 120s);
    ASSERT_EQ(ran.count(), 1);
    const QString id = ran[0][1].toString();
    // The stored day follows the scheduler's clock, not the system date.
    EXPECT_EQ(settings->taskLastRun().value(id), TaskScheduler::dayKey(tomorrow));
    ASSERT_EQ(proactivePrompts().size(), 1);
    EXPECT_EQ(
        proactivePrompts()[0],
        "【定时任务 · 晨报】现在是约定时间 09:00。\n任务说明：读新闻\n请执行这项任务并把结果如实汇报。");

    // Later on the same day the stored day equals today's key, which keeps the task from running
    // twice.
    now = QDateTime(tomorrow, QTime(23, 0));
    run(tasks->checkNow());
    EXPECT_EQ(ran.count(), 1);

    // One minute past the time: a task is due from its time on, not just within that minute.
    now = QDateTime(tomorrow.addDays(1), QTime(9, 1));
    run(tasks->checkNow(), 120s);
    EXPECT_EQ(ran.count(), 2);
}

TEST_F(SchedulerTest, ARuleCreatedAfterItsTimeWaitsForTheNextDay) {
    addRule("夜报 @00:00");
    auto tasks = scheduler();
    QSignalSpy ran(tasks.get(), &TaskScheduler::ran);
    // `now` was first taken before the rule existed. Reading it again puts the clock after the
    // creation, with 00:00 of today already behind both.
    now = QDateTime::currentDateTime();
    run(tasks->checkNow());
    EXPECT_EQ(ran.count(), 0);
    // A rule that is passed over leaves no last-run day, or the store would claim a run that never
    // took place.
    EXPECT_TRUE(settings->taskLastRun().isEmpty());

    now = QDateTime(QDate::currentDate().addDays(1), QTime(0, 0));
    run(tasks->checkNow(), 120s);
    EXPECT_EQ(ran.count(), 1);
    // Without a description the prompt is a single line.
    EXPECT_EQ(proactivePrompts(),
              QStringList{"【定时任务 · 夜报】现在是约定时间 00:00，请执行这项任务并把结果如实汇报。"});
}

TEST_F(SchedulerTest, AFailedRuleListEndsThePass) {
    QStringList topics;
    auto tasks = scheduler([&](QString topic, Json) -> QCoro::Task<Json> {
        topics << topic;
        co_return Json{{"ok", false}, {"error", "不行"}};
    });
    run(tasks->checkNow());
    // One topic alone: after a refused list neither workflows nor the queue are asked for.
    EXPECT_EQ(topics, QStringList{"proactive_task"});

    topics.clear();
    auto failing = scheduler([&](QString topic, Json) -> QCoro::Task<Json> {
        topics << topic;
        // The co_return behind the throw is not reached, but it makes the lambda a coroutine. The
        // exception is thus kept in the task and rises at the await, not at the call.
        throw BackendNotConnected();
        co_return Json();
    });
    run(failing->checkNow());
    EXPECT_EQ(topics, QStringList{"proactive_task"});
    // If the throw left busy() set, later checks would do nothing.
    EXPECT_FALSE(failing->busy());
}

TEST_F(SchedulerTest, DueWorkflowsRunInOrderThenTheQueueIsWorked) {
    QList<Json> sent;
    auto tasks = scheduler([&](QString topic, Json payload) -> QCoro::Task<Json> {
        sent << Json{{"topic", u8(topic)}, {"payload", payload}};
        if (topic == "workflow" && textAt(payload, "action") == "due") {
            // Two usable entries among two broken ones: the empty id and the bare string are
            // skipped, and the number 2 is run as "2".
            co_return Json{{"ok", true}, {"due", {{{"id", "w1"}}, {{"id", ""}}, "x", {{"id", 2}}}}};
        }
        if (topic == "workflow" || topic == "super_agent")
            co_return Json{{"ok", true}};
        // Just the rule list gets this far. The backend holds no rules here, so the pass goes
        // straight on to the workflows.
        const BridgeEnvelope reply = co_await client->sendControl(topic, payload);
        co_return reply.payload;
    });
    QSignalSpy ran(tasks.get(), &TaskScheduler::ran);
    run(tasks->checkNow());
    QStringList order;
    for (const Json& s : sent)
        order << textAt(s, "topic") + ":" + textAt(s["payload"], "action") + ":" + textAt(s["payload"], "id");
    EXPECT_EQ(order, (QStringList{"proactive_task:list:", "workflow:due:", "workflow:run:w1",
                                  "workflow:run:2", "super_agent:queue:"}));
    ASSERT_EQ(ran.count(), 2);
    EXPECT_EQ(ran[1][0].toString(), "workflow");
    EXPECT_EQ(ran[1][1].toString(), "2");
}

TEST_F(SchedulerTest, ACheckDuringAPassDoesNothing) {
    int lists = 0;
    bool release = false;
    auto tasks = scheduler([&](QString topic, Json) -> QCoro::Task<Json> {
        if (topic == "proactive_task") {
            ++lists;
            // Holds the first pass open inside its rule list until the test sets release.
            while (!release)
                co_await QCoro::sleepFor(10ms);
        }
        co_return Json{{"ok", true}};
    });
    // A QCoro task starts running when it is called, so the pass is already waiting in its list
    // before anything awaits it.
    auto first = tasks->checkNow();
    EXPECT_TRUE(tasks->busy());
    run(tasks->checkNow());
    EXPECT_EQ(lists, 1);
    release = true;
    // The first pass must end before the locals its lambda refers to are gone.
    run(std::move(first));
    EXPECT_FALSE(tasks->busy());
}

TEST_F(SchedulerTest, StartTicksLaterAndOnlyOnce) {
    int lists = 0;
    // Built directly because scheduler() takes no interval. The refused list ends each pass at
    // once, so lists counts passes.
    auto tasks = std::make_unique<TaskScheduler>(
        client.get(), *settings,
        [&](QString, Json) -> QCoro::Task<Json> {
            ++lists;
            co_return Json{{"ok", false}};
        },
        TaskScheduler::Clock{}, 50ms);
    tasks->start();
    tasks->start();
    EXPECT_EQ(lists, 0) << "the first pass waits one interval";
    // A second timer would double the passes.
    EXPECT_EQ(tasks->findChildren<QTimer*>().size(), 1);
    ASSERT_TRUE(test::spinUntil([&] { return lists >= 2; }));
    tasks->dispose();
    EXPECT_FALSE(tasks->running());
    // Read after dispose(); the 200 ms that follow would hold four intervals of 50 ms.
    const int after = lists;
    // A window of several intervals: a disposed scheduler must not list again.
    test::spin(200ms);
    EXPECT_EQ(lists, after);
}

// The tick's "queue" reaches the backend's own coordinator through the bridge and starts what waits;
// a new backend over the same data folder finds the ticket as the run left it.
TEST_F(SchedulerTest, TheTickWorksTheCoordinatorsQueueAndARestartFindsTheTicket) {
    // No place for a worker until the test makes one, so only the tick can start the ticket.
    store->writeJsonNow("super_config.json", {{"max_workers", 0}});
    // A mandate without "chat": the worker refuses it before any model call.
    const Json created = dispatch("super_agent", {{"action", "create_direct"}, {"goal", "巡检"},
                                                  {"mandate", {{"allowed_tools", {"web"}}}}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const Json id = created["id"];
    const auto status = [&] {
        return dispatch("super_agent", {{"action", "ticket"}, {"id", id}})["ticket"]["status"];
    };
    dispatch("super_agent", {{"action", "set_policy"}, {"max_workers", 1}});
    EXPECT_EQ(status(), "queued") << "a raised limit starts nothing by itself";

    // The temporary scheduler lives to the end of this statement, and so through the whole pass.
    run(scheduler()->checkNow());
    const auto ended = [&] {
        const Json events = dispatch("super_agent", {{"action", "events"}})["events"];
        // Emptiness is tested first because indexing a const empty array is undefined.
        return !events.empty() && events[0]["topic"] == "super.worker.end";
    };
    ASSERT_TRUE(test::spinUntil(ended));
    EXPECT_EQ(status(), "failed");

    // Taken down from the user to the used: the client, then the backend, which was created over
    // the store. The root is copied out before the store is replaced.
    client.reset();
    backend.reset();
    const QString root = store->root();
    store = std::make_unique<HarnessStore>(root);
    backend = run(EmbeddedBackend::create(*store));
    const Json restored = dispatch("super_agent", {{"action", "ticket"}, {"id", id}})["ticket"];
    EXPECT_EQ(restored["status"], "failed");
    EXPECT_EQ(restored["watchdog_notes"][0], "Mandate 拒绝：chat 不在允许工具内");
    // The search is on raw bytes, so the order of the keys and the missing blanks count too.
    const QByteArray log = test::fileBytes(store->sub("kernel") + "/kernel_events.jsonl");
    EXPECT_TRUE(log.contains(R"("topic":"super.worker.end","source":"super-agent")")) << log.toStdString();
}

}  // namespace

// A scheduled workflow whose shell step outlives the bridge's limit: the first tick's "run" gives up
// at the limit while the run goes on, and the next ticks find it in flight instead of starting it
// again. One run record in the end, and the stamped workflow is not due again that day.
TEST_F(SchedulerTest, AScheduledRunThatOutlivesTheBridgeHappensOnce) {
    client->setLimits(BackendClient::kChatLimit, 300ms);
    // The step loops until a file named release appears in its folder, so the test decides when
    // the run ends.
    const Json step = {{"type", "shell"}, {"input", "while [ ! -e release ]; do sleep 0.05; done; echo 完成"}};
    // Midnight makes the workflow due at whatever hour the test runs.
    const Json workflow = {{"name", "慢"}, {"steps", {step}}, {"triggers", {{"manual", false}, {"schedule", "0:00"}}}};
    ASSERT_EQ(dispatch("workflow", {{"action", "save"}, {"workflow", workflow}})["ok"], true);
    auto tasks = scheduler();
    const auto runs = [this] { return store->view("workflow_runs").size(); };
    for (int tick = 0; tick < 3; ++tick)
        run(tasks->checkNow());
    EXPECT_EQ(runs(), 0) << "the run is still waiting for its release";

    test::writeFile(backend->shellRunner().sandboxRoot() + "/release", "");
    // The call that started the run has given up by now, so its end is found by polling the saved
    // workflow.
    ASSERT_TRUE(test::spinUntil(
        [&] { return store->readJsonNow("workflows.json")["workflows"][0]["last_status"] == "done"; }, 30s));
    // The run is over at this tick, so it is the stamp, not a run in flight, that must prevent a
    // second start.
    run(tasks->checkNow());
    const Json log = store->readRecordsNow("workflow_runs");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["status"], "done") << log.dump();
    EXPECT_EQ(log[0]["outputs"][0]["output"], "完成\n");
    EXPECT_EQ(dispatch("workflow", {{"action", "due"}})["due"], Json::array());
}
