/*
 * Tests the experience library page: entries come in by hand or by import, are searched and rated,
 * and can be adapted to a new task. Results return through page properties, toasts and a plan
 * signal, which the tests read after each step. Adapting goes through a request function, scripted
 * in most tests and joined to a real backend with a scripted model server in the last one. When no
 * model answer is available, the plan comes from the library's own rules.
 */
#include "ui/experience/experience_page_controller.h"

#include <QSignalSpy>

#include "harness/experience/experience_library.h"
#include "support/backend_fixture.h"
#include "support/scripted_openai_server.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// The page's requests end in the scripted backend, whose answer a test can replace at any time.
class ExperiencePageTest : public test::StoreFixture {
protected:
    // Builds the page over the fixture's store and loads it. The spies are attached before load(),
    // so toasts sent while loading count as well.
    void open(ExperiencePageController::ModelParams params = {}) {
        page = std::make_unique<ExperiencePageController>(store.get(), std::move(params), backend.request());
        toasts = std::make_unique<QSignalSpy>(page.get(), &ExperiencePageController::toast);
        plans = std::make_unique<QSignalSpy>(page.get(), &ExperiencePageController::planReady);
        page->load();
    }
    // Gives an empty string before the first toast. It reads through the spy made by open(), so it
    // must not be used in a test that builds its page by hand.
    QString lastToast() const { return toasts->isEmpty() ? QString() : toasts->last()[0].toString(); }
    // Adds an entry as if its form had been confirmed. The tags hold stray blanks and an empty
    // item, as typed text may.
    void add(const QString& name, const QString& task, const QString& approach) {
        page->addManual(true, {{"name", name}, {"task", task}, {"approach", approach}, {"tags", " a, ,b "}});
    }

    test::ScriptedRequests backend;
    std::unique_ptr<ExperiencePageController> page;
    std::unique_ptr<QSignalSpy> toasts;
    std::unique_ptr<QSignalSpy> plans;
};

// 0.6667 becomes 66.67 and rounds up to 67. A missing rate gives 0, and so does a number written
// as text, because only JSON numbers are counted.
TEST(ExperiencePercentTest, RatesRoundToWholePercent) {
    const struct {
        Json rate;
        const char* shown;
    } cases[] = {{0.6667, "67"}, {1, "100"}, {0, "0"}, {Json(), "0"}, {"0.5", "0"}};
    for (const auto& c : cases)
        EXPECT_EQ(ExperiencePageController::percent(c.rate), c.shown) << c.rate.dump();
}

TEST_F(ExperiencePageTest, ManualEntriesAndTheirRefusals) {
    open();
    EXPECT_FALSE(page->loading());
    EXPECT_TRUE(page->entries().isEmpty());
    // The cases run on one page in turn. Cancelling is answered before the fields are looked at,
    // and a field of blanks counts as empty. Either an approach or at least one step is enough, so
    // only the last case is saved.
    const struct {
        const char* name;
        bool saved;
        QVariantMap fields;
        QString toast;
    } cases[] = {
        {"cancelled", false, {{"name", "x"}}, "已取消"},
        {"blank name", true, {{"name", " "}, {"task", "t"}, {"approach", "a"}}, "经验名称不能为空"},
        {"blank task", true, {{"name", "n"}, {"task", ""}, {"approach", "a"}}, "原场景/问题不能为空"},
        {"no approach", true, {{"name", "n"}, {"task", "t"}, {"steps", " \n "}}, "至少填写方案说明或一个可复用步骤"},
        {"steps only", true, {{"name", "n"}, {"task", "t"}, {"steps", "一\n\n 二 "}}, "已保存经验"},
    };
    for (const auto& c : cases) {
        page->addManual(c.saved, c.fields);
        EXPECT_EQ(lastToast(), c.toast) << c.name;
    }
    // One entry after five attempts: the refused ones left nothing behind.
    ASSERT_EQ(page->entries().size(), 1);
    const QVariantMap entry = page->entries()[0].toMap();
    EXPECT_EQ(entry["source"], "手工");
    // With no uses yet the rate is shown as 0% and not as a division by zero.
    EXPECT_EQ(entry["stats"], "使用 0 次 · 成功 0 次 · 0%");
    // Read from the store directly, to see what was written: steps are split at line ends,
    // trimmed, and blank ones dropped.
    const Json stored = ExperienceLibrary(*store).list();
    EXPECT_EQ(stored[0]["steps"], Json::array({"一", "二"}));
}

