/*
 * Lists the available model versions and records which one is active. The pool is rebuilt from
 * disk on each request, from JSON cards and weight files, and the record in kActiveFile decides
 * which entries are flagged. Activation resolves a key to a weight file through that pool, checks
 * where the file really lies and then writes the record, which later list and active calls read
 * back. Nothing is cached between calls.
 */
#include "harness/models/model_route.h"

#include <QFileInfo>

#include "harness/core/backend_core.h"
#include "harness/core/time_util.h"
#include "harness/models/own_models.h"
#include "harness/models/weight_files.h"
#include "harness/shell/sandbox_path.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

const QString kCards = QStringLiteral("cards");
const QString kModels = QStringLiteral("models");

// Whether the record holds `key` and its text form is `text`; an absent key matches nothing, so an
// empty record flags no entry.
bool recordSays(const Json& record, const char* key, const QString& text) {
    const Json value = valueAt(record, key);
    return !value.is_null() && textOf(value) == text;
}

}  // namespace

ModelRoute::ModelRoute(const HarnessStore& store)
    : _store(store), _actions(QStringLiteral("未知 model_route 动作："), QStringLiteral("list")) {
    _fillActions();
}

// The handlers capture this, so the ModelRoute must stay at its address for as long as the tables
// can call them.
void ModelRoute::_fillActions() {
    _actions
        .on("list",
            [this](Json) -> QCoro::Task<Json> {
                const Json record = co_await _store.readJson(kActiveFile);
                const Json pool = _versionPool(record);
                // The same pool is sent under both keys.
                co_return BackendCore::_ok({{"models", pool},
                                            {"versions", pool},
                                            {"active", record},
                                            {"cards_dir", u8(_store.sub(kCards))}});
            })
        .on("activate",
            [this](Json payload) -> QCoro::Task<Json> {
                const Json record = co_await _store.readJson(kActiveFile);
                co_return co_await _activate(std::move(payload), _versionPool(record));
            })
        .on("rollback", [](Json) -> QCoro::Task<Json> {
            co_return BackendCore::_err(
                QStringLiteral("版本回滚需要真实的历史权重文件；当前版本池里无可回滚版本"));
        });
}

void ModelRoute::registerTopics(TopicTable& topics, ActionTable& rpc) const {
    topics.add("model_route", _actions);
    rpc.on("active", [this](Json) { return _activeModel(); });
}

QCoro::Task<Json> ModelRoute::_modelRoute(Json payload) const {
    return _actions.dispatch(std::move(payload));
}

// Cards come before weight files, and only weight entries carry "size"; _weightOf depends on both
// facts.
Json ModelRoute::_versionPool(const Json& record) const {
    Json pool = Json::array();
    for (const Json& file : _store.scanFiles(kCards, {QStringLiteral(".json")})) {
        const QString fileName = textAt(file, "name");
        const Json card = _store.readJsonNow(kCards + "/" + fileName, nullptr);
        // A card that cannot be read as a JSON object is left out, and the rest are still listed.
        if (!card.is_object())
            continue;
        // The fallbacks chain: a card "a.json" with neither field gets "a.json" as its name and
        // its tag.
        const QString name = textAt(card, "name", fileName);
        const QString tag = textAt(card, "tag", name);
        pool.push_back({{"tag", u8(tag)},
                        {"name", u8(name)},
                        {"active", recordSays(record, "active_tag", tag)},
                        {"path", file["path"]}});
    }
    // Weights are flagged by path and cards by tag. After activating a card tagged "v1" that names
    // "m.gguf", both the card and the weight entry show as active.
    for (const Json& file : OwnModels::weights(_store)) {
        pool.push_back({{"tag", file["name"]},
                        {"name", file["name"]},
                        {"active", recordSays(record, "active_path", textAt(file, "path"))},
                        {"path", file["path"]},
                        {"size", file["size"]}});
    }
    return pool;
}

QCoro::Task<Json> ModelRoute::_activate(Json payload, Json pool) const {
    // "tag" wins over "path", and "path" over "gguf"; the key may therefore be a tag or a full
    // path.
    const QString key = textAt(payload, "tag", textAt(payload, "path", textAt(payload, "gguf")));
    const QString path = _weightOf(pool, key);
    if (path.isEmpty())
        co_return BackendCore::_err(QStringLiteral("版本池里没有可激活的权重：") + key);
    // The pool held the file a moment ago; it may since have gone or been swapped for a link that
    // leads elsewhere, and the active path must never name a file outside the version folders.
    if (!_inVersionFolder(path))
        co_return BackendCore::_err(QStringLiteral("权重文件不存在：") + path);
    const Json active = {{"base", u8(path)}, {"chat", u8(path)}};
    // active_tag keeps the key as the caller gave it, so activating by path stores the path there.
    // active_path holds the resolved weight, which _versionPool compares and _activeModel reads.
    const Json record = {{"active", active},
                         {"active_tag", u8(key)},
                         {"active_path", u8(path)},
                         {"activated_at", u8(localIsoNow())}};
    // A failed write becomes an error reply, so success is reported only once the record is
    // stored.
    try {
        co_await _store.writeJson(kActiveFile, record);
    } catch (const StoreError& e) {
        co_return BackendCore::_err(QString::fromStdString(e.what()));
    }
    co_return BackendCore::_ok({{"activated", u8(key)}, {"path", u8(path)}});
}

// The first entry matching the key decides. Since cards lead the pool, a card whose tag equals a
// weight's file name is taken first, and if its own weight is not found the result is empty; the
// search does not go on to the weight.
QString ModelRoute::_weightOf(const Json& pool, const QString& key) const {
    for (const Json& version : pool) {
        const bool named = textAt(version, "tag") == key || textAt(version, "path") == key;
        if (!named)
            continue;
        // An entry with a size is itself a weight file, so its path is the answer.
        if (version.contains("size"))
            return textAt(version, "path");
        // A card describes a version; its weight is the GGUF file it names in the models folder.
        const Json card =
            _store.readJsonNow(kCards + "/" + QFileInfo(textAt(version, "path")).fileName(), nullptr);
        // The card may name its weight by file name or full path, but it must match a scanned
        // file; text from the card is never returned as a path.
        const QString weight = textAt(card, "gguf", textAt(card, "weight"));
        for (const Json& file : OwnModels::weights(_store)) {
            if (!weight.isEmpty() && (textAt(file, "name") == weight || textAt(file, "path") == weight))
                return textAt(file, "path");
        }
        return {};
    }
    return {};
}

// Links are resolved on both sides before comparing, so a link inside a folder that points outside
// does not pass. The file test also turns away directories.
bool ModelRoute::_inVersionFolder(const QString& path) const {
    for (const QString& folder : {kCards, kModels}) {
        const QString real = realPathInside(realFolder(_store.sub(folder)), path);
        if (!real.isEmpty() && QFileInfo(real).isFile())
            return true;
    }
    return false;
}

QCoro::Task<Json> ModelRoute::_activeModel() const {
    const Json record = co_await _store.readJson(kActiveFile);
    Json active = valueAt(record, "active");
    // Before any activation the reply still has both keys, as empty strings, so readers need not
    // handle a null.
    if (active.is_null())
        active = {{"base", ""}, {"chat", ""}};
    const Json models = OwnModels::weights(_store);
    // Derived from the recorded path on each call, not stored in the record.
    const QString quantization = quantizationTag(textAt(record, "active_path"));
    co_return BackendCore::_ok({{"active", active},
                                {"models", models},
                                {"quantization", u8(quantization)},
                                {"source", "local-files"}});
}

}  // namespace pavlune
