/*
 * Times replaying and searching a stored event log through a kernel with file-backed persistence.
 * Both benchmarks borrow one lazily built fixture, which generates the log in a temporary folder
 * and puts a kernel over that folder, so the setup cost falls outside the timed loops. Each pass
 * waits for the coroutine to finish and checks the number of events returned.
 */
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "harness/plugin_kernel/plugin_kernel.h"
#include "harness/tools/tool_registry.h"

using namespace pavlune;

namespace {

constexpr int kEvents = 100000;

// Waiting for a coroutine needs an application object; the shared benchmark main makes none.
void ensureApplication() {
    // Static because QCoreApplication keeps a reference to argc and uses argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "pavlune_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        static QCoreApplication app(argc, argv);
}

// A kernel over a log of 100,000 events of about 180 bytes each (about 18 MB), written once.
struct LoggedKernel {
    QTemporaryDir dir;
    ToolRegistry tools;
    std::shared_ptr<PluginKernel> kernel;

    LoggedKernel() {
        ensureApplication();
        QFile log(dir.path() + "/kernel_events.jsonl");
        log.open(QIODevice::WriteOnly);
        for (int i = 1; i <= kEvents; ++i) {
            const Json event{{"seq", i},
                             {"topic", i % 10 == 0 ? "session.cell" : "seam.invoke"},
                             {"source", "kernel"},
                             {"ts", "2026-03-01T09:15:02.123456"},
                             {"data",
                              {{"seam", "core/storage"},
                               {"provider", "builtin"},
                               {"method", "get"},
                               {"ok", true},
                               {"note", "第 " + std::to_string(i) + " 次调用"}}}};
            log.write(QByteArray::fromStdString(event.dump() + "\n"));
        }
        kernel = std::make_shared<PluginKernel>(std::make_shared<FileKernelPersistence>(dir.path()), tools);
    }
};

// An application made during construction is complete before this instance is, so at exit the
// kernel is destroyed first.
LoggedKernel& logged() {
    static LoggedKernel instance;
    return instance;
}

void BM_ReplayWholeLog(benchmark::State& state) {
    PluginKernel& kernel = *logged().kernel;
    for (auto _ : state) {
        const QList<KernelEvent> events = QCoro::waitFor(kernel.replay());
        if (events.size() != kEvents)
            state.SkipWithError("replay lost events");
    }
}
BENCHMARK(BM_ReplayWholeLog)->Unit(benchmark::kMillisecond);

void BM_SearchWholeLog(benchmark::State& state) {
    PluginKernel& kernel = *logged().kernel;
    for (auto _ : state) {
        // Every tenth event carries this topic in lower case, so 100,000 / 10 = 10,000 matches are
        // due, and the upper-case query finds them only if case is ignored.
        const QList<KernelEvent> events = QCoro::waitFor(kernel.search(QStringLiteral("SESSION.CELL")));
        if (events.size() != kEvents / 10)
            state.SkipWithError("search missed events");
    }
}
BENCHMARK(BM_SearchWholeLog)->Unit(benchmark::kMillisecond);

}  // namespace
