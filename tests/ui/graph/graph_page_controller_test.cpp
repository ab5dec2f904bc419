/*
 * Drives the graph page's controller through loads, gestures, searches, animation steps and taps,
 * and checks the state it is left in. Replies come from a scripted backend whose answer can be
 * swapped between loads. The controller holds the graph, view and selection; SpherePainter reads
 * them and, when it paints, leaves the projected points in the controller's frame, where taps look
 * for nodes. A paint therefore has to come before a tap can hit anything. Motion is advanced
 * either by calling step() directly or by waiting for the ticker.
 */
#include "ui/graph/graph_page_controller.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <cmath>

#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/graph/sphere_painter.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

// Nodes get the same degree, so nothing in these tests depends on how degrees rank.
Json graphReply(const QStringList& names, const QList<std::pair<QString, QString>>& edges = {}) {
    Json nodes = Json::array();
    for (const QString& n : names)
        nodes.push_back({{"name", u8(n)}, {"degree", 2}});
    Json links = Json::array();
    for (const auto& [s, o] : edges)
        links.push_back({{"subject", u8(s)}, {"obj", u8(o)}});
    return Json{{"ok", true}, {"nodes", nodes}, {"edges", links}};
}

// The backend is declared first because the controller's initialiser asks it for its request
// function; it is also destroyed last.
struct Page {
    test::ScriptedRequests backend;
    GraphPageController controller{backend.request()};

    explicit Page(Json reply) : backend([reply](const QString&, const Json&) { return reply; }) {}
    // Waits for loading to end, whether in success or failure, so callers check error()
    // themselves.
    void loaded() {
        controller.load();
        ASSERT_TRUE(spinUntil([&] { return !controller.loading(); }));
    }
};

TEST(GraphPage, LoadReplacesTheGraphAndAFailureKeepsIt) {
    Page page(graphReply({"a", "b", "c"}, {{"a", "b"}}));
    page.loaded();
    EXPECT_EQ(page.controller.nodeCount(), 3);
    EXPECT_EQ(page.controller.dataGeneration(), 1);
    EXPECT_EQ(page.controller.error(), "");
    EXPECT_EQ(page.backend.calls, (QStringList{R"(rpc {"action":"graph_query"})"}));
    // Selects index 1 and moves the view, which gives the failures below something they could
    // wrongly reset.
    ASSERT_TRUE(page.controller.searchNode("b"));

    const struct {
        const char* name;
        std::function<Json()> answer;
        QString error;
    } failures[] = {
        {"refused", [] { return Json{{"ok", false}, {"error", "坏了"}}; }, "Bad state: 坏了"},
        {"notAMap", [] { return Json("x"); }, "Bad state: graph_query 未返回数据"},
        {"timeout", []() -> Json { throw TimeoutError("rpc 请求超时（timeout 45 s）"); }, "rpc 请求超时（timeout 45 s）"},
    };
    for (const auto& f : failures) {
        // Capturing the loop's case by reference is enough, since loaded() waits for the load to
        // end within the same round.
        page.backend.answer = [&](const QString&, const Json&) { return f.answer(); };
        page.loaded();
        EXPECT_EQ(page.controller.error(), f.error) << f.name;
        // The earlier graph, view and selection stay.
        EXPECT_EQ(page.controller.nodeCount(), 3) << f.name;
        EXPECT_EQ(page.controller.selectedIndex(), 1) << f.name;
        EXPECT_EQ(page.controller.dataGeneration(), 1) << f.name;
    }
    // A successful reload clears the selection, keeps the view and the search hit.
    page.backend.answer = [](const QString&, const Json&) { return graphReply({"xb", "y"}); };
    const double yaw = page.controller.yaw();
    page.loaded();
    EXPECT_EQ(page.controller.error(), "");
    EXPECT_EQ(page.controller.nodeCount(), 2);
    EXPECT_EQ(page.controller.selectedIndex(), -1);
    EXPECT_EQ(page.controller.selectionAnimation(), 1.0);
    EXPECT_EQ(page.controller.yaw(), yaw);
    // The hit is kept as the searched text, not as an index, so it can outlive the graph it was
    // found in.
    EXPECT_EQ(page.controller.searchHit(), "b");
    EXPECT_EQ(page.controller.dataGeneration(), 2);
}

