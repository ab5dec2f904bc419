#include "services/model_registry.h"

#include <algorithm>

#include "harness/core/log_categories.h"
#include "harness/core/secret_store.h"
#include "harness/core/time_util.h"
#include "harness/models/weight_files.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

QString withoutWeightExtension(const QString& fileName) {
    for (const QLatin1String extension : {QLatin1String(".gguf"), QLatin1String(".bin")}) {
        if (fileName.endsWith(extension, Qt::CaseInsensitive)) {
            const QString stem = fileName.left(fileName.size() - extension.size());
            return stem.isEmpty() ? fileName : stem;
        }
    }
    return fileName;
}

// The entry object with its clear "api_key" replaced, in place, by "api_key_ref".
Json withKeyReference(const Json& entry, const QString& reference) {
    Json rewritten = Json::object();
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        if (it.key() == "api_key")
            rewritten["api_key_ref"] = u8(reference);
        else
            rewritten[it.key()] = it.value();
    }
    return rewritten;
}

bool holdsClearKeys(const Json& list) {
    return list.is_array() && std::any_of(list.begin(), list.end(), [](const Json& entry) {
               return entry.is_object() && entry.contains("api_key");
           });
}

void removeById(QList<ModelEntry>& entries, const QString& id) {
    entries.removeIf([&id](const ModelEntry& e) { return e.id == id; });
}

QCoro::Task<std::unique_ptr<ModelRegistry>> refreshed(std::unique_ptr<ModelRegistry> registry) {
    co_await registry->refresh();
    co_return registry;
}

}  // namespace

ModelRegistry::ModelRegistry(const HarnessStore& store, std::shared_ptr<SecretStore> secrets, QObject* parent)
    : QObject(parent), _store(store), _secrets(std::move(secrets)) {}

// Builds the registry at once and leaves only the refresh to wait: the store reference never
// crosses a suspension.
QCoro::Task<std::unique_ptr<ModelRegistry>> ModelRegistry::load(const HarnessStore& store,
                                                                std::shared_ptr<SecretStore> secrets) {
    return refreshed(std::make_unique<ModelRegistry>(store, std::move(secrets)));
}

QCoro::Task<> ModelRegistry::refresh() {
    const Json registry = co_await _store.readJson(QString::fromLatin1(kFile));
    const Json list = valueAt(registry, "cloud");
    // A named list: g++ 12 mishandles a conditional temporary inside a co_await expression.
    Json elements = list.is_array() ? list : Json::array();
    QList<ModelEntry> cloud = co_await _readCloud(std::move(elements));
    _selectedId = textAt(registry, "selected_id", QString::fromLatin1(ModelEntry::kBuiltinEngineId));
    _local = _scanLocal();
    _cloud = std::move(cloud);
    _repairSelection();
    emit changed();

    if (holdsClearKeys(list))
        co_await _migrateKeys(registry);
}

QCoro::Task<QList<ModelEntry>> ModelRegistry::_readCloud(Json list) {
    QList<ModelEntry> cloud;
    for (const Json& element : list) {
        if (!element.is_object() || textAt(element, "id").isEmpty())
            continue;
        ModelEntry entry = ModelEntry::fromCloudJson(element);
        const QString reference = textAt(element, "api_key_ref");
        if (!entry.apiKey && !reference.isEmpty()) {
            entry.keyRef = reference;
            try {
                entry.apiKey = co_await _secrets->read(reference);
            } catch (const std::exception& error) {
                qCWarning(lcServices) << "model key not read:" << error.what();
            }
        }
        cloud << entry;
    }
    co_return cloud;
}

QList<ModelEntry> ModelRegistry::_scanLocal() const {
    QList<ModelEntry> local;
    for (const Json& file : localWeightFiles(_store)) {
        const QString name = textAt(file, "name");
        ModelEntry entry;
        entry.id = QStringLiteral("local:") + name;
        entry.name = withoutWeightExtension(name);
        entry.path = textAt(file, "path");
        const Json size = valueAt(file, "size");
        if (size.is_number_integer())
            entry.size = size.get<qint64>();
        local << entry;
    }
    std::stable_sort(local.begin(), local.end(),
                     [](const ModelEntry& a, const ModelEntry& b) { return a.name < b.name; });
    return local;
}

void ModelRegistry::_repairSelection() {
    const std::optional<ModelEntry> entry = byId(_selectedId);
    const bool unusable = !entry || (entry->kind == ModelKind::cloud && !entry->free &&
                                     entry->apiKey.value_or(QString()).trimmed().isEmpty());
    if (unusable)
        _selectedId = QString::fromLatin1(ModelEntry::kBuiltinEngineId);
}

QCoro::Task<> ModelRegistry::_migrateKeys(Json registry) {
    bool moved = false;
    for (Json& element : registry["cloud"]) {
        if (!element.is_object() || !element.contains("api_key"))
            continue;
        const QString id = textAt(element, "id");
        const QString key = textAt(element, "api_key");
        if (id.isEmpty())
            continue;
        const QString reference = ModelEntry::keyReference(id);
        bool stored = false;
        try {
            stored = key.isEmpty() || co_await _secrets->write(reference, key);
        } catch (const std::exception&) {
        }
        if (!stored) {
            // The key stays in the file until the key store holds it.
            qCWarning(lcServices) << "model key kept in the registry file: the key store refused it";
            continue;
        }
        element = withKeyReference(element, reference);
        moved = true;
        for (ModelEntry& entry : _cloud) {
            if (entry.id == id && entry.apiKey == key)
                entry.keyRef = reference;
        }
    }
    if (moved)
        co_await _store.writeJson(QString::fromLatin1(kFile), registry);
}

