#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

enum class ModelKind { local, cloud };

// One chat model the user can pick: a cloud endpoint, a free gateway model, a local weight file or
// the built-in engine.
struct ModelEntry {
    static constexpr const char* kBuiltinEngineId = "builtin-agent-loop";

    QString id;
    QString name;
    ModelKind kind = ModelKind::local;
    std::optional<QString> apiBase;
    std::optional<QString> apiKey;
    std::optional<QString> modelName;
    std::optional<QString> path;
    std::optional<qint64> size;
    bool builtin = false;
    bool free = false;
    // The key-store entry that holds the key, once it was read from there or its write was
    // confirmed; an entry whose key could not be read keeps its reference.
    std::optional<QString> keyRef;

    // "cloud:" + the base address and the model name, each encoded as a URI component.
    static QString cloudId(const QString& apiBase, const QString& modelName);
    // The key-store entry of a cloud entry's key.
    static QString keyReference(const QString& id);
    // The built-in rule-based engine.
    static ModelEntry builtinEngine();
    // The six free gateway models, in their fixed order.
    static QList<ModelEntry> builtinFreeEntries();

    // A cloud entry of the registry file; its key only when the object holds it in clear.
    static ModelEntry fromCloudJson(const Json& map);
    // The registry file's entry object; the key only as its reference.
    Json toJson() const;

    QString displayName() const;
    QString subtitle() const;
    QVariantMap toVariant() const;
};

}  // namespace pavlune