TEST(GraphPage, AReplyAfterThePageClosedChangesNothing) {
    Page page(graphReply({"a"}));
    // Holding the reply fixes the order: the request is under way, the page closes, and only then
    // does the answer arrive.
    page.backend.hold = true;
    page.controller.load();
    page.controller.load();  // one load at a time
    ASSERT_TRUE(spinUntil([&] { return page.backend.waiting == 1; }));
    page.controller.close();
    page.backend.release();
    ASSERT_TRUE(spinUntil([&] { return page.backend.waiting == 0; }));
    EXPECT_EQ(page.controller.nodeCount(), 0);
    // A single call shows that the second load() was ignored while the first was running.
    EXPECT_EQ(page.backend.calls.size(), 1);
}

TEST(GraphPage, GesturesTurnAndZoomWithinTheirBounds) {
    Page page(graphReply({"a", "b"}));
    page.loaded();
    GraphPageController& c = page.controller;
    c.beginGesture();
    EXPECT_FALSE(c.ticking());
    c.dragBy(100, 0);
    // Yaw starts at 0.5 and 100 px turn it by 0.8, or 0.008 a pixel; the velocity takes 0.4 of
    // that turn.
    EXPECT_NEAR(c.yaw(), 0.5 + 0.8, 1e-12);
    EXPECT_NEAR(c.yawVelocity(), 0.4 * 0.8, 1e-12);
    c.dragBy(0, -1000);  // far up: the pitch stops at its bound
    EXPECT_EQ(c.pitch(), 1.4);
    c.dragBy(0, 5000);
    EXPECT_EQ(c.pitch(), -1.4);
    c.endGesture();
    EXPECT_TRUE(c.ticking());  // the inertia coasts on

    // The rows run in order, each from the zoom the last one left. After the lower bound of 0.6, a
    // wheel of -100 adds 0.12 to give 0.72. The pinch scales the zoom held when its gesture began:
    // 0.72 times 2 is 1.44, times 100 stops at 2.4, and times 0.01 stops at 0.6.
    const struct {
        std::function<void()> act;
        double zoom;
    } zooms[] = {
        {[&] { c.wheel(-100000); }, 2.4},
        {[&] { c.wheel(100000); }, 0.6},
        {[&] { c.wheel(-100); }, 0.6 + 0.12},
        {[&] { c.beginGesture(); c.pinchTo(2.0); }, 1.44},
        {[&] { c.pinchTo(100.0); }, 2.4},
        {[&] { c.pinchTo(0.01); c.endGesture(); }, 0.6},
    };
    for (const auto& z : zooms) {
        z.act();
        EXPECT_NEAR(c.zoom(), z.zoom, 1e-12);
    }
}

TEST(GraphPage, InertiaDecaysAndStopsTheTicker) {
    Page page(graphReply({"a", "b"}));
    page.loaded();
    GraphPageController& c = page.controller;
    c.beginGesture();
    c.dragBy(10, 0);
    c.endGesture();
    const double before = c.yaw();
    const double v = c.yawVelocity();
    c.step();
    // A step moves by the full velocity first and decays it afterwards: with v at 0.032 the yaw
    // gains 0.032 and 0.03008 is left for the next step.
    EXPECT_NEAR(c.yaw(), before + v, 1e-12);
    EXPECT_NEAR(c.yawVelocity(), v * 0.94, 1e-12);
    // Sent to the background: the ticker stops, the motion is kept and goes on at the return.
    c.setAppResumed(false);
    EXPECT_FALSE(c.ticking());
    EXPECT_NEAR(c.yawVelocity(), v * 0.94, 1e-12);
    c.setAppResumed(true);
    EXPECT_TRUE(c.ticking());
    // The real ticker runs the motion out and stops by itself.
    ASSERT_TRUE(spinUntil([&] { return !c.ticking(); }, std::chrono::seconds(20)));
    EXPECT_LT(std::abs(c.yawVelocity()), GraphPageController::kMinVelocity);
    // Going past the single manual step proves that the motion resumed after the return from the
    // background instead of being dropped.
    EXPECT_GT(c.yaw(), before + v);
}

