/*
 * Drives WorkflowEngine through its handle actions and checks the replies together with what
 * reaches the store. A typical test saves a workflow, runs it and compares the run's outputs,
 * variables and status. The fixture's callbacks read its members when they are called, so a test
 * can change the scripted chat, shell or knowledge answer, or the time, between two runs of the
 * same engine. The rule for scheduled workflows is tested apart, as a plain function of a
 * definition and a clock value. The closing tests go through the backend, where the chat turn, the
 * shell and the knowledge base are its own.
 */
#include "harness/workflow/workflow_engine.h"

#include <qcoro/qcorotimer.h>
#include <QDir>
#include <QFile>

#include "harness/core/error_text.h"
#include "harness/shell/shell_runner.h"
#include "harness/store/harness_store.h"
#include "harness/workflow/workflow_definition.h"
#include "support/backend_fixture.h"
#include "support/shell_quoting_cases.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// An empty save_as is also what the engine fills in when a step leaves the key out.
Json promptStep(const char* input, const char* saveAs = "") {
    return Json{{"type", "prompt"}, {"input", input}, {"save_as", saveAs}};
}

// goOn has to reach the engine as a boolean, since a number such as 1 is normalised to false.
Json shellStep(const QString& input, const char* saveAs = "", bool goOn = false) {
    return Json{{"type", "shell"}, {"input", u8(input)}, {"save_as", saveAs}, {"continue_on_error", goOn}};
}

// The engine over a real shell runner in the test's data folder, a scripted chat and knowledge,
// and a clock the test sets.
class WorkflowEngineTest : public test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        shell = std::make_unique<ShellRunner>(*store, [](QString) -> QCoro::Task<MiniShell::Evaluation> {
            co_return MiniShell::Evaluation{false, {}, {}};
        });
        engine = makeEngine();
    }

    // An empty callback is replaced by the scripted one, so calling this without an argument does
    // not give an engine that lacks knowledge. engineWithoutKnowledge is there for that.
    std::unique_ptr<WorkflowEngine> makeEngine(WorkflowEngine::Knowledge knowledge = {}) {
        if (!knowledge) {
            knowledge = [this](QString query) -> QCoro::Task<QString> {
                queries << query;
                co_return knowledgeAnswer;
            };
        }
        return std::make_unique<WorkflowEngine>(
            *store,
            [this](Json payload) -> QCoro::Task<Json> {
                // Kept for each turn, so the size of chats tells how many prompt steps ran and its
                // entries show the rendered text.
                chats.push_back(payload);
                co_return chatReply;
            },
            [this](Json request) { return shellExec(std::move(request)); }, std::move(knowledge),
            [this] { return now; });
    }

    std::unique_ptr<WorkflowEngine> engineWithoutKnowledge() {
        return std::make_unique<WorkflowEngine>(
            *store, [](Json) -> QCoro::Task<Json> { co_return Json(); },
            [](Json) -> QCoro::Task<Json> { co_return Json(); });
    }

    // A reply set by the test stands in for the shell; otherwise the command really runs. The
    // request is taken by value so that it lives in the coroutine's frame while the runner is
    // awaited.
    QCoro::Task<Json> shellExec(Json request) {
        if (shellReply)
            co_return *shellReply;
        co_return co_await shell->exec(std::move(request));
    }

    Json act(const char* action, Json payload = Json::object()) {
        return run(engine->handle(action, std::move(payload)), 60s);
    }

    // Saves a workflow of these steps and answers its id.
    QString save(Json steps, Json extra = Json::object()) {
        Json workflow = {{"name", "测试"}, {"steps", std::move(steps)}};
        // Keys in extra win over the defaults above, so a test can replace the name or add
        // triggers, variables or enabled.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            workflow[it.key()] = it.value();
        const Json reply = act("save", {{"workflow", workflow}});
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // do not compile in a function that returns one.
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        return textAt(reply["workflow"], "id");
    }

    Json runOnce(const QString& id, const QString& input = {}) {
        return act("run", {{"id", u8(id)}, {"input", u8(input)}});
    }

    QString sandbox() const { return shell->sandboxRoot(); }

    std::unique_ptr<ShellRunner> shell;
    // Declared after shell, so the engine is destroyed first and its shell callback cannot be left
    // with a runner that is gone.
    std::unique_ptr<WorkflowEngine> engine;
    std::vector<Json> chats;
    Json chatReply = {{"ok", true}, {"reply", "好的"}, {"engine", "scripted"}};
    std::optional<Json> shellReply;
    QStringList queries;
    QString knowledgeAnswer = "【知识】要点";
    // Time stands still unless a test moves it. That makes timestamps predictable, and the due
    // test relies on 09:05 when it picks its schedules.
    QDateTime now = QDateTime(QDate(2026, 3, 7), QTime(9, 5));
};

