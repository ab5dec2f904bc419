/*
 * Holds one JSON file in memory as records and writes it back whole. A load reads and parses on
 * the single writer thread, and `adopt` then records which file on disk the state came from. A
 * save takes pointers to the encoded records on the caller's thread and leaves joining and
 * replacing to the writer thread. The change counters tell each waiting save whether a finished
 * write included its change. The recorded identity links loads and saves: a write starts only
 * while the file on disk still matches it.
 */
#include "harness/knowledge/knowledge_file.h"

#include <qcoro/qcorofuture.h>
#include <QtConcurrent/QtConcurrent>

#include "harness/core/time_util.h"
#include "harness/store/harness_store.h"
#include "harness/store/joined_records.h"
#include "harness/store/store_error.h"

namespace pavlune {

namespace {

const char* const kLists[] = {"libraries", "documents", "chunks"};

// Moves the objects out of `list`, so the caller must drop what stays behind in it.
KnowledgeRecords recordsOf(Json& list) {
    KnowledgeRecords records;
    if (!list.is_array())
        return records;
    records.reserve(list.size());
    for (Json& element : list) {
        if (element.is_object())
            records.emplace_back(std::move(element));
    }
    return records;
}

struct Read {
    Json object;
    FileIdentity identity;
    bool unreadable = false;
};

Read readFile(const HarnessStore* store) {
    Read read;
    struct stat status {};
    try {
        const QByteArray bytes =
            store->folder().read(KnowledgeFile::kFileName, ConfinedFolder::kWholeFile, status);
        // Taken before the parse, so that a file with broken JSON still has its identity on record
        // and the first save recognises it.
        read.identity = FileIdentity::of(status);
        read.object = parseJsonOrDiscarded(bytes);
        read.unreadable = !read.object.is_object();
    } catch (const std::exception&) {
        // Missing: a fresh state. Present but unreadable: the same, kept aside at the first write.
        read.unreadable = store->folder().status(KnowledgeFile::kFileName).has_value();
    }
    if (read.unreadable)
        read.object = Json();
    return read;
}

}  // namespace

// Encodes on first use and keeps the text. A running write shares ownership of it, so `set` can
// drop the record's copy without disturbing that write. No lock guards the cache.
const std::shared_ptr<const std::string>& KnowledgeRecord::encoded() const {
    if (!_encoded)
        _encoded = std::make_shared<const std::string>(dumpLenient(*_value));
    return _encoded;
}

KnowledgeState KnowledgeState::fresh() {
    return fromJson(Json{{"version", 1}, {"libraries", Json::array()}, {"documents", Json::array()},
                         {"chunks", Json::array()}});
}

KnowledgeState KnowledgeState::fromJson(Json object) {
    if (!object.is_object())
        return fresh();
    KnowledgeState state;
    state.libraries = recordsOf(object["libraries"]);
    state.documents = recordsOf(object["documents"]);
    state.chunks = recordsOf(object["chunks"]);
    // The keys stay with a null value: they mark where `_startWrite` puts each list back among the
    // other keys.
    for (const char* list : kLists)
        object[list] = nullptr;
    state.head = std::move(object);
    return state;
}

// `covers` is the value of `_changes` when the state was captured. The writer thread fills
// `identity`, which is read only after `done` has finished.
struct KnowledgeFile::WriteJob {
    quint64 covers = 0;
    QFuture<QString> done;  // the failure's text, empty on success
    FileIdentity identity;
};

KnowledgeFile::KnowledgeFile(const HarnessStore& store) : _store(store) {
    _writer.setMaxThreadCount(1);
}

KnowledgeFile::~KnowledgeFile() {
    // Ended first, so that a save resumed later sees it and leaves the members alone. The wait
    // then keeps the store pointer and the job valid for running work.
    _lifeline.end();
    _writer.waitForDone();
}

QString KnowledgeFile::path() const {
    return _store.file(kFileName);
}

// The task touches no member of this object; the result takes effect only through `adopt`.
QFuture<std::shared_ptr<KnowledgeFile::Loaded>> KnowledgeFile::startLoad() {
    const HarnessStore* store = &_store;
    return QtConcurrent::run(&_writer, [store]() {
        Read read = readFile(store);
        auto loaded = std::make_shared<Loaded>();
        loaded->identity = read.identity;
        loaded->unreadable = read.unreadable;
        loaded->state = read.unreadable ? KnowledgeState::fresh() : KnowledgeState::fromJson(std::move(read.object));
        return loaded;
    });
}

KnowledgeState KnowledgeFile::adopt(Loaded loaded) {
    _identity = loaded.identity;
    _unreadableAside = loaded.unreadable;
    return std::move(loaded.state);
}

// A missing file gives the default identity, the same one a read of a missing file records, so the
// first save of a new file passes the check.
FileIdentity KnowledgeFile::_identityOnDisk() const {
    try {
        const auto status = _store.folder().status(kFileName);
        return status ? FileIdentity::of(*status) : FileIdentity();
    } catch (const std::exception&) {
        return {};
    }
}

bool KnowledgeFile::replacedElsewhere() const {
    // While a job is set, the disk may already hold its new file although `_identity` is still the
    // old one, so a comparison would mislead.
    return !_job && _identityOnDisk() != _identity;
}

std::shared_ptr<KnowledgeFile::WriteJob> KnowledgeFile::_startWrite(KnowledgeState& state) {
    if (_identityOnDisk() != _identity) {
        throw StoreError(QStringLiteral("知识库文件已被其他操作替换，本次改动未写入，请重试"));
    }
    state.head["updated_at"] = u8(localIsoMicrosNow());
    // Only pointers to the encoded records are taken here; joining and writing them is the
    // writer thread's work, so a large file costs the event loop almost nothing.
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<const std::string>>>> parts;
    // `lead` gathers text up to the next list. With version 1 followed by libraries, the first
    // part's text is {"version":1,"libraries": and the next one starts at the comma. What follows
    // the last list remains in `lead` and closes the file.
    std::string lead = "{";
    bool firstKey = true;
    for (auto it = state.head.begin(); it != state.head.end(); ++it) {
        lead += firstKey ? "" : ",";
        firstKey = false;
        lead += dumpLenient(Json(it.key())) + ":";
        const KnowledgeRecords* records = it.key() == "libraries"   ? &state.libraries
                                          : it.key() == "documents" ? &state.documents
                                          : it.key() == "chunks"    ? &state.chunks
                                                                    : nullptr;
        if (!records) {
            lead += dumpLenient(it.value());
            continue;
        }
        std::vector<std::shared_ptr<const std::string>> encoded;
        encoded.reserve(records->size());
        for (const KnowledgeRecord& record : *records)
            encoded.push_back(record.encoded());
        parts.emplace_back(std::move(lead), std::move(encoded));
        lead.clear();
    }
    lead += "}";
    auto job = std::make_shared<WriteJob>();
    job->covers = _changes;
    const HarnessStore* store = &_store;
    const bool moveAside = _unreadableAside;
    _unreadableAside = false;
    WriteJob* raw = job.get();
    job->done = QtConcurrent::run(&_writer, [store, raw, moveAside, parts = std::move(parts), lead]() {
        try {
            if (moveAside) {
                store->folder().rename(kFileName,
                                       QString::fromLatin1(kFileName) + ".corrupt-" + QString::number(nowMicros()));
            }
            std::string text;
            size_t size = lead.size();
            for (const auto& [before, records] : parts) {
                // Two bytes for the brackets and one per record for a comma: 14 bytes of lead and
                // three records of 10 reserve 14 + 2 + 33 = 49.
                size += before.size() + 2;
                for (const auto& record : records)
                    size += record->size() + 1;
            }
            text.reserve(size);
            for (const auto& [before, records] : parts) {
                text += before;
                appendJoinedRecords(text, records);
            }
            text += lead;
            raw->identity = DurableFile::replace(store->folder(), store->root(), kFileName, text);
            return QString();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
    });
    return job;
}

// Example: save 1 starts a job covering 1, and saves 2 and 3 arrive while it runs. When it ends,
// save 1 returns, one of the others starts a job covering 3, and both finish with that.
QCoro::Task<> KnowledgeFile::save(KnowledgeState* state) {
    const Lifeline::Watch watch = _lifeline.watch();
    const quint64 wanted = ++_changes;
    while (_written < wanted) {
        if (!_job)
            _job = _startWrite(*state);
        // This copy keeps the job alive after another waiter has reset `_job`.
        const std::shared_ptr<WriteJob> job = _job;
        co_await job->done;
        if (!watch.alive())
            throw StoreError(QStringLiteral("知识库已关闭"));
        const QString failure = job->done.result();
        // Several saves may await one job. The first to resume settles it; by the time the others
        // do, `_job` may be empty or already the next write.
        if (_job == job) {
            _job.reset();
            if (failure.isEmpty()) {
                _identity = job->identity;
                _written = std::max(_written, job->covers);
            }
        }
        // A failed write that began before this change is no failure of this save: the loop goes
        // round and writes the whole state again, the earlier change included.
        if (!failure.isEmpty() && job->covers >= wanted)
            throw StoreError(failure);
    }
}

}  // namespace pavlune
