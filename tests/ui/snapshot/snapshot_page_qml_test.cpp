// The snapshot page on screen: it loads without a warning, Tab reaches every control by an
// accessible name, and a restore asks first.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/snapshot/snapshot_page_controller.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

// Every action but the list gets the same success answer. The label carries markup on purpose: the
// accessible names must show the tags as typed.
Json reply(const QString&, const Json& payload) {
    if (actionOf(payload) == "list")
        return {{"ok", true},
                {"snapshots", Json::array({{{"id", "snap-1"}, {"label", "<i>发布前</i>"}, {"created_at", "2024-05-01T12:30:00.1"}}})},
                {"root", "/data"}};
    return {{"ok", true}, {"restored", 3}};
}

TEST(SnapshotPageView, TabReachesEveryControlAndARestoreAsksFirst) {
    ScriptedRequests requests{&reply};
    // Declared before the probe and so destroyed after it, which keeps the controller alive as
    // long as the QML that uses it.
    SnapshotPageController controller(requests.request());
    test::QmlProbe probe;
    probe.window().resize(480, 900);
    // Must come before the load, because the page's `controller` binding looks this name up while
    // it is being created.
    probe.engine().rootContext()->setContextProperty("snapshotController", &controller);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Snapshot
PvaSnapshotPage {
    width: 480
    height: 900
    focus: true
    controller: snapshotController
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    probe.root()->forceActiveFocus();
    ASSERT_TRUE(spinUntil([&] { return !controller.loading(); }));
    ASSERT_TRUE(probe.laidOut());

    QStringList names = test::tabChain(probe.window());
    // Both lists are sorted, so the test checks which names are reached, and how often, but not
    // the Tab order.
    names.sort();
    QStringList expected{"保存快照", "刷新", "恢复 <i>发布前</i>", "删除 <i>发布前</i>"};
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_EQ(test::findItem(probe.root(), "snapshotRoot")->property("text").toString(), "数据目录：/data");

    QMetaObject::invokeMethod(probe.find("snapshotRestore_0"), "tapped");
    ASSERT_TRUE(spinUntil([&] { return probe.find("confirmAction") != nullptr; }));
    // The one call is the initial list: tapping restore has only opened the question and sent
    // nothing.
    EXPECT_EQ(requests.calls.size(), 1);
    QMetaObject::invokeMethod(probe.find("confirmAction"), "tapped");
    // Confirming adds the restore and the list read after it, which makes three with the first
    // list.
    ASSERT_TRUE(spinUntil([&] { return requests.calls.size() == 3; }));
    EXPECT_EQ(requests.calls[1], R"(snapshot {"action":"restore","id":"snap-1"})");
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
