#include "harness/store/harness_store.h"

#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <optional>

#include "harness/core/log_categories.h"
#include "harness/core/pool_threads.h"
#include "harness/core/time_util.h"
#include "harness/store/collection_read.h"
#include "harness/store/data_folder.h"
#include "harness/store/durable_file.h"
#include "harness/store/file_batch.h"
#include "harness/store/newest_records.h"
#include "harness/store/replacement_fences.h"

namespace pavlune {

const QStringList HarnessStore::kStandardFolders = {"models", "cards",     "plugins",
                                                    "work",   "downloads", "sandbox"};

namespace {

// Folders of the data folder whose files are the user's (the working area, the userland's file
// system): a name there that looks like a temporary of the store is still the user's.
const QStringList kUserFolders = {QStringLiteral("sandbox"), QStringLiteral("debian_ext")};

void ensureFolder(const QString& path) {
    if (!QDir().mkpath(path))
        throw StoreError(QStringLiteral("无法创建文件夹：") + path);
}

// The data folder at `root` with its standard subfolders, created when missing; its path cleaned.
QString preparedRoot(const QString& root) {
    const QString cleaned = QDir::cleanPath(root);
    ensureFolder(cleaned);
    for (const QString& name : HarnessStore::kStandardFolders)
        ensureFolder(cleaned + "/" + name);
    return cleaned;
}

ConfinedFolder openedFolder(const QString& root) {
    try {
        return ConfinedFolder(root, ConfinedFolder::AbsoluteLinks::FollowedWhenInside);
    } catch (const std::system_error& error) {
        throw StoreError(QStringLiteral("无法打开文件夹：") + root + "（" +
                         QString::fromLocal8Bit(error.code().message()) + "）");
    }
}

[[noreturn]] void refuse(const ConfinementError& error, const QString& name) {
    if (error.unsupported())
        throw StoreError(QString::fromUtf8(error.what()));
    throw StoreError(QStringLiteral("路径越界被拒绝：") + name);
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

// `record` with the integer "id" `id` in front; a record that brings its own "id" keeps it.
Json withId(qint64 id, const Json& record) {
    Json stored = {{"id", id}};
    if (record.is_object()) {
        for (auto it = record.begin(); it != record.end(); ++it)
            stored[it.key()] = it.value();
    }
    return stored;
}

std::unique_ptr<HarnessStore>& processStore() {
    static std::unique_ptr<HarnessStore> store;
    return store;
}

// The process's store goes with the application object, its writes completed, while everything it
// may call on still works. Qt runs these routines in the reverse order of their addition: what was
// made over the store later (the process backend) has ended, its threads' work done, by then.
void endProcessStore() {
    processStore().reset();
}

}  // namespace

HarnessStore& HarnessStore::instance() {
    std::unique_ptr<HarnessStore>& store = processStore();
    if (!store) {
        store = std::make_unique<HarnessStore>(DataFolder::root());
        // The program holds the data folder by now (one program per folder), and nothing is read or
        // written yet. A batch's journal is replaced through a temporary too: the batch goes first.
        try {
            FileBatch::recover(store->folder());
        } catch (const std::exception& error) {
            qCWarning(lcStore).noquote() << "PVA_STORE_BATCH_UNRECOVERED:" << error.what();
        }
        store->removeLeftoverTemporaries();
        qAddPostRoutine(endProcessStore);
    }
    return *store;
}

bool HarnessStore::isOwnTemporary(const QString& path) {
    const QStringList pieces = path.split('/', Qt::SkipEmptyParts);
    return !pieces.isEmpty() && !kUserFolders.contains(pieces.first()) &&
           ConfinedFolder::isReplacementTemporary(pieces.last());
}

int HarnessStore::removeLeftoverTemporaries() const {
    int removed = 0;
    const auto removeIfLeftOver = [&](const QString& path, const ConfinedEntry& entry) {
        if (!entry.isFile() || !isOwnTemporary(path))
            return true;
        try {
            _folder.remove(path);
            ++removed;
        } catch (const std::exception& error) {
            qCWarning(lcStore).noquote() << "PVA_STORE_TEMPORARY_KEPT:" << path << error.what();
        }
        return true;
    };
    try {
        for (const ConfinedEntry& top : _folder.list(QString())) {
            removeIfLeftOver(top.name, top);
            if (!top.isFolder() || kUserFolders.contains(top.name))
                continue;
            _folder.walk(top.name, [&](const QString& below, const ConfinedEntry& entry) {
                return removeIfLeftOver(top.name + "/" + below, entry);
            });
        }
    } catch (const std::exception& error) {
        qCWarning(lcStore).noquote() << "PVA_STORE_TEMPORARIES_UNREAD:" << error.what();
    }
    if (removed > 0)
        qCInfo(lcStore).noquote() << "PVA_STORE_TEMPORARIES_REMOVED:" << removed;
    return removed;
}

HarnessStore::HarnessStore(const QString& root) : _root(preparedRoot(root)), _folder(openedFolder(_root)) {
    // Its threads read the collections at start: idle, they would hold the pages of those reads.
    _writers.setExpiryTimeout(kIdlePoolThreadMs);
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

QString HarnessStore::file(const QString& name) const {
    return resolve(name);
}

QString HarnessStore::sub(const QString& dir) const {
    return resolve(dir);
}

// The file `name` parsed; nothing when it is missing, unreadable, no JSON, or outside the data
// folder (reads never fail).
std::optional<Json> HarnessStore::parsed(const QString& name) const {
    try {
        resolve(name);
        Json value = parseJsonOrDiscarded(_folder.read(name, ConfinedFolder::kWholeFile));
        if (!value.is_discarded())
            return value;
    } catch (const StoreError&) {
    } catch (const ConfinementError&) {
    } catch (const std::system_error&) {
    }
    return std::nullopt;
}

// The identity of the file `name` now: {exists: false} when nothing readable is there. Throws
// ConfinementError when the name leads out of the data folder.
FileIdentity HarnessStore::identityOf(const QString& name) const {
    try {
        const std::optional<struct stat> status = _folder.status(name);
        return status ? FileIdentity::of(*status) : FileIdentity();
    } catch (const std::system_error&) {
        return {};
    }
}

// The cached collection, read again when its file is no longer the one the cache was made from. While
// its writes run, the cache is ahead of the file and stays the truth.
CollectionFile& HarnessStore::collection(const QString& name) const {
    const QString fileName = name + ".json";
    const QString path = resolve(fileName);
    try {
        auto it = _collections.find(path);
        if (it == _collections.end()) {
            if (const std::shared_ptr<RecordCollection> read = takeRead(path))
                it = _collections.emplace(path, adopted(fileName, std::move(*read))).first;
        }
        if (it == _collections.end()) {
            auto loaded = std::make_unique<CollectionFile>(
                _folder, _root, fileName, RecordCollection::load(_folder, fileName), _writers);
            it = _collections.emplace(path, std::move(loaded)).first;
        } else if (it->second->idle() && it->second->records().identity() != identityOf(fileName)) {
            it->second->reload(RecordCollection::load(_folder, fileName));
        }
        return *it->second;
    } catch (const ConfinementError& error) {
        refuse(error, fileName);
    }
}

CollectionRead* HarnessStore::pendingRead(const QString& path) const {
    const auto read = _reads.find(path);
    return read == _reads.end() ? nullptr : read->second.get();
}

std::shared_ptr<RecordCollection> HarnessStore::takeRead(const QString& path) const {
    const auto read = _reads.find(path);
    if (read == _reads.end())
        return nullptr;
    const std::unique_ptr<CollectionRead> taken = std::move(read->second);
    _reads.erase(read);
    return taken->take();
}

std::unique_ptr<CollectionFile> HarnessStore::adopted(const QString& name, RecordCollection read) const {
    auto file = std::make_unique<CollectionFile>(_folder, _root, name, std::move(read), _writers);
    if (file->records().unreadable() && !file->records().records().empty()) {
        keepDamagedFile(*file, name);
        file->submit([](RecordCollection&) {});
    }
    return file;
}

QCoro::Task<> HarnessStore::warm(QStringList collections) const {
    const Lifeline::Watch watch = _lifeline.watch();
    std::vector<std::pair<QString, QFuture<void>>> reads;
    for (const QString& collectionName : collections) {
        const QString fileName = collectionName + ".json";
        const QString path = resolve(fileName);
        if (_collections.contains(path))
            continue;
        auto reading = _reads.find(path);
        if (reading == _reads.end())
            reading =
                _reads.emplace(path, std::make_unique<CollectionRead>(_folder, _root, fileName, _writers))
                    .first;
        reads.emplace_back(fileName, reading->second->parsed());
    }
    // The reads are taken in on a later turn of the event loop, never before the warm-up first returns
    // to its caller, even when the pool has already parsed a small file: what the caller does next
    // (inserts appended to the file as read) does not depend on how fast the pool was.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!watch.alive())
        co_return;
    for (auto& [fileName, parsed] : reads) {
        co_await parsed;
        if (!watch.alive())
            co_return;
        const QString path = resolve(fileName);
        while (CollectionRead* read = pendingRead(path)) {
            if (read->settled()) {
                adoptSettled(path, fileName);
                break;
            }
            try {
                co_await read->appendsWritten();
            } catch (const StoreError&) {
                // The insert that failed was told; the read is taken all the same.
            }
            if (!watch.alive())
                co_return;
        }
    }
}

void HarnessStore::adoptSettled(const QString& path, const QString& name) const {
    try {
        if (const std::shared_ptr<RecordCollection> loaded = takeRead(path))
            _collections.emplace(path, adopted(name, std::move(*loaded)));
    } catch (const StoreError& error) {
        // The file stays as it is, and is read again at the next access.
        qCWarning(lcStore).noquote() << "PVA_STORE_WARM_FAILED:" << error.what();
    }
}

QCoro::Task<> HarnessStore::insertable(QString collectionName) const {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString path = resolve(collectionName + ".json");
    if (const CollectionRead* read = pendingRead(path)) {
        co_await read->looked();
        if (!watch.alive())
            co_return;
    }
    if (const CollectionRead* read = pendingRead(path); read && !read->appendable()) {
        const QStringList whole{collectionName};
        co_await warm(whole);
    }
}

QFuture<std::vector<Json>> newestRecords(const HarnessStore& store, QString collection, size_t count) {
    try {
        if (const CollectionRead* read = store.pendingRead(store.file(collection + ".json")))
            return read->newest(count);
    } catch (const std::exception&) {
        return QtFuture::makeReadyFuture(std::vector<Json>());
    }
    const RecordsView records = store.view(collection);
    std::vector<Json> newest;
    for (qsizetype i = std::max<qsizetype>(0, records.size() - qsizetype(count)); i < records.size(); ++i)
        newest.push_back(records.at(i));
    return QtFuture::makeReadyFuture(std::move(newest));
}

RecordsView HarnessStore::view(const QString& collectionName) const {
    try {
        return collection(collectionName).records().view();
    } catch (const StoreError&) {
        return {};
    }
}

Json HarnessStore::readJsonNow(const QString& name, const Json& fallback) const {
    const auto value = parsed(name);
    return value && value->is_object() ? *value : fallback;
}

Json HarnessStore::readListNow(const QString& name) const {
    const auto value = parsed(name);
    return value && value->is_array() ? *value : Json::array();
}

Json HarnessStore::readRecordsNow(const QString& collectionName) const {
    return view(collectionName).copy();
}

// A rewrite replaces the whole collection file. A file that exists but holds no JSON array would be
// lost by that, so it is first moved aside as "<name>.json.corrupt-<microseconds>" for recovery.
void HarnessStore::keepUnreadableCollection(const QString& name) const {
    const QString aside = name + ".corrupt-" + QString::number(nowMicros());
    try {
        _folder.rename(name, aside);
    } catch (const ConfinementError& error) {
        refuse(error, name);
    } catch (const std::system_error&) {
        throw StoreError(QStringLiteral("无法保留损坏的记录文件：") + resolve(name));
    }
    qCWarning(lcStore).noquote() << "PVA_STORE_CORRUPT_KEPT:" << resolve(aside);
}

void HarnessStore::keepDamagedFile(CollectionFile& file, const QString& name) const {
    if (!file.records().unreadable() && !file.records().cutOff())
        return;
    keepUnreadableCollection(name);
    RecordCollection kept = file.records();
    kept.movedAside();
    file.reload(std::move(kept));
}

void HarnessStore::makeFoldersFor(const QString& name) const {
    try {
        _folder.makeFolders(QFileInfo(name).path());
    } catch (const ConfinementError& error) {
        refuse(error, name);
    } catch (const std::system_error&) {
        throw StoreError(QStringLiteral("无法创建文件夹：") + QFileInfo(resolve(name)).absolutePath());
    }
}

void HarnessStore::writeJsonNow(const QString& name, const Json& value) const {
    resolve(name);
    // Encoding first: a value that cannot be written leaves nothing behind.
    const std::string text = storedText(value);
    makeFoldersFor(name);
    forgetCollection(name);
    DurableFile::replace(_folder, _root, name, text);
}

void HarnessStore::forgetCollection(const QString& name) const {
    // A warm-up's reading of the file as it was is not put in place later; what was appended to it
    // meanwhile is written first.
    _reads.erase(resolve(name));
    const auto cached = _collections.find(resolve(name));
    if (cached != _collections.end()) {
        cached->second->flushNow();
        _collections.erase(cached);
    }
    // Writers of its own (the coordinator's ticket file) finish, and drop what they held, too.
    ReplacementFences::settle(*this, name);
}

std::optional<QByteArray> HarnessStore::readBytesNow(const QString& name) const {
    try {
        resolve(name);
        if (isPlainFile(_folder.status(name)))
            return _folder.read(name, ConfinedFolder::kWholeFile);
    } catch (const StoreError&) {
    } catch (const ConfinementError&) {
    } catch (const std::system_error&) {
    }
    return std::nullopt;
}

void HarnessStore::writeBytesNow(const QString& name, const QByteArray& bytes) const {
    resolve(name);
    makeFoldersFor(name);
    forgetCollection(name);
    DurableFile::replace(_folder, _root, name, std::string_view(bytes.constData(), size_t(bytes.size())));
}

bool HarnessStore::removeFileNow(const QString& name) const {
    const QString path = resolve(name);
    try {
        const std::optional<struct stat> status = _folder.status(name, false);
        if (!status)
            return false;
        // A file, never a folder with everything in it.
        if (isFolder(status))
            throw StoreError(QStringLiteral("无法删除文件：") + path);
        forgetCollection(name);
        _folder.remove(name);
    } catch (const ConfinementError& error) {
        refuse(error, name);
    } catch (const std::system_error&) {
        // A file that is there but cannot be deleted is a failed write, not "nothing to remove".
        throw StoreError(QStringLiteral("无法删除文件：") + path);
    }
    return true;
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
    const QString name = collectionName + ".json";
    // While a warm-up parses the file, the record goes on its end without waiting for the parse: only
    // for the look over its bytes, which taking the whole read would wait for too.
    if (CollectionRead* read = pendingRead(resolve(name))) {
        read->looked().waitForFinished();
        if (read->appendable()) {
            const qint64 id = read->nextId();
            return {id, read->append(StoredRecord::encode(withId(id, record)))};
        }
    }
    CollectionFile& file = collection(collectionName);
    const qint64 id = file.records().largestId() + 1;
    auto entry = StoredRecord::encode(withId(id, record));
    makeFoldersFor(name);
    keepDamagedFile(file, name);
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
    keepDamagedFile(file, collectionName + ".json");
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
    keepDamagedFile(file, QStringLiteral("proactive_rules.json"));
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
    const QString path = resolve(dir);
    std::vector<ConfinedEntry> listed;
    try {
        listed = _folder.list(dir);
    } catch (const ConfinementError& error) {
        refuse(error, dir);
    } catch (const std::system_error&) {
        return Json::array();  // no such folder
    }
    std::vector<ConfinedEntry> accepted;
    for (ConfinedEntry& entry : listed) {
        const QString lower = entry.name.toLower();
        const bool match =
            extensions.isEmpty() || std::any_of(extensions.begin(), extensions.end(),
                                                [&](const QString& s) { return lower.endsWith(s); });
        if (entry.isFile() && match)
            accepted.push_back(std::move(entry));
    }
    std::sort(accepted.begin(), accepted.end(), [](const ConfinedEntry& a, const ConfinedEntry& b) {
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    Json entries = Json::array();
    for (const ConfinedEntry& entry : accepted) {
        const qint64 ms = qint64(entry.status.st_mtim.tv_sec) * 1000 + entry.status.st_mtim.tv_nsec / 1000000;
        entries.push_back({{"name", u8(entry.name)},
                           {"path", u8(QFileInfo(path + "/" + entry.name).absoluteFilePath())},
                           {"size", qint64(entry.status.st_size)},
                           {"modified", u8(localIsoAt(ms))}});
    }
    return entries;
}

bool HarnessStore::writable() const {
    const QString probe = QStringLiteral(".write_probe");
    try {
        const FileHandle file = _folder.open(probe, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
        const bool wrote = ::write(file.get(), "ok", 2) == 2;
        _folder.remove(probe);
        return wrote;
    } catch (const std::exception&) {
        return false;
    }
}

qint64 HarnessStore::totalModelBytes() const {
    qint64 total = 0;
    try {
        for (const ConfinedEntry& entry : _folder.list(QStringLiteral("models"))) {
            if (entry.isFile())
                total += qint64(entry.status.st_size);
        }
    } catch (const std::exception&) {
        return 0;
    }
    return total;
}

}  // namespace pavlune
