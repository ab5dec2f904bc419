#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "harness/core/async.h"
#include "harness/core/confined_folder.h"
#include "harness/core/json.h"
#include "harness/store/collection_file.h"
#include "harness/store/record_collection.h"
#include "harness/store/store_error.h"

namespace pavlune {

class CollectionRead;

// The data folder "pavlune_harness": JSON object files and record collections of every backend
// service. One per process (`instance`); tests build their own over a temporary root.
//
// Reads never fail: a missing or malformed file reads as the caller's fallback. Writes replace the
// whole file through a uniquely named temporary that is synced, renamed over the target, and the
// folder synced, so a reader or a crash sees the old or the new content, never a part.
// Read-modify-write operations (`insert`, `update`, `remove`) change the collection in memory at
// once, without an event-loop wait, so two handlers writing one collection at once are serialised
// and lose nothing; every reader after the change sees it. The file is then written on a thread of
// the store's own pool, one write per file at a time in the order of the changes, and the operation
// completes when the file holds the change (or fails with the write's error, changing nothing).
//
// Collections stay parsed in memory with each record's encoded text, checked against the file's
// identity at every access while no write of them runs: a file changed by anything else is read
// again, and a write re-encodes only the records it changes. Records appended to a collection file
// that holds exactly the store's own text are written in place of its closing bracket and synced,
// instead of replacing the file (CollectionFile): a crash within that write can only cut the file
// off after its earlier records, and such a file reads as those records. Every file is opened below the data
// folder's descriptor, so the kernel refuses a link that leads out of the folder, also one swapped
// in while the store works.
class HarnessStore {
public:
    static const QStringList kStandardFolders;

    // The store of the process over its data folder (`DataFolder::root`). Throws StoreError when
    // neither the documents folder nor the temporary folder can hold it.
    static HarnessStore& instance();

    // A store over `root`, creating it and the standard subfolders. Throws StoreError on failure.
    explicit HarnessStore(const QString& root);
    ~HarnessStore();

    const QString& root() const { return _root; }

    // The data folder's descriptor, below which every file of the store is opened; services that
    // write their own files in the data folder open them below it too.
    const ConfinedFolder& folder() const { return _folder; }

    // Whether the file at `path` (relative to the data folder) is a temporary of the store's whole-file
    // replacement. The folders that hold the user's own files ("sandbox", "debian_ext") have none.
    static bool isOwnTemporary(const QString& path);

    // Removes the temporaries that writes interrupted by a crash or a kill left behind. Only for
    // the program that holds the data folder, before its first write: a temporary of a write in
    // flight would go too. Answers how many were removed.
    int removeLeftoverTemporaries() const;

    // The path root + "/" + name; no disk access. A name that is absolute or climbs out of the root
    // throws StoreError ("路径越界被拒绝：" + name).
    QString file(const QString& name) const;
    QString sub(const QString& dir) const;

    QCoro::Task<Json> readJson(QString name, Json fallback = Json::object()) const;
    QCoro::Task<Json> readList(QString name) const;
    QCoro::Task<Json> readRecords(QString collection) const;

    QCoro::Task<> writeJson(QString name, Json value) const;
    QCoro::Task<> writeRecords(QString collection, Json records) const;

    // Appends `record` with a new integer "id" in front (largest integer id + 1); a record that
    // brings its own "id" keeps it. Returns the new integer id.
    QCoro::Task<qint64> insert(QString collection, Json record) const;
    QCoro::Task<bool> update(QString collection, qint64 id, Json patch) const;
    // Removes every proactive rule with this id.
    QCoro::Task<bool> remove(qint64 id) const;

    // Reads the collections into memory off the event loop with every record's text made, so that
    // the first change of each, too, appends only its own records to its file. A collection that a
    // caller reached meanwhile stays as that caller read it: nobody waits for this.
    QCoro::Task<> warm(QStringList collections) const;
    // Ends when an insert into `collection` no longer holds the event loop for a warm-up's read of
    // it: at once when none runs; once the read has looked over the file's bytes when records can be
    // appended to the file while the rest is parsed; otherwise once the read is done.
    QCoro::Task<> insertable(QString collection) const;

