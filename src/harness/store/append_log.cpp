/*
 * Appends JSON records to a file holding one JSON array, without rewriting what is already there,
 * and scans such files for their end, record count, largest id and newest records. The scanner
 * walks the bytes once, keeping only offsets and a few values, and its result tells the appender
 * where the closing bracket stands. Each append queues an entry and a promise; one write at a time
 * runs on the pool, and whatever arrives meanwhile forms the next batch. The position learned by a
 * write is reused by the next one only while the file's identity matches; otherwise the file is
 * scanned again.
 */
#include "harness/store/append_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "harness/core/confined_folder.h"
#include "harness/core/json_args.h"
#include "harness/core/time_util.h"
#include "harness/store/record_collection.h"
#include "harness/store/store_error.h"

namespace pavlune {

namespace {

// Files are read in pieces of 1 MiB, so a scan's buffer does not grow with the file.
constexpr size_t kChunk = size_t(1) << 20;
// Keys and numbers longer than this are none of those looked for.
constexpr size_t kShortText = 64;

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The number a key's value spells: plain integers directly, anything else as the JSON parser reads it.
Json numberOf(const std::string& text) {
    // The whole text must be consumed to count as an integer: "12" does, while "1.5", "1e3" or a
    // value beyond 64 bits goes on to the parser.
    qint64 whole = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (error == std::errc() && end == text.data() + text.size())
        return whole;
    return parseJsonOrDiscarded(std::string_view(text));
}

// Anything but an integer counts as 0, which leaves a running maximum that starts at 0 unchanged.
qint64 integerOf(const Json& value) {
    return value.is_number_integer() ? value.get<qint64>() : 0;
}

// Follows the structure of a JSON array of records chunk by chunk: strings, nesting, where each
// element starts and ends, and the values of two keys at the top of each record. Tokens are not
// checked; the records handed out are parsed in full.
class Scanner {
public:
    Scanner(size_t newest, std::string counted) : _newestLimit(newest), _counted(std::move(counted)) {}

    // Chunks must come in file order without gaps, since the state carries over from one to the
    // next, even inside a string or right after a backslash. `base` is the offset of the chunk's
    // first byte in the file.
    void feed(const char* bytes, size_t size, qint64 base);
    // Fills `scan` once the whole file was fed; `newest` gets the byte ranges of the newest records.
    void finish(LogScan& scan, std::vector<RecordPlace>& newest) const;
    // The records whose ids `scan` leaves out, for their keys are spelled with escapes.
    const std::vector<RecordPlace>& idsUnsure() const { return _idsUnsure; }

private:
    enum class Wanted { none, id, counted };

    void outside(char c, qint64 at);
    void elementEnded(qint64 end);
    void valueEnded();

    size_t _newestLimit;
    std::string _counted;

    // 0 outside the array, 1 between its elements, 2 directly inside an element that is an object
    // or array, higher for what is nested there.
    int _depth = 0;
    bool _seenAny = false;
    bool _opened = false;
    bool _closed = false;
    // Once set it stays set, and `finish` then reports the text as unreadable.
    bool _broken = false;
    qint64 _closeAt = -1;
    qint64 _openAt = -1;
    bool _inString = false;
    bool _escape = false;

    qint64 _elementStart = -1;
    bool _elementIsObject = false;
    // Inside a number, true, false or null standing directly in the array, which has no closing
    // character of its own.
    bool _bareScalar = false;
    // The offset just past the last complete element of whatever kind; -1 while there is none.
    qint64 _lastElementEnd = -1;

    // Tells a record's key strings from its value strings: set after its opening brace and after
    // each comma at its top level.
    bool _expectKey = false;
    bool _keyCapturing = false;
    std::string _key;
    Wanted _wanted = Wanted::none;
    bool _valueCapturing = false;
    std::string _value;
    // Both are reset at each element's start, so a record lacking the key does not inherit the
    // previous record's value.
    Json _recordId;
    Json _recordCounted;
    bool _idUnsure = false;
    std::vector<RecordPlace> _idsUnsure;

