// The 3D page's mesh view and import: projection and sort of 20,000 triangles (goal: 5 ms), a whole
// frame of the view with the software renderer (goal: 16 ms) beside a bare painted item, and a
// 1,000,000-triangle OBJ imported through the real backend while the event loop is watched (goal:
// no hold over 50 ms).
#include <benchmark/benchmark.h>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <cmath>

#include "bench_figures.h"
#include "bridge/backend_client.h"
#include "frame_watch.h"
#include "harness/backend/embedded_backend.h"
#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/mesh_grid.h"
#include "support/test_support.h"
#include "ui/model3d/mesh_projection.h"
#include "ui/model3d/mesh_view.h"
#include "ui/model3d/model3d_page_controller.h"
#include "ui/model3d/model3d_rules.h"

using namespace pavlune;

namespace {

// The view copy of a 100 × 100 grid: 20,000 triangles, the most the backend hands the page.
MeshGeometry twentyThousand() {
    static const MeshGeometry geometry = model3dRules::geometryOf(test::gridMesh(100, 100).toJson());
    return geometry;
}

void BM_MeshProjectAndSortTwentyThousand(benchmark::State& state) {
    const MeshGeometry mesh = twentyThousand();
    std::vector<double> figure;
    std::vector<double> anchor;
    double yaw = 0;
    for (auto _ : state) {
        yaw += 0.012;
        figure.push_back(bench::millisecondsOf([&] {
            benchmark::DoNotOptimize(projectMesh(mesh, MeshAngles{-0.35, yaw, 1}, QSizeF(600, 520)));
        }));
        // Anchor: the sort alone of as many plain numbers.
        std::vector<double> keys(mesh.faces().size() / 3);
        for (std::size_t i = 0; i < keys.size(); ++i)
            keys[i] = std::sin(yaw * double(i));
        anchor.push_back(bench::millisecondsOf([&] {
            std::sort(keys.begin(), keys.end());
            benchmark::DoNotOptimize(keys.data());
        }));
    }
    bench::reportBeside(state, figure, anchor, "plain_sort");
}
BENCHMARK(BM_MeshProjectAndSortTwentyThousand)->Unit(benchmark::kMillisecond)->Iterations(60);

// A painted item that only fills its area: what a frame costs without the mesh.
class BareItem : public QQuickPaintedItem {
public:
    using QQuickPaintedItem::QQuickPaintedItem;
    void paint(QPainter* painter) override { painter->fillRect(boundingRect(), QColor(240, 240, 250)); }
    void touch() { update(); }
};

// Frames of an item turned `count` times, each step waiting for its frame; the frames' times as the
// frame watch measures them (synchronisation, which paints the item, to the swap).
template <typename Step>
std::vector<double> frames(bench::FrameWatch& watch, int count, Step step) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const int before = watch.frames;
        watch.longestFrame = 0;
        step(i);
        test::spinUntil([&] { return watch.frames > before; }, std::chrono::seconds(10));
        times.push_back(watch.longestFrame);
    }
    return times;
}

void BM_MeshViewFrameTwentyThousand(benchmark::State& state) {
    QQuickWindow window;
    window.resize(600, 520);
    window.show();
    bench::FrameWatch watch(window);
    MeshView view(window.contentItem());
    view.setSize(QSizeF(600, 520));
    view.setGeometry(QVariant::fromValue(twentyThousand()));
    BareItem bare(window.contentItem());
    bare.setSize(QSizeF(600, 520));
    bare.setVisible(false);
    std::vector<double> figure;
    std::vector<double> anchor;
    double slowest = 0;
    for (auto _ : state) {
        bare.setVisible(false);
        view.setVisible(true);
        const std::vector<double> mesh =
            frames(watch, 30, [&](int i) { view.setYaw(view.yaw() + 0.012 * (i + 1)); });
        figure.insert(figure.end(), mesh.begin(), mesh.end());
        slowest = std::max(slowest, *std::max_element(mesh.begin(), mesh.end()));
        view.setVisible(false);
        bare.setVisible(true);
        const std::vector<double> plain = frames(watch, 30, [&](int) { bare.touch(); });
        anchor.insert(anchor.end(), plain.begin(), plain.end());
    }
    // Still: a view that did not change is not drawn again, so no frame comes.
    bare.setVisible(false);
    view.setVisible(true);
    test::spin(std::chrono::milliseconds(100));
    const int drawn = view.framesDrawn();
    test::spin(std::chrono::milliseconds(300));
    state.counters["idle_draws"] = view.framesDrawn() - drawn;
    state.counters["slowest_frame_ms"] = slowest;
    bench::reportBeside(state, figure, anchor, "bare_painted_item");
}
BENCHMARK(BM_MeshViewFrameTwentyThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

// The OBJ of a 1,000 × 500 grid (1,000,000 triangles, about 37 MB) imported by the page through the
// real backend: the longest hold of the event loop meanwhile, and the whole import; the anchor is
// the parse alone of the same text, which runs on the thread pool.
void BM_ImportMillionTriangleObj(benchmark::State& state) {
    HarnessStore store(test::freshFolder("bench-model3d") + "/pavlune_harness");
    std::unique_ptr<EmbeddedBackend> backend =
        test::run(EmbeddedBackend::create(store), std::chrono::seconds(60));
    BackendClient client(test::sourceOf(backend.get()));
    test::run(client.connect());
    const QByteArray text = test::gridMesh(1000, 500).toObj("grid");
    const QString folder = store.root() + "/sandbox/models3d";
    QDir().mkpath(folder);
    QFile file(folder + "/grid.obj");
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        state.SkipWithError("the OBJ file could not be written");
        return;
    }
    file.close();
    QQuickWindow unseen;
    bench::FrameWatch watch(unseen);
    std::vector<double> figure;
    std::vector<double> anchor;
    std::vector<double> holds;
    double holdCpu = 0;
    double holdWait = 0;
    for (auto _ : state) {
        Model3dPageController page(requestThrough(client));
        test::spin(std::chrono::milliseconds(50));
        watch.reset();
        figure.push_back(bench::millisecondsOf(
            [&] { test::run(page.importNow("models3d/grid.obj"), std::chrono::seconds(120)); }));
        if (holds.empty() || watch.longestHold > *std::max_element(holds.begin(), holds.end())) {
            holdCpu = watch.longestHoldCpu;
            holdWait = watch.longestHoldWait;
        }
        holds.push_back(watch.longestHold);
        if (page.triangleCount() != 1000000 || !page.error().isEmpty()) {
            state.SkipWithError(("the import failed: " + page.error()).toStdString().c_str());
            return;
        }
        anchor.push_back(bench::millisecondsOf([&] {
            benchmark::DoNotOptimize(
                Mesh3D::parseBytes("grid.obj", {text.constData(), std::size_t(text.size())}));
        }));
    }
    state.counters["longest_loop_hold_ms"] = *std::max_element(holds.begin(), holds.end());
    // Work done on the loop shows as its own CPU time; the rest of a hold is the loaded machine.
    state.counters["longest_hold_loop_cpu_ms"] = holdCpu;
    state.counters["longest_hold_cpu_wait_ms"] = holdWait;
    bench::reportBeside(state, figure, anchor, "parse_alone");
}
BENCHMARK(BM_ImportMillionTriangleObj)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
