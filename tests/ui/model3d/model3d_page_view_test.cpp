// The 3D page on screen and over the real backend: it loads without a warning, names every control,
// draws the mesh only when something changed, turns under a mouse drag, and makes, imports and
// exports real meshes through "code_task".
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "support/backend_fixture.h"
#include "support/qml_probe.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/model3d/mesh_view.h"
#include "ui/model3d/model3d_page_controller.h"

using namespace pavlune;
using pavlune::test::findItem;
using pavlune::test::run;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

// A closed mesh of four triangles, given as the answer to every request whatever its action.
Json tetrahedron() {
    return {{"ok", true},
            {"name", "tet"},
            {"format", "procedural"},
            {"stats", {{"vertices", 4}, {"triangles", 4}}},
            {"mesh",
             {{"vertices", Json::array({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1})},
              {"faces", Json::array({0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3})},
              {"triangle_count", 4}}}};
}

class Model3dPageView : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_unique<Model3dPageController>(requests.request());
        probe.window().resize(480, 900);
        // This has to come before the load, because the page binds `model3dController` while it is
        // being created.
        probe.engine().rootContext()->setContextProperty("model3dController", controller.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Model3D
Pva3DPage {
    objectName: "page"
    width: 480
    height: 900
    focus: true
    controller: model3dController
}
)qml")) << probe.warnings().join('\n').toStdString();
        probe.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        // Nothing here asks for a mesh: the page starts the first load itself, and the tests begin
        // once that has finished.
        ASSERT_TRUE(spinUntil([&] { return controller->hasMesh() && !controller->busy(); }));
        // The cast gives null both when no such item is found and when it is of another type, so
        // the check below covers either case.
        view = qobject_cast<MeshView*>(probe.find("model3dView"));
        ASSERT_NE(view, nullptr);
    }

    // Renders one frame now: a painted item draws only when it was marked for it.
    void render() { probe.window().grabWindow(); }

    // The order of the members matters: the probe and its page are destroyed before the controller
    // they use, and the controller before the requests it calls. The view belongs to the page and
    // is only borrowed here.
    ScriptedRequests requests{[](const QString&, const Json&) { return tetrahedron(); }};
    std::unique_ptr<Model3dPageController> controller;
    pavlune::test::QmlProbe probe;
    MeshView* view = nullptr;
};

}  // namespace

