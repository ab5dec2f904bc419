// The training page on screen: it loads without a warning, Tab reaches every control with a name,
// the loads run once it shows, and the source tabs swap the API form for the local weights.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "harness/core/secret_store.h"
#include "services/model_registry.h"
#include "services/persona_store.h"
#include "support/backend_fixture.h"
#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/training/training_page_controller.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

class TrainingPageView : public test::StoreFixture {};

TEST_F(TrainingPageView, LoadsNamesItsControlsAndSwapsTheSource) {
    // Locals are destroyed in reverse order, so the persona and the registry, declared first,
    // outlast the page. This matters for the registry above all: the page's services carry only a
    // raw pointer to it.
    PersonaStore persona(std::make_shared<MemorySecretStore>());
    const std::unique_ptr<ModelRegistry> registry =
        run(ModelRegistry::load(*store, std::make_shared<MemorySecretStore>()));
    ASSERT_EQ(run(registry->addCloud("http://h/v1", "sk-hidden", "m", "m")), std::nullopt);
    // The weight file appears after the registry was loaded, so refresh() has to run before the
    // page is built. The localMenu_0 check at the end needs a local weight in the list.
    test::writeFile(store->sub("downloads") + "/local.gguf", "w");
    run(registry->refresh());
    // Answers are chosen by the action in the payload. The 70 for cpu_percent must come out in the
    // "CPU %" row and the array of three as a trace count of 3; an action without its own branch
    // gets a bare ok.
    test::ScriptedRequests requests([](const QString&, const Json& payload) {
        if (actionOf(payload) == "sandbox_policy")
            return Json{{"ok", true}, {"environment", "工作区沙箱"}, {"gates", {{"quota", {{"cpu_percent", 70}}}}}};
        if (actionOf(payload) == "traces")
            return Json{{"ok", true}, {"data", Json::array({1, 2, 3})}};
        return Json{{"ok", true}};
    });
    TrainingServices services;
    services.registry = registry.get();
    services.dataFolder = store->root();
    services.connected = [] { return true; };
    TrainingPageController page(persona, std::move(services), requests.request());
    // The probe is declared after the page, so the QML objects go before the controller they point
    // to. The context property is set before load() because the QML text names trainingController
    // while it is being created.
    test::QmlProbe probe;
    probe.window().resize(900, 1400);
    probe.engine().rootContext()->setContextProperty("trainingController", &page);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Training
PvaTrainingPage {
    width: 900
    height: 1400
    focus: true
    controller: trainingController
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    // Both answers are awaited together, so the test does not depend on which arrives first. Only
    // then are the number of requests and the drawn texts compared.
    ASSERT_TRUE(spinUntil([&] { return page.policySource() == "真实策略" && page.traceCount() == 3; }));
    EXPECT_EQ(requests.calls.size(), 3);
    ASSERT_TRUE(probe.laidOut());
    EXPECT_EQ(probe.find("trainingEnvironment")->property("text"), "工作区沙箱");
    EXPECT_EQ(probe.find("numRow_CPU %")->property("text"), "70");

    // The list below is a subset check: further controls may be in the chain, but a missing name
    // fails with the whole chain printed.
    QStringList names = test::tabChain(probe.window());
    for (const char* name : {"工作区沙箱", "CPU %", "内存 MB", "超时 s", "超限动作", "保存策略", "工作轨迹", "开始蒸馏",
                                "调用 API", "本地基底模型", "模型厂商", "API Base URL", "API Key", "教师模型",
                                "测试 API 连通", "保存为云端模型", "更多操作"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name << " not in " << names.join('|').toStdString();
    EXPECT_FALSE(names.contains(""));

    // The local tab shows the weight instead of the API form and the cloud list.
    page.teacher()->setSourceTab("本地基底模型");
    ASSERT_TRUE(probe.laidOut());
    EXPECT_FALSE(probe.find("teacherApiCard")->isVisible());
    EXPECT_TRUE(probe.find("teacherLocalCard")->isVisible());
    EXPECT_TRUE(probe.find("localMenu_0") != nullptr);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
