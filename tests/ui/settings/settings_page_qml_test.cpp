// The settings page on screen: it loads without a warning, Tab reaches every control by an
// accessible name, the language and the colour mode change by keys, and the about card and the
// sponsor sheet show what the configuration gives them.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "design/pva_language.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/qml_probe.h"
#include "support/test_support.h"
#include "ui/page_host/page_registry.h"
#include "ui/settings/settings_page_controller.h"

using namespace pavlune;
using pavlune::test::findItem;
using pavlune::test::spinUntil;

namespace {

// Loads the real QML page in a probe window, bound to a controller over an in-memory store. The
// probe is declared last and so destroyed first: the QML items go away while the controller and
// the store they are bound to still exist.
class SettingsPageView : public ::testing::Test {
protected:
    // Each test calls this first, with the link it wants, because the services are moved into the
    // controller and cannot be changed afterwards.
    void load(const QString& sponsorLink) {
        store = std::make_unique<PersonaStore>(std::make_shared<MemorySecretStore>());
        // The starting point of the language test, which reaches English by two Tabs from the
        // first entry.
        store->setLanguage("简体中文");
        SettingsServices services;
        services.installedVersion = [] { return QStringLiteral("1.2.3"); };
        services.sponsorLink = sponsorLink;
        // Records the link instead of opening it, and returns true so that the controller takes it
        // as handled.
        services.openUrl = [this](const QUrl& url) {
            opened << url.toString();
            return true;
        };
        services.pages = &pages;
        controller = std::make_unique<SettingsPageController>(*store, std::move(services), PageRequest{});
        probe.window().resize(480, 900);
        // Has to be set before the load, since the QML below binds its controller to this name
        // while it is being created.
        probe.engine().rootContext()->setContextProperty("settingsController", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Settings
PvaSettingsPage {
    width: 480
    height: 900
    focus: true
    controller: settingsController
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        // Key clicks go to the window, which hands them to the item with active focus. The page
        // therefore gets the focus, in an exposed window, before a test presses its first key.
        probe.root()->forceActiveFocus();
        ASSERT_TRUE(probe.laidOut());
    }
    // The language test switches the shared PvaLanguage to English, which would otherwise carry
    // over into later tests.
    void TearDown() override { PvaLanguage::instance().setLocale(""); }

    // Gives `name` the focus by Tab, as a keyboard user would reach it.
    bool tabTo(const QString& name) {
        QQuickItem* target = probe.find(name);
        // The focus is checked before the key is pressed, so an item that already has it costs no
        // Tab. The limit of 60 ends the loop when the chain never gets there, and an unknown name
        // gives false at once.
        for (int i = 0; target && i < 60; ++i) {
            if (target->hasActiveFocus())
                return true;
            QTest::keyClick(&probe.window(), Qt::Key_Tab);
        }
        return false;
    }
    QQuickItem* popupItem(const QString& name) { return probe.find(name); }

    std::unique_ptr<PersonaStore> store;
    std::unique_ptr<SettingsPageController> controller;
    PageRegistry pages;
    QStringList opened;
    test::QmlProbe probe;
};

// The notifications row is reached through its switch.
TEST_F(SettingsPageView, TabReachesEveryTileByName) {
    load("");
    QStringList names = test::tabChain(probe.window());
    // Both lists are sorted because only the set of names matters here, not the Tab order. A
    // control that is missing, extra or reached twice still makes them differ.
    names.sort();
    QStringList expected{"消息通知", "语言", "音色设置", "跟随系统", "浅色", "深色", "默认模型",
                         "API 服务", "端侧推理", "本地数据", "检查更新", "清理缓存", "版本", "赞助", "关闭"};
    expected.sort();
    EXPECT_EQ(names, expected);
    // The page puts the v in front; the service gave 1.2.3.
    EXPECT_EQ(findItem(probe.root(), "settingsVersion")->property("subtitle").toString(), "v1.2.3");
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(SettingsPageView, LanguageAndColourModeChangeByKeys) {
    load("");
    ASSERT_TRUE(tabTo("settingsLanguage"));
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    QQuickItem* current = nullptr;
    // The list opens some time after the key press, so its first entry may not exist yet. The null
    // test has to come before hasActiveFocus(), and Tab may be pressed only once that entry holds
    // the focus.
    ASSERT_TRUE(spinUntil([&] { return (current = popupItem("language_0")) && current->hasActiveFocus(); }));
    QTest::keyClick(&probe.window(), Qt::Key_Tab);
    QTest::keyClick(&probe.window(), Qt::Key_Tab);
    QTest::keyClick(&probe.window(), Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return store->language() == "English"; }));
    PvaLanguage::instance().setLocale("en");  // what the application root does on the change

    // The colour mode labelled Light in English stores the Chinese value.
    QQuickItem* theme = findItem(probe.root(), "settingsTheme");
    // Looks at the focused item rather than searching by text, and demands that it lies inside the
    // theme tile, so a control elsewhere with the same label would not count.
    const auto onLight = [&] {
        QQuickItem* item = probe.window().activeFocusItem();
        return item && theme->isAncestorOf(item) && item->property("text").toString() == "Light";
    };
    for (int i = 0; i < 40 && !onLight(); ++i)
        QTest::keyClick(&probe.window(), Qt::Key_Tab);
    // The loop above also ends after 40 Tabs without success, so the focus is confirmed before
    // Space is pressed.
    ASSERT_TRUE(onLight());
    QTest::keyClick(&probe.window(), Qt::Key_Space);
    EXPECT_EQ(store->themeMode(), "浅色");
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(SettingsPageView, AboutCardShowsTheInstalledVersion) {
    load("");
    // Opens the card through the page's own function, so this test does not depend on the tile
    // that leads to it.
    QMetaObject::invokeMethod(probe.root(), "showAbout");
    QQuickItem* version = nullptr;
    // The name of the item contains the Chinese row label, so this lookup works only while the
    // rows carry Chinese names.
    ASSERT_TRUE(spinUntil([&] { return (version = popupItem("aboutValue_版本")) != nullptr; }));
    EXPECT_EQ(version->property("text").toString(), "v1.2.3");
    // The close button must take the focus by itself, as Return is pressed next without any Tab.
    ASSERT_TRUE(spinUntil([&] { return popupItem("aboutClose")->hasActiveFocus(); }));
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    // Waits until the button can no longer be found, which asks for more than a hidden card.
    ASSERT_TRUE(spinUntil([&] { return popupItem("aboutClose") == nullptr; }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(SettingsPageView, SponsorSheetWithoutALinkSaysSoAndOpensNothing) {
    load("");
    QMetaObject::invokeMethod(probe.root(), "showSponsor");
    QQuickItem* missing = nullptr;
    // The sheet appears after the call, so the item has to exist and be visible before its text is
    // read.
    ASSERT_TRUE(spinUntil([&] { return (missing = popupItem("sponsorMissing")) && missing->isVisible(); }));
    EXPECT_EQ(missing->property("text").toString(), "未配置赞助链接");
    // The code and the open button exist even without a link and are only hidden, which is why
    // they can be looked up here.
    EXPECT_FALSE(popupItem("sponsorCode")->isVisible());
    EXPECT_FALSE(popupItem("sponsorOpen")->isVisible());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(SettingsPageView, SponsorSheetShowsTheConfiguredLinkAsACodeAndOpensIt) {
    load("wxp://f2f0abc");
    QMetaObject::invokeMethod(probe.root(), "showSponsor");
    QQuickItem* code = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (code = popupItem("sponsorCode")) && code->isVisible(); }));
    EXPECT_EQ(code->property("text").toString(), "wxp://f2f0abc");
    EXPECT_TRUE(code->property("valid").toBool());
    // Invokes tapped by name, which needs no pointer position and leaves the hit area untested.
    QMetaObject::invokeMethod(popupItem("sponsorOpen"), "tapped");
    // The whole list is compared, so one tap must open the link exactly once.
    EXPECT_EQ(opened, QStringList{"wxp://f2f0abc"});
    QMetaObject::invokeMethod(popupItem("sponsorClose"), "tapped");
    // Closing removes the sheet's items, so the lookup comes back null in the end.
    ASSERT_TRUE(spinUntil([&] { return popupItem("sponsorCode") == nullptr; }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
