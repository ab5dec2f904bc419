// The account operations page on screen: it loads without a warning, Tab reaches every control by
// an accessible name, and a draft's buttons follow its status.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "support/backend_fixture.h"
#include "support/qml_probe.h"
#include "ui/account_ops/account_ops_page_controller.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

class AccountOpsPageView : public pavlune::test::StoreFixture {};

QString textOf(test::QmlProbe& probe, const char* name) {
    QQuickItem* item = probe.find(name);
    // A missing item reads as an empty string, so the waiting lambdas below can keep polling while
    // a delegate is being rebuilt, and a wrong object name ends in a failed comparison, not a
    // crash.
    return item ? item->property("text").toString() : QString();
}

TEST_F(AccountOpsPageView, AccountsDraftsAndTheAudit) {
    AccountOps ops(*store, AccountOpsPageController::previewSender());
    // The tags in the name are deliberate input: the Tab chain below expects "启用 <b>主号</b>" letter
    // for letter, so the name must reach the accessible text unaltered.
    const Json account = ops.addAccount({.channel = "qq", .name = "<b>主号</b>", .credentialRef = "env:QQ_TOKEN"});
    const QString accountId = textAt(valueAt(account, "account"), "id");
    const Json draft = ops.createDraft({.accountId = accountId, .content = "<i>正文</i>", .target = "u-1"});
    const QString draftId = textAt(valueAt(draft, "draft"), "id");
    ops.submitDraft(draftId);

    // Works on the same store as `ops`, so the page finds the account and the submitted draft
    // written above.
    AccountOpsPageController controller(store.get(), AccountOpsPageController::previewSender());
    test::QmlProbe probe;
    probe.window().resize(480, 1400);
    // Has to be set before the load, because the page binds `controller` to this name while it is
    // created.
    probe.engine().rootContext()->setContextProperty("opsController", &controller);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.AccountOps
PvaAccountOpsPage {
    width: 480
    height: 1400
    focus: true
    controller: opsController
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    probe.root()->forceActiveFocus();
    ASSERT_TRUE(spinUntil([&] { return !controller.loading(); }));
    ASSERT_TRUE(probe.laidOut());
    EXPECT_EQ(textOf(probe, "opsDraftStatus_0"), "待审批");

    QStringList names = test::tabChain(probe.window());
    // Both lists are sorted, so this compares which controls Tab reaches and leaves their order
    // unchecked.
    names.sort();
    QStringList expected{"新建草稿", "添加账号", "刷新", "启用 <b>主号</b>", "移除 <b>主号</b>", "驳回", "人工通过"};
    expected.sort();
    EXPECT_EQ(names, expected);

    QMetaObject::invokeMethod(probe.find("opsApprove_0"), "tapped");
    ASSERT_TRUE(spinUntil([&] { return textOf(probe, "opsDraftStatus_0") == "已批准"; }));
    ASSERT_TRUE(probe.laidOut());
    // Read again because approval swaps the draft's buttons: 人工通过 goes and 发布 comes.
    names = test::tabChain(probe.window());
    EXPECT_TRUE(names.contains("发布")) << names.join(',').toStdString();
    EXPECT_FALSE(names.contains("人工通过")) << names.join(',').toStdString();

    // Without a channel the publication fails and the draft says why.
    QMetaObject::invokeMethod(probe.find("opsPublish_0"), "tapped");
    ASSERT_TRUE(spinUntil([&] { return textOf(probe, "opsDraftStatus_0") == "发布失败"; }));
    EXPECT_EQ(textOf(probe, "opsDraftError_0"), "错误：未接入发布通道（请在宿主注入真实 send 回调）");
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