    qint64 _records = 0;
    qint64 _largestId = 0;
    qint64 _largestCounted = 0;
    // Holds at most `_newestLimit` ranges, the oldest dropped first; with a limit of 0 it is
    // emptied after each record.
    std::deque<RecordPlace> _newest;
};

void Scanner::feed(const char* bytes, size_t size, qint64 base) {
    for (size_t i = 0; i < size; ++i) {
        if (_inString) {
            // An escaped character must be consumed on its own, and a key's characters are
            // collected, so neither may be skipped over.
            if (!_escape && !_keyCapturing) {
                // Most of a log is text inside strings: skip to what ends or escapes it.
                while (i < size && bytes[i] != '"' && bytes[i] != '\\')
                    ++i;
                if (i == size)
                    break;
            }
            const char c = bytes[i];
            if (_escape) {
                _escape = false;
            } else if (c == '\\') {
                _escape = true;
                // A key spelled with escapes may read as "id": such a record's id comes from parsing it.
                _idUnsure = _idUnsure || _keyCapturing;
            } else if (c == '"') {
                _inString = false;
                _keyCapturing = false;
                // Only a string that is itself an element of the array ends at this depth; strings
                // within records close at depth 2 or more.
                if (_depth == 1)
                    elementEnded(base + qint64(i) + 1);
                continue;
            }
            // One character beyond the limit is still kept, so an overlong key cannot be cut down
            // to one that equals a name of at most 64 characters.
            if (_keyCapturing && _key.size() <= kShortText)
                _key += c;
            continue;
        }
        outside(bytes[i], base + qint64(i));
    }
}

void Scanner::outside(char c, qint64 at) {
    // The character that ends a bare value is not part of it and is still handled below. The end
    // of the input does not end one, as the value may be cut off: in `[1, 23` the last whole
    // element ends at offset 2, after the 1.
    if (_bareScalar && (isSpace(c) || c == ',' || c == ']')) {
        _bareScalar = false;
        elementEnded(at);
    }
    if (isSpace(c))
        return;
    _seenAny = true;
    // Only white space may follow the closing bracket.
    if (_closed || _broken) {
        _broken = true;
        return;
    }
    if (_depth == 0) {
        if (c != '[') {
            _broken = true;
            return;
        }
        _depth = 1;
        _opened = true;
        _openAt = at;
        return;
    }
    if (_depth == 1) {
        switch (c) {
            case ',':
                return;
            case ']':
                _depth = 0;
                _closed = true;
                _closeAt = at;
                return;
            case '{':
            case '[':
                _elementStart = at;
                _elementIsObject = c == '{';
                _expectKey = _elementIsObject;
                _recordId = nullptr;
                _recordCounted = nullptr;
                _idUnsure = false;
                _depth = 2;
                return;
            case '"':
                _elementStart = at;
                _elementIsObject = false;
                _inString = true;
                return;
            default:
                // Only the first character marks the start; the rest of the value passes through
                // here without effect.
                if (!_bareScalar) {
                    _elementStart = at;
                    _elementIsObject = false;
                    _bareScalar = true;
                }
                return;
        }
    }
    // Keys and values are looked at only directly inside a record, so an "id" in a nested object
    // is ignored.
    const bool top = _depth == 2 && _elementIsObject;
    switch (c) {
        case '"':
            _inString = true;
            if (top && _expectKey) {
                _keyCapturing = true;
                _key.clear();
                _expectKey = false;
            } else if (_valueCapturing) {
                _valueCapturing = false;  // a text is no number
            }
            return;
        case ':':
            if (top) {
                _wanted = _key == "id"
                              ? Wanted::id
                              : (!_counted.empty() && _key == _counted ? Wanted::counted : Wanted::none);
                _valueCapturing = _wanted != Wanted::none;
                _value.clear();
            }
            return;
        case ',':
            if (top) {
                valueEnded();
                _expectKey = true;
            }
            return;
        case '{':
        case '[':
            // A nested object or array is not a number either; capturing stops so that its
            // contents do not run into the value.
            if (top)
                _valueCapturing = false;
            ++_depth;
            return;
        case '}':
        case ']':
            // The last value has no comma after it, so it is taken here, before `elementEnded`
            // reads the record's values.
            if (top)
                valueEnded();
            if (--_depth == 1)
                elementEnded(at + 1);
            return;
        default:
            if (_valueCapturing && _value.size() <= kShortText)
                _value += c;
            return;
    }
}

void Scanner::valueEnded() {
    if (!_valueCapturing)
        return;
    _valueCapturing = false;
    // A later duplicate key wins, as it does when the record is parsed.
    (_wanted == Wanted::id ? _recordId : _recordCounted) = numberOf(_value);
}

// `end` is exclusive. Elements of each kind move `_lastElementEnd`, since a comma must follow
// them, but only objects count as records.
void Scanner::elementEnded(qint64 end) {
    _lastElementEnd = end;
    if (!_elementIsObject)
        return;
    _elementIsObject = false;
    ++_records;
    // The captured id may be missing or overridden by the escaped key, so the record is set aside
    // for `takeIdOf` to parse.
    if (_idUnsure)
        _idsUnsure.emplace_back(_elementStart, end);
    else
        _largestId = std::max(_largestId, integerOf(_recordId));
    _largestCounted = std::max(_largestCounted, truncatedOf(_recordCounted).value_or(0));
    _newest.emplace_back(_elementStart, end);
    if (_newest.size() > _newestLimit)
        _newest.pop_front();
}

void Scanner::finish(LogScan& scan, std::vector<RecordPlace>& newest) const {
    if (!_seenAny)
        return;  // empty, or only white space: the store reads no records either
    if (_broken || !_opened) {
        scan.unreadable = true;
        return;
    }
    scan.opened = true;
    scan.records = _records;
    scan.largestId = _largestId;
    scan.largestCounted = _largestCounted;
    scan.closed = _closed;
    if (_closed) {
        // The end is the closing bracket's own offset, so that an append overwrites it: for
        // `[{"id":7}]` it is 9.
        scan.end = _closeAt;
        scan.hasElements = _lastElementEnd >= 0;
    } else {
        // Cut off within an append: the next one writes over what follows the last whole element.
        scan.end = _lastElementEnd >= 0 ? _lastElementEnd : _openAt + 1;
        scan.hasElements = _lastElementEnd >= 0;
    }
    newest.assign(_newest.begin(), _newest.end());
}

// Counts the id of the record `text` in `scan`, parsing it.
void takeIdOf(LogScan& scan, std::string_view text) {
    scan.largestId = std::max(scan.largestId, integerId(parseJsonOrDiscarded(text)));
}

// Scans the open file `fd`.
LogScan scanOpen(int fd, const QString& name, size_t newest, const std::string& counted) {
    LogScan scan;
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        failWithErrno(name);
    // Taken before the bytes are read, so it does not describe a later state than the one scanned.
    scan.identity = FileIdentity::of(status);
    Scanner scanner(newest, counted);
    std::string chunk(kChunk, '\0');
    qint64 at = 0;
    for (;;) {
        // `pread` may return less than a full chunk, so the offset advances by what came; 0 means
        // the end of the file.
        const ssize_t got = ::pread(fd, chunk.data(), kChunk, at);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno(name);
        }
        if (got == 0)
            break;
        scanner.feed(chunk.data(), size_t(got), at);
        at += got;
    }
    std::vector<RecordPlace> ranges;
    scanner.finish(scan, ranges);
    for (const auto& [from, to] : scanner.idsUnsure()) {
        std::string record(size_t(to - from), '\0');
        readAt(fd, record.data(), record.size(), from, name);
        takeIdOf(scan, record);
    }
    // With `newest` at 0, as `writeFile` asks, the scan ends here without parsing these ranges.
    if (ranges.empty())
        return scan;
    // One read spans from the first range's start to the last one's end; `recordsAt` subtracts the
    // start to find each record in it.
    std::string tail(size_t(ranges.back().second - ranges.front().first), '\0');
    readAt(fd, tail.data(), tail.size(), ranges.front().first, name);
    std::optional<std::vector<Json>> newestRecords = recordsAt(tail, ranges, ranges.front().first);
    if (!newestRecords) {
        // The store reads the file as no array at all.
        LogScan unreadable;
        unreadable.identity = scan.identity;
        unreadable.unreadable = true;
        return unreadable;
    }
    scan.newest = std::move(*newestRecords);
    return scan;
}

}  // namespace