TEST_F(ExperiencePageTest, SearchRefreshesAfterChangesAndClearsOnBlank) {
    open();
    add("日志排查", "服务器日志报错定位", "先 grep 错误码再看上下文");
    // Blank text is not a search, so searched() stays false. A real search without hits sets it to
    // true with an empty result, which lets the page tell the two apart.
    page->search("  ");
    EXPECT_FALSE(page->searched());
    page->search("量子");
    EXPECT_TRUE(page->searched());
    EXPECT_TRUE(page->results().isEmpty());
    page->search("日志");
    ASSERT_EQ(page->results().size(), 1);
    EXPECT_EQ(page->results()[0].toMap()["line"], "来源 手工 · 使用 0 次 · 成功率 0%");

    // A recorded outcome refreshes the list and the search by itself.
    page->recordOutcome(0, true, "顺利");
    EXPECT_EQ(lastToast(), "已记录：使用 1 次，成功 1 次");
    EXPECT_EQ(page->entries()[0].toMap()["stats"], "使用 1 次 · 成功 1 次 · 100%");
    EXPECT_EQ(page->results()[0].toMap()["line"], "来源 手工 · 使用 1 次 · 成功率 100%");

    // Emptying the field ends the search without a call to search().
    page->searchTextEdited(" ");
    EXPECT_FALSE(page->searched());
    EXPECT_TRUE(page->results().isEmpty());
}

// An import reports its counts and the list and the open search follow; a second one finds
// nothing new.
TEST_F(ExperiencePageTest, ImportsReportCountsAndRefresh) {
    const Json done{{"id", "run-1"}, {"status", "done"}, {"workflow_name", "周报生成"}, {"input", "本周"},
                    {"outputs", {{{"step", "汇总"}, {"output", "按项目汇总进展"}}}}};
    // The finished run is stored before the page opens, yet the search below finds nothing until
    // it has been imported.
    run(store->insert("workflow_runs", done));
    open();
    page->search("周报");
    EXPECT_TRUE(page->results().isEmpty());
    // importNow() is the awaitable form, run to its end here.
    run(page->importNow("workflow"));
    EXPECT_EQ(lastToast(), "导入 1 条，跳过 0 条");
    ASSERT_EQ(page->entries().size(), 1);
    EXPECT_EQ(page->entries()[0].toMap()["source"], "工作流");
    // The search made before the import now has a hit without being repeated.
    EXPECT_EQ(page->results().size(), 1);
    // The same run is recognised and skipped. The toast is read straight after the call, so this
    // import finishes within it.
    page->importFrom("workflow");
    EXPECT_EQ(lastToast(), "导入 0 条，跳过 1 条");
    // A source without records still reports, with both counts at zero.
    page->importFrom("ticket");
    EXPECT_EQ(lastToast(), "导入 0 条，跳过 0 条");
}

TEST_F(ExperiencePageTest, AnUnreadableLibraryShowsWhyAndDoesNothing) {
    // Built by hand because open() would pass the working store. The spies stay null here, so the
    // test reads only page properties.
    page = std::make_unique<ExperiencePageController>(nullptr, ExperiencePageController::ModelParams{},
                                                      backend.request());
    page->load();
    EXPECT_FALSE(page->loading());
    EXPECT_EQ(page->error(), "经验库读取失败：数据目录不可用");
    // Neither call may touch the absent store, and the search does not even count as made.
    page->search("x");
    page->importFrom("ticket");
    EXPECT_FALSE(page->searched());
}