TEST_F(WorkflowEngineTest, SaveAnswersTheFirstFailingCheck) {
    const Json okStep = promptStep("x");
    Json many = Json::array();
    // One step more than the 20 allowed.
    for (int i = 0; i < 21; ++i)
        many.push_back(okStep);
    // Entries with two faults fix the order of the checks. A blank name with steps "x" is answered
    // for the name, and type "Shell" with empty input for the type, which also shows that types
    // are case-sensitive. In the last entry a null input falls back to content, which is blank as
    // well. Steps are numbered from 1 in the messages.
    const struct {
        Json workflow;
        const char* error;
    } cases[] = {
        {nullptr, "缺少 workflow 定义"},
        {"文本", "缺少 workflow 定义"},
        {{{"name", "  "}, {"steps", "x"}}, "工作流名称不能为空"},
        {{{"steps", Json::array({okStep})}}, "工作流名称不能为空"},
        {{{"name", "a"}}, "至少需要一个步骤"},
        {{{"name", "a"}, {"steps", Json::array()}}, "至少需要一个步骤"},
        {{{"name", "a"}, {"steps", many}}, "步骤上限 20 个"},
        {{{"name", "a"}, {"steps", {okStep, "x"}}}, "第 2 步格式无效"},
        {{{"name", "a"}, {"steps", {okStep, {{"type", "Shell"}, {"input", ""}}}}},
         "第 2 步类型只支持 prompt / shell / knowledge"},
        {{{"name", "a"}, {"steps", {{{"type", "shell"}, {"input", "  \n"}}}}}, "第 1 步内容为空"},
        {{{"name", "a"}, {"steps", {{{"type", "knowledge"}, {"input", nullptr}, {"content", " "}}}}},
         "第 1 步内容为空"},
    };
    for (const auto& c : cases) {
        const Json reply = act("save", {{"workflow", c.workflow}});
        EXPECT_EQ(reply, Json({{"ok", false}, {"error", c.error}})) << c.workflow.dump();
    }
    // A refused save must leave nothing behind, neither in the engine's list nor as a file in the
    // store.
    EXPECT_EQ(act("list")["workflows"], Json::array());
    EXPECT_FALSE(QFile::exists(store->file("workflows.json")));
}

TEST_F(WorkflowEngineTest, SaveNormalisesAndKeepsWhatRunsStamped) {
    // Values of the wrong type and alternative keys, to show what each turns into. The numbers for
    // enabled and continue_on_error are not booleans, so they give way to the defaults true and
    // false. The first step uses content in place of input, and the second has a numeric id.
    const Json given = {{"id", "mine"},
                        {"name", " 晨间 "},
                        {"enabled", 0},
                        {"steps", {{{"content", "  你好  "}, {"save_as", " a "}, {"continue_on_error", 1}},
                                   {{"id", 7}, {"name", "查"}, {"type", "knowledge"}, {"input", "q"}}}},
                        {"variables", "x"},
                        {"extra", 1}};
    const Json first = act("save", {{"workflow", given}})["workflow"];
    // Comparing dumped text fixes the order of the keys too. The name and the input are trimmed
    // but save_as keeps its spaces, the id 7 becomes text, variables that are not an object become
    // an empty one, and the unknown key extra is dropped.
    EXPECT_EQ(first.dump(),
              Json({{"id", "mine"},
                    {"name", "晨间"},
                    {"description", ""},
                    {"enabled", true},
                    {"steps",
                     {{{"id", "step-1"}, {"name", "第 1 步"}, {"type", "prompt"}, {"input", "你好"},
                       {"save_as", " a "}, {"continue_on_error", false}},
                      {{"id", "7"}, {"name", "查"}, {"type", "knowledge"}, {"input", "q"},
                       {"save_as", ""}, {"continue_on_error", false}}}},
                    {"variables", Json::object()},
                    {"triggers", {{"manual", true}, {"schedule", ""}}},
                    {"created_at", "2026-03-07T09:05:00.000"},
                    {"updated_at", "2026-03-07T09:05:00.000"},
                    {"last_run_at", ""},
                    {"last_status", ""}})
                  .dump());

    // The run stamps last_status on the stored workflow, which the next save has to carry over.
    ASSERT_EQ(runOnce("mine")["ok"], true);
    now = now.addSecs(60);
    Json edited = given;
    edited["enabled"] = false;
    // Saving under a known id replaces that workflow. The edited definition has no created_at or
    // last_status of its own, so both must come from the stored one, while updated_at moves on by
    // the minute added above.
    const Json second = act("save", {{"workflow", edited}})["workflow"];
    EXPECT_EQ(second["created_at"], "2026-03-07T09:05:00.000");
    EXPECT_EQ(second["updated_at"], "2026-03-07T09:06:00.000");
    EXPECT_EQ(second["last_status"], "done");
    EXPECT_EQ(second["enabled"], false);
    EXPECT_EQ(act("list")["workflows"].size(), 1u);

    const QString fresh = save({promptStep("x")});
    EXPECT_TRUE(fresh.startsWith("wf-")) << fresh.toStdString();
    EXPECT_EQ(store->readJsonNow("workflows.json")["workflows"].size(), 2u);
    EXPECT_EQ(store->readJsonNow("workflows.json")["version"], 1);
}

