/*
 * Checks the text made from mesh statistics and the 3D page controller's handling of replies, view
 * gestures, imports and exports, all against a scripted backend. Methods ending in Now are driven
 * to their end by run(), while their plain counterparts only start a request, so those tests wait
 * until the page is no longer busy. Tests change backend.answer between two requests to see what a
 * later reply does to a page that is already filled. Setting backend.hold keeps replies back,
 * which leaves the page busy until release().
 */
#include "ui/model3d/model3d_page_controller.h"

#include <QSignalSpy>

#include "harness/core/error_text.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/model3d/model3d_rules.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

// The statistics and the mesh disagree: 12 triangles are reported but only one is sent. A test can
// therefore tell a count taken from triangle_count from one taken from the faces.
Json cubeReply() {
    return {{"ok", true},
            {"name", "cube"},
            {"format", "procedural"},
            {"stats",
             {{"vertices", 8},
              {"triangles", 12},
              {"bounds", {{"size", {{"x", 1.0}, {"y", 1.0}, {"z", 1.0}}}}},
              {"surface_area", 6.0},
              {"volume", 1.0},
              {"watertight", true}}},
            {"mesh",
             {{"vertices", Json::array({0, 0, 0, 1, 0, 0, 0, 1, 0})},
              {"faces", Json::array({0, 1, 2})},
              {"triangle_count", 12},
              {"truncated", false}}}};
}

QString notConnected() {
    return QString::fromUtf8(BackendNotConnected::kText);
}

}  // namespace

