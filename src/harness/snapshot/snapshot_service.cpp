#include "harness/snapshot/snapshot_service.h"

#include <qcoro/qcorofuture.h>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "harness/core/backend_core.h"
#include "harness/core/confined_folder.h"
#include "harness/core/json_room.h"
#include "harness/core/owner_gone.h"
#include "harness/core/log_categories.h"
#include "harness/core/signal_wait.h"
#include "harness/snapshot/snapshot_manifest.h"
#include "harness/snapshot/snapshot_restore.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

const char* const kSnapshots = "snapshots";
const char* const kNote = "本地快照真实落盘；加密云端同步尚未配置，不提供假开关。";

Json missing(const QString& id) {
    return BackendCore::_err(QStringLiteral("快照不存在：") + id);
}

// Whether `id` can name a folder directly in the snapshots folder.
bool namesSnapshot(const QString& id) {
    return !id.isEmpty() && id != "." && !id.contains('/') && !id.contains('\\') && !id.contains("..");
}

QString manifestPath(const QString& id) {
    return QString(kSnapshots) + "/" + id + "/manifest.json";
}

// The capture's outcome behind a pointer: QFuture copies a result, and copying a manifest of 8,000
// entries takes the event loop tens of milliseconds.
std::shared_ptr<snapshot::CaptureOutcome> captureShared(snapshot::CaptureRequest request) {
    return std::make_shared<snapshot::CaptureOutcome>(snapshot::capture(std::move(request)));
}

// What a restore acts on, taken from a manifest read and parsed on the pool.
struct RestorePlan {
    // Whether the manifest file held a JSON object within the limits.
    bool readable = false;
    // Why the manifest was refused unread, when it was.
    QString refusal;
    bool includeWorkspace = false;
    std::vector<snapshot::RestoreItem> items;
};

std::shared_ptr<const RestorePlan> planRestore(std::shared_ptr<const ConfinedFolder> root, QString path,
                                               snapshot::Limits limits) {
    auto plan = std::make_shared<RestorePlan>();
    snapshot::ManifestFile read;
    try {
        read = snapshot::readManifest(*root, path, limits);
    } catch (const std::exception&) {
        return plan;
    }
    plan->refusal = read.refusal;
    if (!read.manifest)
        return plan;
    plan->readable = true;
    plan->includeWorkspace = isTrueAt(*read.manifest, "include_workspace");
    plan->items = snapshot::restoreItems(*read.manifest);
    return plan;
}

std::shared_ptr<snapshot::StagedRestore> stageShared(std::shared_ptr<const ConfinedFolder> root,
                                                     std::shared_ptr<const ConfinedFolder> files,
                                                     std::shared_ptr<const RestorePlan> plan, snapshot::Limits limits,
                                                     FileBatch::Watch watch) {
    return std::make_shared<snapshot::StagedRestore>(
        snapshot::stageRestore(std::move(root), std::move(files), plan->items, limits, std::move(watch)));
}

void finishBatch(std::shared_ptr<FileBatch> batch) {
    batch->finish();
}

// Puts the batch's files in place, each once the store has let go of the old one: removed through
// the store, which drops what it holds of the file (after its queued writes), and the new file
// renamed in right after (by the next start, if a kill comes between the two). A plain function:
// clang-tidy takes a lambda written inside a coroutine for a coroutine.
std::map<QString, QString> placeThroughStore(const HarnessStore& store, FileBatch& batch) {
    return batch.place([&store](const QString& target) {
        try {
            store.removeFileNow(target);
        } catch (const StoreError&) {
            // Renamed over all the same: the old file stays only when the rename fails too.
        }
    });
}

}  // namespace

SnapshotService::SnapshotService(HarnessStore& store, snapshot::Limits limits)
    : _store(store), _limits(limits), _actions(QStringLiteral("未知快照动作："), QStringLiteral("list")) {
    _fillActions();
}

SnapshotService::~SnapshotService() {
    // Requests waiting on the pool see the service gone when they resume.
    _lifeline.end();
}

void SnapshotService::_fillActions() {
    _actions.on("list", _inTurn(&SnapshotService::_list))
        .on("status", _inTurn(&SnapshotService::_status))
        .on("create", _inTurn(&SnapshotService::_create))
        .on("restore", _inTurn(&SnapshotService::_restore))
        .on("delete", _inTurn(&SnapshotService::_delete));
}