TEST_F(WorkflowEngineTest, EachStepKindSucceedsAndFails) {
    // Each row is one single-step workflow. A non-zero exit code fails a shell step even when the
    // reply says ok, and a missing code counts as 0. Without exit_code the code key is used and
    // passed on unchanged, here as the text "3". Blank stdout gives way to the error text.
    const struct {
        const char* label;
        Json step;
        Json chat;
        // When unset, the command runs in the real shell runner.
        std::optional<Json> shellResult;
        const char* output;
        bool ok;
        // Null means that the output has no exit_code key at all, because the lookup below falls
        // back to null.
        Json exitCode;
    } cases[] = {
        {"prompt", promptStep("问 {{input}}"), {{"ok", true}, {"reply", "答"}, {"engine", "e1"}}, {}, "答", true, nullptr},
        {"prompt refused", promptStep("问"), {{"ok", false}, {"engine", "e1"}}, {}, "推理失败", false, nullptr},
        {"prompt error", promptStep("问"), {{"ok", false}, {"error", "额度不足"}}, {}, "额度不足", false, nullptr},
        {"shell", shellStep("printf 'hi %s' {{input}}"), {}, {}, "hi 苹果", true, 0},
        {"shell exit 2 on stderr", shellStep("echo oops >&2; exit 2"), {}, {}, "\noops\n", false, 2},
        {"shell ok with exit 2", shellStep("x"), {}, Json{{"ok", true}, {"stdout", "o"}, {"exit_code", 2}}, "o", false, 2},
        {"shell ok without a code", shellStep("x"), {}, Json{{"ok", true}, {"stdout", "o"}}, "o", true, 0},
        {"shell code only", shellStep("x"), {}, Json{{"stdout", " "}, {"error", "坏"}, {"code", "3"}}, "坏", true, "3"},
        {"knowledge", Json{{"type", "knowledge"}, {"input", "{{input}}"}}, {}, {}, "【知识】要点", true, nullptr},
    };
    for (const auto& c : cases) {
        // The scripted replies are set before the run and read by the callbacks during it, so one
        // engine serves all rows.
        chatReply = c.chat;
        shellReply = c.shellResult;
        const QString id = save({c.step});
        const Json reply = runOnce(id, "苹果");
        ASSERT_EQ(reply["run"]["outputs"].size(), 1u) << c.label << reply.dump();
        const Json& output = reply["run"]["outputs"][0];
        EXPECT_EQ(reply["ok"], c.ok) << c.label << reply.dump();
        EXPECT_EQ(output["output"], c.output) << c.label << reply.dump();
        EXPECT_EQ(output["ok"], c.ok) << c.label;
        EXPECT_EQ(output.value("exit_code", Json()), c.exitCode) << c.label;
        // A prompt step's output has the engine key even when the chat reply names none, as in the
        // row with 额度不足.
        EXPECT_EQ(output.contains("engine"), textAt(c.step, "type") == "prompt") << c.label;
        EXPECT_EQ(reply["run"]["status"], c.ok ? "done" : "failed") << c.label;
        if (!c.ok) {
            // The run's error repeats the failed step's output in full, line breaks included.
            EXPECT_EQ(reply["error"], u8("第 1 步 失败：" + QString::fromUtf8(c.output))) << c.label;
        }
    }
    EXPECT_EQ(textAt(chats.front(), "text"), "问 苹果");
    EXPECT_TRUE(textAt(chats.front(), "session_id").startsWith("wf-run-"));
    // One query for the whole table, since one row is a knowledge step, and it holds the rendered
    // input rather than the marker.
    EXPECT_EQ(queries, QStringList{"苹果"});

    // An empty answer is not a failure: the step succeeds with a fixed placeholder as its output.
    knowledgeAnswer.clear();
    const Json miss = runOnce(save({{{"type", "knowledge"}, {"input", "无"}}}));
    EXPECT_EQ(miss["ok"], true);
    EXPECT_EQ(miss["run"]["outputs"][0]["output"], "（知识库未命中）");

    // The replacement engine has no knowledge callback. The step then fails inside the run and the
    // reason becomes its output, so the caller still gets an ordinary reply instead of an
    // exception.
    engine = engineWithoutKnowledge();
    const Json missing = runOnce(save({{{"type", "knowledge"}, {"input", "无"}}}));
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["run"]["outputs"][0]["output"], "执行异常：知识库未接入");
}

