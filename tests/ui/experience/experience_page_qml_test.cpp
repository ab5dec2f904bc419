// The experience page on screen: it loads without a warning, Tab reaches every control by an
// accessible name, an entry typed into "手工录入" is kept, and a plan opens in its viewer.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "support/backend_fixture.h"
#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/experience/experience_page_controller.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

// Leaves the page loaded, shown and focused, with one entry already in its list.
class ExperiencePageView : public test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        controller = std::make_unique<ExperiencePageController>(store.get(), ExperiencePageController::ModelParams{},
                                                                backend.request());
        probe.window().resize(520, 900);
        // The name must be in the root context before the load, because the page's controller
        // binding looks it up there.
        probe.engine().rootContext()->setContextProperty("experienceController", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Experience
PvaExperiencePage {
    width: 520
    height: 900
    focus: true
    controller: experienceController
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        probe.root()->forceActiveFocus();
        // This entry is index 0 for adapt() and gives the tab chain its two names ending in 日志排查;
        // with it in place, saving one more makes a size of 2.
        controller->addManual(true, {{"name", "日志排查"}, {"task", "日志报错定位"}, {"approach", "grep"}});
        ASSERT_TRUE(probe.laidOut());
    }

    // Members go in reverse order of declaration: the probe with its page first, then the
    // controller the page points at, then the backend whose request function the controller was
    // given.
    test::ScriptedRequests backend;
    std::unique_ptr<ExperiencePageController> controller;
    test::QmlProbe probe;
};

TEST_F(ExperiencePageView, TabReachesEveryControlByName) {
    QStringList names = test::tabChain(probe.window());
    names.sort();
    QStringList expected{"从成功工单导入", "从成功工作流导入", "手工录入", "关闭", "检索经验（问题 / 方案 / 标签）",
                         "检索", "迁移 日志排查", "结果 日志排查"};
    // Both lists are sorted, so the test pins which names are reached and how often, not the order
    // Tab visits them in.
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(ExperiencePageView, APlanOpensInItsViewer) {
    controller->adapt(0, "数据库慢查询");
    QQuickItem* plan = nullptr;
    // The viewer may not exist yet when adapt() returns, so the lookup is repeated, and the lambda
    // keeps the found item for the check that follows.
    ASSERT_TRUE(spinUntil([&] { return (plan = probe.find("viewerText")) != nullptr; }));
    EXPECT_TRUE(plan->property("text").toString().startsWith("场景相似度 ")) << plan->property("text").toString().toStdString();
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(ExperiencePageView, AManualEntryTypedIntoItsFormIsKept) {
    QMetaObject::invokeMethod(probe.find("experienceAdd"), "activate");
    QQuickItem* name = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (name = probe.find("formField_name")) != nullptr; }));
    ASSERT_TRUE(probe.laidOut());
    test::expectNamedTabChain(probe.window(), {"经验名称", "原场景 / 问题", "当时真实有效的方案",
                                               "标签，用逗号分隔（可选）", "可复用步骤，每行一条（可选）",
                                               "取消", "保存"});

    // typeText is given the window and no field, so the focus set just before decides where the
    // characters land.
    const auto type = [&](const char* field, const char* input, const QString& text) {
        test::findItem(probe.find(field), input)->forceActiveFocus();
        test::typeText(probe.window(), text);
    };
    type("formField_name", "formInput", "缓存击穿");
    type("formField_task", "formArea", "热点键过期");
    type("formField_approach", "formArea", "互斥重建");
    QMetaObject::invokeMethod(probe.find("formConfirm"), "activate");
    // Two is the fixture's entry plus this one. Where the new one lands in the list is left open,
    // so the names are gathered and searched.
    ASSERT_TRUE(spinUntil([&] { return controller->entries().size() == 2; }));
    QStringList names;
    for (const QVariant& entry : controller->entries())
        names << entry.toMap().value("name").toString();
    EXPECT_TRUE(names.contains("缓存击穿")) << names.join('|').toStdString();
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
