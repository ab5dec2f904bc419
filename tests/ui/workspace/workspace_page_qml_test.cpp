// The workspace page on screen: it loads without a warning, names its controls, shows the local
// card of a created workspace and opens the SSH form, whose saved secret stays out of its fields.
#include <QDir>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/workspace/workspace_page_controller.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::spinUntil;

namespace {

TEST(WorkspacePageView, ShowsTheCardsAndOpensTheForm) {
    const QString sandbox = "/data/sandbox";
    // The `status` action of `device_file` answers with the sandbox as its one root, and any other
    // request gets a bare ok. The store's workspace root below sits directly under that sandbox.
    test::ScriptedRequests backend([&](const QString& topic, const Json& payload) {
        if (topic == "device_file" && actionOf(payload) == "status")
            return Json{{"ok", true}, {"data", {{"roots", Json::array({u8(sandbox)})}}}};
        return Json{{"ok", true}};
    });
    auto secrets = std::make_shared<MemorySecretStore>();
    PersonaStore store(secrets);
    store.setWorkspaceRoot(sandbox + "/workspace");
    auto ssh = std::make_shared<SshWorkspace>(secrets, QDir::tempPath() + "/unused_known_hosts");
    // No port is set here, yet the summary line expected below shows `:22`, so that check also
    // covers the default port.
    SshWorkspaceConfig saved;
    saved.host = "10.0.0.2";
    saved.user = "deploy";
    saved.secret = "hunter2";
    // The login is saved before the controller is built, so the page finds an existing SSH
    // workspace.
    test::run(ssh->save(saved));
    WorkspacePageController controller(store, ssh, secrets, backend.request());
    // Declared after the controller, the probe is destroyed first, so its QML bindings cannot
    // outlive the object they read.
    test::QmlProbe probe;
    probe.window().resize(800, 700);
    // The name must be in the root context before loading, since the page's `controller` binding
    // looks it up.
    probe.engine().rootContext()->setContextProperty("workspaceController", &controller);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Workspace
PvaWorkspacePage {
    width: 800
    height: 700
    focus: true
    controller: workspaceController
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    // Both conditions are needed: `loading()` being false alone would not show that the saved
    // login has arrived.
    ASSERT_TRUE(spinUntil([&] { return !controller.loading() && controller.hasSsh(); }));
    ASSERT_TRUE(probe.laidOut());
    QQuickItem* name = probe.find("workspaceLocalName");
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->property("text").toString(), "workspace");
    EXPECT_EQ(probe.find("workspaceLocalStatus")->property("text").toString(), "就绪");
    EXPECT_EQ(probe.find("workspaceSshLine")->property("text").toString(), "deploy@10.0.0.2:22 · 密码认证");

    // Sorting drops the tab order, so this checks which names are reachable and how often, not
    // their sequence. The expected list must itself be in sorted order.
    QStringList names = test::tabChain(probe.window());
    names.sort();
    EXPECT_EQ(names, (QStringList{"SSH 工作区操作", "SSH 远程工作区", "SSH 远程工作区：deploy@10.0.0.2:22 · 密码认证", "关闭",
                                  "刷新", "新建工作区", "本地工作区", "本地工作区操作"}));

    // "编辑配置" opens the form with the saved login, the password field empty.
    QMetaObject::invokeMethod(probe.root(), "openForm");
    // The field may not exist right after `openForm`, and stopping here on a timeout keeps the
    // lookups below from dereferencing null.
    ASSERT_TRUE(spinUntil([&] { return probe.find("sshFormPassword") != nullptr; }));
    EXPECT_EQ(probe.find("sshFormHost")->property("text").toString(), "10.0.0.2");
    EXPECT_EQ(probe.find("sshFormPassword")->property("text").toString(), "");
    EXPECT_EQ(probe.find("sshFormPassword")->property("placeholderText").toString(), "已保存（留空沿用）");
    // Checked last so that warnings raised while opening the form count too.
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