TEST(GraphPage, ResetStopsTheCoastingAndKeepsTheSelection) {
    Page page(graphReply({"a", "b"}));
    page.loaded();
    GraphPageController& c = page.controller;
    ASSERT_TRUE(c.searchNode("a"));
    c.beginGesture();
    c.dragBy(30, 20);
    c.wheel(-200);
    c.endGesture();
    // Called after the gesture has ended with velocity left over, so the zeros below come from the
    // reset itself.
    c.resetView();
    EXPECT_EQ(c.yaw(), 0.5);
    EXPECT_EQ(c.pitch(), -0.35);
    EXPECT_EQ(c.zoom(), 1.0);
    EXPECT_EQ(c.yawVelocity(), 0);
    EXPECT_EQ(c.pitchVelocity(), 0);
    EXPECT_EQ(c.selectedIndex(), 0);
    EXPECT_EQ(c.searchHit(), "a");
}

TEST(GraphPage, SearchTurnsTheFoundNodeToTheFront) {
    Page page(graphReply({"alpha", "beta", "gamma", "delta", "epsilon"}));
    page.loaded();
    GraphPageController& c = page.controller;
    QSignalSpy details(&c, &GraphPageController::detailsRequested);
    QSignalSpy toasts(&c, &GraphPageController::toast);
    // The spaces are trimmed, and "amm" matches inside "gamma", index 2.
    c.submitSearch(" amm ");
    ASSERT_EQ(details.size(), 1);
    EXPECT_EQ(details[0][0].toInt(), 2);
    EXPECT_EQ(c.searchHit(), "amm");
    EXPECT_EQ(c.selectionAnimation(), 0);
    // The view turns toward the found node (its pitch not held to the drag's range).
    const V3 p = c.graph().positions[2];
    // These angles undo the node's own direction, so that rotating it by the view brings its z
    // close to 1, facing the viewer.
    EXPECT_DOUBLE_EQ(c.yaw(), std::atan2(p.x, p.z));
    EXPECT_DOUBLE_EQ(c.pitch(), -std::asin(p.y));
    EXPECT_GT(c.view().rotate(p).z, 0.9);
    EXPECT_EQ(c.yawVelocity(), 0);
    EXPECT_TRUE(c.ticking());  // the pop animation
    // "ALPHA" misses because case counts. takeLast removes the toast it reads, so each round
    // checks its own.
    for (const char* missing : {"", "   ", "ALPHA"}) {
        c.submitSearch(missing);
        EXPECT_EQ(toasts.takeLast()[0].toString(), "未找到匹配“" + QString(missing).trimmed() + "”的节点");
    }
    // A failed search opens no details and leaves the earlier selection alone.
    EXPECT_EQ(details.size(), 1);
    EXPECT_EQ(c.selectedIndex(), 2);
    // The pop animation takes 15 frames.
    for (int i = 0; i < 14; ++i)
        c.step();
    EXPECT_LT(c.selectionAnimation(), 1);
    // The fifteenth step must land on exactly 1, the value that also stands for no animation after
    // a reload.
    c.step();
    EXPECT_EQ(c.selectionAnimation(), 1);
}

TEST(GraphPage, ProjectionPlacesTheFrontAndTheSide) {
    SphereFrame frame;
    frame.project({V3{0, 0, 1}, V3{1, 0, 0}}, SphereView{0, 0, 1}, QSizeF(500, 500));
    EXPECT_DOUBLE_EQ(frame.radius, 205);
    // The front point is at the centre with perspective; (1, 0, 0) lands 205 px right.
    EXPECT_EQ(frame.points[0], QPointF(250, 250));
    // At depth 0 the perspective leaves the offset unscaled: 250 + 205 = 455.
    EXPECT_EQ(frame.points[1], QPointF(455, 250));
    EXPECT_EQ(frame.depths[0], 1);
}

