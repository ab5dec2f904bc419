// Token generation of the local-model driver's engine against llama.cpp's own llama-bench
// (`-p 0 -n 128 -ngl 0`, the planner's threads) on the same model file. Models: the tiny test model,
// one of a real small model's shape written by the tiny-model generator (about 110 M parameters,
// 12 layers, width 768, Q8_0; random weights cost the same as trained ones), and a real GGUF named
// by PAVLUNE_BENCH_GGUF when set. Goal: the driver reaches at least 97 % of llama-bench's tokens
// per second ("speed_ratio", the driver's tokens per second over llama-bench's).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "harness/local_model/deep_infer_planner.h"
#include "harness/local_model/llama_runtime.h"

using namespace pavlune;

namespace {

constexpr int kTokens = 128;
const QString kLlamaDir = QStringLiteral(PAVLUNE_LLAMA_DIR);

// The small model is written once per run into a temporary folder.
QString smallModel() {
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString out = folder.path() + "/small-110m-q8_0.gguf";
        const QStringList args{kLlamaDir + "/share/ggml-vocab-phi-3.gguf", out, "768", "12", "12", "2048", "q8_0"};
        QProcess generator;
        generator.start(kLlamaDir + "/bin/tiny-model", args);
        return generator.waitForFinished(600000) && generator.exitCode() == 0 ? out : QString();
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

// llama-bench's mean tokens per second for 128 generated tokens, 0 when it fails.
double llamaBench(const QString& model, int threads) {
    const QStringList args{"-m", model, "-p", "0", "-n", QString::number(kTokens), "-ngl", "0",
                           "-t", QString::number(threads), "-o", "json"};
    QProcess bench;
    bench.start(kLlamaDir + "/bin/llama-bench", args);
    if (!bench.waitForFinished(600000) || bench.exitCode() != 0)
        return 0;
    const auto results = nlohmann::json::parse(bench.readAllStandardOutput().toStdString(), nullptr, false);
    if (!results.is_array() || results.empty())
        return 0;
    return results.back().value("avg_ts", 0.0);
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
    const double reference = llamaBench(model, threads);

    double seconds = 0;
    qint64 tokens = 0;
    for (auto _ : state) {
        const LlamaCompletion done = engine->complete({QString(), {}, QStringLiteral("讲个故事"), kTokens});
        seconds += done.generationSeconds;
        tokens += done.completionTokens;
        state.SetIterationTime(done.generationSeconds);
    }
    const double perSecond = seconds > 0 ? static_cast<double>(tokens) / seconds : 0;
    state.counters["threads"] = threads;
    state.counters["tokens"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
    state.counters["driver_tok_s"] = perSecond;
    state.counters["llama_bench_tok_s"] = reference;
    state.counters["speed_ratio"] = reference > 0 ? perSecond / reference : 0;
}

BENCHMARK_CAPTURE(localDecode, tiny, std::string("tiny"))->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(localDecode, small_110m_q8_0, std::string("small"))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(localDecode, env_gguf, std::string("env"))->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
