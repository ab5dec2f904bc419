/*
 * Checks the plugin editor from its plain rules up to a command run in the sandbox. The rules
 * tests turn manifests and typed arguments into editor text, catalog rows, lists of what a plugin
 * reaches, and parsed values. The page tests await the controller's operations one after another
 * over a CreatorRuntime on the test's store, and read the outcome from its properties and toasts.
 * Plugins saved straight through the runtime reach the page with a refresh. The last two suites
 * start the page from a source that throws and from an embedded backend.
 */
#include "ui/creator/creator_page_controller.h"

#include <QSignalSpy>

#include "harness/backend/embedded_backend.h"
#include "support/backend_fixture.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/creator/creator_rules.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// Has one action of each type, which later expectations count on: three actions in the catalog
// row, two entries in the reach list because a prompt reaches nothing, and echo as the first
// action. echo requires the argument a, which takes the place of {{a}} in its command.
Json manifest(const std::string& id, const std::string& name = "N") {
    return {{"id", id},
            {"name", name},
            {"version", "1.0.0"},
            {"description", "d"},
            {"permissions", {"shell", "network"}},
            {"actions",
             Json::array({Json{{"id", "echo"}, {"type", "shell"}, {"command", "printf '%s|' {{a}}"}, {"required", {"a"}}},
                          Json{{"id", "fetch"}, {"type", "http"}, {"method", "POST"}, {"url", "https://api.example.com/v1"}},
                          Json{{"id", "ask"}, {"type", "prompt"}, {"template", "Hi"}}})}};
}

QString text(const Json& value) {
    return qs(value.dump(2));
}

// Takes the pointer by value, so the coroutine keeps its own copy for as long as it lives.
QCoro::Task<std::shared_ptr<CreatorRuntime>> handOver(std::shared_ptr<CreatorRuntime> runtime) {
    co_return runtime;
}

QCoro::Task<std::shared_ptr<CreatorRuntime>> failToStart() {
    throw std::runtime_error("坏了");
    // Not reached, but a co_return is what makes this function a coroutine. Without it the
    // exception would leave the call itself instead of being kept in the task until someone awaits
    // it.
    co_return std::shared_ptr<CreatorRuntime>();
}

CreatorSource sourceOver(std::shared_ptr<CreatorRuntime> runtime) {
    // The lambda is a plain function that hands its captured pointer on as an argument. Were it a
    // coroutine itself, the capture would stay in the closure, which may be gone when the
    // coroutine resumes.
    return [runtime] { return handOver(runtime); };
}

}  // namespace

TEST(CreatorRulesTest, EditorTextKeepsTheStoredOrder) {
    Json entry = manifest("a");
    entry["active"] = true;
    entry["file"] = "plugins/creator/a.json";
    const Json shown = parseJson(creatorRules::editorText(entry).toUtf8());
    std::vector<std::string> keys;
    for (const auto& [key, value] : shown.items())
        keys.push_back(key);
    // active and file belong to the catalog entry and are left out of the text, while dependencies
    // is shown although the manifest does not set it.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "description", "permissions", "dependencies", "actions"}));
    EXPECT_TRUE(creatorRules::editorText(entry).contains("\n  \"name\": \"N\""));
    EXPECT_EQ(creatorRules::firstActionId(entry), "echo");
    // Actions that are no array give an empty id rather than an exception.
    EXPECT_EQ(creatorRules::firstActionId(Json{{"actions", "x"}}), "");
}

TEST(CreatorRulesTest, ActivationNamesEveryCommandAndAddress) {
    const QStringList reach = creatorRules::reachOf(manifest("a"));
    EXPECT_EQ(reach, (QStringList{"shell 命令（echo）：printf '%s|' {{a}}", "HTTP 地址（fetch）：POST https://api.example.com/v1"}));
    EXPECT_TRUE(creatorRules::activationText(reach).endsWith(reach.join('\n')));
    // A plugin of prompts alone reaches nothing, and the text for that empty list, checked next,
    // still says something.
    EXPECT_EQ(creatorRules::reachOf(Json{{"actions", Json::array({Json{{"id", "p"}, {"type", "prompt"}}})}}), QStringList());
    EXPECT_FALSE(creatorRules::activationText({}).isEmpty());
}