// A file that does not exist gives a default scan, not an error; other failures to open are thrown
// on.
LogScan scanLog(const ConfinedFolder& folder, const QString& name, size_t newest,
                const std::string& counted) {
    FileHandle file;
    try {
        file = folder.open(name, O_RDONLY);
    } catch (const std::system_error& error) {
        if (error.code().value() == ENOENT)
            return {};
        throw;
    }
    return scanOpen(file.get(), name, newest, counted);
}

// With `records` given, the range of each record is returned; with null, the limit of 0 keeps
// none.
LogScan scanText(std::string_view text, std::vector<RecordPlace>* records) {
    LogScan scan;
    Scanner scanner(records ? std::numeric_limits<size_t>::max() : 0, {});
    scanner.feed(text.data(), text.size(), 0);
    std::vector<RecordPlace> ranges;
    scanner.finish(scan, records ? *records : ranges);
    for (const auto& [from, to] : scanner.idsUnsure())
        takeIdOf(scan, text.substr(size_t(from), size_t(to - from)));
    return scan;
}

// `base` is the file offset of the first character of `text`, while `places` holds file offsets.
// It is all or nothing: one record that does not parse to an object voids the result.
std::optional<std::vector<Json>> recordsAt(std::string_view text, const std::vector<RecordPlace>& places,
                                           qint64 base) {
    std::vector<Json> records;
    records.reserve(places.size());
    for (const auto& [from, to] : places) {
        Json record = parseJsonOrDiscarded(text.substr(size_t(from - base), size_t(to - from)));
        // The parser refuses what the structure hid (a broken token, nesting without bound).
        if (!record.is_object())
            return std::nullopt;
        records.push_back(std::move(record));
    }
    return records;
}