TEST(Model3dRulesTest, StatisticsAreFormattedAsThePageShowsThem) {
    using model3dRules::formatStat;
    // From 1000 upward in size the decimals go, whatever the digits asked for: 1234.567 becomes
    // 1235, while -999.5 keeps its two. A value that is not a JSON number gives a dash, even the
    // text "12".
    const struct {
        Json value;
        int digits;
        QString text;
    } cases[] = {
        {1234.567, 2, "1235"}, {-999.5, 2, "-999.50"}, {0.1234, 3, "0.123"}, {Json(), 3, "—"},
        {"12", 2, "—"},        {-1000, 1, "-1000"},    {7, 0, "7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatStat(c.value, c.digits), c.text) << c.value.dump();
}

TEST(Model3dRulesTest, StatisticsLines) {
    // Missing counts read as 0 and other missing values as a dash. Types are strict: the text
    // "true" does not count as watertight, and bounds that are not an object give no size. The
    // 50000 passed in shows up only in the truncated line.
    const struct {
        const char* name;
        Json stats;
        bool truncated;
        QStringList lines;
    } cases[] = {
        {"cube", cubeReply()["stats"], false, {"顶点 8 · 三角面 12", "尺寸 1.00 × 1.00 × 1.00 · 表面积 6.00", "体积 1.000 · 闭合（可打印）"}},
        {"empty", Json::object(), false, {"顶点 0 · 三角面 0", "尺寸 — × — × — · 表面积 —", "体积 — · 非闭合"}},
        {"truncated",
         {{"vertices", 25251}, {"triangles", 50000}, {"bounds", "none"}, {"watertight", "true"}},
         true,
         {"顶点 25251 · 三角面 50000（显示前 50000 中的一部分）", "尺寸 — × — × — · 表面积 —", "体积 — · 非闭合"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model3dRules::statsLines(c.stats, c.truncated, 50000), c.lines) << c.name;
}

TEST(Model3dPageTest, RepliesBecomeThePageOrLeaveItAsItWas) {
    // Each reply arrives on a page that already shows the cube. A reply that is ok but has no mesh
    // empties the page, whereas a failure keeps the cube and sets only the error. In
    // textAmongNumbers the texts are dropped and 1.9 is cut to 1, leaving three numbers and faces
    // 0, 1, 2; without a triangle_count, the one triangle is counted from the faces. An ok that is
    // the text "true" counts as a refusal.
    const struct {
        const char* name;
        Json reply;  // null: the request throws
        QString error;
        std::size_t vertices;
        std::vector<int> faces;
        qint64 triangles;
        QString title;
    } cases[] = {
        {"cube", cubeReply(), "", 9, {0, 1, 2}, 12, "cube"},
        {"noMesh", Json{{"ok", true}}, "", 0, {}, 0, ""},
        {"textAmongNumbers",
         Json{{"ok", true}, {"mesh", {{"vertices", Json::array({0, "x", 1, 2})}, {"faces", Json::array({0, 1.9, "2", 2})}}}},
         "",
         3,
         {0, 1, 2},
         1,
         ""},
        {"refused", Json{{"ok", false}, {"error", "未知图元：x"}}, "未知图元：x", 9, {0, 1, 2}, 12, "cube"},
        {"refusedSilently", Json{{"ok", "true"}}, "操作失败", 9, {0, 1, 2}, 12, "cube"},
        {"notAMap", Json::array(), "后端返回了非预期结构", 9, {0, 1, 2}, 12, "cube"},
        {"thrown", Json(), "后端未就绪：" + notConnected(), 9, {0, 1, 2}, 12, "cube"},
    };
    for (const auto& c : cases) {
        ScriptedRequests backend;
        Model3dPageController page(backend.request());
        backend.answer = [](const QString&, const Json&) { return cubeReply(); };
        run(page.loadPrimitiveNow("cube"));
        backend.answer = [&](const QString&, const Json&) {
            if (c.reply.is_null())
                throw BackendNotConnected();
            return c.reply;
        };
        // Created after the first load, so the cube's own signal is not counted.
        QSignalSpy meshes(&page, &Model3dPageController::meshChanged);
        run(page.loadPrimitiveNow("deer"));
        EXPECT_EQ(page.error(), c.error) << c.name;
        const auto geometry = page.geometry().value<MeshGeometry>();
        // This counts coordinates and not points: three vertices make 9.
        EXPECT_EQ(geometry.vertices().size(), c.vertices) << c.name;
        EXPECT_EQ(geometry.faces(), c.faces) << c.name;
        EXPECT_EQ(page.triangleCount(), c.triangles) << c.name;
        EXPECT_EQ(page.name(), c.title) << c.name;
        // A successful reply announces the mesh exactly once, even when it is empty; a failed one
        // does not announce it at all.
        EXPECT_EQ(meshes.count(), c.error.isEmpty() ? 1 : 0) << c.name;
        EXPECT_FALSE(page.busy()) << c.name;
        EXPECT_EQ(page.emptyCaption(), "还没有模型");
    }
}

TEST(Model3dPageTest, StartMakesTheDeerOnceAndTurnsOnlyWhileAutoRotating) {
    ScriptedRequests backend([](const QString&, const Json&) { return cubeReply(); });
    // With the reply held back, the page stays in its loading state for the checks below.
    backend.hold = true;
    Model3dPageController page(backend.request());
    page.start();
    page.start();
    // The second start() sends nothing.
    EXPECT_EQ(backend.calls, QStringList{R"(code_task {"action":"model3d_primitive","kind":"deer"})"});
    EXPECT_TRUE(page.busy());
    EXPECT_EQ(page.emptyCaption(), "加载中…");
    EXPECT_TRUE(page.ticking());
    const double yaw = page.yaw();
    // The view turns by itself while the mesh is still loading.
    ASSERT_TRUE(spinUntil([&] { return page.yaw() > yaw; }));
    page.toggleAutoRotate();
    EXPECT_FALSE(page.ticking());
    page.toggleAutoRotate();
    EXPECT_TRUE(page.ticking());
    page.close();
    EXPECT_FALSE(page.ticking());
    backend.release();
    // Waiting for the held request to finish matters: checked earlier, hasMesh() would be false
    // simply because the reply had not yet come through.
    ASSERT_TRUE(spinUntil([&] { return backend.waiting == 0; }));
    EXPECT_FALSE(page.hasMesh()) << "a reply after closing changes nothing";
}

TEST(Model3dPageTest, DragsPinchesAndTheResetChip) {
    ScriptedRequests backend;
    Model3dPageController page(backend.request());
    page.drag(100, 0);
    EXPECT_FALSE(page.autoRotate());
    // The yaw starts at 0.7 and gains 0.012 a pixel, so 100 pixels add 1.2. A drag also ends the
    // automatic turning.
    EXPECT_DOUBLE_EQ(page.yaw(), 0.7 + 1.2);
    page.drag(0, 10000);
    // The pitch stops at 1.5 either way, just short of a quarter turn (about 1.571).
    EXPECT_DOUBLE_EQ(page.pitch(), 1.5);
    page.drag(0, -100000);
    EXPECT_DOUBLE_EQ(page.pitch(), -1.5);
    page.pinch(2.0);
    // A single pinch by 2 takes the zoom from 1 only to 1.6. Repeated pinches end at the limits,
    // 4.5 and 0.35.
    EXPECT_DOUBLE_EQ(page.zoom(), 1.6);
    for (int i = 0; i < 10; ++i)
        page.pinch(2.0);
    EXPECT_DOUBLE_EQ(page.zoom(), 4.5);
    for (int i = 0; i < 10; ++i)
        page.pinch(0.1);
    EXPECT_DOUBLE_EQ(page.zoom(), 0.35);
    page.resetView();
    // Resetting restores the angles and the zoom but does not start the turning that the drag
    // stopped.
    EXPECT_EQ((std::tuple{page.pitch(), page.yaw(), page.zoom(), page.autoRotate()}), (std::tuple{-0.35, 0.7, 1.0, false}));
}

TEST(Model3dPageTest, ImportSendsTheTrimmedPathAndNothingForBlankText) {
    ScriptedRequests backend([](const QString&, const Json&) { return cubeReply(); });
    Model3dPageController page(backend.request());
    for (const QString typed : {"", "   ", "\t\n"})
        page.importModel(typed);
    EXPECT_TRUE(backend.calls.isEmpty());
    page.importModel("  models3d/lamp.obj ");
    ASSERT_TRUE(spinUntil([&] { return !page.busy(); }));
    EXPECT_EQ(backend.calls, QStringList{R"(code_task {"action":"model3d_import","path":"models3d/lamp.obj"})"});
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void, which does not fit a callback that must give Json.
    backend.answer = [](const QString&, const Json&) -> Json { throw TimeoutError("code_task 请求超时（timeout 45 s）"); };
    run(page.importNow("x.obj"));
    EXPECT_EQ(page.error(), "导入失败：code_task 请求超时（timeout 45 s）");
    // The name comes from the earlier reply and not from the path, and the failed import leaves it
    // in place.
    EXPECT_EQ(page.name(), "cube");
}

TEST(Model3dPageTest, WhileBusyTheTilesAndImportDoNothing) {
    ScriptedRequests backend([](const QString&, const Json&) { return cubeReply(); });
    backend.hold = true;
    Model3dPageController page(backend.request());
    page.loadPrimitive("cube");
    page.loadPrimitive("deer");
    page.exportAs("obj");
    page.importModel("a.obj");
    page.drag(5, 0);
    // Only the first load reached the backend. The calls made while it was pending are dropped and
    // not queued, so after the release the count grows by just the one new export.
    EXPECT_EQ(backend.calls.size(), 1);
    backend.release();
    ASSERT_TRUE(spinUntil([&] { return !page.busy(); }));
    page.exportAs("obj");
    ASSERT_TRUE(spinUntil([&] { return !page.busy(); }));
    EXPECT_EQ(backend.calls.size(), 2);
}

TEST(Model3dPageTest, ExportShowsTheFileOrTheFailure) {
    // A success shows a toast and leaves an earlier error standing; a failure replaces that error
    // and shows no toast. The toast says cube.stl although the reply's format is obj.
    const struct {
        const char* name;
        Json reply;  // null: the request throws
        QString toast;
        QString error;
    } cases[] = {
        {"stl",
         Json{{"ok", true}, {"name", "cube"}, {"format", "obj"}, {"bytes", 684}, {"path", "/d/models3d/cube.stl"}},
         "已导出 cube.stl（684 字节）\n/d/models3d/cube.stl",
         "前一个错误"},
        {"refused", Json{{"ok", false}, {"error", "还没有载入模型；先生成或导入一个模型"}}, "", "还没有载入模型；先生成或导入一个模型"},
        {"refusedSilently", Json{{"ok", false}}, "", "导出失败"},
        {"notAMap", Json("x"), "", "后端返回了非预期结构"},
        {"thrown", Json(), "", "导出失败：" + notConnected()},
    };
    for (const auto& c : cases) {
        // The first load is refused so that an error is already showing when the export starts.
        ScriptedRequests backend([](const QString&, const Json&) { return Json{{"ok", false}, {"error", "前一个错误"}}; });
        Model3dPageController page(backend.request());
        run(page.loadPrimitiveNow("cube"));
        backend.answer = [&](const QString&, const Json& payload) {
            EXPECT_EQ(payload, (Json{{"action", "model3d_export"}, {"format", "stl"}}));
            if (c.reply.is_null())
                throw BackendNotConnected();
            return c.reply;
        };
        QSignalSpy toasts(&page, &Model3dPageController::toast);
        run(page.exportNow("stl"));
        // No toast reads as an empty text, so one comparison covers both outcomes.
        EXPECT_EQ(toasts.isEmpty() ? QString() : toasts.first().first().toString(), c.toast) << c.name;
        EXPECT_EQ(page.error(), c.error) << c.name;
        EXPECT_FALSE(page.busy()) << c.name;
    }
}
