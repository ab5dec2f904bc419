// Token generation of the local-model driver's engine against llama.cpp's own llama-bench
// (`-p 0 -n 128 -ngl 0 -r 1`, the planner's threads) on the same model file. Models: the tiny test
// model, one of a real small model's shape written by the tiny-model generator into the llama.cpp
// cache folder (about 110 M parameters, 12 layers, width 768, Q8_0; random weights cost the same as
// trained ones), and a real GGUF named by PAVLUNE_BENCH_GGUF when set. On a shared machine the load
// swings between runs, so every iteration is one driver run followed by one llama-bench run and
// the figure is the median of the per-round ratios. Goal: the driver reaches at least 97 % of
// llama-bench's tokens per second ("speed_ratio", the median of the driver's tokens per second
// over llama-bench's).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "harness/local_model/deep_infer_planner.h"
#include "harness/local_model/llama_runtime.h"

using namespace pavlune;

namespace {

constexpr int kTokens = 128;
const QString kLlamaDir = QStringLiteral(PAVLUNE_LLAMA_DIR);

// The small model is written once into the cache folder beside the tiny one and kept for later
// runs; the generator's output is renamed into place whole, so a run never sees half a file.
QString smallModel() {
    static const QString path = [] {
        const QString out = kLlamaDir + "/bench-small-110m-q8_0.gguf";
        if (QFileInfo::exists(out))
            return out;
        const QString part = out + "." + QString::number(QCoreApplication::applicationPid()) + ".part";
        const QStringList args{kLlamaDir + "/share/ggml-vocab-phi-3.gguf", part, "768", "12", "12", "2048", "q8_0"};
        QProcess generator;
        generator.start(kLlamaDir + "/bin/tiny-model", args);
        const bool made = generator.waitForFinished(600000) && generator.exitCode() == 0;
        if (!made || !QFile::rename(part, out)) {
            QFile::remove(part);
            return QFileInfo::exists(out) ? out : QString();
        }
        return out;
    }();
    return path;
}

QString modelFor(const std::string& name) {
    if (name == "tiny")
        return kLlamaDir + "/tiny.gguf";
    if (name == "small")
        return smallModel();
    return qEnvironmentVariable("PAVLUNE_BENCH_GGUF");
}

// llama-bench's tokens per second for one run of 128 generated tokens, 0 when it fails.
double llamaBench(const QString& model, int threads) {
    const QStringList args{"-m", model, "-p", "0", "-n", QString::number(kTokens), "-ngl", "0",
                           "-t", QString::number(threads), "-r", "1", "-o", "json"};
    QProcess bench;
    bench.start(kLlamaDir + "/bin/llama-bench", args);
    if (!bench.waitForFinished(600000) || bench.exitCode() != 0)
        return 0;
    const auto results = nlohmann::json::parse(bench.readAllStandardOutput().toStdString(), nullptr, false);
    if (!results.is_array() || results.empty())
        return 0;
    return results.back().value("avg_ts", 0.0);
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void localDecode(benchmark::State& state, const std::string& name) {
    const QString model = modelFor(name);
    if (kLlamaDir.isEmpty() || model.isEmpty()) {
        state.SkipWithError("no model (PAVLUNE_LLAMA_DIR, PAVLUNE_BENCH_GGUF)");
        return;
    }
    const int threads = DeepInferPlanner::defaultThreads();
    QString error;
    const std::shared_ptr<LlamaRuntime> runtime = LlamaRuntime::open(kLlamaDir + "/lib", &error);
    std::unique_ptr<LlamaModel> engine = runtime ? runtime->load(model, threads, &error) : nullptr;
    if (!engine) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }

    std::vector<double> driverRates;
    std::vector<double> referenceRates;
    std::vector<double> ratios;
    qint64 tokens = 0;
    for (auto _ : state) {
        const LlamaCompletion done = engine->complete({QString(), {}, QStringLiteral("讲个故事"), kTokens});
        state.SetIterationTime(done.generationSeconds);
        state.PauseTiming();
        const double reference = llamaBench(model, threads);
        state.ResumeTiming();
        const double rate = done.generationSeconds > 0 ? done.completionTokens / done.generationSeconds : 0;
        tokens += done.completionTokens;
        driverRates.push_back(rate);
        referenceRates.push_back(reference);
        if (reference > 0)
            ratios.push_back(rate / reference);
    }
    state.counters["threads"] = threads;
    state.counters["tokens"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
    state.counters["driver_tok_s"] = median(driverRates);
    state.counters["llama_bench_tok_s"] = median(referenceRates);
    state.counters["speed_ratio"] = median(ratios);
}

// Odd round counts, so the median is one measured round.
BENCHMARK_CAPTURE(localDecode, tiny, std::string("tiny"))->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(localDecode, small_110m_q8_0, std::string("small"))
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(localDecode, env_gguf, std::string("env"))->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
