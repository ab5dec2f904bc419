#include <benchmark/benchmark.h>
#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "bench_figures.h"
#include "frame_watch.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "services/works_registry.h"
#include "support/qml_probe.h"
#include "support/test_support.h"
#include "ui/traces/traces_page_controller.h"
#include "ui/works/works_page_controller.h"

using namespace pavlune;

namespace {

// 50,000 traces as the backend keeps them, oldest first: chat turns with replies and logged work.
Json fiftyThousandTraces() {
    Json traces = Json::array();
    const double start = 1.7e9;
    for (int i = 0; i < 50000; ++i) {
        if (i % 3) {
            traces.push_back({{"kind", "chat"},
                              {"text", "第 " + std::to_string(i) + " 条对话：帮我把这段话翻译成英文，并保留原文的格式。"},
                              {"reply", "Here is the translation of message " + std::to_string(i) + ", formatted as asked."},
                              {"engine", "local:qwen"},
                              {"ts", start + i * 30.0}});
        } else {
            traces.push_back({{"kind", "work"}, {"task", "整理第 " + std::to_string(i) + " 份周报"}, {"source", "manual"},
                              {"ts", start + i * 30.0}});
        }
    }
    return {{"ok", true}, {"action", "traces"}, {"data", std::move(traces)}};
}

QCoro::Task<BridgeEnvelope> answerWith(const Json* reply, QString topic) {
    co_return BridgeEnvelope::control(topic, *reply, QStringLiteral("bench"));
}

// One view in a window of its own, watched frame by frame.
class Scene {
public:
    explicit Scene(QObject* controller) {
        _engine.rootContext()->setContextProperty("pageController", controller);
        _window.resize(480, 900);
        _window.show();
        _watch = std::make_unique<bench::FrameWatch>(_window);
        waitFrames(2);
    }
    void show(const QByteArray& qml) {
        QQmlComponent component(&_engine);
        component.setData(qml, QUrl());
        _root.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!_root)
            return;
        _root->setParentItem(_window.contentItem());
        _root->setSize(_window.size());
        waitFrames(2);
    }
    void waitFrames(int count) {
        const int target = _watch->frames + count;
        test::spinUntil([&] { return _watch->frames >= target; }, std::chrono::seconds(10));
    }
    // Scrolls the view named `name` a quarter screen per frame (a quick flick) for `steps` frames.
    bench::FrameWatch& scroll(const QString& name, int steps) {
        QQuickItem* view = test::findItem(_root.get(), name);
        test::spinUntil([&] { return view && view->property("count").toInt() > 0; }, std::chrono::seconds(30));
        waitFrames(2);
        _watch->reset();
        for (int step = 0; view && step < steps && !view->property("atYEnd").toBool(); ++step) {
            const int before = _watch->frames;
            view->setProperty("contentY", view->property("contentY").toDouble() + view->height() / 4);
            test::spinUntil([&] { return _watch->frames > before; }, std::chrono::seconds(10));
        }
        return *_watch;
    }
    bench::FrameWatch& watch() { return *_watch; }

private:
    QQmlEngine _engine;
    QQuickWindow _window;
    std::unique_ptr<bench::FrameWatch> _watch;
    std::unique_ptr<QQuickItem> _root;
};

// The traces page over 50,000 traces scrolled a quarter screen per frame for 2,000 frames: the
// longest frame (goal: none over 16 ms) and hold of the event loop, beside a bare list of as many
// one-line texts scrolled the same way.
void BM_TracesScrolling(benchmark::State& state) {
    const Json reply = fiftyThousandTraces();
    TracesPageController page([&reply](QString topic, Json) { return answerWith(&reply, std::move(topic)); });
    Scene traces(&page);
    traces.show("import Pavlune.Traces\nPvaTracesPage { controller: pageController }\n");
    Scene bare(nullptr);
    bare.show("import QtQuick\nListView { objectName: \"bare\"; model: 50000; clip: true; "
              "delegate: Text { required property int index; text: \"trace \" + index; height: 96 } }\n");
    for (auto _ : state) {
        const bench::FrameWatch& shown = traces.scroll("tracesList", 2000);
        state.counters["longest_frame_ms"] = shown.longestFrame;
        state.counters["longest_hold_ms"] = shown.longestHold;
        state.counters["frames_over_16ms"] = shown.slowFrames;
        state.counters["frames"] = shown.frames;
        const bench::FrameWatch& anchor = bare.scroll("bare", 2000);
        state.counters["bare_longest_frame_ms"] = anchor.longestFrame;
        state.counters["bare_frames_over_16ms"] = anchor.slowFrames;
    }
    state.counters["rows"] = page.traces()->rowCount();
}
BENCHMARK(BM_TracesScrolling)->Unit(benchmark::kMillisecond)->Iterations(1);

// A works scan over 10,000 files in 100 works: how long the loop is held while the page scans
// (goal: no hold over 50 ms), the scan's time, and beside them the same scan run on the loop.
void BM_WorksScanTenThousandFiles(benchmark::State& state) {
    const QString workspace = test::freshFolder("bench-works");
    for (int work = 0; work < 100; ++work) {
        for (int file = 0; file < 100; ++file) {
            const QString name = file == 0 ? QStringLiteral("index.html") : QStringLiteral("part%1.py").arg(file);
            test::writeFile(workspace + QStringLiteral("/work%1/src/").arg(work) + name, "print('x')\n");
        }
    }
    PersonaStore settings(std::make_shared<MemorySecretStore>());
    settings.setWorkspaceRoot(workspace);
    const QString sandbox = test::freshFolder("bench-sandbox");
    WorksPageController page(settings, sandbox, PathOpener{}, PageRequest{});
    Scene scene(&page);
    std::vector<double> scans, onLoop, holds;
    for (auto _ : state) {
        scene.waitFrames(2);
        scene.watch().reset();
        scans.push_back(bench::millisecondsOf([&] {
            page.rescan();
            test::spinUntil([&] { return !page.loading(); }, std::chrono::seconds(60));
        }));
        holds.push_back(scene.watch().longestHold);
        onLoop.push_back(bench::millisecondsOf([&] { benchmark::DoNotOptimize(WorksRegistry::scan(workspace, sandbox)); }));
    }
    bench::reportBeside(state, scans, onLoop, "scan_on_loop");
    state.counters["longest_hold_ms"] = *std::max_element(holds.begin(), holds.end());
    state.counters["works"] = page.workList().size();
}
BENCHMARK(BM_WorksScanTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