TEST_F(Model3dPageView, NamesEveryControlWithoutAWarning) {
    ASSERT_TRUE(probe.laidOut());
    const QStringList chain = pavlune::test::tabChain(probe.window());
    for (const QString& name : chain)
        EXPECT_FALSE(name.isEmpty()) << chain.join(" | ").toStdString();
    // These names must be among the Tab stops, but others may be there too. The pause label is
    // expected because the page opens with automatic turning on.
    for (const QString name : {"导入 OBJ / STL / PLY", "暂停旋转", "重置视角", "低模鹿（品牌形象）", "立方体", "导出 OBJ",
                               "导出二进制 STL"})
        EXPECT_TRUE(chain.contains(name)) << name.toStdString() << " not in " << chain.join(" | ").toStdString();
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(Model3dPageView, DrawsOnlyWhenTheViewChanged) {
    // Automatic turning would keep changing the yaw, so without this no frame could count as
    // still.
    controller->toggleAutoRotate();
    render();
    const int drawn = view->framesDrawn();
    EXPECT_GT(drawn, 0);
    render();
    render();
    EXPECT_EQ(view->framesDrawn(), drawn) << "a still view is not drawn again";
    // The steps build on one another. The second reset draws nothing because the first already set
    // the same values. An equal mesh from a new reply is drawn again, while handing back the
    // geometry already shown is not, so it is the geometry's identity that counts and not its
    // contents.
    const struct {
        const char* name;
        std::function<void()> change;
        bool draws;
    } steps[] = {
        {"drag", [&] { controller->drag(10, 5); }, true},
        {"reset", [&] { controller->resetView(); }, true},
        {"resetAgain", [&] { controller->resetView(); }, false},
        {"pinch", [&] { controller->pinch(1.5); }, true},
        {"equalMeshAnew", [&] { run(controller->loadPrimitiveNow("cube")); }, true},
        {"sameMeshAgain", [&] { view->setGeometry(controller->geometry()); }, false},
        {"edgeColour", [&] { view->setEdgeColor(Qt::red); }, true},
    };
    for (const auto& s : steps) {
        const int before = view->framesDrawn();
        s.change();
        render();
        EXPECT_EQ(view->framesDrawn() > before, s.draws) << s.name;
    }
}

TEST_F(Model3dPageView, AMouseDragTurnsTheViewAndStopsAutoRotation) {
    ASSERT_TRUE(probe.laidOut());
    // Mouse events are given in window coordinates, so the view's middle has to be mapped out of
    // its own.
    const QPointF centre = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
    const double yaw = controller->yaw();
    QTest::mousePress(&probe.window(), Qt::LeftButton, {}, centre.toPoint());
    // The pointer moves in ten small steps, since a drag handler takes hold only after some
    // movement and then follows what comes after it.
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(&probe.window(), (centre + QPointF(step * 10, 0)).toPoint());
    QTest::mouseRelease(&probe.window(), Qt::LeftButton, {}, (centre + QPointF(100, 0)).toPoint());
    EXPECT_FALSE(controller->autoRotate());
    // The drag handler takes over after its threshold, so a little of the first step is not counted.
    EXPECT_GT(controller->yaw() - yaw, 0.9);
    // The full 100 pixels at 0.012 a pixel make 1.2; the lower bound of 0.9 equals 75 pixels and
    // leaves room for the threshold.
    EXPECT_LE(controller->yaw() - yaw, 1.2 + 1e-9);
    // The view has to show the same angle the controller holds, which proves the drag came back to
    // the screen.
    EXPECT_DOUBLE_EQ(view->yaw(), controller->yaw());
}

class Model3dPageBackend : public pavlune::test::BackendFixture {};

TEST_F(Model3dPageBackend, MakesImportsAndExportsRealMeshes) {
    const std::unique_ptr<BackendClient> client = connectedClient();
    // Declared after the client it sends through, so the page is destroyed first.
    Model3dPageController page(requestThrough(*client));
    run(page.loadPrimitiveNow("deer"));
    EXPECT_EQ(page.error(), "");
    EXPECT_EQ(page.format(), "procedural");
    EXPECT_GT(page.triangleCount(), 100);
    // The last line of the statistics carries the watertight verdict, so the deer has to come out
    // as a closed mesh.
    EXPECT_TRUE(page.statsLines().constLast().endsWith("闭合（可打印）")) << page.statsLines().join('|').toStdString();

    const QString folder = store->sub("models3d");
    QDir().mkpath(folder);
    QFile obj(folder + "/tri.obj");
    ASSERT_TRUE(obj.open(QIODevice::WriteOnly));
    obj.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // Closing writes out what is still buffered, so the import reads the whole file.
    obj.close();
    run(page.importNow(obj.fileName()));
    EXPECT_EQ(page.error(), "");
    EXPECT_EQ(page.name(), "tri.obj");
    EXPECT_EQ(page.format(), "obj");
    EXPECT_EQ(page.geometry().value<MeshGeometry>().faces(), (std::vector<int>{0, 1, 2}));

    run(page.importNow("missing/none.obj"));
    EXPECT_TRUE(page.error().startsWith("模型文件不存在：")) << page.error().toStdString();
    // The failed import has to leave the triangle loaded, because the export below writes that
    // mesh.
    EXPECT_EQ(page.name(), "tri.obj");

    QSignalSpy toasts(&page, &Model3dPageController::toast);
    run(page.exportNow("stl"));
    ASSERT_EQ(toasts.size(), 1);
    // The new extension is added after the old one and does not replace it.
    const QString path = folder + "/tri.obj.stl";
    EXPECT_EQ(toasts.first().first().toString(), "已导出 tri.obj.stl（134 字节）\n" + path);
    // A binary STL has an 80-byte header, a 4-byte count and 50 bytes for each triangle: 80 + 4 +
    // 50 = 134 for this one.
    EXPECT_EQ(QFileInfo(path).size(), 134);
}