// Blank text counts as an empty object, so an action can run without arguments. Valid JSON of
// another kind and text that does not parse fail with different messages; the second goes on with
// the parser's details, so just its start is compared.
TEST(CreatorRulesTest, RunArguments) {
    const struct {
        QString text;
        Json args;
        QString failure;
    } cases[] = {
        {"", Json::object(), ""},
        {"  \n ", Json::object(), ""},
        {R"({"name":"Ada"})", Json{{"name", "Ada"}}, ""},
        {"[]", Json(), "参数必须是 JSON 对象，如 {\"name\":\"Ada\"}"},
        {"\"x\"", Json(), "参数必须是 JSON 对象，如 {\"name\":\"Ada\"}"},
    };
    for (const auto& c : cases) {
        const creatorRules::RunArguments got = creatorRules::runArguments(c.text);
        EXPECT_EQ(got.failure, c.failure) << c.text.toStdString();
        if (c.failure.isEmpty())
            EXPECT_EQ(got.args, c.args) << c.text.toStdString();
    }
    EXPECT_TRUE(creatorRules::runArguments("{nope").failure.startsWith("参数 JSON 解析失败："));
}

TEST(CreatorRulesTest, CatalogRows) {
    Json entry = manifest("a.b", "");
    entry["active"] = true;
    entry["registered_to_kernel"] = true;
    const QVariantMap row = creatorRules::rowOf(entry);
    // An empty name falls back to the id as the title.
    EXPECT_EQ(row["title"], "a.b");
    EXPECT_EQ(row["line"], "a.b · v1.0.0 · 3 动作");
    EXPECT_EQ(row["activeTag"], "已激活 · 已注册内核");
    EXPECT_EQ(row["permissions"], "shell/network");
    entry["registered_to_kernel"] = false;
    EXPECT_EQ(creatorRules::rowOf(entry)["activeTag"], "已激活");
}

// The page is declared after the requests and the runtime, and the spy after the page, so they are
// destroyed in the opposite order, users first. The runtime is made from the store alone, without
// a kernel or callbacks, which is why the hint here starts with 未注入 and the tag names no kernel.
class CreatorPageTest : public pavlune::test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        runtime = CreatorRuntime::create(*store);
        page = std::make_unique<CreatorPageController>(sourceOver(runtime), requests.request());
        // The spy is in place before bootstrap() so that toasts from the start are caught too.
        toasts = std::make_unique<QSignalSpy>(page.get(), &CreatorPageController::toast);
        run(page->bootstrap());
    }

    QString lastToast() const { return toasts->isEmpty() ? QString() : toasts->last().first().toString(); }

    pavlune::test::ScriptedRequests requests;
    std::shared_ptr<CreatorRuntime> runtime;
    std::unique_ptr<CreatorPageController> page;
    std::unique_ptr<QSignalSpy> toasts;
};

TEST_F(CreatorPageTest, AnEmptyCatalogThenASavedManifestIsSelected) {
    EXPECT_FALSE(page->loading());
    EXPECT_TRUE(page->catalog().isEmpty());
    EXPECT_EQ(page->selectedId(), "");
    EXPECT_EQ(page->editorText(), "");
    EXPECT_EQ(page->hint().left(4), "未注入 ");
    const QString typed = text(manifest("demo"));
    page->setEditorText(typed);
    run(page->saveNow());
    EXPECT_TRUE(lastToast().startsWith("已保存到 ")) << lastToast().toStdString();
    EXPECT_EQ(page->selectedId(), "demo");
    EXPECT_EQ(page->validation()["passed"], true);
    EXPECT_EQ(page->actionId(), "echo");
    EXPECT_FALSE(page->busy());
    // Saving under the selected id keeps the text as typed.
    const QString edited = typed + "\n";
    // The added line break tells the typed text from the stored form, which would not have it.
    page->setEditorText(edited);
    run(page->saveNow());
    EXPECT_EQ(page->editorText(), edited);
    // A manifest of another id selects it and shows it in stored form.
    page->setEditorText(QString(text(manifest("other"))).replace("  ", "    "));
    run(page->saveNow());
    EXPECT_EQ(page->selectedId(), "other");
    // The text was typed with its indentation doubled, so it matches the stored form here just
    // because the page replaced it. Index 1 is other, listed after demo.
    EXPECT_EQ(page->editorText(), creatorRules::editorText(run(runtime->list())[1]));
}

