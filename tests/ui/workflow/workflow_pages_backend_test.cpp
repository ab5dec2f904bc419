// The workflow page and its editor against the real backend through the bridge: a shell workflow
// is created, run once and as a batch, a disabled one stays disabled after an edit, and an import
// is stored as its preview showed it, without its schedule.
#include <QSignalSpy>
#include <memory>

#include "support/backend_fixture.h"
#include "ui/workflow/workflow_editor_controller.h"
#include "ui/workflow/workflow_page_controller.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// Each test starts with a connected client and a page whose first load has finished, because run
// waits for it.
class WorkflowPagesOnBackend : public pavlune::test::BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        client = connectedClient();
        page = std::make_unique<WorkflowPageController>(requestThrough(*client));
        run(page->loadNow());
    }

    // Asks the backend directly, so the result is what was stored and not what the page last
    // loaded.
    Json stored() { return dispatch("workflow", Json{{"action", "list"}})["workflows"]; }

    // Both rows are indexes into the page's loaded lists, with -1 for none; a workflow saved
    // behind the page's back needs a load first.
    WorkflowEditorController* editor(int row, int templateRow) {
        return qobject_cast<WorkflowEditorController*>(page->openEditor(row, templateRow, &owner));
    }

    // Members are destroyed in reverse order, so the page goes before the client its requests run
    // through. Keep the client declared first.
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<WorkflowPageController> page;
    QObject owner;
};

TEST_F(WorkflowPagesOnBackend, ANewShellWorkflowRunsOnceAndAsABatch) {
    EXPECT_EQ(page->groupTitle(), "我的工作流（0）");
    // The backend offers its three templates even when no workflow is stored.
    ASSERT_EQ(page->templates().size(), 3);

    WorkflowEditorController* created = editor(-1, -1);
    created->setName("问候");
    created->updateStep(0, {{"name", "说"}, {"type", "沙箱命令"}, {"input", "echo \"hi {{input}}\""}, {"save_as", ""}});
    run(created->saveNow());
    // The page's reload follows the save on its own, so the new row may arrive after saveNow has
    // finished.
    ASSERT_TRUE(spinUntil([&] { return page->workflows().size() == 1; }));

    QSignalSpy sheets(page.get(), &WorkflowPageController::runResult);
    // Two lines give two inputs, and the final line break adds no third. Both contain characters a
    // shell would act on.
    page->run(0, "a;b\n$(id)\n");
    // The commands really run, so the wait is longer than the default.
    ASSERT_TRUE(spinUntil([&] { return sheets.count() == 1; }, std::chrono::seconds(30)));
    const QVariantMap batch = sheets[0][0].toMap();
    EXPECT_EQ(batch["title"].toString(), "运行完成");
    const QVariantList runs = batch["runs"].toList();
    ASSERT_EQ(runs.size(), 2);
    // Each input reaches the command as data, never as shell text.
    EXPECT_EQ(runs[0].toMap()["outputs"].toList()[0].toMap()["output"].toString().trimmed(), "hi a;b");
    EXPECT_EQ(runs[1].toMap()["outputs"].toList()[0].toMap()["output"].toString().trimmed(), "hi $(id)");
    // The list is reloaded before the sheet is raised, so the row already shows the finished run.
    EXPECT_TRUE(page->workflows()[0].toMap()["lastRun"].toString().endsWith(" · done"));

    QSignalSpy history(page.get(), &WorkflowPageController::runsReady);
    run(page->showRunsNow());
    ASSERT_EQ(history.count(), 1);
    // A batch is recorded as one run for each input.
    EXPECT_EQ(history[0][0].toMap()["rows"].toList().size(), 2);
}

TEST_F(WorkflowPagesOnBackend, ABatchWithFailuresSaysHowManyFailed) {
    // Saved past the page, so the load below is needed before row 0 exists.
    dispatch("workflow", Json{{"action", "save"},
                              {"workflow", {{"name", "检查"}, {"steps", Json::array({{{"type", "shell"}, {"input", "test \"{{input}}\" = ok"}}})}}}});
    run(page->loadNow());
    QSignalSpy sheets(page.get(), &WorkflowPageController::runResult);
    // The command compares its input with ok: the first line passes, while bad and worse exit with
    // an error, giving 2 of 3. The batch itself is still accepted.
    page->run(0, "ok\nbad\nworse");
    ASSERT_TRUE(spinUntil([&] { return sheets.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(sheets[0][0].toMap()["title"].toString(), "运行完成（3 条中 2 条失败）");
}

TEST_F(WorkflowPagesOnBackend, EditingADisabledWorkflowKeepsItDisabledWithItsVariables) {
    dispatch("workflow", Json{{"action", "save"},
                              {"workflow", {{"name", "停用的"}, {"enabled", false}, {"variables", {{"who", "我"}}},
                                            {"steps", Json::array({{{"input", "你好 {{who}}"}}})}}}});
    run(page->loadNow());
    WorkflowEditorController* edit = editor(0, -1);
    // Only the description changes, but a save sends the whole workflow, so the switch and the
    // variables survive only if the editor hands them back.
    edit->setDescription("改过");
    run(edit->saveNow());
    const Json record = stored()[0];
    EXPECT_EQ(record["enabled"], false);
    EXPECT_EQ(record["variables"], Json({{"who", "我"}}));
    EXPECT_EQ(record["description"], "改过");

    QSignalSpy sheets(page.get(), &WorkflowPageController::runResult);
    ASSERT_TRUE(spinUntil([&] { return page->workflows().size() == 1; }));
    // An empty text still sends a run. The backend refuses it, and the refusal comes as a run
    // sheet with an error, not as a toast.
    page->run(0, "");
    ASSERT_TRUE(spinUntil([&] { return sheets.count() == 1; }));
    EXPECT_EQ(sheets[0][0].toMap()["title"].toString(), "运行结果");
    EXPECT_EQ(sheets[0][0].toMap()["error"].toString(), "工作流已停用");
}

TEST_F(WorkflowPagesOnBackend, AnImportIsStoredAsItsPreviewShowedIt) {
    WorkflowEditorController* source = editor(-1, -1);
    source->setName("日报");
    source->setSchedule("08:00");
    source->updateStep(0, {{"name", "列"}, {"type", "沙箱命令"}, {"input", "ls -la sandbox | head -3"}});
    // The source editor is never saved, so the import below creates the only stored record.
    const QString text = source->json();
    const QVariantMap preview = page->importPreview(text);
    ASSERT_TRUE(preview["ok"].toBool());
    EXPECT_TRUE(preview["text"].toString().contains("ls -la sandbox | head -3"));

    QSignalSpy toasts(page.get(), &WorkflowPageController::toast);
    run(page->importNow(text));
    EXPECT_EQ(toasts.last()[0].toString(), "已导入");
    const Json record = stored()[0];
    EXPECT_EQ(record["name"], "日报（导入）");
    // The copied text holds 08:00, but the backend stores the import without it, as the preview
    // says.
    EXPECT_EQ(record["triggers"]["schedule"], "");
    EXPECT_EQ(record["steps"][0]["input"], "ls -la sandbox | head -3");
    // No wait is needed here, because importNow finishes only after its reload.
    EXPECT_EQ(page->workflows().size(), 1);

    run(page->removeNow(record));
    EXPECT_EQ(page->workflows().size(), 0);
    // removeNow takes the record and not a row, so the same one can be sent again once it is gone;
    // the backend then refuses it.
    run(page->removeNow(record));
    EXPECT_EQ(toasts.last()[0].toString(), "删除失败：工作流不存在");
}

}  // namespace
