// The terminal page on screen: it loads without a warning, names its controls, shows the output as
// lines and runs a command typed into its input.
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/sandbox/sandbox_terminal_controller.h"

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

}  // namespace
