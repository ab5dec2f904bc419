/*
 * Turns a request for a local answer into jobs on a one-thread pool and awaits their results. A
 * request passes through load, which checks the file and queues the worker's load, then through
 * infer, which plans the token budget, queues the completion and reports its timing to the
 * planner. The path and the loading flag belong to the awaiting side, the library and the model to
 * the worker. The path is empty while a load is under way, so infer refuses until it has
 * succeeded.
 */
#include "harness/local_model/local_inference.h"

#include <qcoro/qcorofuture.h>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>

#include "harness/local_model/llama_runtime.h"

namespace pavlune {

// What lives on the worker thread: the library, opened by the first load, and the loaded model.
struct LocalInference::Worker {
    explicit Worker(QString dir) : libraryDir(std::move(dir)) {}

    // A failure text, or "" when the model at `path` is loaded. Frees the previous model first.
    QString load(const QString& path, int threads) {
        // Freed before the new file is opened, so two models are not held in memory at once; after
        // a failed load there is no model to fall back on.
        model.reset();
        // Once opened, the library is kept for later loads. A failed open leaves `runtime` null,
        // so the next load tries again.
        if (!runtime) {
            QString error;
            runtime = LlamaRuntime::open(libraryDir, &error);
            if (!runtime)
                return error;
        }
        QString error;
        model = runtime->load(path, threads, &error);
        return model ? QString() : error;
    }

    // The completion and the file of the model that made it.
    struct Completed {
        LlamaCompletion completion;
        QString modelPath;
    };
    Completed complete(LlamaPrompt prompt) {
        if (!model)
            return Completed{{{}, QStringLiteral("端侧模型尚未加载"), 0, 0}, {}};
        return Completed{model->complete(std::move(prompt)), model->path()};
    }

    void unload() { model.reset(); }

    const QString libraryDir;
    std::shared_ptr<LlamaRuntime> runtime;
    // Declared after `runtime`, so it is destroyed first.
    std::unique_ptr<LlamaModel> model;
};

// The setting is read at each call, but instance() asks only when it makes a driver, so a changed
// folder takes effect after the current driver is gone.
QString LocalInference::defaultLibraryDir() {
    return QSettings()
        .value(QString::fromLatin1(kLibraryDirSetting), QStringLiteral(PAVLUNE_LLAMA_LIBRARY_DIR))
        .toString();
}

std::shared_ptr<LocalInference> LocalInference::instance() {
    // A weak pointer, so this function does not keep the driver and its model alive after the last
    // holder lets go.
    static std::weak_ptr<LocalInference> current;
    std::shared_ptr<LocalInference> driver = current.lock();
    if (!driver) {
        driver = std::make_shared<LocalInference>(defaultLibraryDir());
        current = driver;
    }
    return driver;
}

LocalInference::LocalInference(QString libraryDir) : _worker(std::make_shared<Worker>(std::move(libraryDir))) {
    // One thread makes the pool a queue, and an expiry of -1 keeps that thread from being replaced
    // after idling; llama.cpp is to be called from a single thread.
    _thread.setMaxThreadCount(1);
    _thread.setExpiryTimeout(-1);
}

LocalInference::~LocalInference() {
    // Queued and running jobs must finish first: they use the model that the next line frees.
    _thread.waitForDone();
    _worker->model.reset();
}

QCoro::Task<LocalInferenceResult> LocalInference::generate(QString modelPath, QString userText, QString systemText,
                                                           QStringList earlier) {
    const std::optional<QString> error = co_await load(modelPath);
    if (error)
        co_return LocalInferenceResult{false, {}, *error, modelPath};
    co_return co_await infer(std::move(userText), std::move(systemText), std::move(earlier));
}

QCoro::Task<std::optional<QString>> LocalInference::load(QString path) {
    // Only the path is compared, so a file replaced under the same name is not read again.
    if (!_modelPath.isEmpty() && path == _modelPath)
        co_return std::nullopt;
    // A second load is refused rather than queued, even for the same path.
    if (_loading)
        co_return QStringLiteral("模型正在加载中，请稍候");
    const QFileInfo file(path);
    if (!file.isFile())
        co_return QStringLiteral("权重文件不存在：") + path;
    // The limit is 1048576 bytes: a file of 1048575 is refused, one of exactly 1048576 goes on to
    // llama.cpp.
    if (file.size() < kMinimumFileBytes)
        co_return QStringLiteral("权重文件不完整（%1B），请重新下载").arg(file.size());

    // Set before the first suspension, with no await since the check above, so a call that arrives
    // during the load sees it.
    _loading = true;
    _modelPath.clear();
    const int threads = _planner.threads;
    const QString failure = co_await QtConcurrent::run(&_thread, &Worker::load, _worker, path, threads);
    _loading = false;
    if (!failure.isEmpty())
        co_return QStringLiteral("加载 GGUF 失败：") + failure;
    _modelPath = path;
    co_return std::nullopt;
}

QCoro::Task<LocalInferenceResult> LocalInference::infer(QString userText, QString systemText, QStringList earlier) {
    if (_modelPath.isEmpty())
        co_return LocalInferenceResult{false, {}, QStringLiteral("端侧模型尚未加载"), {}};
    // The plan is given the earlier lines together with the system text, while the prompt carries
    // them apart so that the model can drop them one by one.
    const GenerationPlan plan = _planner.plan(localSystemText(systemText, earlier), userText);
    QElapsedTimer stopwatch;
    // Started before the job is queued, so the elapsed time includes any wait behind other jobs.
    stopwatch.start();

    LlamaPrompt prompt{systemText, earlier, userText, plan.maxTokens};
    const Worker::Completed outcome =
        co_await QtConcurrent::run(&_thread, &Worker::complete, _worker, std::move(prompt));
    const qint64 elapsed = stopwatch.elapsed();

    if (!outcome.completion.error.isEmpty())
        co_return LocalInferenceResult{false, {}, QStringLiteral("端侧推理失败：") + outcome.completion.error,
                                       outcome.modelPath};
    const QString text = outcome.completion.text.trimmed();
    if (text.isEmpty()) {
        // An empty answer is still recorded, with 0 tokens; a failed completion returns above
        // without a record.
        _planner.record(0, elapsed, plan.promptTokens);
        co_return LocalInferenceResult{false, {},
                                       QStringLiteral("模型未生成任何内容（权重可能不兼容或上下文不足）"),
                                       outcome.modelPath};
    }
    // Both token counts come from the planner, not from the counts in the completion.
    _planner.record(DeepInferPlanner::estimateTokens(text), elapsed, plan.promptTokens);
    co_return LocalInferenceResult{true, text, {}, outcome.modelPath};
}

QCoro::Task<> LocalInference::dispose() {
    // Cleared before the await, so new calls to infer are refused at once while completions
    // already queued still run. The library stays open.
    _modelPath.clear();
    co_await QtConcurrent::run(&_thread, &Worker::unload, _worker);
}

}  // namespace pavlune
