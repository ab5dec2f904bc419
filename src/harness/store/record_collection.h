#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/core/json.h"
#include "harness/store/durable_file.h"

namespace pavlune {

class ConfinedFolder;

// The compact JSON text of `value`, as the store writes it. Throws StoreError when it cannot be
// encoded (text that is not UTF-8).
std::string storedText(const Json& value);

// The integer "id" of `record`, which the store numbers records by; 0 when it has none.
qint64 integerId(const Json& record);

// One stored record and its compact JSON text. The text is made once, so rewriting a collection
// re-encodes only the records that changed.
class StoredRecord {
public:
    // Encodes `record` now. Throws StoreError when it cannot be encoded (text that is not UTF-8).
    static std::shared_ptr<const StoredRecord> encode(Json record);
    // A record read from a file; encoded when a write first needs its text.
    explicit StoredRecord(Json record) : _record(std::move(record)) {}

    const Json& record() const { return _record; }
    const std::string& text() const;

private:
    Json _record;
    mutable std::string _text;
};

// What an index files records under: a text made from one record (its session, its owner…).
using RecordKey = QString (*)(const Json& record);

// The records of one collection at one moment. Never changed once a view holds it.
struct RecordSnapshot {
    std::vector<std::shared_ptr<const StoredRecord>> records;
    // Positions of the records by key, built on first use and kept up to date by appends.
    mutable std::map<RecordKey, QHash<QString, std::vector<quint32>>> indexes;

    const QHash<QString, std::vector<quint32>>& index(RecordKey key) const;
};

// The file text of `records`: exactly what encoding the whole array at once gives. It only reads
// texts already made (see RecordCollection::encodedSnapshot), so it may run on any thread.
std::string joinedText(const std::vector<std::shared_ptr<const StoredRecord>>& records);

// The end of the file text of `records` from the record `at` on: the file text of the records before
// it without its closing bracket, followed by this, is joinedText(records). So records appended to a
// file that holds the text of the records before them are written by their own text alone.
std::string closingText(const std::vector<std::shared_ptr<const StoredRecord>>& records, size_t at);

// A read-only look at a collection as it was when the view was taken: later writes do not change
// it, and nothing done through it changes the store. Cheap to take and to copy; the references it
// hands out live as long as the view.
class RecordsView {
public:
    RecordsView();
    explicit RecordsView(std::shared_ptr<const RecordSnapshot> snapshot);

    qsizetype size() const { return qsizetype(_snapshot->records.size()); }
    bool empty() const { return _snapshot->records.empty(); }
    const Json& at(qsizetype position) const { return _snapshot->records[size_t(position)]->record(); }

    // The records whose `key` is `value`, in file order, found without looking at the others.
    std::vector<const Json*> where(RecordKey key, const QString& value) const;

    // A copy of every record that belongs to the caller.
    Json copy() const;

private:
    std::shared_ptr<const RecordSnapshot> _snapshot;
};

// The parsed records of one collection file with the identity of the file they were read from or
// last written to. Changes are made in memory; writing them is the caller's part.
class RecordCollection {
public:
    enum class Texts { later, now };

    // Reads the collection file `name` of `folder` (a missing file is an empty collection). A file
    // cut off within an append (a crash) has the whole records before the cut. With Texts::now every
    // record's text is made here too, and whether the file holds exactly their joined text is noted.
    // Throws ConfinementError when the name leads out of the folder.
    static RecordCollection load(const ConfinedFolder& folder, const QString& name,
                                 Texts texts = Texts::later);
    // The same for the text of a file read already, whose identity then was `identity`.
    static RecordCollection parse(std::string_view text, const FileIdentity& identity, Texts texts);

    const FileIdentity& identity() const { return _identity; }
    // The file exists with content that is no JSON array (broken, or an object).
    bool unreadable() const { return _unreadable; }
    // The file was cut off within an append: the records are those before the cut.
    bool cutOff() const { return _cutOff; }
    // The file read was moved aside: the records stay, and the next write makes a new file.
    void movedAside();
    qint64 largestId() const { return _largestId; }
    // The file read holds exactly joinedText(records()), so records can be appended to it in place.
    // Only known of a collection loaded with Texts::now.
    bool fileIsJoined() const { return _fileIsJoined; }
    RecordsView view() const { return RecordsView(_snapshot); }
    const std::vector<std::shared_ptr<const StoredRecord>>& records() const { return _snapshot->records; }

    // The records, each with its text made, to be joined into the file text off this thread: the
    // snapshot stays as it is while the writer holds it (a change then works on a copy).
    std::shared_ptr<const RecordSnapshot> encodedSnapshot() const;
    // Changes whenever the records change other than by appending to them, so two moments of one
    // lineage begin with the same records.
    quint64 lineage() const { return _lineage; }

    void append(std::shared_ptr<const StoredRecord> record);
    void replace(size_t position, std::shared_ptr<const StoredRecord> record);
    void assign(std::vector<std::shared_ptr<const StoredRecord>> records);
    // The records were written to the file that now has this identity.
    void setIdentity(const FileIdentity& written) { _identity = written; }
    // Records appended in place after those read, by a writer of their own: the file now has
    // `identity`, or, when there is none, is no longer known to hold these records (so it is read
    // again at the next access).
    void appendedInPlace(const std::vector<std::shared_ptr<const StoredRecord>>& records,
                         const std::optional<FileIdentity>& identity);

private:
    RecordSnapshot& writableSnapshot();
    void recountLargestId();

    std::shared_ptr<RecordSnapshot> _snapshot = std::make_shared<RecordSnapshot>();
    FileIdentity _identity;
    qint64 _largestId = 0;
    bool _unreadable = false;
    bool _cutOff = false;
    bool _fileIsJoined = false;
    quint64 _lineage = nextLineage();
    // Every record's text is made (records read from a file get theirs when first written).
    mutable bool _encoded = true;

    static quint64 nextLineage();
};

}  // namespace pavlune
