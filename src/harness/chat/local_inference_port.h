#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

namespace pavlune {

struct LocalInferenceResult {
    bool ok = false;
    QString text;
    QString error;
    QString modelPath;  // the model that answered (or failed to load)
};

// The system text a local model sees: `system`, then the earlier conversation under its heading.
inline QString localSystemText(const QString& system, const QStringList& earlier) {
    if (earlier.isEmpty())
        return system;
    QString text = system + QStringLiteral("\n\n【此前对话（按时间顺序）】\n");
    for (const QString& line : earlier)
        text += line + QStringLiteral("\n");
    return text;
}

// What the chat turn needs of the local-model driver (`LocalInference` in harness/local_model) for
// a GGUF model file. Never fails: every outcome is a result.
class LocalInferencePort {
public:
    virtual ~LocalInferencePort() = default;

    // Loads `modelPath` unless it is already loaded, then answers the two messages [system, user].
    // `earlier` holds the earlier conversation, oldest first, one "用户：…" or "助手：…" line each;
    // the driver adds it to the system text and drops its oldest lines when the context is full.
    virtual QCoro::Task<LocalInferenceResult> generate(QString modelPath, QString userText, QString systemText,
                                                       QStringList earlier) = 0;
};

}  // namespace pavlune