TEST(GraphPage, ATapPicksTheNearestFrontNodeOfTheLastPaint) {
    Page page(graphReply({"a", "b", "c"}));
    page.loaded();
    GraphPageController& c = page.controller;
    // Before any paint nothing can be found.
    c.tapAt(100, 100);
    EXPECT_EQ(c.selectedIndex(), -1);

    SpherePainter painter;
    painter.setController(&c);
    painter.setSize(QSizeF(600, 600));
    QImage image(600, 600, QImage::Format_ARGB32_Premultiplied);
    QPainter onImage(&image);
    painter.paint(&onImage);
    ASSERT_EQ(c.frame().points.size(), 3);
    int front = -1;
    int back = -1;
    // Sorts the nodes by the sign of their depth and keeps the last index found on either side;
    // the asserts below make sure there is one of both.
    for (int i = 0; i < 3; ++i)
        (c.frame().depths[i] >= 0 ? front : back) = i;
    ASSERT_GE(front, 0);
    ASSERT_GE(back, 0);
    // Frame points are relative to the canvas while taps are given in the painter's coordinates,
    // hence the added corner.
    const QPointF at = c.frame().points[front] + painter.canvas().topLeft();
    QSignalSpy details(&c, &GraphPageController::detailsRequested);
    const struct {
        QPointF tap;
        int selected;
        int opened;
    } taps[] = {
        {at + QPointF(27, 0), -1, 0},  // outside the 26 px reach
        {at + QPointF(0, 25), front, 1},
        {QPointF(1, 1), -1, 1},  // empty canvas clears the selection
        {QPointF(1, 1), -1, 1},
        {c.frame().points[back] + painter.canvas().topLeft(), -1, 1},  // a back node never
    };
    for (const auto& t : taps) {
        painter.tap(t.tap.x(), t.tap.y());
        EXPECT_EQ(c.selectedIndex(), t.selected);
        EXPECT_EQ(details.size(), t.opened);
    }
}

TEST(GraphPage, PickingKeepsTheLowerIndexOnEqualDistances) {
    const QList<QPointF> points{{10, 10}, {30, 10}, {20, 10}};
    const QList<double> depths{0.5, 0.5, -0.1};
    // The first two points are both 10 px from the tap. The third lies right under it, but its
    // negative depth puts it at the back, so it is passed over.
    EXPECT_EQ(pickNode(points, depths, 3, QPointF(20, 10)), 0);
    // The tap is exactly on point 1, yet with a count of 1 just point 0 is considered, and its 20
    // px are within reach.
    EXPECT_EQ(pickNode(points, depths, 1, QPointF(30, 10)), 0);  // only the graph's nodes count
    // The nearest front points are about 31.6 px away, beyond the reach of 26.
    EXPECT_EQ(pickNode(points, depths, 3, QPointF(20, 40)), -1);
}

// Edges, nodes and labels are each drawn on layers kept from frame to frame: a frame must show
// nothing of the one before it. A sphere that drew another view first paints the same frame as a
// new one.
TEST(GraphPage, ASphereFrameShowsNothingOfTheFrameBefore) {
    Page page(graphReply(
        {"向量", "检索", "alpha", "beta", "gamma", "delta"},
        {{"向量", "检索"}, {"alpha", "beta"}, {"beta", "gamma"}, {"gamma", "向量"}, {"delta", "alpha"}}));
    page.loaded();
    GraphPageController& c = page.controller;
    const auto frameOf = [](SpherePainter& sphere) {
        QImage image(320, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        sphere.paint(&p);
        return image;
    };
    SpherePainter turned;
    turned.setController(&c);
    turned.setSize(QSizeF(320, 300));
    const QImage before = frameOf(turned);
    c.beginGesture();
    c.dragBy(60, 35);
    c.endGesture();
    const QImage after = frameOf(turned);
    // Guards the test itself: if the drag had not changed the picture, leftovers of the first
    // frame could not show in the comparison below.
    ASSERT_NE(after, before);
    SpherePainter fresh;
    fresh.setController(&c);
    fresh.setSize(QSizeF(320, 300));
    // The new sphere has no earlier frame to leak, and it paints the same controller, so the two
    // images must agree pixel for pixel.
    EXPECT_EQ(after, frameOf(fresh));
}

TEST(GraphPage, PaletteIndexIsStableAndSpread) {
    QList<int> counts(5, 0);
    for (int i = 0; i < 5000; ++i)
        ++counts[paletteIndex(QStringLiteral("词%1").arg(i), 5)];
    // An even spread would put 1000 of the 5000 words on each of the five colours; 700 leaves room
    // for chance.
    for (int n : counts)
        EXPECT_GT(n, 700);
    // Equal text built in two ways must give one index, so the colour depends on the characters
    // and not on the string object.
    EXPECT_EQ(paletteIndex("知识", 5), paletteIndex(QString("知") + "识", 5));
}

}  // namespace