TEST_F(CreatorPageTest, AFailedSaveShowsTheErrorsAndKeepsTheText) {
    // This parses as JSON but is no valid manifest, so the errors come from validation and not
    // from the parser.
    page->setEditorText("{\"id\": 1}");
    run(page->saveNow());
    EXPECT_TRUE(lastToast().startsWith("保存失败：")) << lastToast().toStdString();
    EXPECT_EQ(page->validation()["passed"], false);
    EXPECT_FALSE(page->validation()["errors"].toStringList().isEmpty());
    EXPECT_EQ(page->editorText(), "{\"id\": 1}");
}

TEST_F(CreatorPageTest, SelectingAnotherPluginAsksBeforeDroppingEdits) {
    ASSERT_EQ(run(runtime->save(text(manifest("a", "A")))).value("ok", false), true);
    ASSERT_EQ(run(runtime->save(text(manifest("b", "B")))).value("ok", false), true);
    // The runtime was used behind the page's back, so the page learns of both plugins here. With
    // nothing selected before, the refresh picks the first.
    run(page->refreshNow());
    EXPECT_EQ(page->selectedId(), "a");
    EXPECT_FALSE(page->wouldDropEdits("b")) << "stored text is no one's work";
    // One blank is enough: edits are found by comparing the text, not the JSON it stands for.
    page->setEditorText(page->editorText() + " ");
    EXPECT_TRUE(page->wouldDropEdits("b"));
    EXPECT_FALSE(page->wouldDropEdits("a")) << "a tap on the selected row keeps the edits";
    EXPECT_TRUE(page->hasUnsavedText());
    page->select("a");
    EXPECT_TRUE(page->editorText().endsWith(" "));
    // select() does not ask. It drops the edits at once, so a caller has to consult
    // wouldDropEdits() first.
    page->select("b");
    EXPECT_EQ(page->selectedId(), "b");
    EXPECT_FALSE(page->hasUnsavedText());
}

TEST_F(CreatorPageTest, RunArgumentsAndResults) {
    ASSERT_EQ(run(runtime->save(text(manifest("a")))).value("ok", false), true);
    run(page->refreshNow());
    // The order matters: a result stays hidden until the first run takes place, so the case that
    // runs has to come last. The checks after the loop read its result.
    const struct {
        QString actionId;
        QString args;
        QString toast;  // empty: the run happened
    } cases[] = {
        {"  ", "{}", "请先填写要运行的动作 id"},
        {"echo", "[]", "参数必须是 JSON 对象，如 {\"name\":\"Ada\"}"},
        {"echo", "{x", "参数 JSON 解析失败："},
        {"echo", "   ", ""},
    };
    for (const auto& c : cases) {
        toasts->clear();
        page->setActionId(c.actionId);
        page->setArgsText(c.args);
        run(page->runNow());
        EXPECT_TRUE(c.toast.isEmpty() ? toasts->isEmpty() : lastToast().startsWith(c.toast)) << c.args.toStdString();
        EXPECT_EQ(page->runResult()["shown"], c.toast.isEmpty()) << c.args.toStdString();
    }
    // Not active in this runtime: the runtime's own failure, shown as the result.
    EXPECT_EQ(page->runResult()["ok"], false);
    EXPECT_TRUE(page->runResult()["json"].toString().contains("\"ok\": false"));
}

// The dialog shows the shell command and the address that reachOf() lists, while the toast counts
// all three actions, the prompt included.
TEST_F(CreatorPageTest, ActivationListsWhatTheAgentWouldReachThenActivates) {
    ASSERT_EQ(run(runtime->save(text(manifest("a")))).value("ok", false), true);
    run(page->refreshNow());
    const QVariantMap dialog = page->activationDialog().toMap();
    EXPECT_EQ(dialog["title"], "激活插件「a」？");
    EXPECT_TRUE(dialog["body"].toString().contains("printf '%s|' {{a}}"));
    EXPECT_TRUE(dialog["body"].toString().contains("POST https://api.example.com/v1"));
    run(page->activateNow());
    EXPECT_EQ(lastToast(), "已激活「a」，注册 3 个动作");
    EXPECT_TRUE(page->selectedActive());
    EXPECT_EQ(page->catalog().first().toMap()["activeTag"], "已激活") << "no kernel here";
    run(page->deactivateNow());
    EXPECT_EQ(lastToast(), "已停用「a」");
    EXPECT_FALSE(page->selectedActive());
}