AppendLog::AppendLog(const ConfinedFolder& folder, QString folderPath, QString name, QThreadPool& pool)
    : _folder(folder), _folderPath(std::move(folderPath)), _name(std::move(name)), _pool(pool) {
    connect(&_watcher, &QFutureWatcherBase::finished, this, &AppendLog::onWritten);
}

// Blocks until the running write is over, as that job uses the folder through a pointer, and then
// writes what still waits.
AppendLog::~AppendLog() {
    flushNow();
}

// The future settles once the record's batch is synced to disk or has failed. `_entries` and
// `_waiting` grow together, so a batch takes the promises that belong to its entries.
QFuture<void> AppendLog::append(const Json& record) {
    Entry entry;
    if (record.is_object() && record.contains("id")) {
        // A record that brings an id keeps it, even one that is not an integer; that one just does
        // not raise the largest id.
        Json stored = {{"id", record["id"]}};
        for (auto it = record.begin(); it != record.end(); ++it)
            stored[it.key()] = it.value();
        entry.text = storedText(stored);
        entry.ownId = integerOf(stored["id"]);
    } else {
        // Without its opening brace: the write puts `{"id":<n>` before it.
        entry.text = storedText(record.is_object() ? record : Json::object()).substr(1);
        // The id is given out in `writeFile`, because the largest one in use is only certain once
        // the file's identity has been checked there.
        entry.idFirst = true;
    }
    _entries.push_back(std::move(entry));
    QPromise<void>& promise = _waiting.emplace_back();
    promise.start();
    QFuture<void> written = promise.future();
    // A non-empty `_writing` means a write is under way; the entry then waits, and `onWritten`
    // starts the next batch.
    if (_writing.empty())
        startWrite();
    return written;
}

// Spares the next write its scan. Ignored while work is pending, since a running write replaces
// `_place` with its own result when it finishes.
void AppendLog::know(const LogScan& scan) {
    if (!idle() || scan.unreadable || !scan.identity.exists)
        return;
    _place = {true, scan.identity, scan.end, scan.opened, scan.hasElements, scan.largestId};
    _unbroken = true;
}

// Has a value only while each write since the last accepted `know` succeeded and found the file as
// it was left, so that the file holds the scanned content plus this log's own appends.
std::optional<FileIdentity> AppendLog::unbrokenIdentity() const {
    if (!_unbroken)
        return std::nullopt;
    return _place.identity;
}

void AppendLog::startWrite() {
    _writing = std::move(_waiting);
    _waiting.clear();
    // The job gets a copy of the place and takes the entries over, so later appends do not touch
    // what it reads.
    _running = QtConcurrent::run(&_pool, &AppendLog::writeFile, &_folder, _folderPath, _name, _place,
                                 std::exchange(_entries, {}));
    _watcher.setFuture(_running);
}

void AppendLog::onWritten() {
    // flushNow may have finished this write already.
    if (_writing.empty() || !_running.isFinished())
        return;
    finishWrite(_running.takeResult());
    if (!_waiting.empty())
        startWrite();
}

void AppendLog::finishWrite(Written written) {
    _place = written.place;
    _unbroken = _unbroken && !written.error && !written.rescanned;
    // Emptied before the promises settle: code attached to a future can run inside `finish` and
    // append again, and must not find this write still marked as running.
    std::vector<QPromise<void>> settled = std::exchange(_writing, {});
    for (QPromise<void>& promise : settled) {
        if (written.error)
            promise.setException(written.error);
        promise.finish();
    }
}

// First finishes the write under way, then writes the remaining entries on the calling thread. The
// order matters: the second write starts from the place the first one returned, and the records
// stay in the order they were appended.
void AppendLog::flushNow() {
    if (!_writing.empty()) {
        _running.waitForFinished();
        finishWrite(_running.takeResult());
    }
    if (_waiting.empty())
        return;
    _writing = std::exchange(_waiting, {});
    finishWrite(writeFile(&_folder, _folderPath, _name, _place, std::exchange(_entries, {})));
}

