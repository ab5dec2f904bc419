/*
 * Drives the composer and the sidebar drawer together in one QML scene, by key, mouse or an
 * invoked signal, and checks what the items and controllers show afterwards. A test first stores
 * its conversations and registers its pages, then calls load(), which builds the home page and the
 * scene over them. Sent text is read back from the home page's objectName and bus messages from
 * the root's `snack`. Many effects arrive through the event loop, so the tests wait with spinUntil
 * before they look.
 */
#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTest>

#include "design/pva_language.h"
#include "harness/core/secret_store.h"
#include "ui/app/app_config.h"
#include "services/account/pavlune_local_auth_provider.h"
#include "ui/composer/composer_controller.h"
#include "ui/drawer/drawer_controller.h"
#include "ui/page_host/page_controller.h"
#include "ui/page_host/page_registry.h"
#include "services/chat/persistent_storage_provider.h"
#include "ui/app/wired_home_page.h"
#include "services/persona_store.h"
#include "support/qml_probe.h"
#include "support/screenshots.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// Fills the config's AI slot without offering a reply: streamChat gives a null stream. Text sent
// from the composer ends in the onSend handler written in load(), so no test here waits for an
// answer.
class NoAi : public AiProvider {
public:
    std::unique_ptr<ChatStream> streamChat(ChatRequest) override { return nullptr; }
    void cancel() override {}
    void dispose() override {}
};

// The composer and the drawer over a wired home page whose store holds `conversations`.
class ChatShellQml : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture keeps ownership of the storage and of `ai`; the config gets bare pointers to
        // both, so they have to outlive whatever uses the config.
        storage = std::make_unique<PersistentStorageProvider>(test::freshFolder("docs") + "/c.json");
        config.auth = std::make_unique<PavluneLocalAuthProvider>(secrets);
        config.ai = &ai;
        config.storage = storage.get();
    }
    // The language is one process-wide instance and a test below switches it to "en"; without this
    // the tests that follow would compare Chinese texts against English ones.
    void TearDown() override { PvaLanguage::instance().setLocale(QString()); }

    // Call it before load(): the home page is built there over what the storage holds by then.
    void addConversation(const QString& id, const QString& title) {
        Conversation c;
        c.id = id;
        c.title = title;
        c.createdAt = c.updatedAt = LocalTime::now();
        run(storage->saveConversation(c));
    }

    bool load() {
        page = std::make_unique<WiredHomePage>(config);
        // The result is dropped on purpose: a test that stored no conversation may let the 500 ms
        // run out and still goes on to load the scene.
        test::spinUntil([&] { return !page->controller()->conversations().isEmpty(); }, 500ms);
        // The three names must exist before the load, since the QML below binds to them as it is
        // created.
        probe.engine().rootContext()->setContextProperty("homePage", page.get());
        probe.engine().rootContext()->setContextProperty("settingsStore", &persona);
        probe.engine().rootContext()->setContextProperty("pageRegistry", &pages);
        // The scene doubles as a recorder: `snack` keeps the latest bus message, and onSend copies
        // the sent text into homePage.objectName, where C++ can read it without a chat behind it.
        return probe.load(R"qml(
import QtQuick
import Pavlune.Composer
import Pavlune.Design
import Pavlune.Drawer
Item {
    id: root
    property string snack
    Connections {
        target: SnackBus
        function onMessage(text, error, duration) { root.snack = text }
    }
    RudoComposerV2 {
        objectName: "composer"
        x: 20; y: 400; width: 600
        settings: settingsStore
        pages: pageRegistry
        placeholder: "输入消息，/ 查看指令"
        onSend: (text, deep, search) => homePage.objectName = text
    }
    RudoSidebarDrawer {
        objectName: "drawer"
        width: 300; height: 700
        page: homePage
        settings: settingsStore
        pages: pageRegistry
    }
}
)qml");
    }
    ComposerController* composer() {
        return probe.find("composer")->property("controller").value<ComposerController*>();
    }
    QQuickItem* field() { return probe.find("composerField"); }
    // Whether the popup named `name` (made by the composer's card or below it) is open.
    bool popupShows(const QString& name) {
        // A popup is a plain QObject and not a visual item, so it is looked up in the object tree.
        // One that has not been made yet counts as closed.
        const QObject* popup = probe.root()->findChild<QObject*>(name);
        return popup && popup->property("visible").toBool();
    }
    // Sends one key click per char to whatever holds the focus, so focus the field first. Only
    // ASCII works: a Chinese character would be split into its UTF-8 bytes.
    void type(const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(&probe.window(), *c);
    }

    // Members are destroyed in reverse order: the probe with its scene goes first, then the page,
    // then the config, storage, registry and settings they were built over. Moving `probe` or
    // `page` further up would leave a live scene whose context properties point at destroyed
    // objects.
    NoAi ai;
    std::shared_ptr<SecretStore> secrets = std::make_shared<MemorySecretStore>();
    PersonaStore persona{secrets};
    PageRegistry pages;
    std::unique_ptr<PersistentStorageProvider> storage;
    AppScaffoldConfig config;
    std::unique_ptr<WiredHomePage> page;
    test::QmlProbe probe;
};

}  // namespace

