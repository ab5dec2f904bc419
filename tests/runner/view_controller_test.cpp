// The program's window: on screen before the application library is loaded, then filled by it.
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>

#include "design/color_roles.h"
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

// The window takes the page colour of the brightness the program last showed before anything
// else is drawn, so a start in dark mode shows no light page first.
TEST(ViewControllerTest, TheFirstFrameHasThePageColourTheProgramLastShowed) {
    for (const bool dark : {true, false}) {
        QSettings().setValue(QLatin1String(kLastDarkSetting), dark);
        ViewController view;
        ASSERT_EQ(QGuiApplication::topLevelWindows().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(QGuiApplication::topLevelWindows().first());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->color().rgba(), dark ? kDarkPage : kLightPage) << dark;
    }
    QSettings().remove(QLatin1String(kLastDarkSetting));
}

// The window asks for 1280 x 720 at (10, 10) of the screen's available area and gets what of it
// fits there.
TEST(ViewControllerTest, TheWindowFitsIntoTheScreensAvailableArea) {
    const QRect wanted(ViewController::kX, ViewController::kY, ViewController::kWidth, ViewController::kHeight);
    const struct {
        const char* name;
        QRect available;
        QRect placed;
    } cases[] = {
        {"roomy", QRect(0, 0, 1920, 1080), QRect(10, 10, 1280, 720)},
        {"exactlyAsWide", QRect(0, 0, 1280, 800), QRect(0, 10, 1280, 720)},
        {"belowAPanel", QRect(0, 32, 1280, 768), QRect(0, 42, 1280, 720)},
        {"smaller", QRect(0, 0, 1024, 600), QRect(0, 0, 1024, 600)},
        {"secondScreen", QRect(1920, 0, 1366, 728), QRect(1930, 8, 1280, 720)},
        {"unknown", QRect(), wanted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ViewController::fitInto(wanted, c.available), c.placed) << c.name;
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
