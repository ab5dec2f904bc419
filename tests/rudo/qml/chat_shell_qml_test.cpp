/*
 * Loads the composer and the drawer into a real QML window and drives them with key events,
 * signals and direct controller calls. The fixture wires a file-backed store, an in-memory secret
 * store and an AI stub into one home page, which both the QML and the tests can reach. A test
 * first saves the conversations it needs, then calls load(), and only then looks up items. Results
 * are read back from the controllers, the item properties and the page's object name, which
 * records the last text sent.
 */
#include <gtest/gtest.h>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTest>

#include "design/pva_language.h"
#include "harness/core/secret_store.h"
#include "rudo/app_config.h"
#include "rudo/auth/pavlune_local_auth_provider.h"
#include "rudo/flows/composer/composer_controller.h"
#include "rudo/flows/drawer/drawer_controller.h"
#include "rudo/providers/persistent_storage_provider.h"
#include "rudo/routing/wired_home_page.h"
#include "services/persona_store.h"
#include "support/qml_probe.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// Fills the AI slot of the configuration without answering: streamChat returns null, so no test
// here may depend on a reply.
class NoAi : public AiProvider {
public:
    std::unique_ptr<ChatStream> streamChat(ChatRequest) override { return nullptr; }
    void cancel() override {}
    void dispose() override {}
};

// The composer and the drawer over a wired home page whose store holds `conversations`.
class ChatShellQml : public ::testing::Test {
protected:
    // The configuration takes plain pointers to the AI and the storage, so the fixture keeps both
    // alive. Each test gets its own store file in a fresh folder.
    void SetUp() override {
        storage = std::make_unique<PersistentStorageProvider>(test::freshFolder("docs") + "/c.json");
        config.auth = std::make_unique<PavluneLocalAuthProvider>(secrets);
        config.ai = &ai;
        config.storage = storage.get();
    }
    // The language object is shared by the whole process, so a locale set by one test would
    // otherwise carry over into the next.
    void TearDown() override { PvaLanguage::instance().setLocale(QString()); }

    // Call this before load(), which builds the page and waits for its conversations to appear.
    void addConversation(const QString& id, const QString& title) {
        Conversation c;
        c.id = id;
        c.title = title;
        c.createdAt = c.updatedAt = LocalTime::now();
        run(storage->saveConversation(c));
    }

    bool load() {
        page = std::make_unique<WiredHomePage>(config);
        // The outcome is deliberately not checked: with nothing stored the wait may simply run out
        // after 500 ms, and loading goes on.
        test::spinUntil([&] { return !page->controller()->conversations().isEmpty(); }, 500ms);
        // Both names must be in the root context before the QML is created, because its bindings
        // read them at once.
        probe.engine().rootContext()->setContextProperty("homePage", page.get());
        probe.engine().rootContext()->setContextProperty("settingsStore", &persona);
        return probe.load(R"qml(
import QtQuick
import Pavlune
import PavluneUi
Item {
    RudoComposerV2 {
        objectName: "composer"
        x: 20; y: 400; width: 600
        settings: settingsStore
        placeholder: "输入消息，/ 查看指令"
        onSend: (text, deep, search) => homePage.objectName = text
    }
    RudoSidebarDrawer {
        objectName: "drawer"
        width: 300; height: 700
        page: homePage
        settings: settingsStore
    }
}
)qml");
    }
    ComposerController* composer() {
        return probe.find("composer")->property("controller").value<ComposerController*>();
    }
    QQuickItem* field() { return probe.find("composerField"); }
    // Sends one key click per char, so it suits ASCII text only; a multi-byte character would be
    // split into separate keys.
    void type(const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(&probe.window(), *c);
    }

    // Declaration order matters here. The persona store is built from the secrets, so these come
    // first. Destruction runs backwards: the probe with its QML goes before the page it refers to,
    // and the page goes before the configuration, storage and AI it was built on.
    NoAi ai;
    std::shared_ptr<SecretStore> secrets = std::make_shared<MemorySecretStore>();
    PersonaStore persona{secrets};
    std::unique_ptr<PersistentStorageProvider> storage;
    AppScaffoldConfig config;
    std::unique_ptr<WiredHomePage> page;
    test::QmlProbe probe;
};

}  // namespace