TEST_F(WorkflowEngineTest, SavedOutputsFeedLaterStepsAndFailuresStopUnlessAllowed) {
    chatReply = {{"ok", true}, {"reply", "草稿"}};
    // The first step fails but may continue, so its output is saved under first and feeds the
    // prompt. The run then ends as done without an error, although that step's own ok stays false.
    const QString goesOn = save({shellStep("echo bad; exit 1", "first", true), promptStep("改 {{first}}", "second")});
    const Json done = runOnce(goesOn);
    EXPECT_EQ(done["ok"], true);
    EXPECT_FALSE(done.contains("error"));
    EXPECT_EQ(done["run"]["status"], "done");
    EXPECT_EQ(done["run"]["outputs"][0]["ok"], false);
    EXPECT_EQ(textAt(chats.back(), "text"), "改 bad\n");
    EXPECT_EQ(done["run"]["variables"], Json({{"input", ""}, {"first", "bad\n"}, {"second", "草稿"}}));

    // Emptied so that the check for no chat turns below covers the second workflow alone.
    chats.clear();
    // The same failure without permission to continue: the prompt step is never reached. The
    // workflow's own value for input, 旧, is there to be replaced by the one given to the run.
    const QString stops = save({shellStep("echo bad; exit 1", "first"), promptStep("改 {{first}}")},
                               {{"variables", {{"input", "旧"}, {"k", 1}}}});
    const Json failed = runOnce(stops, "新");
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], "第 1 步 失败：bad\n");
    EXPECT_EQ(failed["run"]["outputs"].size(), 1u);
    EXPECT_TRUE(chats.empty());
    // The output of the step that stopped the run is still saved, and k keeps its number type
    // instead of becoming text.
    EXPECT_EQ(failed["run"]["variables"].dump(), Json({{"input", "新"}, {"k", 1}, {"first", "bad\n"}}).dump());
    EXPECT_EQ(act("get", {{"id", u8(stops)}})["workflow"]["last_status"], "failed");
    // The workflow's last run time is the run's finish time, which is what the due check later
    // compares with today.
    EXPECT_EQ(act("get", {{"id", u8(stops)}})["workflow"]["last_run_at"], failed["run"]["finished_at"]);
}

TEST_F(WorkflowEngineTest, PromptTextIsRenderedLiterally) {
    // The first step saves this reply as a, over the empty default. When the second prompt is
    // rendered, {{a}} becomes {{b}} and that becomes 2, so here a marker brought in by a value is
    // filled in too, unlike in shell steps. {{nope}} names no variable and stays as written.
    chatReply = {{"ok", true}, {"reply", "{{b}}"}};
    const QString id = save({promptStep("x", "a"), promptStep("请处理这条输入并给出结论：{{input}} {{a}} {{nope}}")},
                            {{"variables", {{"a", ""}, {"b", 2}}}});
    runOnce(id, "苹果");
    EXPECT_EQ(textAt(chats.back(), "text"), "请处理这条输入并给出结论：苹果 2 {{nope}}");
}

