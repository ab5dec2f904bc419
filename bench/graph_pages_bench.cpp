#include <benchmark/benchmark.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <numeric>

#include "bench_figures.h"
#include "frame_watch.h"
#include "harness/core/secret_store.h"
#include "support/ssh_server.h"
#include "support/test_support.h"
#include "ui/graph/graph_model.h"
#include "ui/graph/graph_page_controller.h"
#include "ui/graph/node_detail_controller.h"
#include "ui/graph/node_layer.h"
#include "ui/graph/sphere_painter.h"
#include "ui/graph/sphere_sprites.h"
#include "ui/workspace/ssh_browser_controller.h"

using namespace pavlune;

namespace {

// A graph reply at the backend's size: `nodes` keywords and `edges` co-occurrences among them.
Json graphOf(int nodes, int edges) {
    Json n = Json::array();
    for (int i = 0; i < nodes; ++i)
        n.push_back({{"name", "关键词" + std::to_string(i)}, {"degree", 1 + (i * 7919) % 40}});
    Json e = Json::array();
    for (int i = 0; i < edges; ++i) {
        const int a = (i * 31) % nodes;
        const int b = (a + 1 + (i * 17) % (nodes - 1)) % nodes;
        e.push_back({{"subject", "关键词" + std::to_string(a)}, {"obj", "关键词" + std::to_string(b)}});
    }
    return {{"ok", true}, {"nodes", std::move(n)}, {"edges", std::move(e)}};
}

QCoro::Task<BridgeEnvelope> answer(Json reply, QString topic) {
    co_return BridgeEnvelope::control(topic, std::move(reply), QStringLiteral("bench"));
}

PageRequest answering(const Json& reply) {
    return [reply](QString topic, Json) { return answer(reply, std::move(topic)); };
}

// The item every painted item is measured beside: it only fills its area.
class BarePaintedItem : public QQuickPaintedItem {
public:
    void paint(QPainter* p) override { p->fillRect(boundingRect(), QColor(240, 244, 250)); }
};

// One frame of the sphere on a 600 x 600 canvas as the software renderer paints it (into the
// item's image), the view turned a little each frame (goals: 12 ms at 800 nodes / 2,400 edges,
// 33 ms at 2,000 / 6,000). Anchor: a bare painted item of the same size. Also counted: the frames
// a still sphere draws in a window over half a second (goal: none).
void BM_SphereFrame(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const int edges = static_cast<int>(state.range(1));
    GraphPageController controller(answering(graphOf(nodes, edges)));
    controller.load();
    test::spinUntil([&] { return !controller.loading(); }, std::chrono::seconds(30));
    // 600 x 600 canvas: the item is the canvas's area, 0.86 of its shorter side.
    const double side = 600 / 0.86;
    SpherePainter sphere;
    sphere.setController(&controller);
    sphere.setSize(QSizeF(side, side));
    BarePaintedItem bare;
    bare.setSize(QSizeF(side, side));
    const int pixels = static_cast<int>(side);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> figure;
    std::vector<double> anchor;
    for (auto _ : state) {
        controller.beginGesture();
        controller.dragBy(3, 1);
        controller.endGesture();
        figure.push_back(bench::millisecondsOf([&] {
            QPainter p(&image);
            sphere.paint(&p);
        }));
        anchor.push_back(bench::millisecondsOf([&] {
            QPainter p(&image);
            bare.paint(&p);
        }));
    }
    bench::reportBeside(state, figure, anchor, "bare_painted");

    // Still: the window draws nothing while nothing moves.
    QQuickWindow window;
    window.resize(pixels, pixels);
    sphere.setParentItem(window.contentItem());
    controller.resetView();
    window.show();
    bench::FrameWatch watch(window);
    test::spinUntil([&] { return watch.frames > 0 && !controller.ticking(); }, std::chrono::seconds(10));
    watch.reset();
    test::spinUntil([] { return false; }, std::chrono::milliseconds(500));
    state.counters["idle_frames"] = watch.frames;
    sphere.setParentItem(nullptr);
}
BENCHMARK(BM_SphereFrame)->Args({800, 2400})->Args({2000, 6000})->Unit(benchmark::kMillisecond)->Iterations(10);

// The node layer of 800 nodes on a 600 x 600 canvas (a glow and a ball each, back to front, as the
// sphere lays them), laid in bands of `rows` rows with the pool held to `threads` threads (0: as
// many as it has). One band of all the rows on one thread is how the layer was laid before it was
// cut into bands: beside bands of 32 rows on one thread it shows what keeping a band's pixels in
// cache saves, and the pool's figure what spreading the bands over free cores saves. Anchor:
// clearing the layer.
void BM_NodeLayer(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int side = static_cast<int>(600 / 0.86);
    const QPointF origin((side - 600) / 2.0, (side - 600) / 2.0);
    const QList<QColor> palette = {QColor(94, 129, 244), QColor(160, 110, 240), QColor(60, 200, 220),
                                   QColor(240, 110, 170), QColor(230, 180, 60)};
    const QList<V3> points = fibonacciSphere(800);
    QList<int> order(points.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int l, int r) { return points[l].z < points[r].z; });
    SphereSprites sprites;
    NodeLayer layer;
    layer.begin(origin, 1);
    for (int i : order) {
        const double tz = (points[i].z + 1) / 2;
        const double r = (2 + 2.6 * tz) * (1 + (i % 9) * 0.15);
        const QPointF at(300 + 270 * points[i].x, 300 - 270 * points[i].y);
        const QColor& colour = palette[i % palette.size()];
        sprites.draw(layer, SphereSprites::Kind::Glow, colour, colour, at, 3.2 * r,
                     0.22 * (0.45 + 0.55 * tz));
        sprites.draw(layer, SphereSprites::Kind::Body, colour.lighter(140), colour.darker(160), at, r,
                     0.72 + 0.28 * tz);
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    QThreadPool* pool = QThreadPool::globalInstance();
    const int poolSize = pool->maxThreadCount();
    pool->setMaxThreadCount(threads > 0 ? threads : poolSize);
    std::vector<double> figure;
    std::vector<double> anchor;
    for (auto _ : state) {
        figure.push_back(bench::millisecondsOf([&] { layer.lay(image, rows); }));
        anchor.push_back(bench::millisecondsOf([&] { image.fill(Qt::transparent); }));
    }
    pool->setMaxThreadCount(poolSize);
    bench::reportBeside(state, figure, anchor, "clear");
}
BENCHMARK(BM_NodeLayer)
    ->Args({700, 1})
    ->Args({32, 1})
    ->Args({32, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// The node sheet filled from a diary of 50,000 turns in which the node is named only by the five
// oldest, so the whole diary is read (goal: 200 ms from the reply to the excerpts). Anchor: a bare
// walk over the same reply that only counts the texts' bytes.
void BM_NodeSheetFiftyThousandTurns(benchmark::State& state) {
    Json days = Json::array();
    int turn = 0;
    for (int d = 0; d < 730; ++d) {
        Json entries = Json::array();
        for (int i = 0; i < 69 && turn < 50000; ++i, ++turn) {
            const bool named = turn >= 50000 - 5;
            entries.push_back({{"role", i % 2 ? "assistant" : "user"},
                               {"text", std::string(named ? "向量检索 " : "") + "今天的对话内容，第 " +
                                            std::to_string(turn) + " 条，带一点 English text."},
                               {"ts", 1.7e9 - turn * 60.0}});
        }
        days.push_back({{"day", "2026-01-01"}, {"entries", std::move(entries)}});
    }
    const Json reply{{"days", std::move(days)}};
    std::vector<double> figure;
    std::vector<double> anchor;
    for (auto _ : state) {
        figure.push_back(bench::millisecondsOf([&] {
            NodeDetailController sheet(answering(reply), "向量检索", 5, {});
            test::spinUntil([&] { return !sheet.loading(); }, std::chrono::seconds(30));
            benchmark::DoNotOptimize(sheet.excerpts().size());
        }));
        anchor.push_back(bench::millisecondsOf([&] {
            size_t bytes = 0;
            for (const Json& day : reply["days"])
                for (const Json& entry : day["entries"])
                    bytes += entry["text"].get_ref<const std::string&>().size();
            benchmark::DoNotOptimize(bytes);
        }));
    }
    bench::reportBeside(state, figure, anchor, "bare_walk");
}
BENCHMARK(BM_NodeSheetFiftyThousandTurns)->Unit(benchmark::kMillisecond)->Iterations(5);

// A remote folder of 10,000 files listed by the real OpenSSH server and scrolled end to end in the
// browser's virtualised list (goal: no frame over 16 ms). The figure is the longest frame while
// scrolling; the anchor the longest frame of the same window scrolling nothing.
void BM_RemoteListingScroll(benchmark::State& state) {
    test::SshServer server;
    if (!server.start()) {
        state.SkipWithError(server.error().toStdString().c_str());
        return;
    }
    const QString key = server.newClientKey("bench");
    const QString folder = QDir::tempPath() + "/pavlune-bench-remote";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (int i = 0; i < 10000; ++i) {
        QFile f(folder + QStringLiteral("/file_%1.txt").arg(i, 5, 10, QChar('0')));
        f.open(QIODevice::WriteOnly);
    }
    SshWorkspaceConfig settings;
    settings.host = "127.0.0.1";
    settings.port = server.port();
    settings.user = server.user();
    settings.auth = "私钥";
    settings.secret = key;
    auto ssh = std::make_shared<SshWorkspace>(std::make_shared<MemorySecretStore>(), folder + "/../pavlune-bench-known");
    SshBrowserController browser(settings, ssh, answering(Json::object()));
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("browserController", &browser);
    QQmlComponent component(&engine);
    component.setData(R"qml(
import QtQuick
import Pavlune.Workspace
SshBrowserPage { controller: browserController }
)qml", QUrl());
    QQuickWindow window;
    window.resize(480, 800);
    std::unique_ptr<QQuickItem> page(qobject_cast<QQuickItem*>(component.create()));
    if (!page) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    page->setParentItem(window.contentItem());
    page->setSize(window.size());
    page->setProperty("controller", QVariant::fromValue(&browser));
    window.show();
    bench::FrameWatch watch(window);
    // The page lists the login's home folder as it opens: the big folder is loaded after that, as the
    // newest load it is the one shown.
    browser.load(folder);
    test::spinUntil([&] { return !browser.loading() && watch.frames > 2; }, std::chrono::seconds(120));
    QQuickItem* list = nullptr;
    for (QObject* o : page->findChildren<QObject*>("sshBrowserList"))
        list = qobject_cast<QQuickItem*>(o);
    if (!list || list->property("count").toInt() != 10000) {
        state.SkipWithError(("the folder did not list its 10,000 files: " + browser.error().toStdString()).c_str());
        QDir(folder).removeRecursively();
        return;
    }
    std::vector<double> figure;
    std::vector<double> anchor;
    for (auto _ : state) {
        list->setProperty("contentY", 0);
        test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
        watch.reset();
        const double end = list->property("contentHeight").toDouble() - list->height();
        for (double y = 0; y < end; y += end / 200) {
            const int before = watch.frames;
            list->setProperty("contentY", y);
            test::spinUntil([&] { return watch.frames > before; }, std::chrono::seconds(5));
        }
        figure.push_back(watch.longestFrame);
        watch.reset();
        for (int i = 0; i < 50; ++i) {
            const int before = watch.frames;
            window.update();
            test::spinUntil([&] { return watch.frames > before; }, std::chrono::seconds(5));
        }
        anchor.push_back(watch.longestFrame);
    }
    bench::reportBeside(state, figure, anchor, "still_frame");
    state.counters["entries"] = list->property("count").toInt();
    QDir(folder).removeRecursively();
}
BENCHMARK(BM_RemoteListingScroll)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