QList<ModelEntry> ModelRegistry::entries() const {
    QList<ModelEntry> all = _cloud;
    all << _local << ModelEntry::builtinFreeEntries() << ModelEntry::builtinEngine();
    return all;
}

std::optional<ModelEntry> ModelRegistry::byId(const QString& id) const {
    for (const ModelEntry& entry : entries()) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

ModelEntry ModelRegistry::selected() const {
    return byId(_selectedId).value_or(ModelEntry::builtinEngine());
}

QCoro::Task<> ModelRegistry::setSelected(QString id) {
    _selectedId = byId(id) ? id : QString::fromLatin1(ModelEntry::kBuiltinEngineId);
    co_await _persist();
    emit changed();
}

QCoro::Task<std::optional<QString>> ModelRegistry::addCloud(QString apiBase, QString key, QString modelName,
                                                            QString name) {
    apiBase = apiBase.trimmed();
    key = key.trimmed();
    modelName = modelName.trimmed();
    name = name.trimmed();
    while (apiBase.endsWith('/'))
        apiBase.chop(1);
    if (apiBase.isEmpty())
        co_return QStringLiteral("请填写 API Base URL");
    if (key.isEmpty())
        co_return QStringLiteral("请填写 API Key");
    if (modelName.isEmpty())
        co_return QStringLiteral("请填写模型名称（如 deepseek-chat）");

    ModelEntry entry;
    entry.id = ModelEntry::cloudId(apiBase, modelName);
    entry.name = name.isEmpty() ? modelName : name;
    entry.kind = ModelKind::cloud;
    entry.apiBase = apiBase;
    entry.apiKey = key;
    entry.modelName = modelName;

    const QList<ModelEntry> previousCloud = _cloud;
    const QString previousSelection = _selectedId;
    const bool known = byId(entry.id).has_value();
    removeById(_cloud, entry.id);
    _cloud.prepend(entry);
    _selectedId = entry.id;
    if (!co_await _persist()) {
        _cloud = previousCloud;
        _selectedId = previousSelection;
        // A write that ran past the limit (an unlock prompt still open) may still land: the key
        // store takes this removal after it, so no key stays behind for a model the file does not
        // name. A known model keeps its reference, which the file still names.
        if (!known)
            co_await _secrets->remove(ModelEntry::keyReference(entry.id));
        co_return QStringLiteral("API Key 未能存入系统密钥库，模型未保存。请解锁或创建系统密钥环后再次保存。");
    }
    co_await refresh();
    co_return std::nullopt;
}

QCoro::Task<> ModelRegistry::removeCloud(QString id) {
    QStringList references = {ModelEntry::keyReference(id)};
    for (const ModelEntry& entry : _cloud) {
        if (entry.id == id && entry.keyRef && !references.contains(*entry.keyRef))
            references << *entry.keyRef;
    }
    removeById(_cloud, id);
    if (_selectedId == id)
        _selectedId = QString::fromLatin1(ModelEntry::kBuiltinEngineId);
    // Keys go only once the file no longer names them, so no reference is left dangling.
    if (co_await _persist()) {
        for (const QString& reference : references)
            co_await _secrets->remove(reference);
    }
    co_await refresh();
}

QCoro::Task<bool> ModelRegistry::_persist() {
    for (ModelEntry& entry : _cloud) {
        if (!entry.apiKey || entry.keyRef)
            continue;
        const QString reference = ModelEntry::keyReference(entry.id);
        bool stored = false;
        try {
            stored = co_await _secrets->write(reference, *entry.apiKey);
        } catch (const std::exception&) {
        }
        if (!stored) {
            qCWarning(lcServices) << "model registry not saved: the key store refused a key";
            co_return false;
        }
        entry.keyRef = reference;
    }
    Json cloud = Json::array();
    for (const ModelEntry& entry : _cloud)
        cloud.push_back(entry.toJson());
    const Json registry = {
        {"cloud", cloud}, {"selected_id", u8(_selectedId)}, {"updated_at", u8(localIsoNow())}};
    co_await _store.writeJson(QString::fromLatin1(kFile), registry);
    co_return true;
}

Json ModelRegistry::paramsOf(const ModelEntry& entry) {
    if (entry.free) {
        return {{"api_base", u8(entry.apiBase.value_or(QString()))},
                {"api_key", ""},
                {"model", u8(entry.modelName.value_or(QString()))},
                {"model_kind", "cloud"},
                {"free", true}};
    }
    if (entry.kind == ModelKind::cloud) {
        return {{"api_base", u8(entry.apiBase.value_or(QString()))},
                {"api_key", u8(entry.apiKey.value_or(QString()))},
                {"model", u8(entry.modelName.value_or(QString()))},
                {"model_kind", "cloud"}};
    }
    if (!entry.builtin && entry.path) {
        return {{"model", u8(entry.id)}, {"model_kind", "local"}, {"local_model_path", u8(*entry.path)}};
    }
    return {{"model", ModelEntry::kBuiltinEngineId}, {"model_kind", "builtin"}};
}

QVariantList ModelRegistry::entriesVariant() const {
    QVariantList list;
    for (const ModelEntry& entry : entries())
        list << entry.toVariant();
    return list;
}

}  // namespace pavlune
