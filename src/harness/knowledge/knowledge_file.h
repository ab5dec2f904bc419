#pragma once

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <memory>
#include <string>
#include <vector>

#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/store/durable_file.h"

namespace pavlune {

class HarnessStore;

// One record of the knowledge file, shared read-only with the threads that encode and index it,
// with its encoded text, made once and kept until the record changes, so that a save of a large
// file encodes only what changed.
class KnowledgeRecord {
public:
    explicit KnowledgeRecord(Json value) : _value(std::make_shared<const Json>(std::move(value))) {}

    const Json& value() const { return *_value; }
    // The value as it is now, for a thread that reads it while the record may change.
    const std::shared_ptr<const Json>& shared() const { return _value; }
    // Replaces the record's value; its encoded text is made again at the next save.
    void set(Json value) {
        _value = std::make_shared<const Json>(std::move(value));
        _encoded.reset();
    }
    const std::shared_ptr<const std::string>& encoded() const;

private:
    std::shared_ptr<const Json> _value;
    mutable std::shared_ptr<const std::string> _encoded;
};

using KnowledgeRecords = std::vector<KnowledgeRecord>;

// The whole state of the knowledge libraries: the three lists and every other key of the file, in
// the file's key order.
struct KnowledgeState {
    // The file's object with the three lists left out of their keys' values.
    Json head = Json::object();
    KnowledgeRecords libraries;
    KnowledgeRecords documents;
    KnowledgeRecords chunks;

    // The state of a new file: version 1 and three empty lists.
    static KnowledgeState fresh();
    // The state that `object` holds: elements that are not objects are passed over, a missing or
    // non-array list is empty.
    static KnowledgeState fromJson(Json object);
};

// The file "knowledge_base.json": read once off the event loop, written whole on a thread of its
// own, one write at a time, each next write taking every change made meanwhile.
class KnowledgeFile {
public:
    static constexpr const char* kFileName = "knowledge_base.json";

    explicit KnowledgeFile(const HarnessStore& store);
    ~KnowledgeFile();

    // The file as read, and what it was.
    struct Loaded {
        KnowledgeState state;
        FileIdentity identity;
        bool unreadable = false;
    };

    // Reads and parses the file off the event loop (after any write that runs). A missing file
    // gives a fresh state; a file that holds no JSON object gives a fresh state too, and is moved
    // aside before the first write so that nothing of it is lost.
    QFuture<std::shared_ptr<Loaded>> startLoad();
    // Takes a finished read as the file's current content and answers its state.
    KnowledgeState adopt(Loaded loaded);

    // Whether something else replaced the file since it was read or written here (no write of ours
    // runs then): the state must be read again before it is changed.
    bool replacedElsewhere() const;

    // Writes `state` (with "updated_at" set to now) and completes when the file holds it. A change
    // made while another write runs is written by the next one. Throws StoreError when the write
    // fails, and when the file was replaced by something else since it was read (nothing is written
    // over it then). `state` must live until the call completes.
    QCoro::Task<> save(KnowledgeState* state);

    QString path() const;

private:
    struct WriteJob;
    std::shared_ptr<WriteJob> _startWrite(KnowledgeState& state);
    FileIdentity _identityOnDisk() const;

    const HarnessStore& _store;
    FileIdentity _identity;
    bool _unreadableAside = false;
    quint64 _changes = 0;
    quint64 _written = 0;
    std::shared_ptr<WriteJob> _job;
    // One thread: writes follow one another. Declared last: its threads end first.
    QThreadPool _writer;
    Lifeline _lifeline;
};

}  // namespace pavlune
