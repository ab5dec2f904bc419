// The graph page on screen: it loads without a warning, names its controls, draws the sphere only
// while something moves, turns it under a mouse drag and opens a found node's sheet.
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/graph/graph_page_controller.h"
#include "ui/graph/sphere_painter.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

Json reply() {
    Json nodes = Json::array();
    Json edges = Json::array();
    for (int i = 0; i < 40; ++i) {
        nodes.push_back({{"name", "词" + std::to_string(i)}, {"degree", 1 + i % 7}});
        if (i > 0)
            edges.push_back({{"subject", "词" + std::to_string(i - 1)}, {"obj", "词" + std::to_string(i)}});
    }
    return Json{{"ok", true}, {"nodes", nodes}, {"edges", edges}};
}

TEST(GraphPageView, DrawsOnlyWhileMovingAndOpensAFoundNode) {
    test::ScriptedRequests backend([](const QString& topic, const Json&) {
        if (topic == "memory_event")
            return Json{{"days", Json::array({Json{{"day", "2026-12-15"},
                                                   {"entries", Json::array({Json{{"role", "user"},
                                                                                 {"text", "词12 见 https://a.example/x"}}})}}})}};
        return reply();
    });
    GraphPageController controller(backend.request());
    test::QmlProbe probe;
    probe.window().resize(700, 700);
    probe.engine().rootContext()->setContextProperty("graphController", &controller);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Graph
PvaSphereGraphPage {
    width: 700
    height: 700
    focus: true
    controller: graphController
}
)qml")) << probe.warnings().join('\n').toStdString();
    probe.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    ASSERT_TRUE(spinUntil([&] { return controller.nodeCount() == 40; }));
    auto* sphere = qobject_cast<SpherePainter*>(probe.find("graphSphere"));
    ASSERT_TRUE(sphere);
    ASSERT_TRUE(spinUntil([&] { return sphere->paints() > 0 && !controller.ticking(); }));
    ASSERT_TRUE(probe.laidOut());

    // Idle: a window in which no frame may be drawn.
    const int idle = sphere->paints();
    QTest::qWait(300);
    EXPECT_EQ(sphere->paints(), idle);

    // A mouse drag to the right turns the sphere to the right and coasts on.
    const QPointF centre = sphere->mapToScene(QPointF(sphere->width() / 2, sphere->height() / 2));
    const double yaw = controller.yaw();
    QTest::mousePress(&probe.window(), Qt::LeftButton, {}, centre.toPoint());
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(&probe.window(), (centre + QPointF(step * 10, 0)).toPoint());
    QTest::mouseRelease(&probe.window(), Qt::LeftButton, {}, (centre + QPointF(100, 0)).toPoint());
    EXPECT_GT(controller.yaw(), yaw + 0.5);
    EXPECT_TRUE(spinUntil([&] { return sphere->paints() > idle; }));
    ASSERT_TRUE(spinUntil([&] { return !controller.ticking(); }, std::chrono::seconds(20)));

    QStringList names = test::tabChain(probe.window());
    names.sort();
    EXPECT_EQ(names, (QStringList{"关闭", "复位视角", "搜索实体节点，回车定位高亮", "重新拉取图谱"}));

    // Enter in the search field finds the node and opens its sheet with the excerpt and its link.
    QQuickItem* search = probe.find("graphSearch");
    ASSERT_TRUE(search);
    search->setProperty("text", "词12");
    QQuickItem* input = search->childItems().last();
    input->forceActiveFocus();
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    EXPECT_EQ(controller.selectedIndex(), 12);
    ASSERT_TRUE(spinUntil([&] { return probe.find("nodeSheet") != nullptr; }));
    QQuickItem* name = probe.find("nodeName");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->property("text").toString(), "词12");
    ASSERT_TRUE(spinUntil([&] { return backend.calls.size() == 2; }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