void SnapshotService::registerTopics(TopicTable& topics) const {
    topics.add("snapshot", _actions);
}

QCoro::Task<Json> SnapshotService::handle(Json payload) const {
    return _actions.dispatch(std::move(payload));
}

ActionTable::Handler SnapshotService::_inTurn(Operation operation) {
    return [this, operation](Json payload) { return _awaitTurn(operation, std::move(payload)); };
}

QCoro::Task<Json> SnapshotService::_awaitTurn(Operation operation, Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    if (_busy) {
        // Deleted later, never at once: the request resumes, and may end, inside the signal's delivery.
        const std::shared_ptr<detail::Settled> mine(new detail::Settled, [](detail::Settled* settled) {
            settled->deleteLater();
        });
        _waiting.push_back(mine);
        co_await signalWithin(mine.get(), &detail::Settled::done);
        ensureAlive(watch);
    }
    _busy = true;
    Json reply;
    try {
        reply = co_await (this->*operation)(std::move(payload));
    } catch (...) {
        if (watch.alive())
            _endTurn();
        throw;
    }
    _endTurn();
    co_return reply;
}

void SnapshotService::_endTurn() {
    if (_waiting.empty()) {
        _busy = false;
        return;
    }
    // The turn passes straight on, so a request arriving before the next one resumes queues too.
    const std::shared_ptr<detail::Settled> next = _waiting.front();
    _waiting.pop_front();
    emit next->done();
}

QCoro::Task<Json> SnapshotService::_list(Json /*payload*/) {
    std::map<QString, std::shared_ptr<Json>> readNow = co_await _refresh(true);
    Json manifests = Json::array();
    for (const QString& id : _newestFirst()) {
        const auto read = readNow.find(id);
        const std::shared_ptr<Json> copy = read != readNow.end() ? read->second : std::exchange(_cache[id].ready, nullptr);
        manifests.push_back(std::move(*copy));
    }
    _refill();
    // Key by key into room for all five: a braced list copies every value it is given, moved or
    // not, and an object that grows copies the values it holds.
    Json reply = objectWithRoom(5);
    reply["ok"] = true;
    reply["snapshots"] = std::move(manifests);
    reply["root"] = u8(_store.root());
    reply["cloud_enabled"] = false;
    reply["note"] = kNote;
    co_return reply;
}

QCoro::Task<Json> SnapshotService::_status(Json /*payload*/) {
    co_await _refresh(false);
    co_return Json{{"ok", true},
                   {"snapshots", qint64(_newestFirst().size())},
                   {"root", u8(_store.root())},
                   {"cloud_enabled", false}};
}

QCoro::Task<std::map<QString, std::shared_ptr<Json>>> SnapshotService::_refresh(bool toHandOut) {
    const Lifeline::Watch watch = _lifeline.watch();
    std::map<QString, CachedManifest> refilled;
    const std::vector<QFuture<ReadManifest>> refills = std::move(_refills);
    _refills.clear();
    for (const QFuture<ReadManifest>& refill : refills) {
        ReadManifest read = co_await refill;
        ensureAlive(watch);
        refilled[read.id] = std::move(read.cached);
    }

    std::map<QString, CachedManifest> kept;
    QStringList toRead;
    const ConfinedFolder& root = _store.folder();
    if (isFolder(root.status(kSnapshots, false))) {
        for (const ConfinedEntry& entry : root.list(kSnapshots)) {
            if (!entry.isFolder())
                continue;
            std::optional<struct stat> status;
            try {
                status = root.status(manifestPath(entry.name));
            } catch (const std::exception&) {
                continue;
            }
            if (!isPlainFile(status))
                continue;
            const FileIdentity identity = FileIdentity::of(*status);
            // What was read of this very file: a refill first, it holds a copy to hand out.
            CachedManifest* known = nullptr;
            for (std::map<QString, CachedManifest>* from : {&refilled, &_cache}) {
                const auto found = from->find(entry.name);
                if (!known && found != from->end() && found->second.identity == identity)
                    known = &found->second;
            }
            if (!known || (toHandOut && known->listed && !known->ready)) {
                toRead << entry.name;
                continue;
            }
            kept[entry.name] = std::move(*known);
        }
    }
    // Only what is still there stays cached.
    _cache = std::move(kept);
    std::map<QString, std::shared_ptr<Json>> readNow;
    if (toRead.isEmpty())
        co_return readNow;
    // Parsing a manifest of 8,000 entries takes tens of milliseconds: all of them at once on the pool.
    const auto own = std::make_shared<const ConfinedFolder>(root.folder(QString()));
    std::vector<QFuture<ReadManifest>> reads;
    for (const QString& id : toRead)
        reads.push_back(QtConcurrent::run(&SnapshotService::_read, own, id, toHandOut, _limits));
    for (const QFuture<ReadManifest>& read : reads) {
        ReadManifest got = co_await read;
        ensureAlive(watch);
        if (toHandOut && got.cached.listed) {
            readNow[got.id] = std::move(got.cached.ready);
            got.cached.ready = std::move(got.spare);
        }
        _cache[got.id] = std::move(got.cached);
    }
    co_return readNow;
}

