/*
 * Checks the workflow editor from the map it opens to the payload it saves and the text it copies.
 * Each test builds a controller from an optional Json, drives it through setters, step edits or
 * saves, and compares the result with literal text. Tests that send nothing pass an empty
 * PageRequest; the saving test scripts its replies instead. Payloads are compared as dumped
 * strings, so key order and filled-in defaults are part of the contract.
 */
#include "ui/workflow/workflow_editor_controller.h"

#include <QSignalSpy>

#include "support/scripted_requests.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::ScriptedRequests;

namespace {

QStringList headings(const WorkflowEditorController& editor) {
    QStringList shown;
    for (const QVariant& row : editor.steps())
        shown << row.toMap()["heading"].toString();
    return shown;
}

// A title for editing needs only an opened map, not an id. In the stored case three of four
// entries survive: the bare 1 is dropped, the nameless step is headed 步骤, and the type "other"
// shows as 对话推理. An empty steps array gets the default step, but an array holding only non-maps
// ends with no steps. A triggers value that is a string gives an empty schedule.
TEST(WorkflowEditorTest, StartsFromTheOpenedMap) {
    const struct {
        const char* name;
        std::optional<Json> opened;
        QString title;
        QStringList steps;
        QString schedule;
    } cases[] = {
        {"new", std::nullopt, "新建工作流", {"对话 · 对话推理"}, ""},
        {"stored",
         Json{{"id", "wf-1"},
              {"name", "日报"},
              {"triggers", {{"schedule", "08:30"}}},
              {"steps", Json::array({{{"id", "step-1"}, {"type", "shell"}, {"input", "ls"}}, Json(1),
                                     {{"name", "查"}, {"type", "knowledge"}}, {{"name", "怪"}, {"type", "other"}}})}},
         "编辑工作流",
         {"步骤 · 沙箱命令", "查 · 知识库", "怪 · 对话推理"},
         "08:30"},
        {"stepsWithoutMaps", Json{{"name", "x"}, {"steps", Json::array({1, "a"})}, {"triggers", "08:30"}}, "编辑工作流", {}, ""},
        {"emptySteps", Json{{"name", "x"}, {"steps", Json::array()}}, "编辑工作流", {"对话 · 对话推理"}, ""},
    };
    for (const auto& c : cases) {
        WorkflowEditorController editor(c.opened, PageRequest{});
        EXPECT_EQ(editor.title(), c.title) << c.name;
        EXPECT_EQ(headings(editor), c.steps) << c.name;
        EXPECT_EQ(editor.schedule(), c.schedule) << c.name;
    }
    // The stored step's id and other keys are dropped: ids come from the positions at the save.
    WorkflowEditorController editor(cases[1].opened, PageRequest{});
    // Only type and input come from the stored map here; the name, the empty save_as and the false
    // switch are defaults.
    EXPECT_EQ(editor.stepList()[0].dump(),
              R"({"name":"步骤","type":"shell","input":"ls","save_as":"","continue_on_error":false})");
}

TEST(WorkflowEditorTest, StepsAreAddedMovedEditedAndRemovedInPlace) {
    WorkflowEditorController editor(std::nullopt, PageRequest{});
    EXPECT_FALSE(editor.steps()[0].toMap()["canDelete"].toBool());
    editor.removeStep(0);  // the last step stays
    editor.addStep();
    editor.addStep();
    // The refused removal left the default step, so two additions make three. An added step is
    // named after its position.
    EXPECT_EQ(headings(editor), (QStringList{"对话 · 对话推理", "第 2 步 · 对话推理", "第 3 步 · 对话推理"}));
    editor.addStep();
    EXPECT_EQ(editor.stepsTitle(), "步骤（4）");
    editor.removeStep(3);

    // Three rows are left, so row 0 has nothing above it and row 2 nothing below it.
    const QVariantList rows = editor.steps();
    EXPECT_FALSE(rows[0].toMap()["canUp"].toBool());
    EXPECT_TRUE(rows[0].toMap()["canDown"].toBool());
    EXPECT_FALSE(rows[2].toMap()["canDown"].toBool());
    EXPECT_TRUE(rows[2].toMap()["canDelete"].toBool());

    editor.move(0, -1);  // out of range: nothing
    // Step 2 has no neighbour at 3, so this is ignored too. Only the next call swaps, and names
    // travel with their steps, which puts 第 2 步 first.
    editor.move(2, 1);
    editor.move(0, 1);
    EXPECT_EQ(headings(editor), (QStringList{"第 2 步 · 对话推理", "对话 · 对话推理", "第 3 步 · 对话推理"}));

    // Indexes count from 0 but the title counts from 1, so step 1 is shown as 2.
    const QVariantMap dialog = editor.stepDialog(1);
    EXPECT_EQ(dialog["title"].toString(), "编辑步骤 2");
    EXPECT_EQ(dialog["fields"].toList().size(), 5);
    // The type arrives as its display label and is stored as shell. A blank name falls back to the
    // position and save_as is trimmed, but the input keeps its spaces and line break; only the
    // preview turns the break into a space.
    editor.updateStep(1, {{"name", "  "}, {"type", "沙箱命令"}, {"input", " echo {{input}}\nls "}, {"save_as", " out "},
                          {"continue_on_error", true}});
    EXPECT_EQ(editor.stepList()[1].dump(),
              R"({"name":"步骤 2","type":"shell","input":" echo {{input}}\nls ","save_as":"out","continue_on_error":true})");
    EXPECT_EQ(editor.steps()[1].toMap()["preview"].toString(), " echo {{input}} ls ");
    // The dialog gives the label back, so its value can go into updateStep unchanged.
    EXPECT_EQ(editor.stepDialog(1)["fields"].toList()[1].toMap()["value"].toString(), "沙箱命令");
}

// The enabled and variables keys are sent only when the opened map had them, so the template's
// payload has neither. Name and schedule are trimmed: " 7:05 " is sent as "7:05".
TEST(WorkflowEditorTest, ASaveSendsTheStoredSwitchAndVariablesBack) {
    const struct {
        const char* name;
        Json opened;
        std::string workflow;
    } cases[] = {
        {"disabled",
         Json{{"id", "wf-1"}, {"name", " 日报 "}, {"enabled", false}, {"variables", {{"who", "我"}}},
              {"steps", Json::array({{{"name", "a"}, {"input", "x"}}})}},
         R"({"id":"wf-1","name":"日报","description":"","steps":[{"name":"a","type":"prompt","input":"x","save_as":"","continue_on_error":false}],"triggers":{"manual":true,"schedule":""},"enabled":false,"variables":{"who":"我"}})"},
        {"template",
         Json{{"name", "模板"}, {"steps", Json::array({{{"name", "a"}, {"input", "x"}}})}, {"triggers", {{"schedule", " 7:05 "}}}},
         R"({"id":"","name":"模板","description":"","steps":[{"name":"a","type":"prompt","input":"x","save_as":"","continue_on_error":false}],"triggers":{"manual":true,"schedule":"7:05"}})"},
    };
    for (const auto& c : cases) {
        WorkflowEditorController editor(c.opened, PageRequest{});
        EXPECT_EQ(editor.savePayload()["workflow"].dump(), c.workflow) << c.name;
        EXPECT_EQ(editor.savePayload()["action"], "save") << c.name;
    }
}

TEST(WorkflowEditorTest, OneSaveAtATimeAndARefusalKeepsTheEditorOpen) {
    Json answer = Json{{"ok", false}, {"error", "第 1 步内容为空"}};
    // The reply is captured by reference, so assigning to answer changes what later saves receive.
    ScriptedRequests backend([&](const QString&, const Json&) { return answer; });
    WorkflowEditorController editor(std::nullopt, backend.request());
    QSignalSpy saved(&editor, &WorkflowEditorController::saved);
    QSignalSpy toasts(&editor, &WorkflowEditorController::toast);
    editor.setName("日报");
    // Holding the reply keeps the first save in flight while the second one is tried.
    backend.hold = true;
    editor.save();
    EXPECT_TRUE(editor.saving());
    editor.save();  // a second tap while the first is in flight sends nothing
    backend.release();
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return !editor.saving(); }));
    EXPECT_EQ(backend.calls.size(), 1);
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(toasts.last()[0].toString(), "第 1 步内容为空");
    EXPECT_EQ(editor.name(), "日报");

    answer = Json("x");
    // That this save goes out at all shows the refusal above ended the saving state.
    run(editor.saveNow());
    EXPECT_EQ(toasts.last()[0].toString(), "后端返回格式异常");
    answer = Json{{"ok", true}};
    run(editor.saveNow());
    EXPECT_EQ(saved.count(), 1);
}

// The copy leaves out the id and the switch, fills in the default step and trims the name, but
// keeps the schedule.
TEST(WorkflowEditorTest, CopiedJsonHasNoIdAndTheUnsavedState) {
    WorkflowEditorController editor(Json{{"id", "wf-1"}, {"name", "x"}, {"enabled", false}}, PageRequest{});
    editor.setName(" 日报 ");
    editor.setSchedule("08:00");
    EXPECT_EQ(editor.json(), QString::fromUtf8(R"({
  "name": "日报",
  "description": "",
  "steps": [
    {
      "name": "对话",
      "type": "prompt",
      "input": "{{input}}",
      "save_as": "",
      "continue_on_error": false
    }
  ],
  "triggers": {
    "manual": true,
    "schedule": "08:00"
  }
})"));
}

}  // namespace
