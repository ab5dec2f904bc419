/*
 * Runs the experience library against a real store in a fresh folder and checks both its JSON
 * replies and the document it leaves on disk. Patterns enter by hand, from logged workflow runs or
 * from finished tickets, then gather outcomes and are adapted to new tasks. Most import tests seed
 * records straight into the store, while two let the workflow engine and the coordinator write
 * their own. The library file is the shared state: some tests change it through a second library
 * or the store, and the first library has to notice. Asynchronous calls are driven to their end
 * with run().
 */
#include "harness/experience/experience_library.h"

#include <QDir>
#include <QSet>

#include "harness/core/action_table.h"
#include "harness/core/time_util.h"
#include "harness/store/harness_store.h"
#include "harness/super_agent/super_agent.h"
#include "harness/workflow/workflow_engine.h"
#include "support/held_pool.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

using test::run;

class ExperienceLibraryTest : public ::testing::Test {
protected:
    // Reads the file itself instead of asking the library, so a change that only reached the
    // library's memory makes a test fail. Json::parse throws on text that is not whole JSON.
    Json saved() const { return Json::parse(test::fileBytes(store.file(ExperienceLibrary::kFileName)).toStdString()); }

    // A run record as the workflow engine appends it: its own id first, then the run's fields.
    void addRun(const QString& id, const QString& status, const QString& workflow, const QString& input,
                const Json& outputs, const QString& error = {}) {
        // run() finishes the insert before returning, so the record is stored by the time the
        // import under test looks for it.
        run(store.insert("workflow_runs", {{"id", u8(id)},
                                           {"workflow_id", "wf-1"},
                                           {"workflow_name", u8(workflow)},
                                           {"status", u8(status)},
                                           {"error", u8(error)},
                                           {"input", u8(input)},
                                           {"outputs", outputs},
                                           {"variables", Json::object()},
                                           {"started_at", "2026-12-15T10:00:00.000"},
                                           {"finished_at", "2026-12-15T10:00:01.000"}}));
    }

    // One entry of a run's outputs. Only the step name and the text vary between tests; the other
    // fields just fill out the shape.
    static Json output(const QString& step, const QString& text) {
        return {{"step", u8(step)}, {"type", "prompt"}, {"input", "x"}, {"engine", "remote"},
                {"output", u8(text)}, {"ms", 3}, {"ok", true}};
    }

    // A ticket record as the coordinator writes its set, the fields read here with a few others.
    void addTicket(const QString& id, const QString& status, const QString& goal, const Json& history,
                   const QString& result, const QString& source = "manual", const QString& engine = "remote") {
        // The history is stored as given, blank entries included, so dropping them is left to the
        // import.
        run(store.insert("super_tickets", {{"id", u8(id)},
                                           {"goal", u8(goal)},
                                           {"source", u8(source)},
                                           {"thread", ""},
                                           {"parent", nullptr},
                                           {"priority", 5},
                                           {"status", u8(status)},
                                           {"history", history},
                                           {"result", u8(result)},
                                           {"engine", u8(engine)},
                                           {"steps", 2}}));
    }

    // Has to stay above library, which is built on it: members are constructed in this order and
    // destroyed in reverse, so the store outlives the library.
    HarnessStore store{test::freshFolder("experience") + "/pavlune_harness"};
    ExperienceLibrary library{store};
};