TEST_F(ChatShellQml, LoadsWithoutWarnings) {
    addConversation("a", "Alpha");
    ASSERT_TRUE(load()) << probe.warnings().join('\n').toStdString();
    // A window, not a wait: no warning may come in the first moments after loading either.
    test::spin(50ms);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(ChatShellQml, EnterSendsShiftEnterBreaksTheLineBlanksSendNothing) {
    ASSERT_TRUE(load());
    field()->forceActiveFocus();
    type("   ");
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    // An objectName still empty means onSend never ran; the three blanks also stay in the field,
    // so the next words are typed behind them.
    EXPECT_EQ(page->objectName(), "");
    EXPECT_EQ(composer()->text(), "   ");

    type("hello");
    QTest::keyClick(&probe.window(), Qt::Key_Return, Qt::ShiftModifier);
    type("world");
    EXPECT_EQ(composer()->text(), "   hello\nworld");
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    // The text is trimmed at its ends only: "   hello\nworld" is sent as "hello\nworld", with the
    // inner line break kept.
    EXPECT_EQ(page->objectName(), "hello\nworld");
    EXPECT_EQ(field()->property("text").toString(), "");
}

TEST_F(ChatShellQml, TheSendButtonFollowsWhatThereIsToSend) {
    ASSERT_TRUE(load());
    QQuickItem* send = probe.find("sendButton");
    // With nothing typed the button is both disabled and faded to 0.4; one character is enough to
    // enable it.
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
    // The drawer makes its own controller, which is found here by type among its children.
    auto* drawer = probe.find("drawer")->findChild<DrawerController*>();
    ASSERT_TRUE(drawer);
    EXPECT_EQ(drawer->conversations()->rowCount(), 2);
    drawer->toggleSearch();
    // "zz" occurs in neither Alpha nor Beta, so the filtered list is empty and the hint quotes the
    // query.
    drawer->setQuery("zz");
    ASSERT_TRUE(test::spinUntil([&] { return probe.find("emptyList")->isVisible(); }));
    QQuickItem* empty = probe.find("emptyText");
    EXPECT_EQ(empty->property("text").toString(), "没有匹配“zz”的会话");
    PvaLanguage::instance().setLocale("en");
    // Read straight after the switch with no wait: the visible text must follow the language at
    // once, without reloading the scene.
    EXPECT_EQ(empty->property("text").toString(), "No chats matching \"zz\"");
    drawer->clearSearch();
    EXPECT_FALSE(probe.find("emptyList")->isVisible());
}

TEST_F(ChatShellQml, EveryNavigationItemOpensItsPageAndReturnsWithTheDrawerOpen) {
    ASSERT_TRUE(load());
    // A separate controller supplies the expected entries, so the loop follows the navigation's
    // own table; each entry's labelKey gives both the row's name, "nav_" plus the key, and the
    // page title to expect.
    const QVariantList groups = DrawerController().navGroups();
    int opened = 0;
    for (const QVariant& group : groups) {
        for (const QVariant& item : group.toMap()["items"].toList()) {
            const QString key = item.toMap()["labelKey"].toString();
            QQuickItem* row = test::findItem(probe.root(), "nav_" + key);
            ASSERT_TRUE(row) << key.toStdString();
            QMetaObject::invokeMethod(row, "tapped");
            // Holding the focus, not only made: Escape reaches the page only then.
            QQuickItem* pageItem = nullptr;
            ASSERT_TRUE(test::spinUntil([&] {
                pageItem = test::findItem(probe.window().contentItem(), "featurePage");
                QQuickItem* focused = probe.window().activeFocusItem();
                return pageItem && focused && (focused == pageItem->parentItem() ||
                                               pageItem->parentItem()->isAncestorOf(focused));
            })) << key.toStdString();
            EXPECT_EQ(pageItem->property("title").toString(), PvaLanguage::lookup("", key)) << key.toStdString();
            QTest::keyClick(&probe.window(), Qt::Key_Escape);
            // The old page must be gone before the next round, or the search for "featurePage"
            // would find it and pass without the next entry having opened anything.
            ASSERT_TRUE(test::spinUntil([&] {
                return !test::findItem(probe.window().contentItem(), "featurePage");
            })) << key.toStdString();
            EXPECT_TRUE(probe.find("drawer")->isVisible());
            ++opened;
        }
    }
    // Guards against a loop that ran too few times, or not at all if the groups came back empty.
    // Adding or removing a navigation entry means changing this number.
    EXPECT_EQ(opened, 20);
}

// A registered page opens with a controller of its own, which goes when the page is closed by its
// button or by Escape, after it has stopped taking replies.
TEST_F(ChatShellQml, ARegisteredPageOpensWithItsOwnControllerAndClosesByKeyOrButton) {
    const QString view = test::freshFolder("page") + "/TestPage.qml";
    test::writeFile(view, R"qml(
import QtQuick
import Pavlune.Design
PvaPage {
    property var controller
    objectName: "testPage"
    title: "测试页"
    PvaButton { objectName: "pageAction"; label: "动作" }
}
)qml");
    // One entry per opening; a QPointer turns null when its controller is deleted, which is how
    // the end of each controller is seen below.
    QList<QPointer<PageController>> made;
    // The persona entry of the navigation opens the page registered under this key. The factory
    // holds `made` by reference, so no page may be opened after the test body has returned.
    pages.add("PvaPersonaPage", {QUrl::fromLocalFile(view), [&made] {
                                     auto* controller = new PageController(PageRequest{});
                                     made << controller;
                                     return controller;
                                 }});
    ASSERT_TRUE(load());
    for (const char* way : {"button", "escape"}) {
        QQuickItem* row = test::findItem(probe.root(), "nav_sidebar.persona");
        // Opened from the keyboard this time: the row takes the focus and Return activates it.
        row->forceActiveFocus();
        QTest::keyClick(&probe.window(), Qt::Key_Return);
        QQuickItem* pageItem = nullptr;
        ASSERT_TRUE(test::spinUntil([&] { return (pageItem = test::findItem(probe.window().contentItem(), "testPage")); }))
            << way;
        // The first round must have made one controller and the second round two: reopening the
        // page asks the factory again and does not reuse the earlier controller.
        ASSERT_EQ(made.size(), way == std::string("button") ? 1 : 2);
        PageController* controller = made.last();
        EXPECT_EQ(pageItem->property("controller").value<QObject*>(), controller);
        EXPECT_TRUE(controller->shown());
        // Every control of the page is reached by Tab and named.
        QStringList names = test::tabChain(probe.window());
        names.sort();
        // The expected names have to be written in sorted order, as the list they are compared
        // with has just been sorted.
        EXPECT_EQ(names, (QStringList{"关闭", "动作"})) << way;
        // Attached after the page has opened, so it counts only the change made by closing:
        // exactly one is expected. The spy keeps its count after the controller is deleted.
        QSignalSpy closed(controller, &PageController::shownChanged);
        if (way == std::string("button"))
            QMetaObject::invokeMethod(test::findItem(pageItem, "pageBack"), "tapped");
        else
            QTest::keyClick(&probe.window(), Qt::Key_Escape);
        // The closed host is deleted later; the test's own loop delivers that here.
        ASSERT_TRUE(test::spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return made.last().isNull();
        })) << way;
        EXPECT_EQ(closed.count(), 1) << way;
        EXPECT_FALSE(test::findItem(probe.window().contentItem(), "testPage")) << way;
    }
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// The navigation shows only part of its entries; the one Tab reaches is scrolled into view.
TEST_F(ChatShellQml, TheNavigationEntryWithTheFocusIsScrolledIntoView) {
    ASSERT_TRUE(load());
    QQuickItem* nav = probe.find("navigation");
    ASSERT_TRUE(nav);
    ASSERT_TRUE(test::spinUntil([&] { return nav->height() > 0; }));  // laid out
    // True when the entry lies wholly inside the visible part of the navigation, with half a pixel
    // allowed for rounding. In a navigation 300 high, an entry 40 high at 260.4 ends at 300.4 and
    // counts as shown; at 261 it ends at 301 and does not.
    auto shown = [&](const char* key) {
        QQuickItem* entry = test::findItem(probe.root(), key);
        const double top = entry->mapToItem(nav, QPointF(0, 0)).y();
        return top >= 0 && top + entry->height() <= nav->height() + 0.5;
    };
    // The starting condition matters: were the entry already in view, the check after Tab would
    // prove nothing about scrolling.
    ASSERT_FALSE(shown("nav_sidebar.models"));
    test::findItem(probe.root(), "nav_sidebar.workflow")->forceActiveFocus();
    QTest::keyClick(&probe.window(), Qt::Key_Tab);
    ASSERT_TRUE(test::findItem(probe.root(), "nav_sidebar.models")->hasActiveFocus());
    EXPECT_TRUE(shown("nav_sidebar.models"));
    // Focus given directly, without the Tab key, must bring the entry into view as well.
    test::findItem(probe.root(), "nav_sidebar.knowledge")->forceActiveFocus();
    EXPECT_TRUE(shown("nav_sidebar.knowledge"));
}