TEST_F(ExperiencePageTest, AdaptRefusalsAndTheHeuristicPlan) {
    open();
    add("日志排查", "服务器日志报错定位", "先 grep 错误码");
    // adaptNow() takes an entry's id and can be awaited, while adapt() takes its row in the list
    // and reports later, hence the waiting below.
    run(page->adaptNow("nope", "新任务"));
    EXPECT_EQ(lastToast(), "经验不存在");
    page->adapt(0, "   ");
    ASSERT_TRUE(spinUntil([&] { return lastToast() == "新任务内容不能为空"; }));

    // The built-in loop's answer is no model plan: the library's own plan, with its note.
    backend.answer = [](const QString&, const Json&) {
        return Json{{"ok", true}, {"reply", "随便"}, {"engine", "builtin-agent-loop"}};
    };
    // The reply has ok and a text, but its engine name shows that no model wrote it, so the text
    // is dropped and the plan is marked heuristic.
    page->adapt(0, "数据库慢查询定位");
    ASSERT_TRUE(spinUntil([&] { return plans->size() == 1; }));
    const QVariantMap plan = (*plans)[0][0].toMap();
    EXPECT_EQ(plan["engine"], "heuristic");
    EXPECT_TRUE(plan["line"].toString().endsWith(" · 本地确定性规则，未调用模型"));
    EXPECT_TRUE(plan["note"].toString().contains("builtin-agent-loop"));
    EXPECT_FALSE(page->busy());

    // A failing bridge clears busy and still gives the library's plan.
    backend.answer = [](const QString&, const Json&) -> Json { throw TimeoutError(QStringLiteral("chat 超时")); };
    // The spy keeps the first plan, so the second one brings its count to 2.
    page->adapt(0, "数据库慢查询定位");
    ASSERT_TRUE(spinUntil([&] { return plans->size() == 2; }));
    EXPECT_FALSE(page->busy());
}

// Unlike the scripted tests above, this one sends its request through a connected backend client.
class ExperienceModelTest : public test::BackendFixture {};

// "迁移" asks the model the user selected: its address goes with the request and its answer is
// the plan.
TEST_F(ExperienceModelTest, AdaptationUsesTheSelectedModel) {
    // Declared before the client and the page, so it outlives both while the page's lambda refers
    // to it. It has a single answer to give.
    test::ScriptedOpenAiServer model({QStringLiteral("1. 先定位慢查询\n2. 加索引")});
    const auto client = connectedClient();
    // The model parameters come from a function, so the page can ask for the current selection
    // instead of keeping an old one.
    ExperiencePageController page(store.get(), [&] { return model.withAddress(Json{{"model_kind", "cloud"}}); },
                                  requestThrough(*client));
    QSignalSpy plans(&page, &ExperiencePageController::planReady);
    QSignalSpy toasts(&page, &ExperiencePageController::toast);
    page.load();
    page.addManual(true, {{"name", "日志排查"}, {"task", "服务器日志报错定位"}, {"approach", "先 grep 错误码"}});
    page.adapt(0, "数据库慢查询定位");
    // The request crosses a real connection, so the limit is generous. A failure prints the number
    // of toasts, which tells a refusal from silence.
    ASSERT_TRUE(spinUntil([&] { return plans.size() == 1; }, 60s)) << toasts.size();
    const QVariantMap plan = plans[0][0].toMap();
    EXPECT_NE(plan["engine"], "heuristic");
    EXPECT_TRUE(plan["line"].toString().endsWith(" · 真实模型输出")) << plan["line"].toString().toStdString();
    EXPECT_EQ(plan["plan"], "1. 先定位慢查询\n2. 加索引");
    // One adaptation costs one model call, and the new task's text must be in it.
    ASSERT_EQ(model.requests().size(), 1);
    EXPECT_TRUE(model.userTexts().join("\n").contains("数据库慢查询定位"));
}

}  // namespace
