// The profile hub, the agents centre and the message centre on screen: each loads without a
// warning, Tab reaches every control by an accessible name, and an agent is created, edited and
// deleted by keys.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "harness/core/secret_store.h"
#include "services/agents_store.h"
#include "services/persona_store.h"
#include "support/loopback_http_server.h"
#include "support/qml_probe.h"
#include "support/test_support.h"
#include "ui/page_host/page_registry.h"
#include "ui/profile/agents_page_controller.h"
#include "ui/profile/messages_page_controller.h"
#include "ui/profile/profile_page_controller.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

// Shows one page at a time in a real window and works it with key events. The stores and
// controllers are members because the view's bindings use them until the probe is gone.
class ProfilePagesView : public ::testing::Test {
protected:
    // Must run after the controller is built and before any key is sent. The ASSERT lines leave
    // only this function when they fail; the calling test goes on.
    void show(QObject* controller, const char* type) {
        probe.window().resize(480, 900);
        // Set before loading, as the binding `controller: pageController` is evaluated while the
        // page is created. The context does not own the object; the fixture does.
        probe.engine().rootContext()->setContextProperty("pageController", controller);
        const QByteArray qml = QByteArray(R"qml(
import QtQuick
import Pavlune.Profile
)qml") + type + R"qml( {
    width: 480
    height: 900
    focus: true
    controller: pageController
}
)qml";
        ASSERT_TRUE(probe.load(qml)) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        // Keys and focus need a window that is really on screen, so the focus is given only after
        // it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        probe.root()->forceActiveFocus();
        ASSERT_TRUE(probe.laidOut());
    }
    // Gives `name` the focus by Tab, as a keyboard user would reach it.
    bool tabTo(const QString& name) {
        // The limit ends the search if the control cannot be reached, so the test fails instead of
        // hanging.
        for (int i = 0; i < 60; ++i) {
            // Looked up on every round, since dialogs and rows come and go. The focus is tested
            // before the key is sent, so a control that already has it is not left.
            QQuickItem* target = probe.find(name);
            if (target && target->hasActiveFocus())
                return true;
            QTest::keyClick(&probe.window(), Qt::Key_Tab);
        }
        return false;
    }
    void press(Qt::Key key) { QTest::keyClick(&probe.window(), key); }
    // Sends one key per byte, so it works for ASCII text only.
    void typeText(const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(&probe.window(), *c);
    }
    // Sorted because the tests check which names can be reached, not in what order; the expected
    // lists are sorted the same way.
    QStringList sortedTabChain() {
        QStringList names = test::tabChain(probe.window());
        names.sort();
        return names;
    }
    // Tab until the focused control's text is `text`.
    bool focusOn(const QString& text) {
        for (int i = 0; i < 60; ++i) {
            QQuickItem* item = probe.window().activeFocusItem();
            // An item without a text property gives an empty string here and is simply passed
            // over.
            if (item && item->property("text").toString() == text)
                return true;
            press(Qt::Key_Tab);
        }
        return false;
    }
    // Called at the end of a test, so that warnings from dialogs and menus opened on the way count
    // as well as those from loading.
    void expectNoWarning() { EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString(); }

    // Declared before the probe: the views go first, their controllers and stores after them.
    std::unique_ptr<PersonaStore> persona;
    std::unique_ptr<AgentsStore> agents;
    PageRegistry pages;
    std::unique_ptr<QObject> controller;
    test::QmlProbe probe;
};