std::vector<QString> SnapshotService::_newestFirst() const {
    std::vector<const std::pair<const QString, CachedManifest>*> listed;
    for (const auto& cached : _cache) {
        if (cached.second.listed)
            listed.push_back(&cached);
    }
    std::stable_sort(listed.begin(), listed.end(), [](const auto* a, const auto* b) {
        return a->second.createdAt > b->second.createdAt;
    });
    std::vector<QString> ids;
    ids.reserve(listed.size());
    for (const auto* cached : listed)
        ids.push_back(cached->first);
    return ids;
}

void SnapshotService::_refill() {
    std::shared_ptr<const ConfinedFolder> own;
    for (const auto& [id, cached] : _cache) {
        if (!cached.listed || cached.ready)
            continue;
        if (!own)
            own = std::make_shared<const ConfinedFolder>(_store.folder().folder(QString()));
        _refills.push_back(QtConcurrent::run(&SnapshotService::_read, own, id, false, _limits));
    }
}

SnapshotService::ReadManifest SnapshotService::_read(std::shared_ptr<const ConfinedFolder> root, QString id,
                                                     bool withSpare, snapshot::Limits limits) {
    ReadManifest read;
    read.id = std::move(id);
    snapshot::ManifestFile file;
    try {
        file = snapshot::readManifest(*root, manifestPath(read.id), limits);
    } catch (const std::exception&) {
        // Read again by the next request: the file is not the one it was when it was found.
        return read;
    }
    read.cached.identity = FileIdentity::of(file.status);
    std::optional<Json>& manifest = file.manifest;
    // One over the limits is not listed, like one that holds no manifest, and is not read again
    // while it stays the same file.
    if (!file.refusal.isEmpty())
        qCWarning(lcStore).noquote() << "PVA_SNAPSHOT_MANIFEST_REFUSED:" << read.id << file.refusal;
    if (!manifest)
        return read;
    read.cached.listed = true;
    read.cached.createdAt = textAt(*manifest, "created_at");
    read.cached.ready = std::make_shared<Json>(std::move(*manifest));
    if (withSpare)
        read.spare = std::make_shared<Json>(*read.cached.ready);
    return read;
}

QCoro::Task<Json> SnapshotService::_create(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    snapshot::CaptureRequest request;
    request.root = std::make_shared<const ConfinedFolder>(_store.folder().folder(QString()));
    request.started = QDateTime::currentDateTime();
    const QString label = textAt(payload, "label").trimmed();
    // The manifest keeps room for a label this long beside its entries.
    if (label.size() > snapshot::kLabelLimit)
        co_return BackendCore::_err(QStringLiteral("快照标签过长（最多 %1 个字符）").arg(snapshot::kLabelLimit));
    request.label = label.isEmpty() ? QStringLiteral("手动快照") : label;
    request.includeWorkspace = isTrueAt(payload, "include_workspace");
    request.limits = _limits;
    const std::shared_ptr<snapshot::CaptureOutcome> captured =
        co_await QtConcurrent::run(&captureShared, std::move(request));
    ensureAlive(watch);
    snapshot::CaptureOutcome& outcome = *captured;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if (outcome.manifest.is_null())
        co_return BackendCore::_err(QStringLiteral("没有可备份的数据文件（harness 数据目录为空）"));
    const bool truncated = isTrueAt(outcome.manifest, "truncated");
    // Not cached: a list reads the new manifest on the pool, and a create holds one copy only.
    Json reply = objectWithRoom(4);
    reply["ok"] = true;
    reply["snapshot"] = std::move(outcome.manifest);
    if (truncated)
        reply["warning"] = "数据量超过上限，快照已截断；可在 manifest 中查看已备份文件。";
    if (!outcome.refused.isEmpty())
        reply["refused"] = toJsonArray(outcome.refused);
    co_return reply;
}