// Every value a variable can bring (a model's answer saved with save_as, a batch input, a package
// variable) reaches a shell step's command as data, wherever its marker stands.
TEST_F(WorkflowEngineTest, ShellStepsReceiveVariablesAsData) {
    const std::vector<test::QuotingStyle> styles = test::quotingStyles();
    Json steps = Json::array();
    // This step puts the scripted reply into the variable said, so the shell outputs start at
    // index 1 and a run has one output more than there are styles.
    steps.push_back(promptStep("x", "said"));
    // Steps may continue after an error, so one failing style does not keep the rest from being
    // checked.
    for (const test::QuotingStyle& style : styles)
        steps.push_back(shellStep(style.before + "{{said}}" + style.after, "", true));
    const QString id = save(steps, {{"variables", {{"other", "OTHER"}}}});
    for (QString value : test::hostileValues()) {
        value += "{{other}}";  // a marker inside a value is not rendered again
        chatReply = {{"ok", true}, {"reply", u8(value)}};
        const Json reply = runOnce(id);
        ASSERT_EQ(reply["run"]["outputs"].size(), styles.size() + 1) << reply.dump();
        for (size_t i = 0; i < styles.size(); ++i) {
            const Json& output = reply["run"]["outputs"][i + 1];
            EXPECT_EQ(textAt(output, "output"), styles[i].printedBefore + value + styles[i].printedAfter)
                << styles[i].name << " / " << value.toStdString() << output.dump();
            // The recorded input shows the value as it is in place of the marker, not a quoted or
            // rewritten form of the command.
            EXPECT_EQ(textAt(output, "input"), styles[i].before + value + styles[i].after) << styles[i].name;
        }
        EXPECT_FALSE(QFile::exists(sandbox() + "/pwned")) << value.toStdString();
    }

    // Shell arithmetic evaluates its operands, and an array subscript such as a[$(touch pwned)]
    // would run the command inside it. Quoting cannot prevent that, so the step is refused when it
    // runs, and the absent file shows that nothing was executed. Saving such a step succeeds.
    const Json sum = runOnce(save({shellStep("echo $(( {{input}} + 1 ))")}), "a[$(touch pwned)]");
    EXPECT_EQ(sum["run"]["outputs"][0]["output"], "变量「input」位于算术展开 $((…)) 内，无法作为数据传入");
    EXPECT_EQ(sum["ok"], false);
    EXPECT_FALSE(QFile::exists(sandbox() + "/pwned"));
}

TEST_F(WorkflowEngineTest, AVariableInAQuotedHereDocumentIsRefusedAtSave) {
    // Nothing is expanded in the body of a here-document with a quoted delimiter, so a value could
    // not be handed over as a shell variable there. The step's text alone shows this, which lets
    // the save refuse it before a run.
    const Json refused = act("save", {{"workflow", {{"name", "测试"}, {"steps", {promptStep("x", "said"),
                                                   shellStep("cat <<'EOF'\n{{said}}\nEOF")}}}}});
    EXPECT_EQ(refused["error"],
              "第 2 步的变量「said」位于 here-document <<'EOF' 的正文内（定界符带引号，正文不做任何展开），无法作为数据传入");
    EXPECT_EQ(act("list")["workflows"].size(), 0u);
}

TEST_F(WorkflowEngineTest, LongShellOutputIsCapped) {
    // The C++ escape leaves \0 for tr, which turns 100000 zero bytes into as many letters a, well
    // past the cap.
    const Json reply = runOnce(save({shellStep("head -c 100000 /dev/zero | tr '\\0' a", "out")}));
    const QString output = textAt(reply["run"]["outputs"][0], "output");
    // The ellipsis counts towards the cap: the output has exactly kShellOutputCap characters, the
    // last of them … and the one before it an a. The variable gets the shortened text as well, so
    // later steps do not see the rest.
    EXPECT_EQ(output.size(), WorkflowEngine::kShellOutputCap);
    EXPECT_TRUE(output.endsWith(QStringLiteral("a…")));
    EXPECT_EQ(textAt(reply["run"]["variables"], "out"), output);
}

TEST_F(WorkflowEngineTest, BatchRunsEachInputWithinItsLimit) {
    const QString id = save({promptStep("{{input}}")});
    Json fifty = Json::array();
    // The inputs are numbers, not text; the last one reaches the chat as "49".
    for (int i = 0; i < 50; ++i)
        fifty.push_back(i);
    const Json batch = act("batch", {{"id", u8(id)}, {"inputs", fifty}});
    EXPECT_EQ(batch["ok"], true);
    EXPECT_EQ(batch["count"], 50);
    EXPECT_EQ(batch["succeeded"], 50);
    EXPECT_EQ(textAt(chats.back(), "text"), "49");

    Json fiftyOne = fifty;
    fiftyOne.push_back(50);
    EXPECT_EQ(act("batch", {{"id", u8(id)}, {"inputs", fiftyOne}})["error"], "单次批量上限 50 条");
    EXPECT_EQ(act("batch", {{"id", u8(id)}, {"inputs", Json::array()}})["error"], "批量运行需要非空 inputs 列表");
    EXPECT_EQ(act("batch", {{"id", u8(id)}, {"inputs", "a"}})["error"], "批量运行需要非空 inputs 列表");
    // Still the 50 turns of the first batch, so the oversized list was refused as a whole and not
    // cut to its limit.
    EXPECT_EQ(chats.size(), 50u);

    // A workflow that does not exist does not fail the batch itself. Each input gets its own
    // failed entry, giving count 2 and succeeded 0.
    const Json unknown = act("batch", {{"id", "nope"}, {"inputs", {1, 2}}});
    EXPECT_EQ(unknown["ok"], true);
    EXPECT_EQ(unknown["count"], 2);
    EXPECT_EQ(unknown["succeeded"], 0);
    EXPECT_EQ(unknown["runs"][0]["error"], "工作流不存在");
}

