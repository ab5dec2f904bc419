// The program's window: on screen before the application library is loaded, then filled by it.
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "runner/started_program.h"
#include "runner/view_controller.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

TEST(ViewControllerTest, DrawsTheEmptyWindowFirstAndThenStartsTheApplicationInIt) {
    ViewController view;
    view.show();
    ASSERT_EQ(QGuiApplication::topLevelWindows().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(QGuiApplication::topLevelWindows().first());
    ASSERT_NE(window, nullptr);
    int itemsAtFirstFrame = -1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] { itemsAtFirstFrame = int(window->contentItem()->childItems().size()); },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));

    ASSERT_TRUE(test::spinUntil([&] { return window->findChild<QQuickItem*>("startupRing") != nullptr; }));
    EXPECT_EQ(itemsAtFirstFrame, 0);
    EXPECT_NE(window->findChild<QQuickItem*>("chatHome"), nullptr);
}

// A screen reader that is already running asks for the window's tree the moment it is there, and
// Qt 6.4 keeps what it found of the type behind `Accessible` then: Qt Quick's types must be
// registered before the window shows. (Each test runs in a process of its own.)
TEST(ViewControllerTest, QtQuicksTypesAreRegisteredBeforeTheWindowShows) {
    ViewController view;
    ASSERT_EQ(QGuiApplication::topLevelWindows().size(), 1);
    QWindow* window = QGuiApplication::topLevelWindows().first();
    int item = -2;
    QObject::connect(window, &QWindow::visibleChanged, window, [&](bool visible) {
        if (visible && item == -2)
            item = qmlTypeId("QtQuick", 2, 0, "Item");
    });
    view.show();
    EXPECT_GE(item, 0) << "Qt Quick's types were not there when the window showed";
}

// The program copied without the library beside it.
TEST(ViewControllerTest, AProgramWithoutItsApplicationLibrarySaysSoAndEnds) {
    const QString home = test::freshFolder("home");
    const QString program = home + "/pavlune";
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/pavlune", program));
    test::StartedProgram started(home, program);
    QProcess& process = started.process();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).contains("pavlune 无法载入应用程序库"));
}

}  // namespace
