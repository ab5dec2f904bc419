#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

namespace pavlune {

struct LocalInferenceResult {
    bool ok = false;
    QString text;
    QString error;
    QString modelPath;  // the model that answered (or failed to load)
};

// The local-model driver that the chat turn calls for a GGUF model file. One per process; the
// llama.cpp implementation lives with the plug-in kernel. Never fails: every outcome is a result.
class LocalInference {
public:
    virtual ~LocalInference() = default;

    // Loads `modelPath` unless it is already loaded, then answers the two messages [system, user].
    virtual QCoro::Task<LocalInferenceResult> generate(QString modelPath, QString userText,
                                                       QString systemText) = 0;
};

}  // namespace pavlune
