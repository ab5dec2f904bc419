#include "harness/store/collection_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "harness/core/confined_folder.h"
#include "harness/store/durable_file.h"
#include "harness/store/log_tail.h"

namespace pavlune {

namespace {

std::string_view textOf(const QByteArray& bytes) {
    return {bytes.constData(), size_t(bytes.size())};
}

}  // namespace

CollectionRead::CollectionRead(const ConfinedFolder& folder, QString folderPath, QString name,
                               QThreadPool& pool)
    : _folder(folder),
      _folderPath(std::move(folderPath)),
      _name(std::move(name)),
      _pool(pool),
      _source(opened(_folder, _name)) {
    _look = QtConcurrent::run(&_pool, &CollectionRead::lookAt, _source, _name);
    _parsed = _look.then(&_pool, &CollectionRead::parse);
}

CollectionRead::~CollectionRead() = default;

CollectionRead::SourcePtr CollectionRead::opened(const ConfinedFolder& folder, const QString& name) {
    auto source = std::make_shared<Source>();
    try {
        // Without O_NONBLOCK opening a FIFO would wait for a writer; a plain file reads the same.
        FileHandle file = folder.open(name, O_RDONLY | O_NONBLOCK);
        if (::fstat(file.get(), &source->status) == 0 && S_ISREG(source->status.st_mode))
            source->file = std::move(file);
    } catch (const ConfinementError&) {
        source->refused = true;  // the store refuses the name at its first access
    } catch (const std::system_error&) {
        // missing, or nothing that can be opened: no records
    }
    return source;
}

CollectionRead::LookPtr CollectionRead::lookAt(SourcePtr source, QString name) {
    auto look = std::make_shared<Look>();
    look->refused = source->refused;
    if (source->file.get() < 0)
        return look;
    try {
        look->bytes = QByteArray(qsizetype(source->status.st_size), Qt::Uninitialized);
        readAt(source->file.get(), look->bytes.data(), size_t(look->bytes.size()), 0, name);
    } catch (const std::system_error&) {
        look->bytes.clear();
        return look;  // no plain file that can be read: no records
    }
    look->scan = scanText(textOf(look->bytes), &look->places);
    look->scan.identity = FileIdentity::of(source->status);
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
    return QtConcurrent::run(&_pool, &CollectionRead::newestOf, _source, _name, _look, count - taken,
                             std::move(appended));
}

std::vector<Json> CollectionRead::newestOf(SourcePtr source, QString name, QFuture<LookPtr> looking,
                                           size_t count, std::vector<Json> appended) {
    std::optional<std::vector<Json>> records;
    // Nothing is appended before the look ends: until then the file's end is the newest record's.
    // An append that starts meanwhile overwrites the closing bracket first, which sends this to the look.
    if (!looking.isFinished() && source->file.get() >= 0) {
        try {
            records = newestAtEnd(source->file.get(), source->status.st_size, count, name);
        } catch (const std::system_error&) {
            // The look reads the file again and says what it holds.
        }
    }
    if (!records)
        records = newestLookedAt(*looking.result(), count);
    std::move(appended.begin(), appended.end(), std::back_inserter(*records));
    return std::move(*records);
}

// The newest records from the bytes looked over; none for a file the store reads as no array.
std::vector<Json> CollectionRead::newestLookedAt(const Look& look, size_t count) {
    if (look.refused || look.scan.unreadable)
        return {};
    const std::vector<RecordPlace>& places = look.places;
    const std::vector<RecordPlace> newest(places.end() - qsizetype(std::min(count, places.size())),
                                          places.end());
    // A record that does not parse makes the file one the store reads as no array.
    return recordsAt(textOf(look.bytes), newest).value_or(std::vector<Json>());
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
