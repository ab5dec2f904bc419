#include "harness/store/collection_read.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "harness/core/confined_folder.h"

namespace pavlune {

namespace {

std::string_view textOf(const QByteArray& bytes) {
    return {bytes.constData(), size_t(bytes.size())};
}

}  // namespace

CollectionRead::CollectionRead(const ConfinedFolder& folder, QString folderPath, QString name,
                               QThreadPool& pool)
    : _folder(folder), _folderPath(std::move(folderPath)), _name(std::move(name)), _pool(pool) {
    _look = QtConcurrent::run(&_pool, &CollectionRead::lookAt, &_folder, _name);
    _parsed = _look.then(&_pool, &CollectionRead::parse);
}

CollectionRead::~CollectionRead() = default;

CollectionRead::LookPtr CollectionRead::lookAt(const ConfinedFolder* folder, QString name) {
    auto look = std::make_shared<Look>();
    struct stat status {};
    try {
        look->bytes = folder->read(name, ConfinedFolder::kWholeFile, status);
    } catch (const ConfinementError&) {
        look->refused = true;  // the store refuses the name at its first access
        return look;
    } catch (const std::system_error&) {
        return look;  // missing, or no plain file that can be read: no records
    }
    look->scan = scanText(textOf(look->bytes), &look->places);
    look->scan.identity = FileIdentity::of(status);
    return look;
}

std::shared_ptr<RecordCollection> CollectionRead::parse(const LookPtr& look) {
    if (look->refused)
        return nullptr;
    return std::make_shared<RecordCollection>(
        RecordCollection::parse(textOf(look->bytes), look->scan.identity, RecordCollection::Texts::now));
}

// A future takes one continuation (the parse, on the look): the others share its state instead.
QFuture<void> CollectionRead::looked() const {
    return QFuture<void>(_look);
}

QFuture<void> CollectionRead::parsed() const {
    return QFuture<void>(_parsed);
}

bool CollectionRead::appendable() const {
    if (!_look.isFinished())
        return false;
    const Look& look = *_look.result();
    return !look.refused && look.scan.identity.exists && !look.scan.unreadable && look.scan.closed;
}

qint64 CollectionRead::nextId() const {
    return std::max(_look.result()->scan.largestId, _largestAppendedId) + 1;
}

QFuture<void> CollectionRead::append(std::shared_ptr<const StoredRecord> record) {
    if (!_log) {
        _log = std::make_unique<AppendLog>(_folder, _folderPath, _name, _pool);
        _log->know(_look.result()->scan);
    }
    _largestAppendedId = std::max(_largestAppendedId, integerId(record->record()));
    _lastAppend = _log->append(record->record());
    _appended.push_back(std::move(record));
    return _lastAppend;
}

bool CollectionRead::settled() const {
    return _parsed.isFinished() && (!_log || _log->idle());
}

QFuture<void> CollectionRead::appendsWritten() const {
    if (!_log || _log->idle())
        return QtFuture::makeReadyFuture();
    // A failed append fails those behind it too, so the last one ends last.
    return _lastAppend;
}

QFuture<std::vector<Json>> CollectionRead::newest(size_t count) const {
    const size_t taken = std::min(count, _appended.size());
    std::vector<Json> appended;
    for (size_t i = _appended.size() - taken; i < _appended.size(); ++i)
        appended.push_back(_appended[i]->record());
    return QtConcurrent::run(&_pool, &CollectionRead::newestOf, _look, count - taken, std::move(appended));
}

std::vector<Json> CollectionRead::newestOf(QFuture<LookPtr> looking, size_t count,
                                           std::vector<Json> appended) {
    // The look was queued on the pool before this, so it already runs.
    const LookPtr look = looking.result();
    if (look->refused || look->scan.unreadable)
        return appended;
    const std::vector<RecordPlace>& places = look->places;
    const std::vector<RecordPlace> newest(places.end() - qsizetype(std::min(count, places.size())),
                                          places.end());
    std::optional<std::vector<Json>> records = recordsAt(textOf(look->bytes), newest);
    // A record that does not parse makes the file one the store reads as no array.
    if (!records)
        return appended;
    std::move(appended.begin(), appended.end(), std::back_inserter(*records));
    return std::move(*records);
}

std::shared_ptr<RecordCollection> CollectionRead::take() {
    // Reading the file a second time instead would only hold the event loop longer.
    _parsed.waitForFinished();
    std::shared_ptr<RecordCollection> records = _parsed.result();
    if (!_log)
        return records;
    _log->flushNow();
    if (records)
        records->appendedInPlace(_appended, _log->unbrokenIdentity());
    return records;
}

}  // namespace pavlune
