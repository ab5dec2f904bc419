#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QString>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "harness/core/confined_folder.h"
#include "harness/store/durable_file.h"
#include "harness/store/record_collection.h"

class QThreadPool;

namespace pavlune {

// One record collection file: its records as every reader sees them, and the chain of writes that
// brings the file up to them.
//
// A change is made to the records at once, so a reader that comes after it sees it, and the file
// is written on a thread of `pool`, off the event loop. One write of a file runs at a time: changes
// made while it runs wait and are written together by the next one, so a later write never
// overtakes an earlier one. A failed write leaves the file as it was; the changes it carried, and
// those waiting behind it (they were made on top of them), fail with its error, and the records are
// read again from the file.
//
// A write that only appends records to a file known to hold exactly the text of the records before
// them writes just their text in place of its closing bracket and syncs it, so appending to a long
// collection costs what appending to a short one does. A crash within such a write can only cut the
// file off after its earlier records, which the next read keeps. Any other change, or a file changed
// by another writer, replaces the whole file.
//
// The file is `name` in `folder` (whose path, for error texts, is `folderPath`); the folder must
// outlive this.
class CollectionFile : public QObject {
public:
    CollectionFile(const ConfinedFolder& folder, QString folderPath, QString name, RecordCollection loaded,
                   QThreadPool& pool);
    // Writes what is still waiting before it goes.
    ~CollectionFile() override;

    const RecordCollection& records() const { return _records; }
    // No write runs or waits: the file holds the records, so a change by another writer can be
    // told by the file's identity.
    bool idle() const { return _writing.empty() && _waiting.empty(); }
    // Takes records read again from the file. Only when idle.
    void reload(RecordCollection loaded);

    // Makes `change` to the records now and queues the write that stores it; the future ends when
    // the file holds it, with the write's StoreError when it failed. A change that throws must
    // leave the records untouched: nothing is queued then.
    QFuture<void> submit(const std::function<void(RecordCollection&)>& change);

    // Waits for the write that runs and writes what waits, here on the calling thread.
    void flushNow();

private:
    using Snapshot = std::shared_ptr<const RecordSnapshot>;
    // What the file holds, when known: exactly the joined text of the first `count` records of one
    // lineage, in the file of `identity`.
    struct OnDisk {
        bool known = false;
        FileIdentity identity;
        quint64 lineage = 0;
        size_t count = 0;
    };
    struct Written {
        FileIdentity identity;
        std::exception_ptr error;
    };

    void startWrite();
    void onWritten();
    // Settles the promises of the write that ran.
    void finishWrite(const Written& written);
    // The write of the records as they are now, to run on any thread.
    std::function<Written()> nextWrite();
    RecordCollection readAgain() const;
    // Writes the records of `snapshot`; only those from `appendFrom` on, in place, when the file is
    // still the one of `onDisk` (`appendFrom` is past the end when it cannot be).
    static Written writeFile(const ConfinedFolder* folder, const QString& folderPath, const QString& name,
                             const Snapshot& snapshot, size_t appendFrom, FileIdentity onDisk);

    const ConfinedFolder& _folder;
    QString _folderPath;
    QString _name;
    RecordCollection _records;
    QThreadPool& _pool;
    OnDisk _onDisk;
    // What the file holds once the running write succeeds.
    OnDisk _writingTo;
    // The changes the running write carries, and those made since.
    std::vector<QPromise<void>> _writing;
    std::vector<QPromise<void>> _waiting;
    QFuture<Written> _running;
    QFutureWatcher<Written> _watcher;
};

}  // namespace pavlune
