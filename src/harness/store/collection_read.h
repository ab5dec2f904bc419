#pragma once

#include <sys/stat.h>
#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

#include "harness/core/confined_folder.h"
#include "harness/core/json.h"
#include "harness/store/append_log.h"
#include "harness/store/record_collection.h"

class QThreadPool;

namespace pavlune {

// A warm-up's read of one collection file, off the event loop in two steps on `pool`: the file's
// bytes are taken and looked over first (where its array ends, its largest integer id, where each
// record lies), then parsed into records with their texts, which takes most of the time. The file is
// opened once, here: every step, and the newest records read from its end meanwhile, read that one
// file, even when another writer replaces it while they run.
//
// Records inserted once the bytes were looked over need not wait for the parse. When the file holds
// a whole array they are appended to it in place, one write at a time and each synced, in their
// order, with ids that follow the largest one in the file, and they join the parsed records after
// them when the read is taken. A crash within such an append leaves the file cut off after its
// earlier records, which the next read keeps. The file is `name` in `folder` (whose path, for error
// texts, is `folderPath`); the folder and the pool must outlive this.
class CollectionRead {
public:
    CollectionRead(const ConfinedFolder& folder, QString folderPath, QString name, QThreadPool& pool);
    // Writes the appends still waiting before it goes.
    ~CollectionRead();

    // End when the file's bytes were looked over, and when they were parsed too; they never fail.
    QFuture<void> looked() const;
    QFuture<void> parsed() const;

    // Records can be appended now, without waiting for the parse.
    bool appendable() const;
    // The id a record appended now gets unless it brings its own: the largest integer id + 1.
    qint64 nextId() const;
    // Appends `record`, which carries its id first; only when appendable. The future ends when the
    // file holds it, with the write's StoreError when it failed.
    QFuture<void> append(std::shared_ptr<const StoredRecord> record);
    // The parse is done and no append runs or waits: taking the read holds nobody up.
    bool settled() const;
    // Ends when the appends made so far were written, or with the StoreError of one that failed.
    QFuture<void> appendsWritten() const;

    // The newest `count` records, oldest first, those appended included, parsed on the pool: read
    // from the file's end while the bytes are still being looked over (newestAtEnd), from those bytes
    // once they were; none for a file the store reads as no array.
    QFuture<std::vector<Json>> newest(size_t count) const;

    // The records read with those appended after them, waiting here for the parse and the appends.
    // Null when the name leads out of the folder.
    std::shared_ptr<RecordCollection> take();

private:
    // The file as opened for the read; no descriptor when there is no plain file to read.
    struct Source {
        FileHandle file;
        struct stat status {};
        bool refused = false;
    };
    using SourcePtr = std::shared_ptr<const Source>;
    struct Look {
        QByteArray bytes;
        LogScan scan;
        std::vector<RecordPlace> places;
        bool refused = false;
    };
    using LookPtr = std::shared_ptr<const Look>;

    static SourcePtr opened(const ConfinedFolder& folder, const QString& name);
    static LookPtr lookAt(SourcePtr source, QString name);
    static std::shared_ptr<RecordCollection> parse(const LookPtr& look);
    static std::vector<Json> newestOf(SourcePtr source, QString name, QFuture<LookPtr> looking, size_t count,
                                      std::vector<Json> appended);
    static std::vector<Json> newestLookedAt(const Look& look, size_t count);

    const ConfinedFolder& _folder;
    QString _folderPath;
    QString _name;
    QThreadPool& _pool;
    SourcePtr _source;
    QFuture<LookPtr> _look;
    QFuture<std::shared_ptr<RecordCollection>> _parsed;
    // Writes the appends, once the first is made.
    std::unique_ptr<AppendLog> _log;
    std::vector<std::shared_ptr<const StoredRecord>> _appended;
    QFuture<void> _lastAppend;
    qint64 _largestAppendedId = 0;
};

}  // namespace pavlune