// The navigation and the conversations share the drawer's room: with few conversations the
// entries take what the list leaves, with many each keeps half, and each list scrolls within it.
TEST_F(ChatShellQml, TheNavigationUsesTheRoomTheConversationsLeave) {
    addConversation("a", "Alpha");
    ASSERT_TRUE(load());
    QQuickItem* nav = probe.find("navigation");
    QQuickItem* list = probe.find("conversationList");
    ASSERT_TRUE(nav && list);
    ASSERT_TRUE(test::spinUntil([&] { return test::findItem(probe.root(), "row_a") != nullptr; }));
    ASSERT_TRUE(probe.laidOut());
    const qreal entries = nav->property("contentHeight").toReal();
    // The drawer is 700 high, so more than 400 means the navigation has grown past an even half of
    // 350.
    EXPECT_GT(nav->height(), 400) << "of " << entries;
    QQuickItem* row = test::findItem(probe.root(), "row_a");
    // Maps the row's bottom edge into the list: the only conversation must be fully visible even
    // though the list has been squeezed.
    EXPECT_LE(row->mapToItem(list, QPointF(0, row->height())).y(), list->height() + 0.5);
    // Height the list holds beyond its content is room the navigation should have had; less than
    // 80 pixels of it is accepted.
    EXPECT_LT(list->height() - list->property("contentHeight").toReal(), 80) << "room left empty under the list";
    probe.window().grabWindow().save(test::screenshotPath("drawer_few_conversations"));
}

