#pragma once

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "harness/core/action_table.h"
#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/snapshot/snapshot_capture.h"
#include "harness/store/durable_file.h"
#include "harness/store/file_batch.h"

namespace pavlune {

class ConfinedFolder;
class HarnessStore;

// The "snapshot" topic: local backup snapshots of the data folder in "snapshots/<id>", each a
// "manifest.json" and byte-for-byte copies under "files/". Nothing leaves the device.
//
// Requests are served one after another in the order they came, so a create, a restore and a
// delete never meet at the same files. The copying and hashing run on the thread pool over a
// descriptor of their own; every file is opened below the data folder's descriptor, so a link
// that leads out of it (made by an agent's shell command, say) is refused rather than copied or
// written through. A restore writes only paths a capture can have taken, each checked against its
// recorded digest; before that it takes an automatic snapshot of the present state. Its files land
// all together or not at all (a FileBatch): a kill at any moment leaves the data folder as it was
// or as the snapshot, once the next start has finished or taken the batch back. The store lets go
// of each file before it is replaced, so no cached collection outlives it. A manifest larger than
// a capture within the limits can write (entries, bytes, file size) is refused before it is read
// whole: by a restore with its reason, by a list silently.
class SnapshotService {
public:
    explicit SnapshotService(HarnessStore& store, snapshot::Limits limits = {});
    ~SnapshotService();

    void registerTopics(TopicTable& topics) const;

    // One request of the topic; the payload's "action" picks the operation ("list" when absent).
    QCoro::Task<Json> handle(Json payload) const;

    // Tells `watch` each step of every restore's batch of files, on the thread that takes it: for
    // tests that stop the process at a given step.
    void watchRestores(FileBatch::Watch watch);

private:
    // Apart from the constructor: clang-tidy 16 takes the reference parameters of a function that
    // holds coroutine lambdas for coroutine parameters.
    void _fillActions();
    using Operation = QCoro::Task<Json> (SnapshotService::*)(Json payload);
    ActionTable::Handler _inTurn(Operation operation);
    QCoro::Task<Json> _awaitTurn(Operation operation, Json payload);
    // Hands the turn to the request that waited longest, or frees it.
    void _endTurn();

    QCoro::Task<Json> _list(Json payload);
    QCoro::Task<Json> _status(Json payload);
    QCoro::Task<Json> _create(Json payload);
    QCoro::Task<Json> _restore(Json payload);
    QCoro::Task<Json> _delete(Json payload);

    // What a list knows of one snapshot's manifest file, by the file's identity.
    struct CachedManifest {
        FileIdentity identity;
        // Whether the file holds a JSON object; a snapshot whose manifest does not is not listed.
        bool listed = false;
        QString createdAt;
        // A parsed copy that the next list hands out whole, so the event loop never copies a
        // manifest of 8,000 entries; null from then until the pool has read the file once more.
        std::shared_ptr<Json> ready;
    };
    // One manifest file as read and parsed on the pool; `spare` is a second copy when asked for.
    struct ReadManifest {
        QString id;
        CachedManifest cached;
        std::shared_ptr<Json> spare;
    };
    static ReadManifest _read(std::shared_ptr<const ConfinedFolder> root, QString id, bool withSpare,
                              snapshot::Limits limits);

    // Brings the cache to the snapshots there are now: a manifest read since the last request is
    // taken in, one whose file changed (or whose copy a list handed out, when `toHandOut`) is read
    // and parsed again on the pool, one that is gone leaves. Returns the copies read for handing
    // out, by id.
    QCoro::Task<std::map<QString, std::shared_ptr<Json>>> _refresh(bool toHandOut);
    // The listed snapshots' ids, newest first.
    std::vector<QString> _newestFirst() const;
    // Starts reading again, on the pool, every manifest whose copy a list handed out.
    void _refill();

    HarnessStore& _store;
    snapshot::Limits _limits;
    FileBatch::Watch _restoreWatch;
    ActionTable _actions;
    std::map<QString, CachedManifest> _cache;
    // The reads `_refill` started, taken in by the next request.
    std::vector<QFuture<ReadManifest>> _refills;
    // A request runs; those that came meanwhile wait here in arrival order, each for its own signal.
    bool _busy = false;
    std::deque<std::shared_ptr<detail::Settled>> _waiting;
    // Last: a request waiting on the pool when the service goes must not touch it afterwards.
    Lifeline _lifeline;
};

}  // namespace pavlune
