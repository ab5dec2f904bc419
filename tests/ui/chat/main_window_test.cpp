/*
 * Loads the Main window from the Pavlune QML module, waits for its services to start and the chat
 * home to show, then walks the Tab order and checks that no control is nameless and no warning was
 * logged.
 */
#include <gtest/gtest.h>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "pavlune_services.h"
#include "support/qml_probe.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

// The real window over the real start-up root, as the program loads it.
TEST(MainWindow, ShowsTheChatHomeWithoutOneWarningAndEveryControlIsNamed) {
    // Stands ahead of the engine, so that loading the QML falls within the log's lifetime too.
    test::WarningLog log;
    QQmlApplicationEngine engine;
    engine.addImportPath(QCoreApplication::applicationDirPath());
    engine.loadData("import Pavlune\nMain {}\n");
    // A failed load leaves no root object, so first() below must not be reached.
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    auto* services = window->findChild<PavluneServices*>();
    ASSERT_NE(services, nullptr);
    test::run(services->started());
    ASSERT_TRUE(services->ready());
    test::spinUntil([&] { return window->findChild<QQuickItem*>("chatHome")->isVisible(); });

    window->requestActivate();
    const QStringList names = test::tabChain(*window);
    EXPECT_GE(names.size(), 6) << names.join(',').toStdString();
    for (const QString& name : names)
        EXPECT_FALSE(name.isEmpty()) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("新对话"))) << names.join(',').toStdString();
    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join('\n').toStdString();
}

}  // namespace
}  // namespace pavlune
