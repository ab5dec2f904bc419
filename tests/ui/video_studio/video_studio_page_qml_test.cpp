// The video studio on screen: it loads without a warning, Tab reaches every control by an
// accessible name, and a job run from the keyboard shows its failure in the page, also to a screen
// reader.
#include <QAccessible>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "support/backend_fixture.h"
#include "support/qml_probe.h"
#include "ui/video_studio/video_studio_controller.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

// An item without an accessible interface gives an empty name, so a comparison with the expected
// text fails instead of crashing.
QString accessibleName(QQuickItem* item) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

class VideoStudioPageView : public test::StoreFixture {
protected:
    // The base SetUp comes first because it makes the store the controller needs. Focus is forced
    // only after the window is exposed, since key events go to the item with active focus. A
    // failed assertion in here keeps the test body from running.
    void SetUp() override {
        StoreFixture::SetUp();
        controller = std::make_unique<VideoStudioController>(store.get(), VideoStudioController::previewShell(),
                                                             std::chrono::seconds(60));
        probe.window().resize(560, 1400);
        probe.engine().rootContext()->setContextProperty("videoController", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.VideoStudio
PvaVideoStudioPage {
    width: 560
    height: 1400
    focus: true
    controller: videoController
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        probe.root()->forceActiveFocus();
        ASSERT_TRUE(probe.laidOut());
    }
    // Sends one key click per byte, so only plain ASCII text can be typed this way, and it goes to
    // whatever has the focus.
    void type(const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(&probe.window(), *c);
    }
    bool tabTo(const QString& name) {
        // The focus is checked before each Tab, so a control that already has it is not left. An
        // item not found counts as not reached, and the limit of 40 ends the search when the name
        // never gets the focus.
        for (int i = 0; i < 40; ++i) {
            QQuickItem* target = probe.find(name);
            if (target && target->hasActiveFocus())
                return true;
            QTest::keyClick(&probe.window(), Qt::Key_Tab);
        }
        return false;
    }

    // The probe is declared after the controller and so destroyed before it; the QML never
    // outlives the object it is bound to.
    std::unique_ptr<VideoStudioController> controller;
    test::QmlProbe probe;
};

TEST_F(VideoStudioPageView, TabReachesEveryControlByName) {
    QStringList names = test::tabChain(probe.window());
    // Both lists are sorted, so the order of the Tab chain is not tested. The names must match
    // exactly, though: an extra, missing or unnamed control fails.
    names.sort();
    QStringList expected{"素材路径（每行一个）", "输出路径，如 sandbox/video/final.mp4", "SRT 字幕路径（可选）",
                         "背景音乐路径（可选）", "宽", "高", "帧率", "生成命令", "执行剪辑", "关闭"};
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(VideoStudioPageView, AFailedJobShowsWhy) {
    // The three steps go forward through the page, each from where the last left the focus. Space
    // then presses the run button, and the preview shell makes the job fail in a known way.
    ASSERT_TRUE(tabTo("videoAssets"));
    type("a.mp4");
    ASSERT_TRUE(tabTo("videoOutput"));
    type("o.mp4");
    ASSERT_TRUE(tabTo("videoRun"));
    QTest::keyClick(&probe.window(), Qt::Key_Space);
    QQuickItem* error = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // The item is looked up at each poll and kept for the checks below; the assertion
        // guarantees that it is not null there.
        error = probe.find("videoError");
        return error && error->isVisible();
    }));
    EXPECT_EQ(error->property("text").toString(), VideoStudioController::kPreviewShellText);
    EXPECT_TRUE(probe.find("videoJob_0"));
    // The result is read out, not only drawn.
    EXPECT_EQ(accessibleName(error), VideoStudioController::kPreviewShellText);
    ASSERT_TRUE(probe.find("videoLastRunHeading"));
    EXPECT_EQ(accessibleName(probe.find("videoLastRunHeading")), "失败（如实记录）");
    ASSERT_TRUE(probe.find("videoLastRunError"));
    EXPECT_EQ(accessibleName(probe.find("videoLastRunError")), VideoStudioController::kPreviewShellText);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
