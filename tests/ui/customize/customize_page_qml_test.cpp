// The customization page on screen: it loads without a warning, Tab reaches every control by an
// accessible name, and choosing an accent and a density by keys shows in the preview.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "design/shell_look.h"
#include "support/backend_fixture.h"
#include "support/qml_probe.h"
#include "ui/customize/customize_page_controller.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

// Hosts the real QML page in a window, bound to a controller over the test store, and drives it
// with key presses.
class CustomizePageView : public test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // No save callback is given, so these tests observe the controller and the preview, not
        // the shell.
        controller = std::make_unique<CustomizePageController>(store.get(), nullptr);
        probe.window().resize(560, 2400);
        // The context property must exist before the load below, because the page's controller
        // binding is evaluated while it loads.
        probe.engine().rootContext()->setContextProperty("customizeController", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Customize
PvaCustomizePage {
    width: 560
    height: 2400
    focus: true
    controller: customizeController
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        // Key events and active focus need a window that is really shown, so the focus is forced
        // only after this wait.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        probe.root()->forceActiveFocus();
        ASSERT_TRUE(probe.laidOut());
    }
    // Presses Tab until the named item has the focus. The check comes before the key press, so an
    // item already focused is not passed over, and the limit of 80 rounds ends the search when the
    // item cannot be reached.
    bool tabTo(const QString& name) {
        for (int i = 0; i < 80; ++i) {
            QQuickItem* target = probe.find(name);
            if (target && target->hasActiveFocus())
                return true;
            QTest::keyClick(&probe.window(), Qt::Key_Tab);
        }
        return false;
    }

    std::unique_ptr<CustomizePageController> controller;
    // Declared after the controller and so destroyed before it, which means the page never
    // outlives the object it is bound to.
    test::QmlProbe probe;
};

TEST_F(CustomizePageView, TabReachesEveryControlByName) {
    // An empty name in the chain means that some control takes the focus without telling a screen
    // reader what it is.
    const QStringList names = test::tabChain(probe.window());
    for (const QString& name : names)
        EXPECT_FALSE(name.isEmpty()) << names.join(", ").toStdString();
    for (const char* expected : {"保存配置", "全局", "项目", "蓝", "绿", "云雾白", "极夜黑", "字体缩放", "圆角", "紧凑",
                                 "侧栏分组", "悬浮输入框", "知识图谱", "保存", "导出 JSON", "导入 JSON", "关闭"})
        EXPECT_TRUE(names.contains(expected)) << expected << " not in " << names.join(", ").toStdString();
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(CustomizePageView, AccentAndDensityByKeysShowInThePreview) {
    ASSERT_TRUE(tabTo("accent_green"));
    QTest::keyClick(&probe.window(), Qt::Key_Space);
    EXPECT_EQ(controller->accent(), "green");
    QQuickItem* preview = probe.find("customizePreview");
    ASSERT_TRUE(preview);
    // border is a grouped property, so its colour is read through the object it returns. Comparing
    // rgb() leaves the alpha out.
    EXPECT_EQ(preview->property("border").value<QObject*>()->property("color").value<QColor>().rgb(),
              QColor(0x2FAE74).rgb());
    // Taken before the density changes: compact spacing is tighter, so the preview must end up
    // shorter than this.
    const double before = preview->height();
    // The density's pills are reached by Tab like every control.
    for (int i = 0; i < 80 && controller->density() != "compact"; ++i) {
        QTest::keyClick(&probe.window(), Qt::Key_Tab);
        QQuickItem* item = probe.window().activeFocusItem();
        if (item && item->property("text").toString() == "紧凑")
            QTest::keyClick(&probe.window(), Qt::Key_Space);
    }
    ASSERT_EQ(controller->density(), "compact");
    // The new height is valid only once the layout has settled after the density change.
    ASSERT_TRUE(probe.laidOut());
    EXPECT_LT(preview->height(), before);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
