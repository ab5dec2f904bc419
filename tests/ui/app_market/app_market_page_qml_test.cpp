// The app market on screen: it loads without a warning, Tab reaches every control by an accessible
// name, and an install by keys shows the package before it is sent.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/app_market/app_market_controller.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::spinUntil;

namespace {

class AppMarketPageView : public ::testing::Test {
protected:
    void SetUp() override {
        // Whatever is not an install gets the list reply, so the re-read after an install finds
        // the same entries. The template's workflow has a shell step but the package names no
        // permissions; its command must be shown even so.
        backend.answer = [](const QString&, const Json& payload) {
            if (actionOf(payload) == "install")
                return Json{{"ok", true}};
            const Json steps = {{{"name", "备份"}, {"type", "shell"}, {"input", "tar czf b.tgz docs"}}};
            return Json{{"ok", true},
                        {"templates", {{{"name", "模板甲"}, {"tags", {"写作"}}, {"workflows", {{{"name", "流"}, {"steps", steps}}}}}}},
                        {"installed", {{{"id", "r1"}, {"name", "已装乙"}}}}};
        };
        controller = std::make_unique<AppMarketController>(&personas, backend.request());
        probe.window().resize(520, 900);
        // Must be set before the QML is loaded, because the page binds its controller to this name
        // when it is created.
        probe.engine().rootContext()->setContextProperty("marketController", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.AppMarket
PvaAppMarketPage {
    width: 520
    height: 900
    focus: true
    controller: marketController
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        // Key events need an exposed window and a focused item, so the exposure is awaited before
        // focus is forced onto the page.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        probe.root()->forceActiveFocus();
        ASSERT_TRUE(spinUntil([&] { return !controller->loading(); }));
        ASSERT_TRUE(probe.laidOut());
    }
    // Looks the target up again before each press, since it may not exist yet or may have been
    // recreated. A target that already has focus returns true without a key press. The limit of 40
    // turns an unreachable control into a failure instead of an endless loop.
    bool tabTo(const QString& name) {
        for (int i = 0; i < 40; ++i) {
            QQuickItem* target = probe.find(name);
            if (target && target->hasActiveFocus())
                return true;
            QTest::keyClick(&probe.window(), Qt::Key_Tab);
        }
        return false;
    }

    // Destruction runs from the bottom up: the probe with its window and QML goes before the
    // controller they use, and the controller before the backend and personas.
    PersonaStore personas{std::make_shared<MemorySecretStore>()};
    test::ScriptedRequests backend;
    std::unique_ptr<AppMarketController> controller;
    test::QmlProbe probe;
};

TEST_F(AppMarketPageView, TabReachesEveryControlByName) {
    // Both lists are sorted, so this fixes which controls are reachable, not the order in which
    // Tab visits them.
    QStringList names = test::tabChain(probe.window());
    names.sort();
    QStringList expected{"导入应用包", "刷新", "关闭", "安装 模板甲", "导出 JSON 已装乙", "移除记录 已装乙"};
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(AppMarketPageView, InstallShowsTheShellCommandFirst) {
    ASSERT_TRUE(tabTo("appInstall_0"));
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    QQuickItem* confirm = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (confirm = probe.find("formConfirm")) != nullptr; }));
    // The preview is on screen and nothing was sent yet.
    bool commandShown = false;
    // The command's position among the form's fields is not fixed here, so the first four are
    // searched and absent ones skipped.
    for (int i = 0; i < 4; ++i) {
        if (QQuickItem* note = probe.find(QStringLiteral("formField_field%1").arg(i)))
            commandShown |= note->property("field").toMap()["label"].toString().contains("tar czf b.tgz docs");
    }
    EXPECT_TRUE(commandShown);
    // The one call so far is the list request made when the page loaded.
    EXPECT_EQ(backend.calls.size(), 1);
    ASSERT_TRUE(tabTo("formConfirm"));
    QTest::keyClick(&probe.window(), Qt::Key_Space);
    // Three calls are the first list, the install and the list read again, which puts the install
    // at index 1.
    ASSERT_TRUE(spinUntil([&] { return backend.calls.size() == 3; }));
    EXPECT_TRUE(backend.calls[1].contains("\"install\""));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