TEST_F(ChatShellQml, ManyConversationsAndTheNavigationShareTheRoomHalfAndHalf) {
    for (int i = 0; i < 40; ++i)
        addConversation(QString("c%1").arg(i), QString("会话 %1").arg(i));
    ASSERT_TRUE(load());
    QQuickItem* nav = probe.find("navigation");
    QQuickItem* list = probe.find("conversationList");
    ASSERT_TRUE(nav && list);
    // Waits on the model's count and not on a row item, since a list view need not create items
    // for rows outside its view.
    ASSERT_TRUE(test::spinUntil([&] { return list->property("count").toInt() == 40; }));
    ASSERT_TRUE(probe.laidOut());
    EXPECT_NEAR(nav->height(), list->height(), 1);
    // The entries must not fit in their half, otherwise equal heights would say nothing about
    // sharing scarce room.
    EXPECT_LT(nav->height(), nav->property("contentHeight").toReal());
    probe.window().grabWindow().save(test::screenshotPath("drawer_many_conversations"));
}

TEST_F(ChatShellQml, WithoutACameraTakingAPictureIsACancelledPickThatSaysSo) {
    ASSERT_TRUE(load());
    run(composer()->pictureFromCamera());
    EXPECT_TRUE(composer()->attachments().isEmpty());
    // The message travels over the snack bus and not through the composer's own notice, which
    // stays empty.
    EXPECT_EQ(composer()->notice(), "");
    EXPECT_EQ(probe.root()->property("snack").toString(), "没有找到摄像头，无法拍照");
}

