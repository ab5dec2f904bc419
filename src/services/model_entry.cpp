#include "services/model_entry.h"

#include <QUrl>

#include "harness/models/free_models.h"

namespace pavlune {

namespace {

// encodeURIComponent: letters, digits and - _ . ! ~ * ' ( ) stay; every other byte is %XX.
QString uriComponent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

void putIf(Json& json, const char* key, const std::optional<QString>& value) {
    if (value)
        json[key] = u8(*value);
}

}  // namespace

QString ModelEntry::cloudId(const QString& apiBase, const QString& modelName) {
    return QStringLiteral("cloud:") + uriComponent(apiBase) + ":" + uriComponent(modelName);
}

QString ModelEntry::keyReference(const QString& id) {
    return QStringLiteral("pavlune.model_key.") + id + QStringLiteral(".v1");
}

ModelEntry ModelEntry::builtinEngine() {
    ModelEntry entry;
    entry.id = QString::fromLatin1(kBuiltinEngineId);
    entry.name = QStringLiteral("PVA 内置引擎");
    entry.builtin = true;
    return entry;
}

QList<ModelEntry> ModelEntry::builtinFreeEntries() {
    const QString base = freeGatewayBase();
    QList<ModelEntry> entries;
    for (const BuiltinFreeModel& model : kBuiltinFreeModels) {
        ModelEntry entry;
        entry.id = model.id();
        entry.name = QString::fromUtf8(model.name);
        entry.kind = ModelKind::cloud;
        entry.apiBase = base;
        entry.modelName = QString::fromUtf8(model.model);
        entry.builtin = true;
        entry.free = true;
        entries << entry;
    }
    return entries;
}

ModelEntry ModelEntry::fromCloudJson(const Json& map) {
    ModelEntry entry;
    entry.id = textAt(map, "id");
    entry.name = textAt(map, "name", QStringLiteral("云端模型"));
    entry.kind = ModelKind::cloud;
    const auto optionalText = [&map](const char* key) -> std::optional<QString> {
        const Json value = valueAt(map, key);
        if (value.is_null())
            return std::nullopt;
        return textOf(value);
    };
    entry.apiBase = optionalText("api_base");
    entry.modelName = optionalText("model_id");
    entry.apiKey = optionalText("api_key");
    return entry;
}

Json ModelEntry::toJson() const {
    Json json = {{"id", u8(id)}, {"name", u8(name)}, {"kind", kind == ModelKind::cloud ? "cloud" : "local"}};
    putIf(json, "api_base", apiBase);
    if (keyRef)
        json["api_key_ref"] = u8(*keyRef);
    putIf(json, "model_id", modelName);
    putIf(json, "path", path);
    if (size)
        json["size"] = *size;
    return json;
}

QString ModelEntry::displayName() const {
    const char* where = free ? "云端·免费" : kind == ModelKind::cloud ? "云端" : "本地";
    return name + QStringLiteral("（") + QString::fromUtf8(where) + QStringLiteral("）");
}

QString ModelEntry::subtitle() const {
    if (free)
        return QStringLiteral("免费·无需密钥 · Kilo 网关 OpenAI 兼容 · ") + modelName.value_or(QString());
    if (builtin)
        return QStringLiteral("内置 AgentLoop · 表达式 / 工具 / 记忆 / 自检，离线可用");
    if (kind == ModelKind::cloud) {
        return QStringLiteral("OpenAI 兼容 API · ") + apiBase.value_or(QString()) + QStringLiteral(" · ") +
               modelName.value_or(QString());
    }
    QString text = QStringLiteral("本地权重");
    if (size)
        text += QStringLiteral(" · ") + QString::number(double(*size) / 1048576.0, 'f', 1) +
                QStringLiteral(" MB");
    return text + QStringLiteral(" · 需端侧推理运行时");
}

QVariantMap ModelEntry::toVariant() const {
    // The key itself stays out of what the screens get.
    return {{"id", id},
            {"name", name},
            {"kind", kind == ModelKind::cloud ? QStringLiteral("cloud") : QStringLiteral("local")},
            {"apiBase", apiBase.value_or(QString())},
            {"modelName", modelName.value_or(QString())},
            {"path", path.value_or(QString())},
            {"size", size ? QVariant(*size) : QVariant()},
            {"hasKey", apiKey.has_value() && !apiKey->trimmed().isEmpty()},
            {"builtin", builtin},
            {"free", free},
            {"displayName", displayName()},
            {"subtitle", subtitle()}};
}

}  // namespace pavlune
