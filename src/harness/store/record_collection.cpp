/*
 * Turns the bytes of a JSON array file into records held in memory, answers lookups over them and
 * makes the text that goes back to a file. Loading parses the bytes, repairs an array cut off at
 * its end and keeps the objects as records that carry their own encoded text. Views share a
 * snapshot with the collection, and a change copies that snapshot first when someone else still
 * holds it, so a view keeps what it saw. Beside the records the collection tracks the file's
 * identity, whether its bytes equal the joined text, the largest id and a lineage number that
 * appending leaves alone.
 */
#include "harness/store/record_collection.h"

#include <sys/stat.h>
#include <algorithm>
#include <atomic>

#include "harness/core/confined_folder.h"
#include "harness/store/append_log.h"
#include "harness/store/store_error.h"

namespace pavlune {

// A missing id, or one that is a string or a fraction, counts as 0, so it never raises the largest
// id.
qint64 integerId(const Json& record) {
    const auto it = record.find("id");
    return it != record.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

namespace {

// Appends the texts of the records [from, to) to `text`, each after a comma but the first of the
// array.
void appendJoined(std::string& text, const std::vector<std::shared_ptr<const StoredRecord>>& records,
                  size_t from, size_t to) {
    // Room for one comma per record and the closing bracket the callers add, so the text is
    // allocated once.
    size_t length = text.size() + (to - from) + 1;
    for (size_t i = from; i < to; ++i)
        length += records[i]->text().size();
    text.reserve(length);
    for (size_t i = from; i < to; ++i) {
        // The test is against the array's start, not `from`: a range from 2 begins with a comma
        // because records 0 and 1 already stand before it.
        if (i > 0)
            text += ',';
        text += records[i]->text();
    }
}

// Whether `bytes` are exactly the joined text of `records`, found without making that text.
bool isJoinedText(std::string_view bytes, const std::vector<std::shared_ptr<const StoredRecord>>& records) {
    size_t at = 0;
    const auto take = [&](std::string_view piece) {
        if (bytes.substr(at, piece.size()) != piece)
            return false;
        // Advances only after a match, so `at` never passes the end of `bytes`, where `substr`
        // would throw.
        at += piece.size();
        return true;
    };
    if (!take("["))
        return false;
    for (size_t i = 0; i < records.size(); ++i) {
        if ((i > 0 && !take(",")) || !take(records[i]->text()))
            return false;
    }
    // The length check refuses anything after the bracket, even a final newline.
    return take("]") && at == bytes.size();
}

// The array of a file cut off within an append, up to its last whole element and closed there;
// discarded for anything else that does not parse.
Json beforeTheCut(std::string_view bytes) {
    const LogScan scan = scanText(bytes);
    // An array that was closed is no cut: its parse failed for another reason, and dropping its
    // tail would hide that.
    if (scan.unreadable || !scan.opened || scan.closed)
        return Json(Json::value_t::discarded);
    std::string text(bytes.substr(0, size_t(scan.end)));
    text += ']';
    return parseJsonOrDiscarded(std::string_view(text));
}

}  // namespace

std::string storedText(const Json& value) {
    try {
        return value.dump();
    } catch (const std::exception& e) {
        throw StoreError(QStringLiteral("无法编码 JSON：") + QString::fromUtf8(e.what()));
    }
}

std::shared_ptr<const StoredRecord> StoredRecord::encode(Json record) {
    auto stored = std::make_shared<StoredRecord>(std::move(record));
    // Encoded before the record is handed out as const, so a value that cannot be encoded throws
    // here and no record comes of it.
    stored->_text = storedText(stored->_record);
    return stored;
}

const std::string& StoredRecord::text() const {
    // Empty means not encoded yet, since even an empty object encodes to "{}". This first call
    // writes to the record, so it must not run on two threads at once.
    if (_text.empty())
        _text = storedText(_record);
    return _text;
}

// Built on the first use of a key and kept in the snapshot. Positions are added in ascending
// order, so lookups give records in array order.
const QHash<QString, std::vector<quint32>>& RecordSnapshot::index(RecordKey key) const {
    auto it = indexes.find(key);
    if (it == indexes.end()) {
        QHash<QString, std::vector<quint32>> built;
        for (size_t i = 0; i < records.size(); ++i)
            built[key(records[i]->record())].push_back(quint32(i));
        it = indexes.emplace(key, std::move(built)).first;
    }
    return it->second;
}

RecordsView::RecordsView() : _snapshot(std::make_shared<const RecordSnapshot>()) {}

RecordsView::RecordsView(std::shared_ptr<const RecordSnapshot> snapshot) : _snapshot(std::move(snapshot)) {}

// The pointers lead into records the snapshot owns: they hold only while something keeps those
// records alive.
std::vector<const Json*> RecordsView::where(RecordKey key, const QString& value) const {
    std::vector<const Json*> found;
    const auto& index = _snapshot->index(key);
    const auto it = index.constFind(value);
    if (it == index.cend())
        return found;
    found.reserve(it->size());
    for (const quint32 position : *it)
        found.push_back(&_snapshot->records[position]->record());
    return found;
}

Json RecordsView::copy() const {
    Json records = Json::array();
    for (const auto& stored : _snapshot->records)
        records.push_back(stored->record());
    return records;
}

RecordCollection RecordCollection::load(const ConfinedFolder& folder, const QString& name, Texts texts) {
    QByteArray bytes;
    struct stat status {};
    try {
        bytes = folder.read(name, ConfinedFolder::kWholeFile, status);
    } catch (const std::system_error&) {
        return {};  // missing, or no plain file that can be read
    }
    return parse(std::string_view(bytes.constData(), size_t(bytes.size())), FileIdentity::of(status), texts);
}

RecordCollection RecordCollection::parse(std::string_view text, const FileIdentity& identity, Texts texts) {
    RecordCollection collection;
    if (!identity.exists)
        return collection;
    collection._identity = identity;
    Json value = parseJsonOrDiscarded(text);
    if (value.is_discarded()) {
        value = beforeTheCut(text);
        // Set only when the shortened text parses; otherwise the file falls through to unreadable.
        collection._cutOff = !value.is_discarded();
    }
    if (value.is_discarded() || !value.is_array()) {
        // An empty file is taken as an empty collection, not as an unreadable one.
        collection._unreadable = !text.empty();
        return collection;
    }
    for (Json& element : value) {
        // Other elements are dropped: `[1,{"id":5}]` gives one record and largest id 5, and its
        // bytes no longer match the joined text.
        if (element.is_object())
            collection._snapshot->records.push_back(std::make_shared<const StoredRecord>(std::move(element)));
    }
    collection._encoded = collection._snapshot->records.empty();
    collection.recountLargestId();
    if (texts == Texts::now)
        collection._fileIsJoined = isJoinedText(text, collection.encodedSnapshot()->records);
    return collection;
}

std::shared_ptr<const RecordSnapshot> RecordCollection::encodedSnapshot() const {
    // Records read from the file get their text here, on the collection's own thread: the joining
    // thread then only reads.
    if (!_encoded) {
        for (const auto& record : _snapshot->records)
            record->text();
        // Appending, replacing and assigning do not clear this, so they rely on records that
        // already have their text, as `encode` gives.
        _encoded = true;
    }
    return _snapshot;
}

// Forgets what was known of the file only; the records, their ids and the lineage stay.
void RecordCollection::movedAside() {
    _identity = FileIdentity();
    _unreadable = false;
    _cutOff = false;
    _fileIsJoined = false;
}

// Lineages are told apart across every collection of the process.
quint64 RecordCollection::nextLineage() {
    static std::atomic<quint64> last = 0;
    return ++last;
}

std::string joinedText(const std::vector<std::shared_ptr<const StoredRecord>>& records) {
    std::string text = "[";
    appendJoined(text, records, 0, records.size());
    text += ']';
    return text;
}

// Continues an array whose first `at` records are in place without its closing bracket. With
// records `{"id":1}` and `{"id":2}`, `at` 1 gives `,{"id":2}]`; `at` equal to the count gives just
// the bracket. `at` must not exceed the count.
std::string closingText(const std::vector<std::shared_ptr<const StoredRecord>>& records, size_t at) {
    std::string text;
    appendJoined(text, records, at, records.size());
    text += ']';
    return text;
}

// A snapshot that a view still holds is copied (its record pointers, not the records) before it
// changes; otherwise it changes in place.
RecordSnapshot& RecordCollection::writableSnapshot() {
    if (_snapshot.use_count() > 1)
        _snapshot = std::make_shared<RecordSnapshot>(*_snapshot);
    return *_snapshot;
}

void RecordCollection::append(std::shared_ptr<const StoredRecord> record) {
    RecordSnapshot& snapshot = writableSnapshot();
    const auto position = quint32(snapshot.records.size());
    // Earlier positions do not move, so existing indexes are extended rather than rebuilt.
    for (auto& [key, index] : snapshot.indexes)
        index[key(record->record())].push_back(position);
    _largestId = std::max(_largestId, integerId(record->record()));
    snapshot.records.push_back(std::move(record));
    _unreadable = false;
}

void RecordCollection::appendedInPlace(const std::vector<std::shared_ptr<const StoredRecord>>& records,
                                       const std::optional<FileIdentity>& identity) {
    // Whether the file read holds an array at all is still its own content's to say.
    const bool unreadable = _unreadable;
    for (const auto& record : records)
        append(record);
    // Put back because each `append` above cleared it.
    _unreadable = unreadable;
    // Without an identity the file's state is unknown, so neither its identity nor the match with
    // the joined text is kept.
    _identity = identity.value_or(FileIdentity());
    _fileIsJoined = _fileIsJoined && identity.has_value();
}

// `position` must be below the record count; nothing here checks it.
void RecordCollection::replace(size_t position, std::shared_ptr<const StoredRecord> record) {
    RecordSnapshot& snapshot = writableSnapshot();
    snapshot.records[position] = std::move(record);
    // The new record may have other keys than the old one; the next lookup rebuilds the index.
    snapshot.indexes.clear();
    _lineage = nextLineage();
    // The record replaced may have held the largest id: with ids 1, 2 and 9, putting id 4 in place
    // of 9 brings it down to 4.
    recountLargestId();
}

void RecordCollection::assign(std::vector<std::shared_ptr<const StoredRecord>> records) {
    // A fresh snapshot instead of a writable copy: views keep the old one, and no index built over
    // the old records carries over.
    _snapshot = std::make_shared<RecordSnapshot>();
    _snapshot->records = std::move(records);
    recountLargestId();
    _lineage = nextLineage();
    _unreadable = false;
}

void RecordCollection::recountLargestId() {
    _largestId = 0;
    for (const auto& stored : _snapshot->records)
        _largestId = std::max(_largestId, integerId(stored->record()));
}

}  // namespace pavlune
