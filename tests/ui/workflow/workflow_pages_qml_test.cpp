// The workflow page and its editor on screen: they load without a warning, Tab reaches every
// control by an accessible name, the editor opens over the window and a run's sheet shows.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/workflow/workflow_page_controller.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

// Answers "list" with one workflow and one template, and every other action with the same finished
// run. The run a test starts therefore ends as "done" whatever was sent, and its output carries
// markup.
Json reply(const QString&, const Json& payload) {
    if (actionOf(payload) == "list")
        return {{"ok", true},
                {"workflows", Json::array({{{"id", "wf-1"}, {"name", "日报"}, {"steps", Json::array({{{"input", "x"}}})}}})},
                {"templates", Json::array({{{"name", "批量文本处理"}, {"description", "统一处理"}, {"steps", Json::array()}}})}};
    return {{"ok", true}, {"run", {{"workflow_name", "日报"}, {"status", "done"},
                                   {"outputs", Json::array({{{"step", "a"}, {"type", "prompt"}, {"output", "<b>好</b>"}, {"ok", true}}})}}}};
}

// Loads the page into a real window with a scripted backend behind the controller. SetUp returns
// only when the list has arrived and the layout is settled, so a test can look up rows at once.
class WorkflowPageView : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_unique<WorkflowPageController>(requests.request());
        probe.window().resize(480, 900);
        // The QML below refers to workflowController by name, so the property has to be in the
        // root context before the load; otherwise the binding finds nothing and the engine warns.
        probe.engine().rootContext()->setContextProperty("workflowController", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Workflow
PvaWorkflowPage {
    width: 480
    height: 900
    focus: true
    controller: workflowController
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        probe.root()->forceActiveFocus();
        // The first load begins without a call from this fixture. Waiting for its end matters
        // because the rows the tests look for come from that answer.
        ASSERT_TRUE(spinUntil([&] { return !controller->loading(); }));
        ASSERT_TRUE(probe.laidOut());
    }

    // Members are destroyed in reverse order: first the probe with its QML objects, then the
    // controller they are bound to, then the requests the controller sends through.
    ScriptedRequests requests{&reply};
    std::unique_ptr<WorkflowPageController> controller;
    test::QmlProbe probe;
};

TEST_F(WorkflowPageView, TabReachesEveryControlByName) {
    QStringList names = test::tabChain(probe.window());
    // Both lists are sorted, so the test checks which controls Tab reaches and not their order.
    // Three belong to the page, three to the one workflow and one to the template, seven in all.
    names.sort();
    QStringList expected{"运行记录", "导入 JSON", "新建工作流", "编辑 日报", "删除 日报", "运行 日报", "使用 批量文本处理"};
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(WorkflowPageView, TheEditorOpensOverTheWindowAndEscapeLeavesIt) {
    // Emits the button's signal directly, so opening the editor here depends on neither mouse
    // position nor focus.
    QMetaObject::invokeMethod(probe.find("workflowEdit_0"), "tapped");
    QQuickItem* editor = nullptr;
    // The lambda also assigns editor, which is read after the wait. Found is not enough: the item
    // must be visible too.
    ASSERT_TRUE(spinUntil([&] { return (editor = probe.find("workflowEditor")) != nullptr && editor->isVisible(); }));
    EXPECT_EQ(editor->property("title").toString(), "编辑工作流");
    ASSERT_TRUE(probe.laidOut());
    QStringList names = test::tabChain(probe.window());
    // Looks for these names among those found, so further controls in the editor do not fail the
    // test.
    for (const char* name : {"保存工作流", "工作流名称", "用途说明", "每日定时", "+ 添加步骤", "复制 JSON", "关闭"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name << " in " << names.join(',').toStdString();
    QTest::keyClick(&probe.window(), Qt::Key_Escape);
    // Closing must remove the editor from the item tree; an editor that is merely hidden would
    // still be found.
    ASSERT_TRUE(spinUntil([&] { return probe.find("workflowEditor") == nullptr; }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(WorkflowPageView, ARunShowsItsSheetAsPlainText) {
    // Starts the run on the controller, for row 0, so the sheet has to appear from the
    // controller's change of state and not from a click.
    controller->run(0, "x");
    QQuickItem* title = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (title = probe.find("runSheetTitle")) != nullptr; }));
    EXPECT_EQ(title->property("text").toString(), "运行完成");
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