TEST_F(WorkflowEngineTest, RunLogOutlivesItsWorkflow) {
    const QString id = save({promptStep("{{input}}")});
    QStringList runIds;
    for (int i = 0; i < 100; ++i)
        runIds << textAt(runOnce(id, QString::number(i))["run"], "id");
    // The clock does not move during these runs, so the ids must differ by something other than
    // the time.
    EXPECT_EQ(QSet<QString>(runIds.begin(), runIds.end()).size(), 100);
    const Json runs = act("runs")["runs"];
    // The list shows the newest 80 of the 100 runs, latest first. Index 0 is input 99 and index 79
    // is 99 - 79 = 20.
    ASSERT_EQ(runs.size(), 80u);
    EXPECT_EQ(runs[0]["input"], "99");
    EXPECT_EQ(runs[79]["input"], "20");
    EXPECT_EQ(runs[0].begin().key(), "id");
    EXPECT_EQ(runs[0]["id"], u8(runIds.last()));

    EXPECT_EQ(act("delete", {{"id", u8(id)}}), Json({{"ok", true}, {"deleted", u8(id)}}));
    EXPECT_EQ(act("delete", {{"id", u8(id)}})["error"], "工作流不存在");
    // The first run is too old for the list and its workflow is deleted, yet it can still be
    // looked up by id.
    EXPECT_EQ(act("run_detail", {{"run_id", u8(runIds.first())}})["run"]["input"], "0");
    EXPECT_EQ(act("run_detail", {{"run_id", "run-0"}})["error"], "运行记录不存在");
    EXPECT_EQ(runOnce(id)["error"], "工作流不存在");
}

TEST_F(WorkflowEngineTest, DisabledOrBrokenWorkflowsDoNotRun) {
    const QString off = save({promptStep("x")}, {{"enabled", false}});
    EXPECT_EQ(runOnce(off), Json({{"ok", false}, {"error", "工作流已停用"}}));
    // Written straight to the store, because a save would refuse a step that is not an object.
    store->writeJsonNow("workflows.json", {{"workflows", {{{"id", "b"}, {"steps", {promptStep("x"), 3}}}}}});
    // A new engine, so the result does not depend on what the first one has already loaded.
    auto fresh = makeEngine();
    // Broken stored data raises StateError instead of giving a reply with ok false. The checks
    // below show that it does so before the valid first step runs, and that no run is recorded.
    EXPECT_THROW(run(fresh->handle("run", {{"id", "b"}})), StateError);
    EXPECT_TRUE(chats.empty());
    EXPECT_TRUE(store->readRecordsNow("workflow_runs").empty());
}

