// The terminal page on screen: it loads without a warning, names its controls, shows the output as
// lines and runs a command typed into its input; its SSH dialog names its fields and buttons, and
// tests and saves what is typed into it.
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "services/sandbox/sandbox_runtime.h"
#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/sandbox/sandbox_terminal_controller.h"
#include "ui/sandbox/ssh_dialog_controller.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

TEST(SandboxPageView, RunsATypedCommandAndShowsItsOutputAsLines) {
    PersonaStore store(std::make_shared<MemorySecretStore>());
    test::ScriptedRequests requests([](const QString&, const Json& payload) {
        return Json{{"ok", true}, {"stdout", "echoed " + payload["command"].get<std::string>() + "\n"}, {"cwd", "."}};
    });
    SandboxTerminalController terminal(store, {}, requests.request());
    test::QmlProbe probe;
    probe.window().resize(800, 600);
    probe.engine().rootContext()->setContextProperty("terminalController", &terminal);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Sandbox
PvaSandboxPage {
    width: 800
    height: 600
    focus: true
    controller: terminalController
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    QQuickItem* input = probe.find("terminalInput");
    ASSERT_TRUE(spinUntil([&] { return input->hasActiveFocus(); }));
    QTest::keyClick(&probe.window(), Qt::Key_L);
    QTest::keyClick(&probe.window(), Qt::Key_S);
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return terminal.lines()->count() == 3 && !terminal.busy(); }));
    QQuickItem* list = probe.find("terminalLines");
    ASSERT_TRUE(probe.laidOut());
    EXPECT_EQ(list->property("count").toInt(), 3);
    // Each line's delegate shows its line.
    QStringList shown;
    for (QQuickItem* line : list->property("contentItem").value<QQuickItem*>()->childItems())
        shown << line->property("text").toString();
    EXPECT_TRUE(shown.contains("pva@sandbox:~$ ls")) << shown.join('|').toStdString();
    EXPECT_TRUE(shown.contains("echoed ls")) << shown.join('|').toStdString();
    EXPECT_TRUE(input->property("text").toString().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return input->hasActiveFocus(); }));
    QStringList names = test::tabChain(probe.window());
    names.sort();
    EXPECT_EQ(names, (QStringList{"关闭", "命令", "执行", "环境自检（统一口径）", "远端沙箱（SSH）配置"}));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// Lines are selected by dragging across them and copied by Ctrl+C from the input; a plain click
