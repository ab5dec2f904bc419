// The team pages on screen: they load without a warning, Tab reaches every control by an
// accessible name, a space is made through its form, a space opens over the window, and deleting a
// file asks first.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/team/team_page_controller.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

// Anything that is not a list, members or files request gets success with an empty audit log, so
// creating a space and deleting a file succeed too, without changing later answers.
Json reply(const QString&, const Json& payload) {
    const std::string action = actionOf(payload);
    if (action == "list")
        return {{"ok", true}, {"spaces", Json::array({{{"id", "ts-1"}, {"name", "研发"}, {"members", Json::array({1})}}})}};
    if (action == "members")
        return {{"ok", true}, {"members", Json::array({{{"name", "我"}, {"role", "owner"}}, {{"name", "小王"}}})}};
    if (action == "files")
        return {{"ok", true}, {"files", Json::array({{{"path", "a.md"}, {"size", 3}}})}};
    return {{"ok", true}, {"audit", Json::array()}};
}

class TeamPageView : public ::testing::Test {
protected:
    // The context property is set before the load because the page looks up `teamController` while
    // it is created. Focus goes to the page once the window is exposed, and the tests start only
    // after the first list is in and laid out.
    void SetUp() override {
        controller = std::make_unique<TeamPageController>(requests.request());
        probe.window().resize(480, 900);
        probe.engine().rootContext()->setContextProperty("teamController", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Team
PvaTeamPage {
    width: 480
    height: 900
    focus: true
    controller: teamController
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        probe.root()->forceActiveFocus();
        ASSERT_TRUE(spinUntil([&] { return !controller->loading(); }));
        ASSERT_TRUE(probe.laidOut());
    }

    // The order matters on destruction: the probe with its QML goes first, then the controller,
    // then the requests it uses.
    ScriptedRequests requests{&reply};
    std::unique_ptr<TeamPageController> controller;
    test::QmlProbe probe;
};

TEST_F(TeamPageView, TabReachesEveryControlAndASpaceOpens) {
    QStringList names = test::tabChain(probe.window());
    // Sorting both sides compares the set of names and leaves the Tab order open.
    names.sort();
    QStringList expected{"新建团队空间", "刷新", "研发"};
    expected.sort();
    EXPECT_EQ(names, expected);

    QMetaObject::invokeMethod(probe.find("spaceOpen_0"), "tapped");
    QQuickItem* detail = nullptr;
    // The page appears before its rows do, because the files come with a later answer; waiting for
    // the first delete button as well makes sure they are there.
    ASSERT_TRUE(spinUntil([&] { return (detail = probe.find("teamSpacePage")) != nullptr && probe.find("fileDelete_0"); }));
    ASSERT_TRUE(probe.laidOut());
    const QStringList inside = test::tabChain(probe.window());
    // Each name is looked up by itself, so a failure tells which control Tab did not reach, and
    // further controls would not break the test.
    for (const char* name : {"刷新", "当前身份", "+ 添加", "角色 我", "角色 小王", "移除 小王", "+ 新建", "打开 a.md", "删除 a.md", "关闭"})
        EXPECT_TRUE(inside.contains(QString::fromUtf8(name))) << name << " in " << inside.join(',').toStdString();
    EXPECT_FALSE(inside.contains("移除 我"));  // the acting member's own row cannot remove it

    QMetaObject::invokeMethod(probe.find("fileDelete_0"), "tapped");
    ASSERT_TRUE(spinUntil([&] { return probe.find("confirmAction") != nullptr; }));
    // The tap may only open the question; the request must wait for the confirmation.
    EXPECT_FALSE(requests.calls.join('\n').contains("delete_file"));
    QMetaObject::invokeMethod(probe.find("confirmAction"), "tapped");
    ASSERT_TRUE(spinUntil([&] { return requests.calls.join('\n').contains(R"("action":"delete_file")"); }));
    // Escape has to close the space page itself, so the test waits until it can no longer be
    // found.
    QTest::keyClick(&probe.window(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return probe.find("teamSpacePage") == nullptr; }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(TeamPageView, TheCreateFormSendsTheTypedSpace) {
    QMetaObject::invokeMethod(probe.find("teamAdd"), "activate");
    QQuickItem* name = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (name = probe.find("formField_name")) != nullptr; }));
    ASSERT_TRUE(probe.laidOut());
    // Checks the form's controls by name before anything is typed: the two fields and the two
    // buttons.
    test::expectNamedTabChain(probe.window(), {"空间名称", "用途说明", "取消", "创建"});

    // Both fields have an item called "formInput", so the search starts at the field and not at
    // the page. The focus has to be set before typing, since the keys are sent to the window.
    test::findItem(name, "formInput")->forceActiveFocus();
    test::typeText(probe.window(), "设计组");
    test::findItem(probe.find("formField_description"), "formInput")->forceActiveFocus();
    test::typeText(probe.window(), "出图");
    QMetaObject::invokeMethod(probe.find("formConfirm"), "activate");
    ASSERT_TRUE(spinUntil([&] { return requests.calls.join('\n').contains(R"("action":"create")"); }));
    // Matches the whole request, so both typed values must arrive in their own fields, together
    // with the actor.
    EXPECT_TRUE(requests.calls.join('\n').contains(
        R"(team_space {"action":"create","name":"设计组","description":"出图","actor":"我"})"))
        << requests.calls.join('\n').toStdString();
    // The list is read again after the space was made.
    ASSERT_TRUE(spinUntil([&] { return requests.calls.last().contains(R"("action":"list")"); }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
