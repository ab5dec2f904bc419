// The channels page and its two sheets on screen: they load without a warning, Tab reaches every
// control by an accessible name, and the sheets open from the page's controls.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/channels/channels_page_controller.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

// Answers by action, so the page and both sheets can run in any order. Whatever is not named, such
// as a status poll or a cancel, gets the last answer: the login is still waiting, which keeps the
// QR sheet open until the test cancels it.
Json reply(const QString&, const Json& payload) {
    const std::string action = actionOf(payload);
    // Three cases in one answer: qq is connected, wechat is configured but says nothing of a
    // connection, and feishu is absent, which must read as not connected.
    if (action == "status")
        return {{"ok", true},
                {"adapters", Json::array({{{"id", "qq"}, {"connected", true}}, {{"id", "wechat"}, {"configured", true}}})}};
    // The tags here and in the target id below check that text from the backend stays literal and
    // is not taken for markup.
    if (action == "login_qr")
        return {{"ok", true}, {"active", true}, {"status", "waiting"}, {"qr_content", "https://login/<b>1</b>"}, {"expires_in", 90}};
    if (action == "send_targets")
        return {{"ok", true}, {"targets", {{"wechat", Json::array({{{"id", "wx-<i>1</i>"}, {"type", "user"}}})}}}};
    if (action == "send")
        return {{"ok", true}, {"results", Json::array({{{"ok", true}, {"connector", "wechat"}}})}};
    return {{"ok", true}, {"active", true}, {"status", "waiting"}};
}

// An item that does not exist yet gives an empty text, so this can be polled while a sheet is
// still opening.
QString textOf(test::QmlProbe& probe, const char* name) {
    QQuickItem* item = probe.find(name);
    return item ? item->property("text").toString() : QString();
}

TEST(ChannelsPageView, TheRowsAndBothSheets) {
    // The order of declaration matters: the probe goes first at the end, then the controller its
    // QML is bound to, then the requests the controller calls.
    ScriptedRequests requests{&reply};
    ChannelsPageController controller(std::make_shared<MemorySecretStore>(), requests.request());
    test::QmlProbe probe;
    probe.window().resize(480, 900);
    // Set before the load, because the page's controller binding looks this name up as it is
    // created.
    probe.engine().rootContext()->setContextProperty("channelsController", &controller);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Channels
PvaChannelsPage {
    width: 480
    height: 900
    focus: true
    controller: channelsController
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    probe.root()->forceActiveFocus();
    // The test never asks for the status itself; it waits for the load that the page brings about.
    ASSERT_TRUE(spinUntil([&] { return !controller.loading(); }));
    ASSERT_TRUE(probe.laidOut());
    EXPECT_EQ(textOf(probe, "channelStatus_qq"), "已连接");
    EXPECT_EQ(textOf(probe, "channelStatus_wechat"), "已配置未连接");
    EXPECT_EQ(textOf(probe, "channelStatus_feishu"), "未连接");

    QStringList names = test::tabChain(probe.window());
    names.sort();
    // Both lists are sorted, so this checks which controls Tab reaches, not their order. Equality
    // also makes an extra or unnamed stop fail.
    QStringList expected{"主动发送消息", "刷新连接状态", "网关 飞书", "去授权 飞书", "网关 微信", "去授权 微信", "网关 QQ", "去授权 QQ"};
    expected.sort();
    EXPECT_EQ(names, expected);

    QMetaObject::invokeMethod(probe.find("channelAuthorize_wechat"), "tapped");
    ASSERT_TRUE(spinUntil([&] { return textOf(probe, "qrHint").contains("有效 90s"); }))
        << textOf(probe, "qrHint").toStdString() << probe.warnings().join('\n').toStdString();
    EXPECT_EQ(probe.find("qrCode")->property("text").toString(), "https://login/<b>1</b>");
    EXPECT_TRUE(probe.find("qrCode")->property("valid").toBool());
    names = test::tabChain(probe.window());
    EXPECT_TRUE(names.contains("取消")) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains("保存到相册")) << names.join(',').toStdString();
    QMetaObject::invokeMethod(probe.find("qrCancel"), "tapped");
    // The sheet must be gone before the next one opens, or its controls could still be found.
    ASSERT_TRUE(spinUntil([&] { return probe.find("qrHint") == nullptr; }));

    QMetaObject::invokeMethod(probe.find("channelsSend"), "tapped");
    ASSERT_TRUE(spinUntil([&] { return probe.find("sendTarget_0") != nullptr; }));
    EXPECT_EQ(probe.find("sendTarget_0")->property("text").toString(), "wx-<i>1</i>");
    names = test::tabChain(probe.window());
    for (const char* name : {"关闭", "微信", "QQ", "飞书", "wx-<i>1</i>", "to_user_id（可留空用上方目标）", "消息内容", "发送"})
        EXPECT_TRUE(names.contains(name)) << name << " in " << names.join(',').toStdString();
    probe.find("sendMessage")->setProperty("text", "你好");
    QMetaObject::invokeMethod(probe.find("sendGo"), "tapped");
    ASSERT_TRUE(spinUntil([&] { return textOf(probe, "sendStatus") == "已发送到 wechat（真实回执）"; }))
        << textOf(probe, "sendStatus").toStdString();
    // No receiver was typed and no chip tapped, so the preselected target is the one sent to,
    // under the default scope.
    EXPECT_EQ(requests.calls.last(),
              R"(im_event {"action":"send","connector":"wechat","to":"wx-<i>1</i>","text":"你好","scope":"users"})");
    // Checked last, so that warnings raised by either sheet count as well as those of the page.
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