TEST_F(CreatorPageTest, DeleteSelectsTheFirstRemainingEntryOrEmptiesTheEditor) {
    ASSERT_EQ(run(runtime->save(text(manifest("a", "A")))).value("ok", false), true);
    ASSERT_EQ(run(runtime->save(text(manifest("b", "B")))).value("ok", false), true);
    run(page->refreshNow());
    page->select("b");
    EXPECT_EQ(page->deleteDialog().toMap()["title"], "删除插件「b」？");
    run(page->removeNow());
    EXPECT_EQ(lastToast(), "已删除「b」");
    EXPECT_EQ(page->selectedId(), "a");
    EXPECT_TRUE(page->editorText().contains("\"id\": \"a\""));
    // No select() in between: removing b has moved the selection to a, and this call removes that
    // one.
    run(page->removeNow());
    EXPECT_EQ(page->selectedId(), "");
    EXPECT_EQ(page->editorText(), "");
    EXPECT_TRUE(page->catalog().isEmpty());
}

TEST_F(CreatorPageTest, ExportAndImport) {
    run(page->exportNow());
    // Without a selection there is nothing to export, so a toast takes the place of the
    // exportReady signal, which carries a title and the JSON text.
    EXPECT_EQ(lastToast(), "请先选择一个已保存的插件");
    run(page->importNow(""));
    EXPECT_TRUE(lastToast().startsWith("导入失败：")) << lastToast().toStdString();
    const QString pasted = text(manifest("imp"));
    run(page->importNow(pasted));
    EXPECT_EQ(lastToast(), "已导入「imp」并落盘");
    EXPECT_EQ(page->selectedId(), "imp");
    QSignalSpy exported(page.get(), &CreatorPageController::exportReady);
    run(page->exportNow());
    ASSERT_EQ(exported.size(), 1);
    EXPECT_EQ(exported.first()[0].toString(), "导出「imp」");
    EXPECT_EQ(parseJson(exported.first()[1].toString().toUtf8())["id"], "imp");
}

TEST(CreatorPageStartTest, AFailedStartShowsItsNoticeAndStopsLoading) {
    pavlune::test::ScriptedRequests requests;
    CreatorPageController page(failToStart, requests.request());
    run(page.bootstrap());
    EXPECT_FALSE(page.loading());
    EXPECT_FALSE(page.busy());
    EXPECT_EQ(page.notice(), "初始化 Creator 运行时失败：坏了");
    // Made after the failed start, so the count below covers the three calls that follow.
    // Exporting reports the missing selection; saving and running without a runtime return without
    // a toast.
    QSignalSpy toasts(&page, &CreatorPageController::toast);
    run(page.exportNow());
    EXPECT_EQ(toasts.first().first().toString(), "请先选择一个已保存的插件");
    run(page.saveNow());
    run(page.runNow());
    EXPECT_EQ(toasts.size(), 1);
}

class CreatorPageBackendTest : public pavlune::test::BackendFixture {};

TEST_F(CreatorPageBackendTest, AShellActionRunsInTheSandbox) {
    // The page's source keeps this plain pointer. The fixture owns the backend and outlives the
    // page, which is local to the test.
    EmbeddedBackend* real = backend.get();
    pavlune::test::ScriptedRequests requests;
    CreatorPageController page([real] { return real->createCreatorRuntime(); }, requests.request());
    run(page.bootstrap());
    EXPECT_EQ(page.hint(), "已注入 chat 与 shell 回调，prompt / shell 动作可真实执行。");
    page.setEditorText(text(manifest("sh")));
    // Validation works on the text in the editor and needs no save before it.
    page.validate();
    EXPECT_EQ(page.validation()["passed"], true);
    run(page.saveNow());
    run(page.activateNow());
    EXPECT_EQ(page.catalog().first().toMap()["activeTag"], "已激活 · 已注册内核");
    page.setActionId("echo");
    // A shell that expanded this argument would create the file pwned and print nothing in its
    // place. The raw string needs its delimiter j because the text itself contains a closing
    // parenthesis followed by a quote.
    page.setArgsText(R"j({"a": "$(touch pwned)"})j");
    run(page.runNow(), std::chrono::seconds(60));
    const QVariantMap result = page.runResult();
    EXPECT_EQ(result["ok"], true) << result["json"].toString().toStdString();
    // The argument comes back letter for letter, followed by the bar from the printf format, so it
    // reached the command as plain text.
    EXPECT_TRUE(result["json"].toString().contains("$(touch pwned)|")) << result["json"].toString().toStdString();
    EXPECT_FALSE(QFile::exists(real->shellRunner().sandboxRoot() + "/pwned"));
}
