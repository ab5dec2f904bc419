/*
 * Looks up the selected id among the registry's cloud entries, then the free models, then behind
 * the "local:" prefix, and the first match decides the engine. An id that matches nothing, or
 * whose weight file is not found, gives the built-in engine. The lookup may throw; selected()
 * catches that and falls back the same way.
 */
#include "harness/chat/chat_params.h"

#include "harness/core/secret_store.h"
#include "harness/models/free_models.h"
#include "harness/models/weight_files.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

Json builtinShape() {
    return {{"model_kind", "builtin"}};
}

}  // namespace

QCoro::Task<Json> ChatParams::selected() const {
    try {
        // Awaited inside the try, so that a failed registry or credential read arrives in this
        // catch.
        co_return co_await _select();
    } catch (...) {
        co_return builtinShape();
    }
}

QCoro::Task<QString> ChatParams::_keyOf(Json entry) const {
    // The key's presence decides, not its content: an empty "api_key" still keeps the reference
    // from being read.
    if (entry.contains("api_key"))
        co_return textAt(entry, "api_key");
    const QString reference = textAt(entry, "api_key_ref");
    if (reference.isEmpty() || !_secrets)
        co_return QString();
    const std::optional<QString> key = co_await _secrets->read(reference);
    co_return key.value_or(QString());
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
    if (const BuiltinFreeModel* free = findFreeModel(selected)) {
        co_return Json{{"api_base", u8(freeGatewayBase())},
                       {"api_key", ""},
                       {"model", free->model},
                       {"model_kind", "cloud"},
                       {"free", true}};
    }
    if (selected.startsWith(QStringLiteral("local:"))) {
        // mid(6) cuts off the six characters of "local:", so "local:abc" looks up "abc".
        if (const std::optional<QString> path = localWeightPath(_store, selected.mid(6)))
            co_return Json{{"model_kind", "local"}, {"local_model_path", u8(*path)}};
    }
    co_return builtinShape();
}

}  // namespace pavlune