TEST_F(ExperienceLibraryTest, ManualEntriesAreCheckedAndTrimmed) {
    const struct {
        QString name, task, approach;
        QStringList steps;
        const char* error;
    } refusals[] = {
        {"  ", "task", "approach", {}, "经验名称不能为空"},
        {"name", " \n", "approach", {}, "原场景/问题不能为空"},
        {"name", "task", "  ", {" ", ""}, "至少填写方案说明或一个可复用步骤"},
        {"", "", "", {}, "经验名称不能为空"},
    };
    // Comparing dumps also fixes the order of the keys and rules out extra fields. The last case
    // breaks all the rules at once and gets the name's error, so the name is checked first.
    for (const auto& c : refusals) {
        EXPECT_EQ(library.addManual(c.name, c.task, c.approach, c.steps, {}).dump(),
                  Json({{"ok", false}, {"error", c.error}}).dump());
    }
    // A refused entry must not even create the file.
    EXPECT_FALSE(QFile::exists(store.file(ExperienceLibrary::kFileName)));

    // The blank approach is accepted because one step remains after the blank one is dropped. With
    // no step left this would be the third refusal above.
    const Json reply = library.addManual(" 部署 ", " 上线 nginx ", "   ", {"", " 检查 "}, {" ops ", " "});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const Json pattern = reply["pattern"];
    QStringList keys;
    for (auto it = pattern.begin(); it != pattern.end(); ++it)
        keys << qs(it.key());
    // Keys are compared in order, so moving a field within the pattern fails here although no
    // value changes.
    EXPECT_EQ(keys, (QStringList{"id", "name", "task", "approach", "steps", "tags", "source", "source_ref", "uses",
                                 "successes", "success_rate", "outcomes", "created_at", "updated_at"}));
    EXPECT_TRUE(textAt(pattern, "id").startsWith("exp-"));
    EXPECT_EQ(pattern["name"], "部署");
    EXPECT_EQ(pattern["task"], "上线 nginx");
    EXPECT_EQ(pattern["approach"], "");
    EXPECT_EQ(pattern["steps"], Json::array({"检查"}));
    EXPECT_EQ(pattern["tags"], Json::array({"ops"}));
    EXPECT_EQ(pattern["source"], "manual");
    // Compared as text because the JSON numbers 0 and 0.0 are equal; only the dump shows that the
    // rate starts out as a floating-point number.
    EXPECT_EQ(pattern["success_rate"].dump(), "0.0");
    EXPECT_EQ(saved()["version"], 1);
    EXPECT_EQ(saved()["patterns"][0], pattern);
    EXPECT_TRUE(saved().contains("updated_at"));
}

TEST_F(ExperienceLibraryTest, OutcomesCountAndKeepTheLastFifty) {
    const QString id = textAt(library.addManual("n", "t", "a", {}, {})["pattern"], "id");
    EXPECT_EQ(library.recordOutcome("exp-none", true, "").dump(), R"({"ok":false,"error":"经验不存在"})");
    library.recordOutcome(id, true, " first ");
    library.recordOutcome(id, false, "");
    const Json third = library.recordOutcome(id, true, "");
    EXPECT_EQ(third["uses"], 3);
    EXPECT_EQ(third["successes"], 2);
    // 2 successes in 3 uses is 0.66667, rounded to four decimals.
    EXPECT_EQ(third["success_rate"], 0.6667);
    EXPECT_EQ(third["pattern"]["outcomes"][0]["notes"], "first");
    // 48 more failures bring the uses to 51. The notes carry the loop's numbers, so the last one
    // reads "50".
    for (int i = 3; i < 51; ++i)
        library.recordOutcome(id, false, QString::number(i));
    const Json outcomes = saved()["patterns"][0]["outcomes"];
    ASSERT_EQ(outcomes.size(), 50u);
    // Of the 51 outcomes the oldest is dropped, the success noted "first", so the failure recorded
    // second is now at the front.
    EXPECT_EQ(outcomes[0]["success"], false);
    EXPECT_EQ(outcomes[49]["notes"], "50");
    // The counts run on past the cut of the list: 2 successes in 51 uses give 0.0392, whereas the
    // 50 outcomes still kept would give 1 in 50, or 0.02.
    EXPECT_EQ(saved()["patterns"][0]["uses"], 51);
    EXPECT_EQ(saved()["patterns"][0]["success_rate"], 0.0392);
}

TEST_F(ExperienceLibraryTest, ABrokenCountIsRefusedBeforeAnythingChanges) {
    // Here uses holds text where a number belongs, and two of the three list elements are not
    // objects.
    store.writeJsonNow(ExperienceLibrary::kFileName,
                       {{"version", 1}, {"patterns", {{{"id", "exp-1"}, {"uses", "three"}}, 5, "text"}}});
    const QByteArray before = test::fileBytes(store.file(ExperienceLibrary::kFileName));
    // The exception has to come before any write. The byte comparison after it shows that the
    // file, odd elements included, is untouched.
    EXPECT_THROW(library.recordOutcome("exp-1", true, ""), std::runtime_error);
    EXPECT_EQ(test::fileBytes(store.file(ExperienceLibrary::kFileName)), before);
    // Elements that are not objects are dropped when read.
    EXPECT_EQ(library.list().size(), 1u);
}