TEST_F(ProfilePagesView, ProfileHubReachesEveryEntryByName) {
    persona = std::make_unique<PersonaStore>(std::make_shared<MemorySecretStore>());
    PersonaStore& store = *persona;
    ProfileServices services;
    services.unreadCount = []() -> QCoro::Task<int> { co_return 1; };
    services.installedVersion = [] { return QStringLiteral("2.0.1"); };
    // The registry is a member declared before the controller, so the pointer stays valid for as
    // long as the page uses it.
    services.pages = &pages;
    // The typed pointer is kept for the checks below; ownership goes to `controller` on the next
    // line.
    auto* profile = new ProfilePageController(store, std::move(services), PageRequest{});
    controller.reset(profile);
    show(profile, "PvaProfilePage");
    ASSERT_TRUE(spinUntil([&] { return profile->hasUnread(); }));
    // Both entries contain an item named unreadDot, so the search starts at the entry. Only the
    // message entry may show its dot.
    EXPECT_TRUE(probe.find("profileMessages")->findChild<QQuickItem*>("unreadDot")->isVisible());
    EXPECT_FALSE(probe.find("profileWorks")->findChild<QQuickItem*>("unreadDot")->isVisible());
    EXPECT_EQ(probe.find("profileFooter")->property("text").toString(), "pavlune-agent · 2.0.1");
    // The first entry is announced by the assistant's name, which is read from the store.
    QStringList expected{store.aiName(), "我的作品", "智能体中心", "消息中心", "外观设置", "音色设置", "设置", "关闭"};
    expected.sort();
    EXPECT_EQ(sortedTabChain(), expected);
    // The appearance dialog by keys: the current mode has the focus; the next one is chosen.
    ASSERT_TRUE(tabTo("profileTheme"));
    press(Qt::Key_Return);
    QQuickItem* first = nullptr;
    // The dialog is built after the key press, so its first choice has to be waited for.
    ASSERT_TRUE(spinUntil([&] { return (first = probe.find("themeMode_0")) != nullptr; }));
    const QString before = store.themeMode();
    // Tab moves on from wherever the focus is. Without this wait it could leave from another
    // control and Space would choose the wrong mode.
    ASSERT_TRUE(spinUntil([&] {
        QQuickItem* focused = probe.window().activeFocusItem();
        return focused && focused->property("text").toString() == before;
    }));
    press(Qt::Key_Tab);
    press(Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return store.themeMode() != before; }));
    expectNoWarning();
}

