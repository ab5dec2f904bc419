// The model store's recommendations on screen: every tier card shows whole.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "scripted_store.h"
#include "support/qml_probe.h"
#include "support/screenshots.h"
#include "support/test_support.h"
#include "ui/model_store/store_page_controller.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::ScriptedStore;

// The hardware answer is loaded first, so three recommendations exist before the QML is built and
// binds to the controller.
TEST(StorePageView, TheRecommendationCardsAreNotCut) {
    ScriptedStore hub;
    hub.answer = [](const Json&) { return Json{{"ok", true}, {"memory_gb", 16.0}}; };
    StorePageController page(hub.function(), "h");
    run(page.loadHardware());
    ASSERT_EQ(page.recommendations().size(), 3);

    test::QmlProbe probe;
    // The window is 32 pixels wider than the card, which leaves the card's 16-pixel margin on both
    // sides.
    probe.window().resize(720, 400);
    probe.engine().rootContext()->setContextProperty("storeController", &page);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.ModelStore
Item {
    StoreRecommendCard {
        x: 16; y: 16; width: 688
        controller: storeController
    }
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    // The geometry below means nothing until the layout has settled.
    ASSERT_TRUE(probe.laidOut());
    QQuickItem* tiers = probe.find("storeTiers");
    ASSERT_NE(tiers, nullptr);
    for (int i = 0; i < 3; ++i) {
        QQuickItem* tier = probe.find("storeTier_" + QString::number(i));
        ASSERT_NE(tier, nullptr) << i;
        // The tier's own rectangle is mapped into the coordinates of storeTiers, where 0 is the
        // container's top edge and its height is the bottom one.
        const QRectF box = tier->mapRectToItem(tiers, QRectF(0, 0, tier->width(), tier->height()));
        EXPECT_GE(box.top(), 0) << i;
        // Half a pixel allows for fractional layout: in a container 120 high, a bottom of 120.4
        // passes and 121 fails.
        EXPECT_LE(box.bottom(), tiers->height() + 0.5) << "tier " << i << " is cut: " << box.bottom() << " of "
                                                       << tiers->height();
    }
    probe.window().grabWindow().save(test::screenshotPath("store_recommendations"));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}
