#include "harness/store/collection_file.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <limits>
#include <utility>

namespace pavlune {

namespace {

// Closes the file now, even while the job that runs this still holds a copy of the pointer.
void letGo(const std::shared_ptr<FileHandle>& file) {
    if (file)
        *file = FileHandle();
}

}  // namespace

CollectionFile::CollectionFile(const ConfinedFolder& folder, QString folderPath, QString name,
                               RecordCollection loaded, QThreadPool& pool)
    : _folder(folder),
      _folderPath(std::move(folderPath)),
      _name(std::move(name)),
      _records(std::move(loaded)),
      _pool(pool) {
    connect(&_watcher, &QFutureWatcherBase::finished, this, &CollectionFile::onWritten);
    connect(&_preparedWatcher, &QFutureWatcherBase::finished, this, &CollectionFile::onPrepared);
}

CollectionFile::~CollectionFile() {
    flushNow();
}

QFuture<void> CollectionFile::submit(const std::function<void(RecordCollection&)>& change) {
    change(_records);
    QPromise<void>& promise = _waiting.emplace_back();
    promise.start();
    QFuture<void> stored = promise.future();
    if (_writing.empty() && !_preparing)
        startWrite();
    return stored;
}

// Everything waiting goes into one write of the whole text as it is now.
void CollectionFile::startWrite() {
    _writing = std::move(_waiting);
    _waiting.clear();
    _running = QtConcurrent::run(&_pool, &CollectionFile::writeFile, &_folder, _folderPath, _name,
                                 _records.encodedSnapshot(), takeSpare(), std::move(_replaced));
    _watcher.setFuture(_running);
}

void CollectionFile::onWritten() {
    // flushNow may have finished this write already.
    if (_writing.empty() || !_running.isFinished())
        return;
    const bool written = finishWrite(_running.takeResult());
    if (!_waiting.empty())
        startWrite();
    else if (written)
        startPreparing();
}

bool CollectionFile::finishWrite(const Written& written) {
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
        _replaced = written.replaced;
    }
    for (QPromise<void>& promise : settled) {
        if (written.error)
            promise.setException(written.error);
        promise.finish();
    }
    return !written.error;
}

void CollectionFile::prepareAhead() {
    if (idle() && !_preparing && !_spare.file)
        startPreparing();
}

void CollectionFile::startPreparing() {
    _preparing = true;
    const Spare spare{nullptr, _records.lineage(), _records.records().size()};
    _prepared = QtConcurrent::run(&_pool, &CollectionFile::prepareSpare, &_folder, _name,
                                  _records.encodedSnapshot(), spare, std::move(_replaced));
    _preparedWatcher.setFuture(_prepared);
}

void CollectionFile::onPrepared() {
    // flushNow may have taken it already.
    if (!_preparing)
        return;
    takePrepared();
    if (!_waiting.empty())
        startWrite();
}

void CollectionFile::takePrepared() {
    _prepared.waitForFinished();
    _spare = _prepared.takeResult();
    _preparing = false;
}

// The spare when the records still begin with those it was prepared from; nothing otherwise (the
// write then closes the spare's file, off this thread).
CollectionFile::Spare CollectionFile::takeSpare() {
    Spare spare = std::exchange(_spare, {});
    if (spare.lineage != _records.lineage() || spare.count > _records.records().size())
        spare.count = std::numeric_limits<size_t>::max();
    return spare;
}

void CollectionFile::flushNow() {
    if (!_writing.empty()) {
        _running.waitForFinished();
        finishWrite(_running.takeResult());
    }
    if (_preparing)
        takePrepared();
    if (_waiting.empty())
        return;
    _writing = std::move(_waiting);
    _waiting.clear();
    finishWrite(writeFile(&_folder, _folderPath, _name, _records.encodedSnapshot(), takeSpare(),
                          std::move(_replaced)));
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
                                                  const QString& name, const Snapshot& snapshot, Spare spare,
                                                  std::shared_ptr<FileHandle> replaced) {
    const auto& records = snapshot->records;
    Written written;
    written.replaced = std::make_shared<FileHandle>();
    try {
        std::optional<FileIdentity> identity;
        if (spare.file && spare.count <= records.size()) {
            identity = DurableFile::complete(*folder, folderPath, name, std::move(*spare.file),
                                             closingText(records, spare.count), *written.replaced);
        }
        if (!identity)
            identity = DurableFile::replace(*folder, folderPath, name, joinedText(records));
        written.identity = *identity;
    } catch (...) {
        written.error = std::current_exception();
    }
    // The file an earlier write replaced is let go only now, after this write is on disk.
    letGo(replaced);
    return written;
}

CollectionFile::Spare CollectionFile::prepareSpare(const ConfinedFolder* folder, const QString& name,
                                                   const Snapshot& snapshot, Spare spare,
                                                   std::shared_ptr<FileHandle> replaced) {
    // Let go first, so that this job's sync, not the next write's, carries the space given back.
    letGo(replaced);
    try {
        PreparedReplacement prepared = folder->prepareReplacement(name, openedText(snapshot->records));
        if (!prepared.empty())
            spare.file = std::make_shared<PreparedReplacement>(std::move(prepared));
    } catch (const std::exception&) {
        // Preparing is only a head start: without it the next write writes the whole text.
    }
    return spare;
}

}  // namespace pavlune