TEST_F(ProfilePagesView, AgentIsCreatedEditedAndDeletedByKeys) {
    agents = std::make_unique<AgentsStore>(test::freshFolder() + "/agents.json");
    AgentsStore& store = *agents;
    controller = std::make_unique<AgentsPageController>(store, PageRequest{});
    show(controller.get(), "PvaAgentsPage");
    // With an empty store the hint is visible, and add and close are the only stops for Tab.
    EXPECT_TRUE(probe.find("agentsEmpty")->isVisible());
    QStringList expected{"新建智能体", "关闭"};
    expected.sort();
    EXPECT_EQ(sortedTabChain(), expected);

    // Create: the form opens with the name field focused.
    ASSERT_TRUE(tabTo("agentsAdd"));
    press(Qt::Key_Return);
    // Typing starts only when the name field has the focus, otherwise the first letters would go
    // elsewhere.
    ASSERT_TRUE(spinUntil([&] { return probe.find("agentName") && probe.find("agentName")->hasActiveFocus(); }));
    typeText("Translator");
    ASSERT_TRUE(tabTo("agentSave"));
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return store.agents().size() == 1; }));
    // The agent is stored before the form is necessarily gone. While the form is still there, Tab
    // might not reach the controls of the page behind it.
    ASSERT_TRUE(spinUntil([&] { return probe.find("agentForm") == nullptr; }));
    EXPECT_EQ(store.agents().first().name, "Translator");
    EXPECT_FALSE(probe.find("agentsEmpty")->isVisible());

    // Edit through the menu: the form holds the name; the switch stays on.
    ASSERT_TRUE(tabTo("agentMore"));
    press(Qt::Key_Return);
    // The menu opens with its edit entry focused, so Return can be pressed as soon as that is the
    // case.
    ASSERT_TRUE(spinUntil([&] { return probe.find("agentMenu_edit") && probe.find("agentMenu_edit")->hasActiveFocus(); }));
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return probe.find("agentName") && probe.find("agentName")->hasActiveFocus(); }));
    EXPECT_EQ(probe.find("agentName")->property("text").toString(), "Translator");
    // Puts the cursor behind the existing text, wherever it stood, so that typing gives
    // "Translator Pro".
    press(Qt::Key_End);
    typeText(" Pro");
    ASSERT_TRUE(tabTo("agentSave"));
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return store.agents().first().name == "Translator Pro"; }));
    EXPECT_TRUE(store.agents().first().enabled);

    // Delete: "取消" keeps it, "删除" removes it.
    for (const bool confirm : {false, true}) {
        // On the first pass the form of the edit above may still be closing.
        ASSERT_TRUE(spinUntil([&] { return probe.find("agentForm") == nullptr; }));
        ASSERT_TRUE(tabTo("agentMore"));
        press(Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return probe.find("agentMenu_edit") && probe.find("agentMenu_edit")->hasActiveFocus(); }));
        // Delete is the entry after edit in the menu, so one Tab gets there. The wait above makes
        // sure the menu starts on edit.
        press(Qt::Key_Tab);
        press(Qt::Key_Return);
        QQuickItem* dialog = nullptr;
        // The confirm button stands for the whole dialog: it is found while the dialog is open and
        // is null once it is gone.
        ASSERT_TRUE(spinUntil([&] { return (dialog = probe.find("confirmAction")) != nullptr; }));
        if (confirm) {
            ASSERT_TRUE(tabTo("confirmAction"));
            press(Qt::Key_Return);
            ASSERT_TRUE(spinUntil([&] { return store.agents().isEmpty(); }));
        } else {
            // Escape is used to cancel. The dialog must have disappeared before the count is read,
            // so that a late delete would be noticed and the second pass can open the menu again.
            press(Qt::Key_Escape);
            ASSERT_TRUE(spinUntil([&] { return probe.find("confirmAction") == nullptr; }));
            EXPECT_EQ(store.agents().size(), 1);
        }
    }
    // The page has to follow the store: the hint returns once the last agent is gone.
    ASSERT_TRUE(spinUntil([&] { return probe.find("agentsEmpty")->isVisible(); }));
    expectNoWarning();
}

TEST_F(ProfilePagesView, MessageCentreOpensADetailAndMarksItRead) {
    test::LoopbackHttpServer server;
    // The body contains tags on purpose, to see whether the detail shows them as characters.
    server.respond(200, R"({"messages": [{"id": "a", "title": "第一条", "body": "<b>不是标记</b>", "time": "2026-01-03"}]})");
    auto announcements = std::make_shared<Announcements>(QUrl(server.url("/a.json")), test::freshFolder() + "/r.json");
    auto* centre = new MessagesPageController(announcements, PageRequest{});
    controller.reset(centre);
    show(centre, "PvaMessagesPage");
    ASSERT_TRUE(spinUntil([&] { return centre->body() == "list"; }));
    ASSERT_TRUE(probe.laidOut());
    // An unread announcement says so in its accessible name, not by its look alone.
    QStringList expected{"刷新", "未读 第一条", "关闭"};
    expected.sort();
    EXPECT_EQ(sortedTabChain(), expected);
    // The row is found by its text, the same words that the Tab chain listed.
    ASSERT_TRUE(focusOn("未读 第一条"));
    press(Qt::Key_Return);
    QQuickItem* body = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (body = probe.find("messageBody")) != nullptr; }));
    // Both checks are needed: the text property would hold the same tags if they were rendered as
    // bold.
    EXPECT_EQ(body->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_EQ(body->property("text").toString(), "<b>不是标记</b>");
    // Closing the detail is what sets the mark, so the unread count can reach zero only after this
    // key.
    press(Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return centre->unreadCount() == 0; }));
    // The mark is held by the announcements themselves under the message's id, not only by the
    // page.
    EXPECT_EQ(announcements->readIds(), QStringList{"a"});
    expectNoWarning();
}

}  // namespace