    // The records of a collection for a reader that only looks: no copy is made, and the view stays
    // as it was whatever is written later.
    RecordsView view(const QString& collection) const;

    // Plain files directly in `dir` whose lower-cased name ends with one of `extensions` (all files
    // when empty), as {name, path, size, modified}, sorted by name.
    Json scanFiles(const QString& dir, const QStringList& extensions = {}) const;
    bool writable() const;
    qint64 totalModelBytes() const;

    // The synchronous halves of the operations above, shared by them.
    Json readJsonNow(const QString& name, const Json& fallback = Json::object()) const;
    Json readListNow(const QString& name) const;
    Json readRecordsNow(const QString& collection) const;
    // Writes of a collection file that still run or wait are finished before it is replaced.
    void writeJsonNow(const QString& name, const Json& value) const;

    // Plain files of the data folder that are not JSON (skill documents). `readBytesNow` answers
    // nothing for a missing, unreadable or non-regular file, or one outside the folder;
    // `writeBytesNow` replaces the file whole as `writeJsonNow` does, creating its folder; and
    // `removeFileNow` removes a file or link (never a folder) and answers whether there was one. The
    // writers throw StoreError.
    std::optional<QByteArray> readBytesNow(const QString& name) const;
    void writeBytesNow(const QString& name, const QByteArray& bytes) const;
    bool removeFileNow(const QString& name) const;

    // An insert made in memory, its write queued: readers see the record at once, and `written`
    // ends when the file holds it (with the write's StoreError when it failed). A later insert into
    // the same collection lands after it, or fails with it.
    struct QueuedInsert {
        qint64 id = 0;
        QFuture<void> written;
    };
    // The synchronous half of `insert`. Throws StoreError as `insert` does.
    QueuedInsert queueInsert(const QString& collection, Json record) const;

private:
    friend QFuture<std::vector<Json>> newestRecords(const HarnessStore& store, QString collection,
                                                    size_t count);

    // The warm-up's read of the collection file at `path` that no caller has taken yet; null when none.
    CollectionRead* pendingRead(const QString& path) const;
    // That read's records, waited for here; it is the caller's then. Null when there was none or its
    // name leads out of the folder.
    std::shared_ptr<RecordCollection> takeRead(const QString& path) const;
    // The collection file `name` made of what a warm-up's read found. Records appended to a file that
    // turned out to hold no whole array are kept: the file goes aside, and a new one holds them.
    std::unique_ptr<CollectionFile> adopted(const QString& name, RecordCollection read) const;
    // Puts the settled read of `path` in place as its collection.
    void adoptSettled(const QString& path, const QString& name) const;
    // The synchronous halves of update and remove: the change made, its write queued.
    std::optional<QFuture<void>> queueUpdate(const QString& collection, qint64 id, const Json& patch) const;
    std::optional<QFuture<void>> queueRemove(qint64 id) const;
    QString resolve(const QString& name) const;
    std::optional<Json> parsed(const QString& name) const;
    FileIdentity identityOf(const QString& name) const;
    CollectionFile& collection(const QString& name) const;
    void makeFoldersFor(const QString& name) const;
    void keepUnreadableCollection(const QString& name) const;
    // Moves a collection file that holds no whole JSON array aside before the write that would
    // replace it, keeping what was read of it.
    void keepDamagedFile(CollectionFile& file, const QString& name) const;
    // Drops the cached collection of `name`, after its queued writes, before the file is replaced or
    // removed by other means.
    void forgetCollection(const QString& name) const;

    QString _root;
    // Every file of the store is opened below this descriptor. Declared before the collections,
    // whose last writes use it when the store goes.
    ConfinedFolder _folder;
    // Collection writes wait here for a disk sync, not behind long jobs in the global pool. Declared
    // before the collections, whose last writes it runs when the store goes.
    mutable QThreadPool _writers;
    mutable std::map<QString, std::unique_ptr<CollectionFile>> _collections;
    // The warm-ups' reads that no caller has taken yet, by collection file path.
    mutable std::map<QString, std::unique_ptr<CollectionRead>> _reads;
    // Ends a warm-up whose reads finish after the store has gone.
    Lifeline _lifeline;
};

}  // namespace pavlune
