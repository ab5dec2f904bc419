#include "harness/store/harness_store.h"

#include <qcoro/qcorofuture.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <algorithm>
#include <optional>

#include "harness/core/time_util.h"
#include "harness/store/durable_file.h"

namespace pavlune {

const QStringList HarnessStore::kStandardFolders = {"models", "cards",     "plugins",
                                                    "work",   "downloads", "sandbox"};

namespace {

Q_LOGGING_CATEGORY(lcStore, "pavlune.store")

void ensureFolder(const QString& path) {
    if (!QDir().mkpath(path))
        throw StoreError(QStringLiteral("无法创建文件夹：") + path);
}

std::optional<Json> parseFile(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    QFile f(path);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    Json value = parseJsonOrDiscarded(bytes);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

bool sameId(const Json& record, qint64 id) {
    const auto it = record.find("id");
    if (it == record.end())
        return false;
    if (it->is_number_integer())
        return it->get<qint64>() == id;
    if (it->is_number_float())
        return it->get<double>() == static_cast<double>(id);
    return false;
}

}  // namespace

QString HarnessStore::documentsFolder() {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() ? QDir::tempPath() : docs;
}

QString HarnessStore::processRoot() {
    const QString preferred = documentsFolder() + "/" + kFolderName;
    if (QDir().mkpath(preferred))
        return QDir::cleanPath(preferred);
    return QDir::cleanPath(QDir::tempPath() + "/" + kFolderName);
}

HarnessStore& HarnessStore::instance() {
    static std::unique_ptr<HarnessStore> store;
    if (!store)
        store = std::make_unique<HarnessStore>(processRoot());
    return *store;
}

HarnessStore::HarnessStore(const QString& root) : _root(QDir::cleanPath(root)) {
    ensureFolder(_root);
    for (const QString& name : kStandardFolders)
        ensureFolder(_root + "/" + name);
    _realRoot = QFileInfo(_root).canonicalFilePath();
}

HarnessStore::~HarnessStore() = default;

QString HarnessStore::resolve(const QString& name) const {
    const bool absolute =
        QDir::isAbsolutePath(name) || name.startsWith('\\') || (name.size() > 1 && name[1] == ':');
    const QString joined = QDir::cleanPath(_root + "/" + name);
    if (absolute || !(joined == _root || joined.startsWith(_root + "/"))) {
        throw StoreError(QStringLiteral("路径越界被拒绝：") + name);
    }
    return _root + "/" + name;
}

// The nearest part of `path` that exists, with every link in it followed, must still lie in the
// data folder: a linked folder or file inside it may not lead the store anywhere else.
bool HarnessStore::staysInside(const QString& path) const {
    QString existing = QDir::cleanPath(path);
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return false;
        existing = parent;
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    return !real.isEmpty() && (real == _realRoot || real.startsWith(_realRoot + "/"));
}

QString HarnessStore::confined(const QString& name) const {
    const QString path = resolve(name);
    if (!staysInside(path))
        throw StoreError(QStringLiteral("路径越界被拒绝：") + name);
    return path;
}

// Reads never fail, so a name outside the data folder reads as missing.
QString HarnessStore::confinedForRead(const QString& name) const {
    try {
        return confined(name);
    } catch (const StoreError&) {
        return {};
    }
}

QString HarnessStore::file(const QString& name) const {
    return resolve(name);
}

QString HarnessStore::sub(const QString& dir) const {
    return resolve(dir);
}

// The cached collection, read again when its file is no longer the one the cache was made from. While
// its writes run, the cache is ahead of the file and stays the truth.
CollectionFile& HarnessStore::collection(const QString& name) const {
    const QString path = confined(name + ".json");
    auto it = _collections.find(path);
    if (it == _collections.end()) {
        auto loaded = std::make_unique<CollectionFile>(path, RecordCollection::load(path), _writers);
        it = _collections.emplace(path, std::move(loaded)).first;
    } else if (it->second->idle() && it->second->records().identity() != FileIdentity::of(path)) {
        it->second->reload(RecordCollection::load(path));
    }
    return *it->second;
}

RecordsView HarnessStore::view(const QString& collectionName) const {
    try {
        return collection(collectionName).records().view();
    } catch (const StoreError&) {
        return {};
    }
}

Json HarnessStore::readJsonNow(const QString& name, const Json& fallback) const {
    const auto value = parseFile(confinedForRead(name));
    return value && value->is_object() ? *value : fallback;
}

Json HarnessStore::readListNow(const QString& name) const {
    const auto value = parseFile(confinedForRead(name));
    return value && value->is_array() ? *value : Json::array();
}

Json HarnessStore::readRecordsNow(const QString& collectionName) const {
    return view(collectionName).copy();
}

// A rewrite replaces the whole collection file. A file that exists but holds no JSON array would be
// lost by that, so it is first moved aside as "<name>.json.corrupt-<microseconds>" for recovery.
void HarnessStore::keepUnreadableCollection(const QString& path) const {
    const QString aside = path + ".corrupt-" + QString::number(nowMicros());
    if (!QFile::rename(path, aside))
        throw StoreError(QStringLiteral("无法保留损坏的记录文件：") + path);
    qCWarning(lcStore).noquote() << "PVA_STORE_CORRUPT_KEPT:" << aside;
}

void HarnessStore::writeJsonNow(const QString& name, const Json& value) const {
    const QString target = confined(name);
    ensureFolder(QFileInfo(target).absolutePath());
    // Encoding first: a value that cannot be written leaves nothing behind.
    const std::string text = storedText(value);
    const auto cached = _collections.find(target);
    if (cached != _collections.end()) {
        cached->second->flushNow();
        _collections.erase(cached);
    }
    DurableFile::replace(target, text);
}

QCoro::Task<Json> HarnessStore::readJson(QString name, Json fallback) const {
    co_return readJsonNow(name, fallback);
}

QCoro::Task<Json> HarnessStore::readList(QString name) const {
    co_return readListNow(name);
}

QCoro::Task<Json> HarnessStore::readRecords(QString collectionName) const {
    co_return readRecordsNow(collectionName);
}

QCoro::Task<> HarnessStore::writeJson(QString name, Json value) const {
    writeJsonNow(name, value);
    co_return;
}

QCoro::Task<> HarnessStore::writeRecords(QString collectionName, Json records) const {
    writeJsonNow(collectionName + ".json", records);
    co_return;
}

HarnessStore::QueuedInsert HarnessStore::queueInsert(const QString& collectionName, Json record) const {
    const QString path = resolve(collectionName + ".json");
    CollectionFile& file = collection(collectionName);
    const qint64 id = file.records().largestId() + 1;
    Json stored = {{"id", id}};
    if (record.is_object()) {
        for (auto it = record.begin(); it != record.end(); ++it)
            stored[it.key()] = it.value();
    }
    auto entry = StoredRecord::encode(std::move(stored));
    ensureFolder(QFileInfo(path).absolutePath());
    if (file.records().unreadable()) {  // nothing readable was there: keep what the file held
        keepUnreadableCollection(path);
        file.reload(RecordCollection());
    }
    return {id, file.submit([&entry](RecordCollection& records) { records.append(std::move(entry)); })};
}

std::optional<QFuture<void>> HarnessStore::queueUpdate(const QString& collectionName, qint64 id,
                                                       const Json& patch) const {
    CollectionFile& file = collection(collectionName);
    const auto& list = file.records().records();
    const auto found = std::find_if(list.begin(), list.end(),
                                    [id](const auto& stored) { return sameId(stored->record(), id); });
    if (found == list.end())
        return std::nullopt;
    Json changed = (*found)->record();
    if (patch.is_object()) {
        for (auto it = patch.begin(); it != patch.end(); ++it)
            changed[it.key()] = it.value();
    }
    auto entry = StoredRecord::encode(std::move(changed));
    const size_t position = size_t(found - list.begin());
    return file.submit(
        [&entry, position](RecordCollection& records) { records.replace(position, std::move(entry)); });
}

std::optional<QFuture<void>> HarnessStore::queueRemove(qint64 id) const {
    CollectionFile& file = collection(QStringLiteral("proactive_rules"));
    std::vector<std::shared_ptr<const StoredRecord>> kept;
    for (const auto& stored : file.records().records()) {
        if (!sameId(stored->record(), id))
            kept.push_back(stored);
    }
    if (kept.size() == file.records().records().size())
        return std::nullopt;
    return file.submit([&kept](RecordCollection& records) { records.assign(std::move(kept)); });
}

QCoro::Task<qint64> HarnessStore::insert(QString collectionName, Json record) const {
    const QueuedInsert queued = queueInsert(collectionName, std::move(record));
    co_await queued.written;
    co_return queued.id;
}

QCoro::Task<bool> HarnessStore::update(QString collectionName, qint64 id, Json patch) const {
    const std::optional<QFuture<void>> written = queueUpdate(collectionName, id, patch);
    if (!written)
        co_return false;
    co_await *written;
    co_return true;
}

QCoro::Task<bool> HarnessStore::remove(qint64 id) const {
    const std::optional<QFuture<void>> written = queueRemove(id);
    if (!written)
        co_return false;
    co_await *written;
    co_return true;
}

Json HarnessStore::scanFiles(const QString& dir, const QStringList& extensions) const {
    const QDir folder(confined(dir));
    Json entries = Json::array();
    if (!folder.exists())
        return entries;
    const auto infos =
        folder.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System, QDir::Name);
    QList<QFileInfo> accepted;
    for (const QFileInfo& info : infos) {
        if (!info.isFile() || info.isSymLink())
            continue;
        const QString lower = info.fileName().toLower();
        const bool match =
            extensions.isEmpty() || std::any_of(extensions.begin(), extensions.end(),
                                                [&](const QString& s) { return lower.endsWith(s); });
        if (match)
            accepted.push_back(info);
    }
    std::sort(accepted.begin(), accepted.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return QString::compare(a.fileName(), b.fileName(), Qt::CaseSensitive) < 0;
    });
    for (const QFileInfo& info : accepted) {
        entries.push_back({{"name", u8(info.fileName())},
                           {"path", u8(info.absoluteFilePath())},
                           {"size", info.size()},
                           {"modified", u8(info.lastModified().toString(Qt::ISODateWithMs))}});
    }
    return entries;
}

bool HarnessStore::writable() const {
    const QString probe = _root + "/.write_probe";
    QFile f(probe);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool wrote = f.write("ok") == 2 && f.flush();
    f.close();
    return QFile::remove(probe) && wrote;
}

qint64 HarnessStore::totalModelBytes() const {
    const QDir models(_root + "/models");
    if (!models.exists())
        return 0;
    qint64 total = 0;
    for (const QFileInfo& info : models.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden)) {
        if (info.isFile() && !info.isSymLink())
            total += info.size();
    }
    return total;
}

}  // namespace pavlune
