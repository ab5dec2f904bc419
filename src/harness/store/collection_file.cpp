/*
 * Keeps a collection's records in memory and brings its file up to them through a chain of writes.
 * A change goes into the records first and its promise waits; each write takes the whole waiting
 * batch with a snapshot of the records, runs on a pool thread, and is settled back on the object's
 * side. What the last successful write left in the file decides whether the next one can append or
 * must replace the whole file.
 */
#include "harness/store/collection_file.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <limits>
#include <optional>
#include <utility>

namespace pavlune {

CollectionFile::CollectionFile(const ConfinedFolder& folder, QString folderPath, QString name,
                               RecordCollection loaded, QThreadPool& pool)
    : _folder(folder), _folderPath(std::move(folderPath)), _name(std::move(name)), _pool(pool) {
    reload(std::move(loaded));
    connect(&_watcher, &QFutureWatcherBase::finished, this, &CollectionFile::onWritten);
}

CollectionFile::~CollectionFile() {
    flushNow();
}

void CollectionFile::reload(RecordCollection loaded) {
    _records = std::move(loaded);
    // Appending is possible only when the file's text is already in the joined form that
    // closingText continues; otherwise the next write replaces the file.
    _onDisk = {_records.fileIsJoined(), _records.identity(), _records.lineage(), _records.records().size()};
}

QFuture<void> CollectionFile::submit(const std::function<void(RecordCollection&)>& change) {
    // Runs before a promise is queued, so a change that throws leaves no promise behind that no
    // write would settle.
    change(_records);
    QPromise<void>& promise = _waiting.emplace_back();
    promise.start();
    QFuture<void> stored = promise.future();
    if (_writing.empty())
        startWrite();
    return stored;
}

// Everything waiting goes into one write of the records as they are now.
void CollectionFile::startWrite() {
    _writing = std::exchange(_waiting, {});
    _running = QtConcurrent::run(&_pool, nextWrite());
    _watcher.setFuture(_running);
}

std::function<CollectionFile::Written()> CollectionFile::nextWrite() {
    Snapshot snapshot = _records.encodedSnapshot();
    const size_t count = snapshot->records.size();
    // With 3 records on disk and 5 of the same lineage now, appendFrom is 3 and two records are
    // added. Otherwise it is the largest size_t, beyond any record count, and writeFile skips the
    // append.
    const bool appends = _onDisk.known && _onDisk.lineage == _records.lineage() && _onDisk.count <= count;
    const size_t appendFrom = appends ? _onDisk.count : std::numeric_limits<size_t>::max();
    _writingTo = {true, {}, _records.lineage(), count};
    // Everything but the folder is captured by value, so the pool thread never reads members that
    // a later submit changes.
    return [folder = &_folder, folderPath = _folderPath, name = _name, snapshot = std::move(snapshot),
            appendFrom, onDisk = _onDisk.identity] {
        return writeFile(folder, folderPath, name, snapshot, appendFrom, onDisk);
    };
}

void CollectionFile::onWritten() {
    // flushNow may have finished this write already.
    if (_writing.empty() || !_running.isFinished())
        return;
    // takeResult may be called once per write; finishWrite empties _writing, which makes the check
    // above stop a second call.
    finishWrite(_running.takeResult());
    if (!_waiting.empty())
        startWrite();
}

void CollectionFile::finishWrite(const Written& written) {
    std::vector<QPromise<void>> settled = std::exchange(_writing, {});
    if (written.error) {
        // The waiting changes were made on top of the failed ones: they fail with them, and the
        // records become what the file still holds.
        for (QPromise<void>& promise : _waiting)
            settled.push_back(std::move(promise));
        _waiting.clear();
        reload(readAgain());
    } else {
        _records.setIdentity(written.identity);
        // Not the current record count: if the write carried 5 records and 2 came since, the next
        // append must start at 5.
        _onDisk = _writingTo;
        _onDisk.identity = written.identity;
    }
    for (QPromise<void>& promise : settled) {
        if (written.error)
            promise.setException(written.error);
        promise.finish();
    }
}

void CollectionFile::flushNow() {
    if (!_writing.empty()) {
        _running.waitForFinished();
        finishWrite(_running.takeResult());
    }
    if (_waiting.empty())
        return;
    _writing = std::exchange(_waiting, {});
    finishWrite(nextWrite()());
}

// What the file holds now; nothing when the name has come to lead out of the folder (the store
// refuses it at the next access).
RecordCollection CollectionFile::readAgain() const {
    try {
        return RecordCollection::load(_folder, _name);
    } catch (const ConfinementError&) {
        return {};
    }
}

CollectionFile::Written CollectionFile::writeFile(const ConfinedFolder* folder, const QString& folderPath,
                                                  const QString& name, const Snapshot& snapshot,
                                                  size_t appendFrom, FileIdentity onDisk) {
    const auto& records = snapshot->records;
    Written written;
    try {
        std::optional<FileIdentity> identity;
        if (appendFrom <= records.size())
            identity =
                DurableFile::extend(*folder, folderPath, name, onDisk, closingText(records, appendFrom));
        // Reached when no append was possible or extend returned nothing; an error thrown by
        // extend skips this and is reported instead.
        if (!identity)
            identity = DurableFile::replace(*folder, folderPath, name, joinedText(records));
        written.identity = *identity;
    } catch (...) {
        written.error = std::current_exception();
    }
    return written;
}

}  // namespace pavlune