TEST_F(ChatShellQml, LoadsWithoutWarnings) {
    addConversation("a", "Alpha");
    ASSERT_TRUE(load()) << probe.warnings().join('\n').toStdString();
    test::spin(50ms);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(ChatShellQml, EnterSendsShiftEnterBreaksTheLineBlanksSendNothing) {
    ASSERT_TRUE(load());
    field()->forceActiveFocus();
    type("   ");
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    EXPECT_EQ(page->objectName(), "");
    // A refused send leaves the field as it was, so the three blanks are still there for the next
    // steps.
    EXPECT_EQ(composer()->text(), "   ");

    type("hello");
    QTest::keyClick(&probe.window(), Qt::Key_Return, Qt::ShiftModifier);
    type("world");
    EXPECT_EQ(composer()->text(), "   hello\nworld");
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    // The text is trimmed on sending: the field held three leading blanks, the handler got none,
    // and the inner line break survived.
    EXPECT_EQ(page->objectName(), "hello\nworld");
    EXPECT_EQ(field()->property("text").toString(), "");
}

TEST_F(ChatShellQml, TheSendButtonFollowsWhatThereIsToSend) {
    ASSERT_TRUE(load());
    QQuickItem* send = probe.find("sendButton");
    EXPECT_FALSE(send->isEnabled());
    EXPECT_DOUBLE_EQ(send->opacity(), 0.4);
    field()->forceActiveFocus();
    type("x");
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(send->property("text").toString(), "发送消息");
}

TEST_F(ChatShellQml, DrawerListsSearchesAndShowsItsEmptyStates) {
    addConversation("a", "Alpha");
    addConversation("b", "Beta");
    ASSERT_TRUE(load());
    auto* drawer = probe.find("drawer")->findChild<DrawerController*>();
    ASSERT_TRUE(drawer);
    EXPECT_EQ(drawer->conversations()->rowCount(), 2);
    // Search is opened before the query is set, and clearSearch() below ends the empty state
    // again.
    drawer->toggleSearch();
    drawer->setQuery("zz");
    test::spin(20ms);
    QQuickItem* empty = probe.find("emptyText");
    EXPECT_TRUE(probe.find("emptyList")->isVisible());
    EXPECT_EQ(empty->property("text").toString(), "没有匹配“zz”的会话");
    PvaLanguage::instance().setLocale("en");
    // The same item is read again without reloading or spinning, so its text must follow a change
    // of language at once.
    EXPECT_EQ(empty->property("text").toString(), "No chats matching \"zz\"");
    drawer->clearSearch();
    EXPECT_FALSE(probe.find("emptyList")->isVisible());
}

TEST_F(ChatShellQml, EveryNavigationItemOpensItsPageAndReturnsWithTheDrawerOpen) {
    ASSERT_TRUE(load());
    // A separate controller supplies the expected items, so the loop follows the navigation list
    // itself rather than a copy kept here.
    const QVariantList groups = DrawerController().navGroups();
    int opened = 0;
    for (const QVariant& group : groups) {
        for (const QVariant& item : group.toMap()["items"].toList()) {
            const QString key = item.toMap()["labelKey"].toString();
            QQuickItem* row = test::findItem(probe.root(), "nav_" + key);
            ASSERT_TRUE(row) << key.toStdString();
            // Emits the row's signal directly, so the row needs no pointer event and may lie
            // outside the visible part of the drawer.
            QMetaObject::invokeMethod(row, "tapped");
            test::spin(10ms);
            // The search starts at the window's content item, above the probe's root, since the
            // opened page need not be a child of the loaded item.
            QQuickItem* pageItem = test::findItem(probe.window().contentItem(), "featurePage");
            ASSERT_TRUE(pageItem) << key.toStdString();
            EXPECT_EQ(pageItem->property("title").toString(), PvaLanguage::lookup("", key)) << key.toStdString();
            QTest::keyClick(&probe.window(), Qt::Key_Escape);
            // The old page must be gone before the next round, or findItem could return it in
            // place of the new one.
            ASSERT_TRUE(test::spinUntil([&] {
                return !test::findItem(probe.window().contentItem(), "featurePage");
            })) << key.toStdString();
            EXPECT_TRUE(probe.find("drawer")->isVisible());
            ++opened;
        }
    }
    // Guards against loops that ran over too few items or none. Change the number when a
    // navigation item is added or removed.
    EXPECT_EQ(opened, 20);
}

TEST_F(ChatShellQml, WithoutACameraTakingAPictureIsACancelledPick) {
    ASSERT_TRUE(load());
    run(composer()->pictureFromCamera());
    EXPECT_TRUE(composer()->attachments().isEmpty());
    // Cancelling is not an error, so the user sees no notice.
    EXPECT_EQ(composer()->notice(), "");
}