TEST_F(WorkflowEngineTest, ExportThenImportMakesAnUnscheduledCopy) {
    // A schedule and a manual flag that differ from the defaults, to show that import clears the
    // first and keeps the second.
    const QString id = save({shellStep("echo {{input}}")},
                            {{"triggers", {{"manual", false}, {"schedule", "7:30"}}}, {"description", "说明"}});
    const Json exported = act("export", {{"id", u8(id)}});
    ASSERT_EQ(exported["ok"], true);
    EXPECT_EQ(exported["json"], exported["workflow"].dump());
    EXPECT_EQ(act("export", {{"id", "nope"}}), Json({{"ok", false}, {"error", "工作流不存在"}}));

    const Json imported = act("import", {{"json", exported["json"]}})["workflow"];
    // An import does not overwrite the workflow it came from: the copy gets a new id and a suffix
    // on its name.
    EXPECT_NE(imported["id"], u8(id));
    EXPECT_EQ(imported["name"], "测试（导入）");
    EXPECT_EQ(imported["steps"], exported["workflow"]["steps"]);
    EXPECT_EQ(imported["description"], "说明");
    EXPECT_EQ(imported["triggers"], Json({{"manual", false}, {"schedule", ""}}));
    // A null json counts as absent, so the workflow object is used. Having no name, it gets a
    // default one, with the same suffix added.
    EXPECT_EQ(act("import", {{"json", nullptr}, {"workflow", {{"steps", {promptStep("x")}}}}})["workflow"]["name"],
              "导入的工作流（导入）");
    EXPECT_EQ(act("list")["workflows"].size(), 3u);

    // As with packages, unparsable text and parsed text that is not an object get different
    // errors. The last entry is an object without steps and fails with the message a save would
    // give, so imports pass the same checks.
    const struct {
        Json payload;
        const char* error;
    } refusals[] = {
        {{{"json", "{不是"}}, "JSON 解析失败"},
        {{{"json", "[1]"}}, "导入内容不是工作流对象"},
        {{{"workflow", 5}}, "导入内容不是工作流对象"},
        {Json::object(), "导入内容不是工作流对象"},
        {{{"json", "{\"name\":\"x\"}"}}, "至少需要一个步骤"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(act("import", r.payload), Json({{"ok", false}, {"error", r.error}})) << r.payload.dump();
    EXPECT_EQ(act("list")["workflows"].size(), 3u);
}

TEST(WorkflowDueTest, DueFromItsMinuteUntilItRuns) {
    const QDate day(2026, 3, 7);
    const auto at = [&](int h, int m, int s) { return QDateTime(day, QTime(h, m, s)); };
    // schedule and enabled are Json so that rows can pass values of the wrong type, such as 905 or
    // the text "false".
    const auto definition = [](const Json& schedule, const char* lastRun = "", Json enabled = true) {
        return Json{{"enabled", enabled},
                    {"triggers", {{"schedule", schedule}}},
                    {"last_run_at", lastRun}};
    };
    // A workflow is due from its minute to the end of the day, unless last_run_at already falls on
    // that day. Spaces around the time and a one-digit hour are accepted. A one-digit minute,
    // 24:00, 7:60, digits outside ASCII and a plain number make it not due, without an error. As
    // in a save, the text "false" does not disable it; the boolean does.
    const struct {
        Json definition;
        QDateTime now;
        bool due;
    } cases[] = {
        {definition("9:05"), at(9, 4, 59), false},
        {definition("9:05"), at(9, 5, 0), true},
        {definition(" 09:05 "), at(23, 59, 59), true},
        {definition("0:00"), at(0, 0, 0), true},
        {definition("23:59"), at(23, 58, 59), false},
        {definition("23:59"), at(23, 59, 0), true},
        {definition("24:00"), at(23, 59, 59), false},
        {definition("7:60"), at(23, 59, 59), false},
        {definition("7:5"), at(23, 59, 59), false},
        {definition("٩:05"), at(23, 59, 59), false},
        {definition(""), at(23, 59, 59), false},
        {definition(905), at(23, 59, 59), false},
        {definition("9:05", "2026-03-07T09:05:01.000"), at(23, 0, 0), false},
        {definition("9:05", "2026-03-06T09:05:01.000"), at(9, 5, 0), true},
        {definition("9:05", "", false), at(10, 0, 0), false},
        {definition("9:05", "", "false"), at(10, 0, 0), true},
        {Json{{"triggers", "9:05"}}, at(10, 0, 0), false},
        {Json{{"enabled", true}}, at(10, 0, 0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(workflow::isDue(c.definition, workflow::DueClock(c.now)), c.due) << c.definition.dump() << " at " << c.now.toString().toStdString();
}

TEST_F(WorkflowEngineTest, DueLeavesOutWorkflowsWithARunInFlight) {
    // At 09:05 the first two workflows are due, and the third, set for 9:06, is not yet.
    const QString held = save({shellStep("x")}, {{"triggers", {{"schedule", "9:05"}}}});
    const QString other = save({promptStep("x")}, {{"triggers", {{"schedule", "9:00"}}}});
    save({promptStep("x")}, {{"triggers", {{"schedule", "9:06"}}}});
    // The engine lives in the fixture and outlives this local, which its shell callback refers to,
    // so the held run has to be finished before the test returns.
    bool release = false;
    // Replaces the engine that saved the workflows; the new one finds them in the store. Its shell
    // step waits until it is released, which keeps a run open for as long as the test needs.
    engine = std::make_unique<WorkflowEngine>(
        *store, [](Json) -> QCoro::Task<Json> { co_return Json{{"ok", true}, {"reply", "r"}}; },
        [&release](Json) -> QCoro::Task<Json> {
            while (!release)
                co_await QCoro::sleepFor(5ms);
            co_return Json{{"ok", true}, {"stdout", "x"}, {"exit_code", 0}};
        },
        WorkflowEngine::Knowledge{}, [this] { return now; });
    const auto dueIds = [this] {
        QStringList ids;
        const Json reply = act("due");
        EXPECT_EQ(reply["checked_at"], u8(now.toString(Qt::ISODateWithMs)));
        for (const Json& d : reply["due"])
            ids << textAt(d, "id");
        return ids;
    };
    EXPECT_EQ(dueIds(), (QStringList{held, other}));

    // The task runs until its shell step first waits, before handle returns, so the workflow
    // already counts as running when the due list is asked for.
    auto inFlight = engine->handle("run", {{"id", u8(held)}});
    EXPECT_EQ(dueIds(), QStringList{other});
    release = true;
    EXPECT_EQ(run(std::move(inFlight))["ok"], true);
    // The held workflow stays out after its run as well, now because it has run today. The other
    // was never run and remains due.
    EXPECT_EQ(dueIds(), QStringList{other});
    // The next day at 10:05, so the run of the day before no longer counts and the one set for
    // 9:06 is included too.
    now = now.addDays(1).addSecs(3600);
    EXPECT_EQ(dueIds().size(), 3);
}

// Through the backend: the topic, the built-in chat turn and the real shell runner.
class WorkflowTopicTest : public test::BackendFixture {};

TEST_F(WorkflowTopicTest, TheBackendRunsWorkflowsWithItsChatTurnAndShell) {
    EXPECT_EQ(dispatch("workflow")["templates"].size(), 3u);
    EXPECT_EQ(dispatch("workflow", {{"action", "frob"}}), Json({{"ok", false}, {"error", "未知工作流动作：frob"}}));
    const Json saved = dispatch("workflow", {{"action", "save"},
                                             {"workflow",
                                              {{"name", "真"},
                                               {"steps",
                                                {shellStep("printf '%s' {{input}} > note.txt; cat note.txt", "said"),
                                                 promptStep("复述：{{said}}")}}}}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    // Calls the backend directly instead of through the fixture's helper so that it can pass its
    // own limit of 120s, as the run includes a full chat turn.
    const Json reply = run(backend->dispatch("workflow", {{"action", "run"},
                                                          {"id", saved["workflow"]["id"]},
                                                          {"input", "$(id)"}}),
                           120s)
                           .reply;
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["run"]["outputs"][0]["output"], "$(id)");
    // The file is read from disk as well, which shows that $(id) reached the command as plain text
    // and was not run on its way into the file.
    EXPECT_EQ(test::fileBytes(store->root() + "/sandbox/note.txt"), "$(id)");
    EXPECT_TRUE(textAt(reply["run"]["outputs"][1], "engine").startsWith("builtin-agent-loop"));
    // The wording of the built-in turn's answer is not fixed, so the test asks only that there is
    // one.
    EXPECT_FALSE(textAt(reply["run"]["outputs"][1], "output").isEmpty());
}


// The backend's own knowledge base, with one ingested document, answers knowledge steps.
TEST_F(WorkflowTopicTest, KnowledgeStepsSearchTheKnowledgeBase) {
    const Json library = dispatch("knowledge_base", {{"action", "create"}, {"name", "手册"}});
    ASSERT_EQ(library["ok"], true) << library.dump();
    const Json ingested = dispatch("knowledge_base", {{"action", "ingest_text"},
                                                      {"library_id", library["library"]["id"]},
                                                      {"name", "保养"},
                                                      {"text", "Change the gearbox oil every quarter."}});
    ASSERT_EQ(ingested["ok"], true) << ingested.dump();
    const Json saved = dispatch(
        "workflow",
        {{"action", "save"},
         {"workflow", {{"name", "查"}, {"steps", {{{"type", "knowledge"}, {"input", "{{input}}"}}}}}}});
    const Json id = saved["workflow"]["id"];
    // The input fills the knowledge step's marker and so becomes the search query; its words occur
    // in the document ingested above.
    const Json hit = dispatch("workflow", {{"action", "run"}, {"id", id}, {"input", "gearbox oil"}});
    ASSERT_EQ(hit["ok"], true) << hit.dump();
    // Only the document's name and a piece of its text are looked for, which leaves the rest of
    // the block's layout free to change.
    const QString block = textAt(hit["run"]["outputs"][0], "output");
    EXPECT_TRUE(block.contains("文档「保养」")) << block.toStdString();
    EXPECT_TRUE(block.contains("gearbox oil")) << block.toStdString();
    // A word that the document does not contain gives the same placeholder as an empty answer from
    // the scripted knowledge.
    const Json miss = dispatch("workflow", {{"action", "run"}, {"id", id}, {"input", "zebra"}});
    EXPECT_EQ(miss["run"]["outputs"][0]["output"], "（知识库未命中）");
}

}  // namespace
