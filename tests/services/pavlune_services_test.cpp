#include "pavlune_services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "harness/backend/embedded_backend.h"
#include "harness/store/harness_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

TEST(PavluneServicesTest, StartsTheProcessBackendInTheDocumentsFolder) {
    PavluneServices root;
    run(root.started());
    EXPECT_TRUE(root.backend().isConnected());
    EXPECT_TRUE(root.ready()) << "the backend answered: the progress screen goes";
    const QString data = QDir::homePath() + "/Documents/pavlune_harness";
    for (const char* name : {"models", "cards", "plugins", "work", "downloads", "sandbox"}) {
        EXPECT_TRUE(QFileInfo(data + "/" + name).isDir()) << name;
    }
    EXPECT_EQ(run(root.backend().sendControl("ping")).payload["ok"], true);
}

TEST(PavluneServicesTest, ABackendThatCannotStartLeavesTheRootRunning) {
    PavluneServices root(
        []() -> QCoro::Task<EmbeddedBackend*> {
            throw std::runtime_error("broken");
            co_return nullptr;
        },
        nullptr);
    run(root.started());
    EXPECT_TRUE(root.ready());
    EXPECT_THROW(run(root.backend().sendControl("ping")), BackendNotConnected);
}

TEST(MainWindowTest, LoadsThroughTheQmlModuleAndShowsTheStartUpRingUntilReady) {
    QQmlApplicationEngine engine;
    engine.addImportPath(QCoreApplication::applicationDirPath());
    engine.loadData("import Pavlune\nMain {}\n");
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    auto* services = window->findChild<PavluneServices*>();
    ASSERT_NE(services, nullptr);
    auto* ring = window->findChild<QQuickItem*>("startupRing");
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_LE(ring->width(), 40);

    // The backend starts only after the window's first frame.
    int frames = 0;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; }, Qt::DirectConnection);
    int framesAtReady = -1;
    QObject::connect(services, &PavluneServices::readyChanged, [&] { framesAtReady = frames; });
    EXPECT_FALSE(services->backend().isConnected());
    run(services->started());
    EXPECT_TRUE(services->backend().isConnected());
    EXPECT_GE(framesAtReady, 1);

    // Ready: the ring stops, so an idle window draws nothing.
    EXPECT_TRUE(services->ready());
    EXPECT_FALSE(ring->isVisible());
    EXPECT_FALSE(ring->property("running").toBool());
}
