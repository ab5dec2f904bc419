#include "harness/store/collection_file.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "harness/core/confined_folder.h"

namespace pavlune {

CollectionFile::CollectionFile(const ConfinedFolder& folder, QString folderPath, QString name,
                               RecordCollection loaded, QThreadPool& pool)
    : _folder(folder),
      _folderPath(std::move(folderPath)),
      _name(std::move(name)),
      _records(std::move(loaded)),
      _pool(pool) {
    connect(&_watcher, &QFutureWatcherBase::finished, this, &CollectionFile::onWritten);
}

CollectionFile::~CollectionFile() {
    flushNow();
}

QFuture<void> CollectionFile::submit(const std::function<void(RecordCollection&)>& change) {
    change(_records);
    QPromise<void>& promise = _waiting.emplace_back();
    promise.start();
    QFuture<void> stored = promise.future();
    if (_writing.empty())
        startWrite();
    return stored;
}

// Everything waiting goes into one write of the whole text as it is now.
void CollectionFile::startWrite() {
    _writing = std::move(_waiting);
    _waiting.clear();
    _running = QtConcurrent::run(&_pool, &CollectionFile::writeFile, &_folder, _folderPath, _name,
                                 _records.encodedRecords());
    _watcher.setFuture(_running);
}

void CollectionFile::onWritten() {
    // flushNow may have finished this write already.
    if (_writing.empty() || !_running.isFinished())
        return;
    finishWrite(_running.result());
    if (!_waiting.empty())
        startWrite();
}

void CollectionFile::finishWrite(const Written& written) {
    std::vector<QPromise<void>> settled = std::move(_writing);
    _writing.clear();
    if (written.error) {
        // The waiting changes were made on top of the failed ones: they fail with them, and the
        // records become what the file still holds.
        for (QPromise<void>& promise : _waiting)
            settled.push_back(std::move(promise));
        _waiting.clear();
        _records = readAgain();
    } else {
        _records.setIdentity(written.identity);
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
        finishWrite(_running.result());
    }
    if (_waiting.empty())
        return;
    _writing = std::move(_waiting);
    _waiting.clear();
    finishWrite(writeFile(&_folder, _folderPath, _name, _records.encodedRecords()));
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

CollectionFile::Written CollectionFile::writeFile(
    const ConfinedFolder* folder, const QString& folderPath, const QString& name,
    const std::vector<std::shared_ptr<const StoredRecord>>& records) {
    try {
        return {DurableFile::replace(*folder, folderPath, name, joinedText(records)), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

}  // namespace pavlune