// selects nothing and leaves the focus in the input.
TEST(SandboxPageView, DraggingAcrossLinesSelectsThemForCopying) {
    PersonaStore store(std::make_shared<MemorySecretStore>());
    test::ScriptedRequests requests([](const QString&, const Json&) {
        return Json{{"ok", true}, {"stdout", "one\ntwo\nthree\n"}, {"cwd", "."}};
    });
    SandboxTerminalController terminal(store, {}, requests.request());
    test::QmlProbe probe;
    probe.window().resize(800, 600);
    probe.engine().rootContext()->setContextProperty("terminalController", &terminal);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Sandbox
PvaSandboxPage {
    width: 800
    height: 600
    focus: true
    controller: terminalController
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    ASSERT_TRUE(terminal.submit("ls"));
    ASSERT_TRUE(spinUntil([&] {
        const TextLines& lines = *terminal.lines();
        return lines.lineAt(lines.count() - 1) == "three" && !terminal.busy();
    }));
    ASSERT_TRUE(probe.laidOut());
    QQuickItem* list = probe.find("terminalLines");
    const auto centreOf = [&](const QString& text) {
        for (QQuickItem* line : list->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (line->property("text").toString() == text)
                return line->mapToScene(QPointF(20, line->height() / 2)).toPoint();
        }
        return QPoint(-1, -1);
    };
    const QPoint from = centreOf("one");
    const QPoint to = centreOf("three");
    ASSERT_GE(from.y(), 0);
    ASSERT_GT(to.y(), from.y());

    QTest::mousePress(&probe.window(), Qt::LeftButton, {}, from);
    QTest::mouseMove(&probe.window(), (from + to) / 2);
    QTest::mouseMove(&probe.window(), to);
    QTest::mouseRelease(&probe.window(), Qt::LeftButton, {}, to);
    EXPECT_EQ(terminal.lines()->selectedText(), "one\ntwo\nthree");
    QQuickItem* input = probe.find("terminalInput");
    ASSERT_TRUE(spinUntil([&] { return input->hasActiveFocus(); }));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&probe.window(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "one\ntwo\nthree");

    QTest::mouseClick(&probe.window(), Qt::LeftButton, {}, from);
    EXPECT_EQ(terminal.lines()->selectedText(), "");
    EXPECT_TRUE(input->hasActiveFocus());
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST(SandboxPageView, TheSshDialogTestsAndSavesWhatIsTyped) {
    PersonaStore store(std::make_shared<MemorySecretStore>());
    QList<SshConfig> tested;
    std::optional<SshConfig> saved;
    QStringList environments;
    TerminalServices services;
    services.testSsh = [&tested](SshConfig config) -> QCoro::Task<QString> {
        tested << config;
        co_return QStringLiteral("Linux box");
    };
    services.saveSsh = [&saved](SshConfig config) -> QCoro::Task<bool> {
        saved = config;
        co_return true;
    };
    services.setEnvironment = [&environments](QString name) -> QCoro::Task<> {
        environments << name;
        co_return;
    };
    test::ScriptedRequests requests;
    SandboxTerminalController terminal(store, std::move(services), requests.request());
    test::QmlProbe probe;
    probe.window().resize(800, 640);
    probe.engine().rootContext()->setContextProperty("terminalController", &terminal);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Sandbox
PvaSandboxPage {
    width: 800
    height: 640
    focus: true
    controller: terminalController
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    QVariant opened;
    ASSERT_TRUE(QMetaObject::invokeMethod(probe.root(), "openSshDialog", Q_RETURN_ARG(QVariant, opened)));
    auto* dialog = opened.value<QObject*>();
    ASSERT_NE(dialog, nullptr);
    QQuickItem* host = probe.find("sshHost");
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(spinUntil([&] { return host->hasActiveFocus(); }));
    ASSERT_TRUE(probe.laidOut());

    const QStringList chain = test::tabChain(probe.window());
    for (const QString& name : chain)
        EXPECT_FALSE(name.isEmpty()) << chain.join(" | ").toStdString();
    for (const char* name : {"主机", "端口", "用户名", "认证方式", "密码", "连接测试", "保存并启用"})
        EXPECT_TRUE(chain.contains(QString::fromUtf8(name)))
            << name << " not in " << chain.join(" | ").toStdString();

    // With a key the key field and its passphrase come in, and Tab goes through the key's lines.
    QQuickItem* auth = probe.find("sshAuth");
    auth->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&probe.window(), Qt::Key_Down);
    ASSERT_EQ(dialog->property("auth").toString(), "私钥");
    ASSERT_TRUE(probe.laidOut());
    const QStringList keyChain = test::tabChain(probe.window());
    for (const char* name : {"私钥（PEM）", "私钥口令（可选）", "保存并启用"})
        EXPECT_EQ(keyChain.count(QString::fromUtf8(name)), 1)
            << name << " in " << keyChain.join(" | ").toStdString();
    EXPECT_FALSE(keyChain.contains("密码")) << keyChain.join(" | ").toStdString();
    auth->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&probe.window(), Qt::Key_Up);
    ASSERT_EQ(dialog->property("auth").toString(), "密码");

    const auto type = [&](const char* field, QString text) {
        QQuickItem* item = probe.find(field);
        ASSERT_NE(item, nullptr) << field;
        item->forceActiveFocus();
        QTest::keyClick(&probe.window(), Qt::Key_A, Qt::ControlModifier);
        test::typeText(probe.window(), text);
    };
    type("sshHost", "127.0.0.1");
    type("sshPort", "2222");
    type("sshUser", "pva");
    type("sshPassword", "secret");
    QMetaObject::invokeMethod(probe.find("sshTest"), "activate");
    QQuickItem* message = probe.find("sshMessage");
    ASSERT_TRUE(spinUntil([&] { return message->property("text").toString() == "握手+认证成功：Linux box"; }))
        << message->property("text").toString().toStdString();
    ASSERT_EQ(tested.size(), 1);
    EXPECT_EQ(tested[0].host, "127.0.0.1");
    EXPECT_EQ(tested[0].port, 2222);
    EXPECT_EQ(tested[0].user, "pva");
    EXPECT_EQ(tested[0].password, "secret");

    QMetaObject::invokeMethod(probe.find("sshSave"), "activate");
    ASSERT_TRUE(spinUntil([&] { return probe.find("sshHost") == nullptr; }));  // saved, it closes
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->host, "127.0.0.1");
    EXPECT_EQ(saved->password, "secret");
    EXPECT_EQ(environments, QStringList{SandboxRuntime::kSshEnvironment});
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