namespace {

// Opens the row menu of conversation `id` through its "more" button and answers its entries' texts.
QStringList openRowMenu(test::QmlProbe& probe, const QString& id) {
    QQuickItem* row = nullptr;
    test::spinUntil([&] { return (row = test::findItem(probe.root(), "row_" + id)) != nullptr; }, 2s);
    if (!row)
        return {QStringLiteral("no row ") + id};
    QMetaObject::invokeMethod(test::findItem(row, "rowMore"), "tapped");
    QStringList texts;
    test::spinUntil([&] { return probe.find("menu_delete") != nullptr; }, 2s);
    for (const char* word : {"star", "rename", "share", "delete"}) {
        // An entry that is not there is skipped, leaving a shorter list for the caller's
        // comparison to catch.
        if (QQuickItem* entry = probe.find(QStringLiteral("menu_") + word))
            texts << entry->property("text").toString();
    }
    return texts;
}

void choose(test::QmlProbe& probe, const QString& word) {
    QMetaObject::invokeMethod(probe.find("menu_" + word), "tapped");
    // Waits for the menu to go, so that a following openRowMenu cannot pick up entries of the one
    // just used.
    test::spinUntil([&] { return !probe.find("menu_" + word); }, 2s);
}

}  // namespace

TEST_F(ChatShellQml, TheRowMenuStarsSharesRenamesAndDeletes) {
    addConversation("a", "Alpha");
    addConversation("b", "Beta");
    ASSERT_TRUE(load());
    HomeController* home = page->controller();
    // Looks the item up afresh at each call and gives an empty title when it is gone, so it can be
    // polled through a rename or a deletion.
    const auto title = [&](const QString& id) { return home->itemById(id) ? home->itemById(id)->title : QString(); };

    EXPECT_EQ(openRowMenu(probe, "a"), QStringList({"收藏", "重命名", "分享", "删除"}));
    choose(probe, "star");
    ASSERT_TRUE(test::spinUntil([&] { return home->itemById("a") && home->itemById("a")->isStarred; }));
    // The entry's label shows what a tap would do next: after starring, 收藏 has become 取消收藏.
    // value(0) gives an empty string, not a crash, if the menu had no entries.
    EXPECT_EQ(openRowMenu(probe, "a").value(0), "取消收藏");
    choose(probe, "star");
    ASSERT_TRUE(test::spinUntil([&] { return home->itemById("a") && !home->itemById("a")->isStarred; }));

    openRowMenu(probe, "a");
    // Emptied first, so text left by something else cannot satisfy the wait below.
    QGuiApplication::clipboard()->clear();
    choose(probe, "share");
    ASSERT_TRUE(test::spinUntil([&] { return QGuiApplication::clipboard()->text().startsWith("Alpha\n"); }));

    openRowMenu(probe, "a");
    choose(probe, "rename");
    ASSERT_TRUE(test::spinUntil([&] { return probe.find("renameField") != nullptr; }, 3s));
    // The blanks around the name are part of the check: "  Gamma " must be stored as "Gamma".
    probe.find("renameField")->setProperty("text", "  Gamma ");
    QMetaObject::invokeMethod(probe.find("renameConfirm"), "clicked");
    ASSERT_TRUE(test::spinUntil([&] { return title("a") == "Gamma"; }));

    openRowMenu(probe, "a");
    choose(probe, "delete");
    ASSERT_TRUE(test::spinUntil([&] { return !home->itemById("a"); }));
    // The neighbour has to survive, which shows that the deletion took only the row whose menu was
    // open.
    EXPECT_EQ(title("b"), "Beta");
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(ChatShellQml, ARightClickOnARowOpensItsMenu) {
    addConversation("a", "Alpha");
    ASSERT_TRUE(load());
    QQuickItem* row = test::findItem(probe.root(), "row_a");
    ASSERT_TRUE(row);
    // Turns a point within the row into window coordinates for a genuine mouse event, so the row
    // must be on screen and uncovered there. In a row 240 wide and 40 high it is the point (80,
    // 20).
    const QPoint centre = row->mapToScene(QPointF(row->width() / 3, row->height() / 2)).toPoint();
    QTest::mouseClick(&probe.window(), Qt::RightButton, {}, centre);
    ASSERT_TRUE(test::spinUntil([&] { return probe.find("menu_star") != nullptr; }, 2s));
    EXPECT_EQ(probe.find("menu_star")->property("text").toString(), "收藏");
}

TEST_F(ChatShellQml, AFileDialogThatCannotBeMadeIsReportedAndTheFocusComesBack) {
    ASSERT_TRUE(load());
    // A dialog whose module this system lacks, as Qt's own dialog is without its folder model.
    const QString broken = test::freshFolder("dialog") + "/BrokenDialog.qml";
    test::writeFile(broken, "import QtQuick\nimport Qt.labs.notInstalledAnywhere\nItem {}\n");
    QQuickItem* picker = probe.find("attachmentPicker");
    // Points the picker at the broken file, so each source chosen below runs into the load
    // failure.
    picker->setProperty("dialogSource", QUrl::fromLocalFile(broken));
    for (const char* source : {"文件", "相册", "录音文件"}) {
        // Cleared in each round; otherwise the message of the first source would still be there
        // and pass for the other two.
        probe.root()->setProperty("snack", QString());
        QMetaObject::invokeMethod(probe.find("attachButton"), "tapped");
        ASSERT_TRUE(test::spinUntil([&] { return popupShows("attachmentSheet"); })) << source;
        QMetaObject::invokeMethod(probe.find(QStringLiteral("tile_") + source), "tapped");
        ASSERT_TRUE(test::spinUntil([&] { return !popupShows("attachmentSheet"); })) << source;
        EXPECT_EQ(probe.root()->property("snack").toString(), "无法打开文件选择器：系统缺少 Qt 的文件对话框模块") << source;
        EXPECT_TRUE(field()->hasActiveFocus()) << source;
    }
    EXPECT_TRUE(composer()->attachments().isEmpty());
}

// The model selector's "添加" opens the training page of the page registry, with its controller.
TEST_F(ChatShellQml, TheModelSelectorsAddOpensTheRegisteredTrainingPage) {
    const QString view = test::freshFolder("views") + "/Training.qml";
    test::writeFile(view, "import QtQuick\nimport Pavlune.Design\n"
                          "PvaPage { objectName: \"registeredTraining\"; property QtObject controller; title: \"训练设置\" }\n");
    QPointer<QObject> made;
    // The return type is spelled out because `made` is a QPointer: left to deduction, the lambda
    // would return that type and not a plain QObject pointer.
    pages.add("PvaTrainingPage", {QUrl::fromLocalFile(view), [&made]() -> QObject* {
                                      made = new QObject;
                                      made->setObjectName("trainingController");
                                      return made;
                                  }});
    ASSERT_TRUE(load());
    composer()->openModelSelector();
    ASSERT_TRUE(test::spinUntil([&] { return popupShows("modelSelector"); }));
    QMetaObject::invokeMethod(probe.find("addModel"), "tapped");
    ASSERT_TRUE(test::spinUntil([&] { return probe.find("registeredTraining") != nullptr; }));
    // Set only by the factory, so this shows that the page came through the registry; the next
    // check shows that the page was handed that very object.
    ASSERT_TRUE(made);
    EXPECT_EQ(probe.find("registeredTraining")->property("controller").value<QObject*>(), made.data());
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// Closing a sheet of the composer, by Escape or by a choice, gives the focus back to its text field.
TEST_F(ChatShellQml, TheFocusReturnsToTheFieldWhenASheetCloses) {
    ASSERT_TRUE(load());
    // Opening and closing are kept as functions, so one loop can run the same focus check for
    // Escape, a chosen tile and a sheet opened from C++.
    struct Case {
        const char* sheet;
        std::function<void()> open;
        std::function<void()> close;
    };
    const std::vector<Case> cases = {
        {"attachmentSheet", [&] { QMetaObject::invokeMethod(probe.find("attachButton"), "tapped"); },
         [&] { QTest::keyClick(&probe.window(), Qt::Key_Escape); }},
        {"attachmentSheet", [&] { QMetaObject::invokeMethod(probe.find("attachButton"), "tapped"); },
         [&] { QMetaObject::invokeMethod(probe.find("tile_拍照"), "tapped"); }},
        {"modelSelector", [&] { composer()->openModelSelector(); },
         [&] { QTest::keyClick(&probe.window(), Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        // Takes the focus away from the field first. If the field held it from the start, the
        // final check could pass without anything having given it back.
        probe.find("attachButton")->forceActiveFocus();
        c.open();
        ASSERT_TRUE(test::spinUntil([&] { return popupShows(c.sheet) && !field()->hasActiveFocus(); })) << c.sheet;
        c.close();
        ASSERT_TRUE(test::spinUntil([&] { return !popupShows(c.sheet); })) << c.sheet;
        // Checked with no further wait: once the sheet is no longer visible, the focus must
        // already be back.
        EXPECT_TRUE(field()->hasActiveFocus()) << c.sheet;
    }
}
