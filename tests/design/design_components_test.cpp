/*
 * Loads QML snippets that use the design components through a probe and checks them from C++: that
 * loading and closing give no warnings, that bindings follow theme and language changes without a
 * reload, and that switched-off components take no taps. Items are found by their objectName and
 * read through properties, so the names in the QML text and in the tests must agree. Theme and
 * language are process-wide singletons, changed within tests and put back after each.
 */
#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>

#include "design/pavlune_theme.h"
#include "design/pva_language.h"
#include "support/qml_probe.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

class DesignComponents : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so dark mode or a foreign locale cannot leak into the
    // next test.
    void TearDown() override {
        PavluneTheme::instance().setMode(QStringLiteral("light"));
        PvaLanguage::instance().setLocale(QString());
    }
};

// Every component of the design system, each with its usual inputs.
const char* const kGallery = R"qml(
import QtQuick
import QtQuick.Controls
import Pavlune.Design

Item {
    Column {
        width: 400
        PvaCard { objectName: "card"; PvaText { text: "card" } }
        PvaCard { objectName: "tapCard"; tappable: true; accessibleName: "卡片" }
        PvaGroupTitle { title: "分组"; trailing: PvaTag { text: "tag" } }
        PvaIconTile { objectName: "tile"; iconName: "bolt"; title: "标题"; subtitle: "说明"; tappable: true }
        PvaTileDivider {}
        PvaSegmented { objectName: "segmented"; options: ["a", "b"]; value: "z" }
        PvaTag { text: "solid"; solid: true }
        PvaButton { objectName: "button"; label: "按钮"; filled: true; iconName: "add" }
        PvaSearchField { hint: "搜索" }
        PvaEmpty { text: "空"; icon: "inbox" }
        DudIconButton { objectName: "iconButton"; iconName: "menu"; tooltip: "菜单" }
        DudSendButton { objectName: "send"; enabled: false }
        DudDivider { indent: 8 }
        DudWordmark { label: "PVA"; caption: "PAVLUNE" }
        BrandMark {}
        Text { objectName: "label"; text: PvaT.t("sidebar.search", "搜索会话") }
        Text { objectName: "fill"; text: Pva.bg }
    }
    PvaPage { width: 300; height: 200; title: "训练设置" }
}
)qml";

TEST_F(DesignComponents, GalleryLoadsWithoutWarnings) {
    test::QmlProbe probe;
    ASSERT_TRUE(probe.load(kGallery)) << probe.warnings().join('\n').toStdString();
    // Runs what loading has put off to the event loop, so that its warnings count as well.
    QCoreApplication::processEvents();
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// A popup open when its window goes (a page's dialog at shutdown) goes without a warning.
TEST_F(DesignComponents, AnOpenPopupGoesWithItsWindowQuietly) {
    // Declared outside the block, so it is still listening when the probe and its window are
    // destroyed at the block's end.
    test::WarningLog log;
    {
        test::QmlProbe probe;
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Design
Item {
    property var popup
    function openViewer() { popup = PvaKit.viewText(Window.window.contentItem, "标题", "正文") }
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        QMetaObject::invokeMethod(probe.root(), "openViewer");
        const auto popup = [&] { return probe.root()->property("popup").value<QObject*>(); };
        // opened turns true only when the popup's enter transition is over, so the popup is fully
        // up when the window goes.
        ASSERT_TRUE(test::spinUntil([&] { return popup() && popup()->property("opened").toBool(); }));
        EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
    }
    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join('\n').toStdString();
}

TEST_F(DesignComponents, LabelsAndColoursFollowTheSettingsAtOnce) {
    test::QmlProbe probe;
    ASSERT_TRUE(probe.load(kGallery));
    QQuickItem* label = probe.find("label");
    QQuickItem* fill = probe.find("fill");
    ASSERT_TRUE(label && fill);
    // Above the root (no locale yet) the caller's text comes first.
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("搜索会话"));
    PvaLanguage::instance().setLocale(QStringLiteral("en"));
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Search chats"));
    PvaLanguage::instance().setLocale(QStringLiteral("zh_TW"));
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("搜尋對話"));

    // The fill item holds the colour as text; parsing it back into a QColor compares the value and
    // not the spelling.
    EXPECT_EQ(QColor(fill->property("text").toString()), QColor(0xF7, 0xF9, 0xF7));
    PavluneTheme::instance().setMode(QStringLiteral("dark"));
    EXPECT_EQ(QColor(fill->property("text").toString()), QColor(0x14, 0x16, 0x18));
}

// Each token map refills all its keys at once when the theme changes; QML reading them hears it.
TEST_F(DesignComponents, BindingsOnEveryTokenMapFollowTheTheme) {
    test::QmlProbe probe;
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Design
Item {
    property color palettePage: DudPalette.page
    property bool paletteDark: DudPalette.isDark
    property color themePage: PavluneTheme.colors.page
    property color pvaBg: Pva.bg
    property color titleColour: Pva.h1.color
}
)qml"));
    QQuickItem* root = probe.root();
    const auto colour = [root](const char* name) { return root->property(name).value<QColor>(); };
    const QColor light(0xF7, 0xF9, 0xF7);
    const QColor dark(0x14, 0x16, 0x18);
    for (const char* name : {"palettePage", "pvaBg"})
        EXPECT_EQ(colour(name), light) << name;
    EXPECT_FALSE(root->property("paletteDark").toBool());

    PavluneTheme::instance().setMode(QStringLiteral("dark"));
    for (const char* name : {"palettePage", "themePage", "pvaBg"})
        EXPECT_EQ(colour(name), dark) << name;
    EXPECT_TRUE(root->property("paletteDark").toBool());
    // Reached through a nested object: the style held by Pva.h1 must announce its own colour
    // change.
    EXPECT_EQ(colour("titleColour"), QColor(0xE2, 0xE8, 0xF0));

    // Going back shows that the bindings are still in place after the first change.
    PavluneTheme::instance().setMode(QStringLiteral("light"));
    for (const char* name : {"palettePage", "pvaBg"})
        EXPECT_EQ(colour(name), light) << name;
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(DesignComponents, TapsOnlyWhereTheComponentTakesThem) {
    test::QmlProbe probe;
    ASSERT_TRUE(probe.load(kGallery));
    QQuickItem* send = probe.find("send");
    QQuickItem* button = probe.find("button");
    ASSERT_TRUE(send && button);
    // The gallery sets this button to enabled: false, which dims it.
    EXPECT_DOUBLE_EQ(send->opacity(), 0.4);
    // The signal is not a member of QQuickItem, so it is named by the string form, which is looked
    // up at run time.
    QSignalSpy sends(send, SIGNAL(sendRequested()));
    // Called directly, past the input handling, so it is the component's own check that holds the
    // signal back.
    QMetaObject::invokeMethod(send, "activate");
    EXPECT_EQ(sends.count(), 0);

    QSignalSpy taps(button, SIGNAL(tapped()));
    button->forceActiveFocus();
    // Keys go to the item with active focus; Return and Space count as one tap each, which makes
    // 2.
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    QTest::keyClick(&probe.window(), Qt::Key_Space);
    EXPECT_EQ(taps.count(), 2);
    send->forceActiveFocus();
    button->setProperty("tappable", false);
    // Still 2 afterwards: activate sends no tap once tappable is false.
    QMetaObject::invokeMethod(button, "activate");
    EXPECT_EQ(taps.count(), 2);
}

}  // namespace
}  // namespace pavlune
