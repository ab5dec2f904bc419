// The experience page on screen: it loads without a warning, Tab reaches every control by an
// accessible name, and a plan opens in its viewer.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "support/backend_fixture.h"
#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "ui/experience/experience_page_controller.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

class ExperiencePageView : public test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        controller = std::make_unique<ExperiencePageController>(store.get(), ExperiencePageController::ModelParams{},
                                                                backend.request());
        probe.window().resize(520, 900);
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
        controller->addManual(true, {{"name", "日志排查"}, {"task", "日志报错定位"}, {"approach", "grep"}});
        ASSERT_TRUE(probe.laidOut());
    }

    test::ScriptedRequests backend;
    std::unique_ptr<ExperiencePageController> controller;
    test::QmlProbe probe;
};

TEST_F(ExperiencePageView, TabReachesEveryControlByName) {
    QStringList names = test::tabChain(probe.window());
    names.sort();
    QStringList expected{"从成功工单导入", "从成功工作流导入", "手工录入", "关闭", "检索经验（问题 / 方案 / 标签）",
                         "检索", "迁移 日志排查", "结果 日志排查"};
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(ExperiencePageView, APlanOpensInItsViewer) {
    controller->adapt(0, "数据库慢查询");
    QQuickItem* plan = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (plan = probe.find("viewerText")) != nullptr; }));
    EXPECT_TRUE(plan->property("text").toString().startsWith("场景相似度 ")) << plan->property("text").toString().toStdString();
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
