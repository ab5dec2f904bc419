#include "harness/store/harness_store.h"

#include <unistd.h>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "harness/core/time_util.h"

namespace pavlune {

const QStringList HarnessStore::kStandardFolders = {"models", "cards",     "plugins",
                                                    "work",   "downloads", "sandbox"};

namespace {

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
    Json value = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

bool sameId(const Json& a, qint64 id) {
    if (a.is_number_integer())
        return a.get<qint64>() == id;
    if (a.is_number_float())
        return a.get<double>() == static_cast<double>(id);
    return false;
}

}  // namespace

QString HarnessStore::documentsFolder() {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() ? QDir::tempPath() : docs;
}

HarnessStore& HarnessStore::instance() {
    static std::unique_ptr<HarnessStore> store;
    if (!store) {
        try {
            store = std::make_unique<HarnessStore>(documentsFolder() + "/" + kFolderName);
        } catch (const StoreError&) {
            store = std::make_unique<HarnessStore>(QDir::tempPath() + "/" + kFolderName);
        }
    }
    return *store;
}

HarnessStore::HarnessStore(const QString& root) : _root(QDir::cleanPath(root)) {
    ensureFolder(_root);
    for (const QString& name : kStandardFolders)
        ensureFolder(_root + "/" + name);
}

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

// Reads never fail, so a name outside the data folder reads as missing.
QString HarnessStore::resolveForRead(const QString& name) const {
    try {
        return resolve(name);
    } catch (const StoreError&) {
        return {};
    }
}
QString HarnessStore::sub(const QString& dir) const {
    return resolve(dir);
}

Json HarnessStore::readJsonNow(const QString& name, const Json& fallback) const {
    const auto value = parseFile(resolveForRead(name));
    return value && value->is_object() ? *value : fallback;
}

Json HarnessStore::readListNow(const QString& name) const {
    const auto value = parseFile(resolveForRead(name));
    return value && value->is_array() ? *value : Json::array();
}

// A rewrite replaces the whole collection file. A file that exists but holds no JSON array would be
// lost by that, so it is first moved aside as "<name>.json.corrupt-<microseconds>" for recovery.
void HarnessStore::keepUnreadableCollection(const QString& collection) const {
    const QString path = resolve(collection + ".json");
    const QFileInfo info(path);
    if (info.isFile() && info.size() > 0) {
        const auto value = parseFile(path);
        if (!value || !value->is_array()) {
            const QString aside = path + ".corrupt-" + QString::number(nowMicros());
            if (!QFile::rename(path, aside))
                throw StoreError(QStringLiteral("无法保留损坏的记录文件：") + path);
            qWarning().noquote() << "PVA_STORE_CORRUPT_KEPT:" << aside;
        }
    }
}

Json HarnessStore::readRecordsNow(const QString& collection) const {
    Json records = Json::array();
    for (Json& element : readListNow(collection + ".json")) {
        if (element.is_object())
            records.push_back(std::move(element));
    }
    return records;
}

void HarnessStore::writeJsonNow(const QString& name, const Json& value) const {
    const QString target = resolve(name);
    ensureFolder(QFileInfo(target).absolutePath());
    // Encoding first: a value that cannot be written leaves nothing behind.
    std::string text;
    try {
        text = value.dump();
    } catch (const std::exception& e) {
        throw StoreError(QStringLiteral("无法编码 JSON：") + QString::fromUtf8(e.what()));
    }
    replaceFileContents(target, text);
}

void replaceFileContents(const QString& target, const std::string& text) {
    const QString tmp = target + ".tmp";
    QFile out(tmp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw StoreError(QStringLiteral("无法写入文件：") + tmp + "（" + out.errorString() + "）");
    }
    const bool written = out.write(text.data(), qint64(text.size())) == qint64(text.size()) && out.flush() &&
                         ::fsync(out.handle()) == 0;
    out.close();
    if (!written) {
        QFile::remove(tmp);
        throw StoreError(QStringLiteral("写入文件失败：") + tmp);
    }
    // rename(2) replaces the target atomically; QFile::rename would refuse an existing target.
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(tmp);
        throw StoreError(QStringLiteral("无法替换文件：") + target);
    }
}

QCoro::Task<Json> HarnessStore::readJson(const QString& name, const Json& fallback) const {
    co_return readJsonNow(name, fallback);
}

QCoro::Task<Json> HarnessStore::readList(const QString& name) const {
    co_return readListNow(name);
}

QCoro::Task<Json> HarnessStore::readRecords(const QString& collection) const {
    co_return readRecordsNow(collection);
}

QCoro::Task<> HarnessStore::writeJson(const QString& name, const Json& value) const {
    writeJsonNow(name, value);
    co_return;
}

QCoro::Task<> HarnessStore::writeRecords(const QString& collection, const Json& records) const {
    writeJsonNow(collection + ".json", records);
    co_return;
}

QCoro::Task<qint64> HarnessStore::insert(const QString& collection, const Json& record) const {
    Json records = readRecordsNow(collection);
    qint64 largest = 0;
    for (const Json& r : records) {
        const auto it = r.find("id");
        if (it != r.end() && it->is_number_integer())
            largest = std::max(largest, it->get<qint64>());
    }
    const qint64 id = largest + 1;
    Json stored = {{"id", id}};
    if (record.is_object()) {
        for (auto it = record.begin(); it != record.end(); ++it)
            stored[it.key()] = it.value();
    }
    records.push_back(std::move(stored));
    if (records.size() == 1)  // nothing readable was there: keep what the file held, if anything
        keepUnreadableCollection(collection);
    writeJsonNow(collection + ".json", records);
    co_return id;
}

QCoro::Task<bool> HarnessStore::update(const QString& collection, qint64 id, const Json& patch) const {
    Json records = readRecordsNow(collection);
    for (Json& r : records) {
        if (!sameId(valueAt(r, "id"), id))
            continue;
        if (patch.is_object()) {
            for (auto it = patch.begin(); it != patch.end(); ++it)
                r[it.key()] = it.value();
        }
        writeJsonNow(collection + ".json", records);
        co_return true;
    }
    co_return false;
}

QCoro::Task<bool> HarnessStore::remove(qint64 id) const {
    const Json records = readRecordsNow("proactive_rules");
    Json kept = Json::array();
    for (const Json& r : records) {
        if (!sameId(valueAt(r, "id"), id))
            kept.push_back(r);
    }
    if (kept.size() == records.size())
        co_return false;
    writeJsonNow("proactive_rules.json", kept);
    co_return true;
}

Json HarnessStore::scanFiles(const QString& dir, const QStringList& extensions) const {
    const QDir folder(resolve(dir));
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
