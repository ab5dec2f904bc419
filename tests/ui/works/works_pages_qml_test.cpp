// The works pages on screen: the list loads without a warning and is reached by Tab; a work's
// files, a file's preview and a site's page open by keys, and the site opens only on its button.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/qml_probe.h"
#include "support/test_support.h"
#include "ui/works/works_page_controller.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

// Shows the works page over one website and one app in a real workspace folder, with an opener
// that only records. The tests move by keyboard alone.
class WorksPagesView : public ::testing::Test {
protected:
    void SetUp() override {
        settings.setWorkspaceRoot(workspace);
        test::writeFile(workspace + "/site/index.html", "<html>");
        test::writeFile(workspace + "/tool/CMakeLists.txt", "project(tool)");
        controller = std::make_unique<WorksPageController>(
            settings, test::freshFolder("sandbox"),
            [this](QString path) -> QCoro::Task<OpenOutcome> {
                // The lambda writes into the fixture through its this pointer. The list is
                // declared before the controller and so outlives it.
                opened << path;
                co_return OpenOutcome{true, true, 0, {}, {}};
            },
            PageRequest{});
        probe.window().resize(480, 800);
        // Has to precede the load, because the QML binds its controller property to this name.
        probe.engine().rootContext()->setContextProperty("worksController", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Works
PvaWorksPage {
    width: 480
    height: 800
    focus: true
    controller: worksController
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        probe.root()->forceActiveFocus();
        // The scan begins without a call from the fixture. Waiting for "list" makes sure both
        // works have rows before a test sends its first key.
        ASSERT_TRUE(spinUntil([&] { return controller->body() == "list"; }));
        ASSERT_TRUE(probe.laidOut());
    }
    // Looks at the focused item first and presses Tab only if its text property differs, so an
    // item already in focus needs no key. Gives up after 40 tries, which keeps a name that is not
    // on screen from looping forever.
    bool focusOn(const QString& accessibleName) {
        for (int i = 0; i < 40; ++i) {
            QQuickItem* item = probe.window().activeFocusItem();
            if (item && item->property("text").toString() == accessibleName)
                return true;
            QTest::keyClick(&probe.window(), Qt::Key_Tab);
        }
        return false;
    }
    void press(Qt::Key key) { QTest::keyClick(&probe.window(), key); }

    QString workspace = test::freshFolder("workspace");
    PersonaStore settings{std::make_shared<MemorySecretStore>()};
    QStringList opened;
    std::unique_ptr<WorksPageController> controller;
    test::QmlProbe probe;
};

TEST_F(WorksPagesView, FilesAndPreviewOpenByKeys) {
    // Each work is a single stop whose name joins the folder and its kind. Sorting leaves the
    // order of the stops out of the check.
    QStringList names = test::tabChain(probe.window());
    names.sort();
    EXPECT_EQ(names, (QStringList{"site 网站", "tool App", "关闭", "重新扫描"}));
    ASSERT_TRUE(focusOn("tool App"));
    press(Qt::Key_Return);
    // The file rows appear after the files page, so focusOn is tried again until one matches. The
    // first condition keeps Tab keys from being sent to the list page before the new page exists.
    ASSERT_TRUE(spinUntil([&] { return probe.find("workFiles") && focusOn("CMakeLists.txt"); }));
    press(Qt::Key_Return);
    QQuickItem* text = nullptr;
    // Waits for the text and not just for the item, since the preview's content is loaded after
    // its page opens.
    ASSERT_TRUE(spinUntil([&] {
        text = probe.find("filePreviewText");
        return text && text->property("text").toString() == "project(tool)";
    }));
    EXPECT_EQ(text->property("readOnly").toBool(), true);
    press(Qt::Key_Escape);
    // Each Escape closes one page. The preview has to be gone before the second press, or that key
    // could reach the preview instead of the file list.
    ASSERT_TRUE(spinUntil([&] { return probe.find("filePreview") == nullptr; }));
    press(Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return probe.find("workFiles") == nullptr; }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(WorksPagesView, SiteOpensOnlyOnItsButton) {
    ASSERT_TRUE(focusOn("site 网站"));
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return probe.find("workWeb") != nullptr; }));
    test::spin(std::chrono::milliseconds(50));  // a window in which nothing may open by itself
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_TRUE(focusOn("用系统默认程序打开"));
    press(Qt::Key_Return);
    // Exactly one open is expected for the one key press on the button.
    ASSERT_TRUE(spinUntil([&] { return opened.size() == 1; }));
    EXPECT_TRUE(opened.first().endsWith("/site/index.html"));
    // The opener records the path before its outcome returns to the page, so the status text may
    // follow a little later and is polled.
    ASSERT_TRUE(spinUntil([&] {
        return probe.find("workWebStatus")->property("text").toString().startsWith("已用系统默认程序打开：");
    }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
