// The group chat page on screen: it loads without a warning, Tab reaches every control by an
// accessible name (and leaves the question field), and a model ticked by the keyboard with a typed
// question sends one "model_group" request whose synthesis the page then shows.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "harness/core/secret_store.h"
#include "services/model_registry.h"
#include "support/backend_fixture.h"
#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/group_chat/group_chat_controller.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// Shows the page in a window over a real controller with scripted requests. The probe is declared
// last and so destroyed first, which takes the QML down while the controller it is bound to still
// exists.
class GroupChatPageView : public test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        registry = run(ModelRegistry::load(*store, std::make_shared<MemorySecretStore>()));
        ASSERT_FALSE(registry->entries().isEmpty());
        controller = std::make_unique<GroupChatController>(*registry, requests.request());
        probe.window().resize(560, 900);
        // Must come before the load: the QML below binds its controller property to this name as
        // it is created, and an unknown name would give a warning.
        probe.engine().rootContext()->setContextProperty("groupChatController", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.GroupChat
PvaGroupChatPage {
    width: 560
    height: 900
    focus: true
    controller: groupChatController
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        // Key events and focus need a window that is really on screen, so the set-up waits for it
        // before giving the page the focus.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        probe.root()->forceActiveFocus();
        ASSERT_TRUE(probe.laidOut());
    }

    // The same answer is given whatever is asked, so the test checks what was sent through the
    // recorded calls.
    test::ScriptedRequests requests{[](const QString&, const Json&) {
        return Json{
            {"ok", true},
            {"synthesis", "两位都认为可行"},
            {"synthesis_engine", "remote"},
            {"replies",
             Json::array(
                 {{{"name", "甲"}, {"ok", true}, {"reply", "可行"}, {"engine", "remote"}, {"ms", 12}}})}};
    }};
    std::unique_ptr<ModelRegistry> registry;
    std::unique_ptr<GroupChatController> controller;
    test::QmlProbe probe;
};

}  // namespace

TEST_F(GroupChatPageView, TabNamesEveryControlAndADiscussionRuns) {
    const ModelEntry first = registry->entries().first();
    const QStringList chain = test::tabChain(probe.window());
    // A control without an accessible name shows up as an empty string in the chain.
    for (const QString& name : chain)
        EXPECT_FALSE(name.isEmpty()) << chain.join(" | ").toStdString();
    for (const QString& name : {first.displayName(), QStringLiteral("输入一个值得讨论的问题…"),
                                QStringLiteral("开始讨论"), QStringLiteral("关闭")})
        EXPECT_TRUE(chain.contains(name))
            << name.toStdString() << " not in " << chain.join(" | ").toStdString();
    // A count of one shows that Tab moves on from the question field, where a text field could
    // keep the key as input.
    EXPECT_EQ(chain.count("输入一个值得讨论的问题…"), 1) << chain.join(" | ").toStdString();

    // The item's name carries the entry's id, so the lookup does not depend on where the model
    // stands in the list.
    QQuickItem* tick = probe.find("groupChatModel_" + first.id);
    ASSERT_NE(tick, nullptr);
    tick->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&probe.window(), Qt::Key_Space);
    // Compares the whole list, so the key press must have ticked this model and no other.
    EXPECT_EQ(controller->tickedIds(), QStringList{first.id});
    probe.find("groupChatQuestion")->forceActiveFocus(Qt::TabFocusReason);
    test::typeText(probe.window(), "可行吗");
    EXPECT_EQ(controller->question(), "可行吗");

    QMetaObject::invokeMethod(probe.find("groupChatSend"), "activate");
    QQuickItem* synthesis = probe.find("groupChatSynthesis");
    // The request is answered through the event loop, so the text appears some time after activate
    // returns.
    ASSERT_TRUE(spinUntil([&] { return synthesis->property("text").toString() == "两位都认为可行"; }));
    // An assertion, because the lines below read the first call. A call is recorded as its topic,
    // a space and the payload as compact JSON.
    ASSERT_EQ(requests.calls.size(), 1);
    EXPECT_TRUE(requests.calls[0].startsWith(R"(model_group {)")) << requests.calls[0].toStdString();
    EXPECT_TRUE(requests.calls[0].contains(R"("text":"可行吗")")) << requests.calls[0].toStdString();
    EXPECT_TRUE(synthesis->isVisible());
    // Asked again at the end, to catch warnings raised while typing, sending and showing the
    // answer and not just at load.
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}