TEST_F(ExperienceLibraryTest, TwoOpenLibrariesKeepEachOthersPatterns) {
    ExperienceLibrary other(store);
    // Both libraries look before the file exists, so each has seen an empty list when the other
    // one writes.
    ASSERT_EQ(library.list().size(), 0u);
    ASSERT_EQ(other.list().size(), 0u);
    ASSERT_EQ(library.addManual("one", "t", "a", {}, {})["ok"], true);
    // Writing from the empty list seen earlier would leave only "two" in the file. Each change has
    // to start from what the file holds now.
    ASSERT_EQ(other.addManual("two", "t", "a", {}, {})["ok"], true);
    const QString first = textAt(library.list()[0], "id");
    // The same rule the other way round: this library last wrote when "one" stood alone, yet
    // recording an outcome must not lose "two".
    ASSERT_EQ(library.recordOutcome(first, true, "")["ok"], true);
    const Json patterns = saved()["patterns"];
    ASSERT_EQ(patterns.size(), 2u);
    EXPECT_EQ(patterns[0]["name"], "one");
    EXPECT_EQ(patterns[0]["uses"], 1);
    EXPECT_EQ(patterns[1]["name"], "two");
    EXPECT_EQ(other.list().size(), 2u);
}

TEST_F(ExperienceLibraryTest, AFileThatHoldsNoObjectIsKeptAsideWhenReplaced) {
    // The array is never closed, so the text is not valid JSON, let alone an object. Listing gives
    // an empty library rather than an error.
    test::writeFile(store.file(ExperienceLibrary::kFileName), "[\"not\", \"a library\"");
    EXPECT_EQ(library.list().size(), 0u);
    ASSERT_EQ(library.addManual("n", "t", "a", {}, {})["ok"], true);
    // Adding a pattern writes a new document to the usual place, so the old bytes must survive
    // under a .corrupt- name.
    const QStringList aside =
        QDir(store.root()).entryList({QString(ExperienceLibrary::kFileName) + ".corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(test::fileBytes(store.file(aside[0])), "[\"not\", \"a library\"");
    EXPECT_EQ(saved()["patterns"].size(), 1u);
}

TEST_F(ExperienceLibraryTest, ImportsSuccessfulRunsOnce) {
    // Run 1 mixes a normal output with one that has no step name, an empty one and a bare number.
    addRun("run-1", "done", " 日报 ", " 周一 ", {output("汇总", "完成"), output("", "没有名字"), output("", ""), 7});
    addRun("run-2", "failed", "日报", "", Json::array({output("汇总", "x")}), "汇总 失败：x");
    addRun("run-3", "done", "空流程", "", Json::array(), "只有错误");
    addRun("run-4", "done", "", "", Json::array());
    addRun("", "done", "无编号", "", Json::array({output("a", "b")}));
    addRun("run-5", "done", "长输出", QString(70, 'i'), Json::array({output("写", QString(300, QChar(0x77)))}));
    addRun("run-6", "done", "无内容", "", Json::array({output("", "")}));

    const Json first = run(library.importFromRuns());
    // Runs 1, 3 and 5 come in. Run 2 failed, run 4 has neither a name nor content, one run has no
    // id and run 6 holds only an empty output, which makes four skipped.
    EXPECT_EQ(first["imported"], 3);
    EXPECT_EQ(first["skipped"], 4);
    ASSERT_EQ(first["ids"].size(), 3u);
    const Json patterns = library.list();
    EXPECT_EQ(first["ids"][0], patterns[0]["id"]);

    EXPECT_EQ(patterns[0]["name"], "日报 · 周一");
    EXPECT_EQ(patterns[0]["task"], "日报：周一");
    // The output without a step name appears in the approach under the general label 步骤 but adds
    // nothing to steps. The empty output and the number leave no line.
    EXPECT_EQ(patterns[0]["approach"], "汇总：完成\n步骤：没有名字");
    EXPECT_EQ(patterns[0]["steps"], Json::array({"汇总"}));
    EXPECT_EQ(patterns[0]["tags"], Json::array({"workflow", "日报"}));
    EXPECT_EQ(patterns[0]["source"], "workflow");
    EXPECT_EQ(patterns[0]["source_ref"], "run-1");

    // With no outputs to draw on, the run's error text becomes the approach.
    EXPECT_EQ(patterns[1]["approach"], "只有错误");
    EXPECT_EQ(patterns[1]["name"], "空流程");
    EXPECT_EQ(patterns[1]["steps"], Json::array());

    // Names keep 60 characters before the ellipsis: 长输出 and the separator take 6, which leaves 54
    // of the 70 letters.
    EXPECT_EQ(patterns[2]["name"], u8("长输出 · " + QString(54, 'i') + "…"));
    // Each output's text is cut by itself, here to 240 of its 300 characters, before its step name
    // is put in front. The code 0x77 is the letter w.
    EXPECT_EQ(patterns[2]["approach"], u8("写：" + QString(240, 'w') + "…"));

    // All seven runs are skipped now: the three already imported and the four that were refused
    // the first time.
    const Json second = run(library.importFromRuns());
    EXPECT_EQ(second.dump(), R"({"ok":true,"imported":0,"skipped":7,"ids":[]})");
    // Another library object sees the imports in the file.
    EXPECT_EQ(run(ExperienceLibrary(store).importFromRuns())["imported"], 0);
}

// An import's document is written on the pool: what happens to the file while that write runs must
// land after it, never under it.
TEST_F(ExperienceLibraryTest, WhatFollowsAnImportWhileItsWriteRunsLandsAfterIt) {
    // Each call logs a run under an id taken from the clock, so it is not mistaken for one already
    // imported, and then starts an import. QCoro tasks begin to run when called, so the returned
    // task is already under way.
    const auto importing = [this] {
        addRun("run-" + QString::number(nowMicros()), "done", "周报", "", Json::array({output("汇总", "完成")}));
        return library.importFromRuns();
    };
    // The pool held: the import's write waits there until something settles it.
    auto held = std::make_unique<test::HeldPool>();
    // Another library's change keeps the imported pattern.
    ExperienceLibrary other(store);
    // The task is kept without waiting for it, which puts the other library's change between the
    // start of the import and its end.
    QCoro::Task<Json> import = importing();
    ASSERT_EQ(other.addManual("手工", "t", "a", {}, {})["ok"], true);
    EXPECT_EQ(run(std::move(import))["imported"], 1);
    // One imported and one manual pattern. Losing either would mean that one writer worked from a
    // stale document.
    EXPECT_EQ(saved()["patterns"].size(), 2u);
    EXPECT_EQ(library.list().size(), 2u);

    // A restored file is not written over by the import's late write, and is what the library shows next.
    import = importing();
    // This write goes through the store, not through a library, and replaces the whole document
    // while the import is still pending.
    store.writeJsonNow(ExperienceLibrary::kFileName, {{"version", 1}, {"patterns", {{{"id", "exp-restored"}}}}});
    // The import still reports its pattern although the restored document is the one that stays,
    // so the count says what was imported, not what the file holds afterwards.
    EXPECT_EQ(run(std::move(import))["imported"], 1);
    EXPECT_EQ(saved()["patterns"].size(), 1u);
    ASSERT_EQ(library.list().size(), 1u);
    EXPECT_EQ(library.list()[0]["id"], "exp-restored");
    held.reset();

    // A write that fails reaches the caller, and the library reads the file again.
    ASSERT_TRUE(store.removeFileNow(ExperienceLibrary::kFileName));
    // A folder with something in it now stands where the file should go, so the write cannot put a
    // file there.
    ASSERT_TRUE(QDir().mkpath(store.file(ExperienceLibrary::kFileName) + "/in-the-way"));
    EXPECT_THROW(run(importing()), StoreError);
    // The pattern never reached the disk, so still listing it from memory would show something the
    // file does not hold.
    EXPECT_EQ(library.list().size(), 0u);
}

TEST_F(ExperienceLibraryTest, ImportsWhatTheWorkflowEngineLogged) {
    // The two callbacks give fixed answers for the prompt step and the shell step, so the log's
    // layout is the engine's own while its texts are known in advance.
    WorkflowEngine engine(
        store, [](Json) -> QCoro::Task<Json> { co_return Json{{"ok", true}, {"reply", "周报已汇总"}, {"engine", "remote"}}; },
        [](Json) -> QCoro::Task<Json> { co_return Json{{"ok", true}, {"stdout", "3 files\n"}, {"exit_code", 0}}; });
    const Json workflow = {{"name", "周报"},
                           {"steps",
                            {{{"name", "汇总"}, {"type", "prompt"}, {"input", "汇总 {{input}}"}},
                             {{"name", "统计"}, {"type", "shell"}, {"input", "ls | wc -l"}}}}};
    const Json saved = run(engine.handle("save", {{"workflow", workflow}}));
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    const Json ran = run(engine.handle("run", {{"id", saved["workflow"]["id"]}, {"input", "第 50 周"}}));
    ASSERT_EQ(ran["ok"], true) << ran.dump();

    const Json reply = run(library.importFromRuns());
    ASSERT_EQ(reply["imported"], 1) << reply.dump();
    const Json pattern = library.list()[0];
    EXPECT_EQ(pattern["name"], "周报 · 第 50 周");
    EXPECT_EQ(pattern["task"], "周报：第 50 周");
    // The prompt step contributes its reply and the shell step its stdout, without the trailing
    // line break.
    EXPECT_EQ(pattern["approach"], "汇总：周报已汇总\n统计：3 files");
    EXPECT_EQ(pattern["steps"], Json::array({"汇总", "统计"}));
    EXPECT_EQ(pattern["source_ref"], ran["run"]["id"]);
}

TEST_F(ExperienceLibraryTest, LongRunsAreCut) {
    Json outputs = Json::array();
    // 25 outputs, each giving a line of 103 or 104 characters, go past both the limit on steps and
    // the limit on the approach.
    for (int i = 0; i < 25; ++i)
        outputs.push_back(output("步" + QString::number(i), QString(100, 'o')));
    addRun("run-1", "done", "多步", "", outputs);
    ASSERT_EQ(run(library.importFromRuns())["imported"], 1);
    const Json pattern = library.list()[0];
    EXPECT_EQ(pattern["steps"].size(), 20u);
    const QString approach = textAt(pattern, "approach");
    // 1600 characters and the ellipsis. Even the first 20 lines come to more than 2000 characters,
    // so the cut applies whether or not the approach stops at 20 steps.
    EXPECT_EQ(approach.size(), 1601);
    EXPECT_TRUE(approach.endsWith("…"));
}

TEST_F(ExperienceLibraryTest, ImportsFinishedTicketsOnceWithUniqueIds) {
    // Tickets 2, 3 and 4 are the refused ones: not done, a blank goal, and neither a result nor a
    // history. The others each have a goal and something to tell.
    addTicket("ticket-1", "done", "整理发布说明", {"a", " ", "b"}, "", "im", "");
    addTicket("ticket-2", "running", "进行中", {"x"}, "r");
    addTicket("ticket-3", "done", "  ", {"x"}, "r");
    addTicket("ticket-4", "done", "无结果", Json::array(), "");
    addTicket("ticket-5", "done", QString(80, 'g'), Json::array({u8(QString(250, 'h'))}), " 结果 ");
    for (int i = 6; i < 40; ++i)
        addTicket("ticket-" + QString::number(i), "done", "批量", Json::array(), "好");

    const Json reply = run(library.importFromTickets());
    // Tickets 1 and 5 and the 34 from 6 to 39 make 36.
    EXPECT_EQ(reply["imported"], 36);
    EXPECT_EQ(reply["skipped"], 3);
    QSet<QString> ids;
    for (const Json& id : reply["ids"])
        ids.insert(textOf(id));
    // A set drops duplicates, so 36 entries mean that patterns made within one import, many of
    // them from the same goal, still get different ids.
    EXPECT_EQ(ids.size(), 36);

    const Json patterns = library.list();
    // Without a result the last history entry that is not blank serves as the approach.
    EXPECT_EQ(patterns[0]["approach"], "b");
    EXPECT_EQ(patterns[0]["steps"], Json::array({"a", "b"}));
    // The ticket's empty engine adds no tag, while ticket 5 below gets one for its engine.
    EXPECT_EQ(patterns[0]["tags"], Json::array({"ticket", "im"}));
    EXPECT_EQ(patterns[0]["source_ref"], "ticket-1");
    // Only the name is shortened, to 60 characters and an ellipsis; the task keeps all 80.
    EXPECT_EQ(patterns[1]["name"], u8(QString(60, 'g') + "…"));
    EXPECT_EQ(patterns[1]["task"], u8(QString(80, 'g')));
    EXPECT_EQ(patterns[1]["approach"], "结果");
    EXPECT_EQ(patterns[1]["steps"], Json::array({u8(QString(200, 'h') + "…")}));
    EXPECT_EQ(patterns[1]["tags"], Json::array({"ticket", "manual", "remote"}));
    EXPECT_EQ(run(library.importFromTickets())["imported"], 0);
}

// Tickets as the coordinator itself stores them once its worker has finished.
TEST_F(ExperienceLibraryTest, ImportsWhatTheCoordinatorFinished) {
    // Stored before the coordinator is built, so that the setting is in place when its work
    // begins.
    store.writeJsonNow("super_config.json", {{"auto_review", false}});
    // Captured by reference in the chat function, so it must outlive the coordinator; being
    // declared first, it is destroyed after it.
    int steps = 0;
    SuperAgent coordinator(
        [&steps](Json) {
            return replyNow(Json{{"ok", true}, {"reply", "第 " + std::to_string(++steps) + " 步：已整理"}, {"engine", "remote"}});
        },
        nullptr, store);
    const Json created = run(coordinator.handle(
        "create_direct", {{"goal", " 整理发布说明 "}, {"source", "im"}, {"mandate", {{"max_steps", 2}}}}));
    ASSERT_EQ(created["ok"], true) << created.dump();
    const QString id = textAt(created, "id");
    Json ticket;
    // The reply to create_direct does not mean the work is done. The stored records are read again
    // and again until the one with this id is done, and that copy is kept for the comparisons
    // below.
    ASSERT_TRUE(test::spinUntil([&] {
        for (const Json& stored : store.readRecordsNow("super_tickets")) {
            if (textAt(stored, "id") == id && stored["status"] == "done")
                ticket = stored;
        }
        return !ticket.is_null();
    }));

    const Json reply = run(library.importFromTickets());
    ASSERT_EQ(reply["imported"], 1) << reply.dump();
    const Json pattern = library.list()[0];
    EXPECT_EQ(pattern["name"], "整理发布说明");
    EXPECT_EQ(pattern["task"], "整理发布说明");
    // The counter numbers the replies, which shows that the approach comes from the second and
    // last permitted step.
    EXPECT_EQ(pattern["approach"], "第 2 步：已整理");
    ASSERT_EQ(ticket["history"].size(), 3u);
    // Taken over entry by entry, which holds as long as no history entry is blank or long enough
    // to be cut.
    EXPECT_EQ(pattern["steps"], ticket["history"]);
    EXPECT_EQ(pattern["tags"], Json::array({"ticket", "im", "remote"}));
    EXPECT_EQ(pattern["source"], "ticket");
    EXPECT_EQ(pattern["source_ref"], u8(id));
    EXPECT_EQ(run(library.importFromTickets())["imported"], 0);
}

TEST_F(ExperienceLibraryTest, AdaptationWithoutAModelWritesThePlanFromThePattern) {
    // The blank step is dropped when the pattern is added, so the plan below numbers its steps 1
    // and 2 without a gap.
    const QString id = textAt(
        library.addManual("部署网站", "部署 nginx 网站", "先备份再切换", {"备份", " ", "切换流量"}, {})["pattern"], "id");
    EXPECT_EQ(run(library.adapt("exp-none", "x")).dump(), R"({"ok":false,"error":"经验不存在"})");
    EXPECT_EQ(run(library.adapt(id, "  ")).dump(), R"({"ok":false,"error":"新任务内容不能为空"})");

    // The new task equals the old one after trimming, which gives the full similarity of 1.0,
    // printed as 100.0% in both plan and checklist.
    const Json reply = run(library.adapt(id, " 部署 nginx 网站 "));
    EXPECT_EQ(reply.dump(),
              Json({{"ok", true},
                    {"pattern_id", u8(id)},
                    {"pattern_name", "部署网站"},
                    {"new_task", "部署 nginx 网站"},
                    {"engine", "heuristic"},
                    {"model", false},
                    {"plan", "【经验迁移 · heuristic】\n来源经验：部署网站\n原场景：部署 nginx 网站\n新任务：部署 nginx 网站\n"
                             "场景相似度：100.0%\n可复用方案：先备份再切换\n可复用步骤：\n1. 备份\n2. 切换流量\n"
                             "注意：以上由本地确定性规则生成，未调用模型。"},
                    {"checklist",
                     {"确认新任务与原场景的差异：部署 nginx 网站", "复用原方案的核心思路：先备份再切换",
                      "按原步骤执行：备份 → 切换流量", "场景相似度 100.0%，可直接复用大部分方案",
                      "执行后把真实结果记录回经验库（recordOutcome）"}},
                    {"similarity", 1.0}})
                  .dump());

    // The two tasks share no term, so the similarity is 0 and the fourth checklist line changes
    // from reuse to a warning.
    const Json far = run(library.adapt(id, "写周报"));
    EXPECT_EQ(far["similarity"], 0.0);
    EXPECT_EQ(far["checklist"][3], "场景相似度 0.0%，需重点核对前提与边界条件");
}

// What a chat function answers, and the note the adaptation then carries.
struct ChatCase {
    Json answer;
    const char* note;  // nullptr: the model's plan is used
};

TEST_F(ExperienceLibraryTest, AdaptationUsesOnlyARealModelsPlan) {
    const QString id = textAt(library.addManual("n", "deploy web", "a", {}, {})["pattern"], "id");
    // The returned function holds pointers, so the answer and the place for the payload must
    // outlive the call. They do, because run() finishes the task before the loop moves on.
    const auto chatAnswering = [](const Json* answer, Json* asked) {
        return [answer, asked](Json payload) -> QCoro::Task<Json> {
            *asked = payload;
            co_return *answer;
        };
    };
    // An answer counts when its reply is not blank, its engine is named and is neither the
    // built-in loop nor a failed remote, and ok is not false. The second case has no ok at all and
    // still counts.
    const ChatCase cases[] = {
        {{{"ok", true}, {"reply", " 迁移方案 "}, {"engine", "remote"}}, nullptr},
        {{{"reply", "plan"}, {"engine", "local:tiny"}}, nullptr},
        {{{"ok", true}, {"reply", "plan"}, {"engine", "builtin-agent-loop"}},
         "模型不可用（engine=builtin-agent-loop），已使用确定性适配清单"},
        {{{"ok", true}, {"reply", "plan"}, {"engine", "remote-failed"}},
         "模型不可用（engine=remote-failed），已使用确定性适配清单"},
        {{{"ok", false}, {"reply", "plan"}, {"engine", "remote"}}, "模型不可用（engine=remote），已使用确定性适配清单"},
        {{{"ok", true}, {"reply", "  "}, {"engine", "remote"}}, "模型不可用（engine=remote），已使用确定性适配清单"},
        {{{"ok", true}, {"reply", "plan"}}, "模型不可用（engine=unknown），已使用确定性适配清单"},
    };
    for (const auto& c : cases) {
        Json asked;
        const Json reply = run(library.adapt(id, "deploy api", chatAnswering(&c.answer, &asked)));
        EXPECT_EQ(asked["session_id"], u8("exp-adapt-" + id));
        EXPECT_TRUE(textAt(asked, "text").startsWith("你在做经验类比迁移。以下是一条真实成功过的经验：\n名称：n\n原场景：deploy web\n"));
        EXPECT_TRUE(textAt(asked, "text").endsWith("新任务：deploy api\n请给出新任务的迁移方案：可复用点、必要改动、风险与验证清单。"
                                                   "只输出方案本身，不要声称已经执行任何操作。"));
        // A plan from the model leaves out the note altogether; a fallback names the refused
        // engine in the note and reports its own as heuristic.
        if (c.note == nullptr) {
            EXPECT_EQ(reply["model"], true) << c.answer.dump();
            EXPECT_EQ(reply["engine"], c.answer["engine"]);
            EXPECT_EQ(reply["plan"], textAt(c.answer, "reply").trimmed().toStdString());
            EXPECT_FALSE(reply.contains("note"));
        } else {
            EXPECT_EQ(reply["model"], false) << c.answer.dump();
            EXPECT_EQ(reply["engine"], "heuristic");
            EXPECT_EQ(reply["note"], c.note);
        }
        // "deploy web" and "deploy api" share 1 of 3 distinct terms. The similarity is worked out
        // locally, so it is the same whatever the model answers.
        EXPECT_EQ(reply["similarity"], 0.3333);
    }

    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // exception travels through the task instead of leaving the call directly.
    const ExperienceLibrary::Chat failing = [](Json) -> QCoro::Task<Json> {
        throw std::runtime_error("connection refused");
        co_return Json();
    };
    const Json reply = run(library.adapt(id, "deploy api", failing));
    EXPECT_EQ(reply["note"], "模型不可用（engine=unknown），已使用确定性适配清单");
    EXPECT_EQ(reply["engine"], "heuristic");
}

}  // namespace
}  // namespace pavlune
