#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QtGlobal>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/core/json.h"
#include "harness/store/durable_file.h"

class QThreadPool;

namespace pavlune {

class ConfinedFolder;

// What one pass over a record collection file finds without building its records: a log of a
// million lines is read in the time its bytes take, and only its newest records are parsed.
struct LogScan {
    // The file scanned; `exists` is false when there is none.
    FileIdentity identity;
    // There is content, but no JSON array: the store reads such a collection as empty.
    bool unreadable = false;
    // How many records (objects) the array holds, and the largest integer "id" among them.
    qint64 records = 0;
    qint64 largestId = 0;
    // The largest whole number (a fraction cut off) under the caller's key; 0 when none.
    qint64 largestCounted = 0;
    // The newest records, oldest first.
    std::vector<Json> newest;

    // Where the next append writes: the offset of the closing bracket, or just after the last whole
    // element when a crash cut the end off (the cut-off bytes were never reported written).
    qint64 end = 0;
    // The array's opening bracket is there; and whether an element is, so the next one needs a comma.
    bool opened = false;
    // The array's closing bracket is there: no crash cut the end off.
    bool closed = false;
    bool hasElements = false;
};

// Scans the collection file `name` of `folder`, parsing its newest `newest` records and finding the
// largest number under `counted`. Runs on any thread; throws std::system_error when the file exists
// but cannot be read, ConfinementError when the name leads out of the folder.
LogScan scanLog(const ConfinedFolder& folder, const QString& name, size_t newest, const std::string& counted);

// Where one record lies in a file: its first byte and the byte after its last.
using RecordPlace = std::pair<qint64, qint64>;

// The same for a file's whole text held in memory, without parsing any record: where its array
// ends, or where it was cut off, and when asked where each of its records lies.
LogScan scanText(std::string_view text, std::vector<RecordPlace>* records = nullptr);

// The records at `places` of `text`, whose first byte is at offset `base` of the file; nothing when
// one of them does not parse as an object, for which the store reads the whole file as no array.
std::optional<std::vector<Json>> recordsAt(std::string_view text, const std::vector<RecordPlace>& places,
                                           qint64 base = 0);

// A record collection that only grows, such as an event log that is never trimmed: its records are
// not held in memory, and an append writes only its own text where the array ends instead of
// replacing the whole file. The file stays a JSON array of compact records that the store reads as
// any collection.
//
// Appends are written on a thread of `pool`, one write at a time; appends made while one runs are
// written together by the next, in their order. Each write is synced before it is reported done. A
// crash within a write can cut the file's end off: the next scan takes the records before the cut,
// and the next append writes over the cut-off part. A file changed by another writer (a restored
// snapshot) is scanned again before the next write, so ids keep following the largest one it holds;
// one that holds no JSON array is kept beside it as "<name>.corrupt-<microseconds>" and a new one
// begun, as the store does for its collections.
class AppendLog : public QObject {
public:
    AppendLog(const ConfinedFolder& folder, QString folderPath, QString name, QThreadPool& pool);
    // Writes what is still waiting before it goes.
    ~AppendLog() override;

    // Queues `record` with a new integer "id" in front (the largest integer id + 1); a record that
    // brings its own "id" keeps it. The future ends when the file holds it, with the StoreError of
    // the write when it failed. Throws StoreError when the record cannot be encoded.
    QFuture<void> append(const Json& record);

    // No write runs or waits.
    bool idle() const { return _writing.empty() && _waiting.empty(); }

    // Takes what a scan of the file found, so that the first append does not scan it again. Only when
    // idle; a scan of a file that changed since is noticed by the write as any other change.
    void know(const LogScan& scan);
    // The file's identity after the last write, when every write since `know` went on where the one
    // before it ended: none failed, and no other writer changed the file in between. Nothing
    // otherwise, and nothing before `know`.
    std::optional<FileIdentity> unbrokenIdentity() const;

    // Waits for the write that runs and writes what waits, here on the calling thread.
    void flushNow();

private:
    // What the last write or scan knew of the file.
    struct Place {
        bool known = false;
        FileIdentity identity;
        qint64 end = 0;
        bool opened = false;
        bool hasElements = false;
        qint64 largestId = 0;
    };
    // One record's text; without its id when `idFirst`: "{" + the id is put before it when written.
    struct Entry {
        std::string text;
        bool idFirst = false;
        qint64 ownId = 0;
    };
    struct Written {
        Place place;
        std::exception_ptr error;
        // The file was not where the write expected it, and was looked at again.
        bool rescanned = false;
    };

    void startWrite();
    void onWritten();
    void finishWrite(Written written);
    static Written writeFile(const ConfinedFolder* folder, const QString& folderPath, const QString& name, Place place,
                             const std::vector<Entry>& entries);

    const ConfinedFolder& _folder;
    QString _folderPath;
    QString _name;
    QThreadPool& _pool;
    Place _place;
    bool _unbroken = false;
    std::vector<Entry> _entries;
    std::vector<QPromise<void>> _writing;
    std::vector<QPromise<void>> _waiting;
    QFuture<Written> _running;
    QFutureWatcher<Written> _watcher;
};

}  // namespace pavlune
