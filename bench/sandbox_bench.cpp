// Arithmetic lines in the built-in shell (answered by the sandbox worker) beside a command of the
// system shell, both through the backend's shell runner.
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
    const auto line = [&] { return millisecondsOf([&] { QCoro::waitFor(backend->_shellExec(arithmetic)); }); };
    const double first = line();

    // Lines in a row show what a line itself costs. A line right after other work also pays for
    // switching back into the idle worker process, which on a busy or virtualised machine costs more
    // than the evaluation: that figure is kept apart, measured after each anchor command.
    std::vector<double> lines;
    for (auto _ : state) {
        const double ms = line();
        state.SetIterationTime(ms / 1000);
        lines.push_back(ms);
    }
    std::vector<double> anchors;
    std::vector<double> afterCommand;
    for (size_t i = 0; i < lines.size(); ++i) {
        anchors.push_back(millisecondsOf([&] { QCoro::waitFor(backend->_shellExec(systemShell)); }));
        afterCommand.push_back(line());
    }
    bench::reportBeside(state, lines, anchors, "echo_pipe_cat");
    state.counters["after_command_ms"] = bench::median(afterCommand);
    state.counters["first_line_ms"] = first;
}
BENCHMARK(BM_ShellArithmeticLine)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