QCoro::Task<Json> SnapshotService::_restore(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString id = textAt(payload, "id");
    const QString folder = QString(kSnapshots) + "/" + id;
    if (!namesSnapshot(id) || !isFolder(_store.folder().status(folder, false)))
        co_return missing(id);
    const auto own = std::make_shared<const ConfinedFolder>(_store.folder().folder(QString()));
    const std::shared_ptr<const RestorePlan> plan =
        co_await QtConcurrent::run(&planRestore, own, manifestPath(id), _limits);
    ensureAlive(watch);
    if (!plan->refusal.isEmpty())
        co_return BackendCore::_err(plan->refusal + "：" + id);
    if (!plan->readable) {
        if (!isPlainFile(_store.folder().status(manifestPath(id))))
            co_return missing(id);
        co_return BackendCore::_err(QStringLiteral("快照清单无法读取：") + id);
    }

    Json backupRequest = {{"label", u8("恢复前自动备份（" + id + "）")}, {"include_workspace", plan->includeWorkspace}};
    const Json backup = co_await _create(std::move(backupRequest));
    if (valueAt(backup, "ok") != true)
        co_return BackendCore::_err(QStringLiteral("恢复前备份失败，已中止：") + textAt(backup, "error"));

    std::shared_ptr<const ConfinedFolder> files;
    try {
        if (isFolder(_store.folder().status(folder + "/files", false)))
            files = std::make_shared<const ConfinedFolder>(_store.folder().folder(folder + "/files"));
    } catch (const ConfinementError&) {
    }
    // Every copy checked and staged beside its target on the pool; the data folder is as it was
    // until the batch is decided there, and is the snapshot's from then on, whenever the process
    // stops (the next start finishes a decided batch).
    const std::shared_ptr<snapshot::StagedRestore> staged =
        co_await QtConcurrent::run(&stageShared, own, files, plan, _limits, _restoreWatch);
    ensureAlive(watch);
    if (staged->error)
        std::rethrow_exception(staged->error);
    QStringList errors = std::move(staged->errors);
    qint64 restored = staged->staged;
    if (staged->batch) {
        // On the event loop, in one go: no request sees some of the files placed and others not,
        // and none writes a file between the store letting go of it and its replacement.
        for (const auto& [target, why] : placeThroughStore(_store, *staged->batch)) {
            errors << target + "：" + why;
            --restored;
        }
        co_await QtConcurrent::run(&finishBatch, staged->batch);
        ensureAlive(watch);
    }
    // Looked up where it lies: the backup's manifest holds up to 8,000 entries.
    const auto backupSnapshot = backup.find("snapshot");
    const bool named = backupSnapshot != backup.end() && backupSnapshot->is_object();
    co_return Json{{"ok", errors.isEmpty()},
                   {"restored", restored},
                   {"errors", toJsonArray(errors)},
                   {"backup_snapshot", named ? valueAt(*backupSnapshot, "id") : Json()},
                   {"restart_hint", "恢复完成；界面可重新进入页面读取最新数据。"}};
}

void SnapshotService::watchRestores(FileBatch::Watch watch) {
    _restoreWatch = std::move(watch);
}

QCoro::Task<Json> SnapshotService::_delete(Json payload) {
    const QString id = textAt(payload, "id");
    const QString folder = QString(kSnapshots) + "/" + id;
    if (!namesSnapshot(id) || !isFolder(_store.folder().status(folder, false)))
        co_return missing(id);
    _store.folder().remove(folder);
    _cache.erase(id);
    co_return Json{{"ok", true}, {"deleted", u8(id)}};
}

}  // namespace pavlune
