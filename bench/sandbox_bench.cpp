// One arithmetic line in the built-in shell (answered by the sandbox worker) beside a command of
// the system shell, both through the backend's shell runner.
#include <QTemporaryDir>
#include <memory>

#include "bench_figures.h"
#include "harness/backend/embedded_backend.h"
#include "harness/store/harness_store.h"

using namespace pavlune;
using pavlune::bench::millisecondsOf;

namespace {

void BM_ShellArithmeticLine(benchmark::State& state) {
    QTemporaryDir folder;
    HarnessStore store(folder.path() + "/pavlune_harness");
    std::unique_ptr<EmbeddedBackend> backend = QCoro::waitFor(EmbeddedBackend::create(store));
    const Json arithmetic = {{"command", "12 * (3 + 4) / 2"}};
    const Json systemShell = {{"command", "echo | cat"}};
    const double first = millisecondsOf([&] { QCoro::waitFor(backend->_shellExec(arithmetic)); });

    std::vector<double> lines;
    std::vector<double> anchors;
    for (auto _ : state) {
        const double ms = millisecondsOf([&] { QCoro::waitFor(backend->_shellExec(arithmetic)); });
        state.SetIterationTime(ms / 1000);
        lines.push_back(ms);
        anchors.push_back(millisecondsOf([&] { QCoro::waitFor(backend->_shellExec(systemShell)); }));
    }
    bench::reportBeside(state, lines, anchors, "echo_pipe_cat");
    state.counters["first_line_ms"] = first;
}
BENCHMARK(BM_ShellArithmeticLine)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
