#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <vector>

#include "bench_figures.h"
#include "loop_probe.h"
#include "support/test_support.h"
#include "ui/models/models_page_controller.h"

using namespace pavlune;
using pavlune::bench::LoopProbe;

namespace {

// A plain copy of `source` into `target` in blocks of the same size the split uses, synced: the
// disk's own speed for the same bytes.
void plainCopy(const QString& source, const QString& target) {
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY);
    const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(4 * 1024 * 1024);
    ssize_t got = 0;
    while ((got = ::read(in, block.data(), block.size())) > 0)
        if (::write(out, block.data(), size_t(got)) != got)
            break;
    ::fsync(out);
    ::close(out);
    ::close(in);
}

// Runs the event loop as the application's own does, asleep until an event or a timer is due, until
// `done()` holds or `limit` has passed. A loop that spins instead uses up its share of the processor
// and then waits behind every other program on a loaded machine: its lateness would measure the
// machine's load rather than what the page leaves on the loop.
void runLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QTimer wake;  // the limit is looked at even when nothing else happens
    wake.start(50);
    QElapsedTimer since;
    since.start();
    while (!done() && since.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The loop's own lateness with nothing to do, measured the same way as beside the work.
double idleLoopLateMs() {
    LoopProbe idle;
    runLoopUntil([] { return false; }, std::chrono::seconds(2));
    return idle.latestMs;
}

PageRequest silentBackend() {
    return [](QString topic, Json) -> QCoro::Task<BridgeEnvelope> {
        co_return BridgeEnvelope::control(topic, Json::object(), QStringLiteral("bench"));
    };
}

// A 2 GiB (sparse) weight file cut into 4 parts from the page, on the pool. Goals: the event loop
// never late by more than 16 ms, memory growth at most 64 MiB, and the split's time within 1/0.7 of
// the anchor's, a plain block copy of the same file to one other file.
void BM_SplitTwoGiBInFourParts(benchmark::State& state) {
    const QString models = test::freshFolder("models");
    const QString source = models + "/big.gguf";
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        file.resize(qint64(2) * 1024 * 1024 * 1024);
    }
    std::vector<double> figure;
    std::vector<double> anchor;
    double latest = 0;
    double growthMiB = 0;
    double idleLatest = 0;
    for (auto _ : state) {
        // The machine's own lateness with nothing to do, beside the split's.
        idleLatest = std::max(idleLatest, idleLoopLateMs());
        ModelsPageController page(silentBackend(), models);
        LoopProbe probe;
        bool done = false;
        figure.push_back(bench::millisecondsOf([&] {
            QCoro::connect(page.splitNow(Json{{"path", source.toStdString()}}, 4), &page, [&] { done = true; });
            runLoopUntil([&] { return done; }, std::chrono::minutes(10));
        }));
        latest = std::max(latest, probe.latestMs);
        growthMiB = std::max(growthMiB, (probe.peakRss - probe.baseRss) / 1048576.0);
        for (int i = 1; i <= 4; ++i)
            QFile::remove(source + ".part" + QString::number(i));
        anchor.push_back(bench::millisecondsOf([&] { plainCopy(source, models + "/copy.bin"); }));
        QFile::remove(models + "/copy.bin");
    }
    bench::reportBeside(state, figure, anchor, "plain_copy");
    state.counters["loop_late_ms"] = latest;
    state.counters["idle_loop_late_ms"] = idleLatest;
    state.counters["rss_growth_MiB"] = growthMiB;
    QDir(models).removeRecursively();
}
BENCHMARK(BM_SplitTwoGiBInFourParts)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// An 8 MiB knowledge pack's details opened: read and parsed on the pool. Goal: the event loop never
// late by more than 16 ms (no frame can be).
void BM_EightMiBPackDetail(benchmark::State& state) {
    const QString models = test::freshFolder("models");
    // Just under the 8 MiB a pack may have: about 52 bytes a topic.
    Json topics = Json::array();
    for (std::size_t i = 0; i < 8 * 1024 * 1024 / 56; ++i)
        topics.push_back(Json{{"keyword", "话题关键词" + std::to_string(i)}, {"count", i}});
    Json pack = Json{{"type", "pva-knowledge-pack"}, {"generated_at", "2025-03-08"}, {"topics", topics}};
    test::writeFile(models + "/pack.json", QByteArray::fromStdString(pack.dump()));
    std::vector<double> figure;
    double latest = 0;
    double idleLatest = 0;
    for (auto _ : state) {
        idleLatest = std::max(idleLatest, idleLoopLateMs());
        ModelsPageController page(silentBackend(), models);
        bool done = false;
        QObject::connect(&page, &ModelsPageController::detailReady, [&] { done = true; });
        LoopProbe probe;
        figure.push_back(bench::millisecondsOf([&] {
            page.detailNow(Json{{"name", "pack.json"}, {"path", (models + "/pack.json").toStdString()}, {"kind", "knowledge"}});
            runLoopUntil([&] { return done; }, std::chrono::seconds(30));
        }));
        latest = std::max(latest, probe.latestMs);
    }
    state.counters["open_ms"] = bench::median(figure);
    state.counters["loop_late_ms"] = latest;
    state.counters["idle_loop_late_ms"] = idleLatest;
}
BENCHMARK(BM_EightMiBPackDetail)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
