#include "harness/chat/chat_params.h"

#include <QSettings>

#include "harness/core/secret_store.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

const char* kDefaultFreeGateway = "https://api.kilo.ai/api/openrouter";
const QStringList kFreeModelNames = {"x-ai/grok-code-fast-1:free", "z-ai/glm-4.5-air:free",
                                     "qwen/qwen3-coder:free",      "deepseek/deepseek-chat-v3.1:free",
                                     "moonshotai/kimi-k2:free",    "openai/gpt-oss-20b:free"};

Json builtinShape() {
    return {{"model_kind", "builtin"}};
}

}  // namespace

QList<FreeModel> builtinFreeModels() {
    const QString gateway =
        QSettings()
            .value(QStringLiteral("pva.freeGateway"), QString::fromLatin1(kDefaultFreeGateway))
            .toString();
    QList<FreeModel> models;
    for (const QString& name : kFreeModelNames)
        models.append({QStringLiteral("kilo-free:") + name, gateway, name});
    return models;
}

QCoro::Task<Json> ChatParams::selected() const {
    try {
        co_return co_await _select();
    } catch (...) {
        co_return builtinShape();
    }
}

QCoro::Task<QString> ChatParams::_keyOf(const Json& entry) const {
    const QString reference = textAt(entry, "api_key_ref");
    if (!reference.isEmpty() && _secrets) {
        const std::optional<QString> key = co_await _secrets->read(reference);
        co_return key.value_or(QString());
    }
    co_return textAt(entry, "api_key");
}

QCoro::Task<Json> ChatParams::_select() const {
    const Json registry = co_await _store.readJson(QStringLiteral("model_registry.json"));
    const QString selected = textAt(registry, "selected_id");

    const Json cloud = valueAt(registry, "cloud");
    if (cloud.is_array()) {
        for (const Json& entry : cloud) {
            if (!entry.is_object() || textAt(entry, "id") != selected)
                continue;
            const QString key = co_await _keyOf(entry);
            co_return Json{{"api_base", u8(textAt(entry, "api_base"))},
                           {"api_key", u8(key)},
                           {"model", u8(textAt(entry, "model_id"))},
                           {"model_kind", "cloud"}};
        }
    }
    for (const FreeModel& free : builtinFreeModels()) {
        if (free.id == selected) {
            co_return Json{{"api_base", u8(free.apiBase)},
                           {"api_key", ""},
                           {"model", u8(free.model)},
                           {"model_kind", "cloud"},
                           {"free", true}};
        }
    }
    if (selected.startsWith(QStringLiteral("local:"))) {
        const QString name = selected.mid(6);
        const QStringList extensions = {QStringLiteral(".gguf"), QStringLiteral(".bin")};
        for (const Json& file : _store.scanFiles(QStringLiteral("downloads"), extensions)) {
            if (textAt(file, "name") == name) {
                co_return Json{{"model_kind", "local"}, {"local_model_path", file["path"]}};
            }
        }
    }
    co_return builtinShape();
}

}  // namespace pavlune
