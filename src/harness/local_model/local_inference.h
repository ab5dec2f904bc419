#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QThreadPool>
#include <memory>
#include <optional>

#include "harness/chat/local_inference_port.h"
#include "harness/local_model/deep_infer_planner.h"

namespace pavlune {

class LlamaModel;
class LlamaRuntime;

// The one driver of the process for local GGUF models (llama.cpp). It keeps at most one model
// loaded and answers the chat turn's local branch. llama.cpp runs on the driver's one worker
// thread: loads, completions and disposals wait in one queue there, so a load never frees a model
// under a running completion and completions never share the context. The event loop only awaits.
class LocalInference : public LocalInferencePort {
public:
    // Where the pinned llama.cpp build keeps libllama.so; the setting overrides the folder the
    // build recorded.
    static constexpr const char* kLibraryDirSetting = "pva.llamaLibraryDir";
    static QString defaultLibraryDir();

    static constexpr qint64 kMinimumFileBytes = 1024 * 1024;

    // The process's driver, created on first use and kept while anyone holds it.
    static std::shared_ptr<LocalInference> instance();

    explicit LocalInference(QString libraryDir);
    // Frees the model and stops the worker thread.
    ~LocalInference() override;

    QCoro::Task<LocalInferenceResult> generate(QString modelPath, QString userText, QString systemText,
                                               QStringList earlier) override;
    // A failure text, or nothing when the model at `path` is ready.
    QCoro::Task<std::optional<QString>> load(QString path);
    QCoro::Task<LocalInferenceResult> infer(QString userText, QString systemText, QStringList earlier);
    QCoro::Task<> dispose();

    const DeepInferPlanner& planner() const { return _planner; }

private:
    struct Worker;

    DeepInferPlanner _planner;
    QString _modelPath;  // set while a model is loaded
    bool _loading = false;
    QThreadPool _thread;
    // Touched only by jobs on the worker thread.
    std::shared_ptr<Worker> _worker;
};

}  // namespace pavlune