// Runs on the pool or, from `flushNow`, on the caller's thread, and works only on what it is
// passed. Failures of the file system or of confinement come back in `error`, for the batch's
// promises, instead of being thrown.
AppendLog::Written AppendLog::writeFile(const ConfinedFolder* folder, const QString& folderPath,
                                        const QString& name, Place place, const std::vector<Entry>& entries) {
    Written written;
    const QString path = folderPath + "/" + name;
    try {
        bool created = false;
        FileHandle file;
        try {
            file = folder->open(name, O_RDWR);
        } catch (const std::system_error& error) {
            if (error.code().value() != ENOENT)
                throw;
            // `O_EXCL` makes this fail if the file has appeared since the first attempt, rather
            // than treat someone else's file as newly created.
            file = folder->open(name, O_RDWR | O_CREAT | O_EXCL, 0666);
            created = true;
        }
        struct stat status {};
        if (::fstat(file.get(), &status) != 0)
            failWithErrno(name);
        if (!S_ISREG(status.st_mode))
            throw std::system_error(EINVAL, std::generic_category(), name.toStdString());
        // Another identity means that the remembered offset and largest id may no longer hold;
        // writing there could destroy records or repeat an id.
        if (!place.known || place.identity != FileIdentity::of(status)) {
            written.rescanned = true;
            const LogScan scan = scanOpen(file.get(), name, 0, {});
            if (scan.unreadable) {
                // Nothing readable is there: kept beside the new file instead of being written over.
                folder->rename(name, name + ".corrupt-" + QString::number(nowMicros()));
                file = folder->open(name, O_RDWR | O_CREAT | O_EXCL, 0666);
                created = true;
                place = {};
            } else {
                place = {true, scan.identity, scan.end, scan.opened, scan.hasElements, scan.largestId};
            }
        }
        // The text starts where the closing bracket stood. With `[{"id":7}]` on disk, a record
        // without an id or other keys becomes `,{"id":8}]` written at offset 9.
        std::string text = place.opened ? "" : "[";
        for (const Entry& entry : entries) {
            // Depends on elements, not records: after `[1]` a comma is needed although no record
            // was counted.
            if (place.hasElements)
                text += ',';
            place.hasElements = true;
            if (entry.idFirst) {
                const qint64 id = ++place.largestId;
                // The stored text lacks its opening brace: `"a":1}` becomes `{"id":8,"a":1}`,
                // while a lone `}` takes no comma and gives `{"id":8}`.
                text += "{\"id\":" + std::to_string(id) + (entry.text == "}" ? "" : ",") + entry.text;
            } else {
                text += entry.text;
                // Raised at once, so that an entry later in the same batch gets an id above this
                // one.
                place.largestId = std::max(place.largestId, entry.ownId);
            }
        }
        text += ']';
        writeAt(file.get(), text, place.end, name);
        const qint64 length = place.end + qint64(text.size());
        if (::fstat(file.get(), &status) != 0)
            failWithErrno(name);
        // A cut-off record or trailing white space may reach past the new closing bracket; left
        // there, the remains could make the file unreadable.
        if (status.st_size > length && ::ftruncate(file.get(), length) != 0)
            failWithErrno(name);
        // The promises settle only after this, so a finished future means the data was handed to
        // the disk.
        if (::fdatasync(file.get()) != 0)
            failWithErrno(name);
        if (created) {
            // A new file's name lives in its folder, which needs a sync of its own for the file to
            // be found after a crash.
            const FileHandle parent = folder->open(QStringLiteral("."), O_RDONLY | O_DIRECTORY);
            if (::fsync(parent.get()) != 0)
                failWithErrno(name);
        }
        // Looked up again after writing, because the next append compares against the file as this
        // write left it.
        if (::fstat(file.get(), &status) != 0)
            failWithErrno(name);
        place.opened = true;
        // Back on the closing bracket: in the example above the file is 19 bytes long and the next
        // write starts at 18.
        place.end = length - 1;
        place.identity = FileIdentity::of(status);
        written.place = place;
    } catch (const ConfinementError& error) {
        written.error = std::make_exception_ptr(StoreError(error.unsupported()
                                                               ? QString::fromUtf8(error.what())
                                                               : QStringLiteral("路径越界被拒绝：") + name));
    } catch (const std::system_error& error) {
        written.error =
            std::make_exception_ptr(StoreError(QStringLiteral("写入文件失败：") + path + "（" +
                                               QString::fromLocal8Bit(error.code().message()) + "）"));
    }
    // A failed write leaves the file as it may be: the next write looks at it again.
    if (written.error)
        written.place = {};
    return written;
}

}  // namespace pavlune
