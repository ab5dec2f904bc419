#include "harness/snapshot/snapshot_service.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "harness/core/backend_core.h"
#include "harness/core/confined_folder.h"
#include "harness/core/owner_gone.h"
#include "harness/snapshot/snapshot_manifest.h"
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

bool newerFirst(const Json* a, const Json* b) {
    return textAt(*a, "created_at") > textAt(*b, "created_at");
}

const Json kNoManifest;

// A capture and the copy of its manifest for the cache, both made on the pool: copying a manifest
// of 8,000 entries takes the event loop tens of milliseconds, and so does the copy QFuture makes of
// a result, which a shared pointer avoids.
struct Captured {
    snapshot::CaptureOutcome outcome;
    Json cached;
};

std::shared_ptr<Captured> captureWithCopy(snapshot::CaptureRequest request) {
    auto captured = std::make_shared<Captured>();
    captured->outcome = snapshot::capture(std::move(request));
    captured->cached = captured->outcome.manifest;
    return captured;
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
        co_await qCoro(mine.get(), &detail::Settled::done);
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
    co_return Json{{"ok", true},
                   {"snapshots", _manifests()},
                   {"root", u8(_store.root())},
                   {"cloud_enabled", false},
                   {"note", kNote}};
}

QCoro::Task<Json> SnapshotService::_status(Json /*payload*/) {
    co_return Json{{"ok", true},
                   {"snapshots", qint64(_manifests().size())},
                   {"root", u8(_store.root())},
                   {"cloud_enabled", false}};
}

Json SnapshotService::_manifests() {
    std::vector<const Json*> found;
    const ConfinedFolder& root = _store.folder();
    if (isFolder(root.status(kSnapshots, false))) {
        std::map<QString, CachedManifest> kept;
        for (const ConfinedEntry& entry : root.list(kSnapshots)) {
            if (!entry.isFolder())
                continue;
            const Json& manifest = _manifest(entry.name);
            if (!manifest.is_null())
                kept.insert(_cache.extract(entry.name));
        }
        // Only what is still there stays cached.
        _cache = std::move(kept);
        for (const auto& [id, cached] : _cache)
            found.push_back(&cached.manifest);
    }
    std::stable_sort(found.begin(), found.end(), newerFirst);
    Json manifests = Json::array();
    for (const Json* manifest : found)
        manifests.push_back(*manifest);
    return manifests;
}

const Json& SnapshotService::_manifest(const QString& id) {
    const QString path = QString(kSnapshots) + "/" + id + "/manifest.json";
    std::optional<struct stat> status;
    try {
        status = _store.folder().status(path);
    } catch (const std::exception&) {
        return kNoManifest;
    }
    if (!isPlainFile(status)) {
        _cache.erase(id);
        return kNoManifest;
    }
    const auto cached = _cache.find(id);
    if (cached != _cache.end() && cached->second.identity == FileIdentity::of(*status))
        return cached->second.manifest;
    struct stat read {};
    std::optional<Json> manifest;
    try {
        manifest = snapshot::parseManifest(_store.folder().read(path, ConfinedFolder::kWholeFile, read));
    } catch (const std::exception&) {
    }
    if (!manifest) {
        _cache.erase(id);
        return kNoManifest;
    }
    CachedManifest& entry = _cache[id];
    entry = {FileIdentity::of(read), std::move(*manifest)};
    return entry.manifest;
}

QCoro::Task<Json> SnapshotService::_create(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    snapshot::CaptureRequest request;
    request.root = std::make_shared<const ConfinedFolder>(_store.folder().folder(QString()));
    request.started = QDateTime::currentDateTime();
    const QString label = textAt(payload, "label").trimmed();
    request.label = label.isEmpty() ? QStringLiteral("手动快照") : label;
    request.includeWorkspace = isTrueAt(payload, "include_workspace");
    request.limits = _limits;
    const std::shared_ptr<Captured> captured = co_await QtConcurrent::run(&captureWithCopy, std::move(request));
    ensureAlive(watch);
    snapshot::CaptureOutcome& outcome = captured->outcome;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if (outcome.manifest.is_null())
        co_return BackendCore::_err(QStringLiteral("没有可备份的数据文件（harness 数据目录为空）"));
    const bool truncated = isTrueAt(outcome.manifest, "truncated");
    _cache[textAt(outcome.manifest, "id")] = {outcome.identity, std::move(captured->cached)};
    Json reply = {{"ok", true}, {"snapshot", std::move(outcome.manifest)}};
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
    const Json manifest = _manifest(id);
    if (manifest.is_null()) {
        if (!isPlainFile(_store.folder().status(folder + "/manifest.json")))
            co_return missing(id);
        co_return BackendCore::_err(QStringLiteral("快照清单无法读取：") + id);
    }

    Json backupRequest = {{"label", u8("恢复前自动备份（" + id + "）")},
                          {"include_workspace", isTrueAt(manifest, "include_workspace")}};
    const Json backup = co_await _create(std::move(backupRequest));
    if (valueAt(backup, "ok") != true)
        co_return BackendCore::_err(QStringLiteral("恢复前备份失败，已中止：") + textAt(backup, "error"));

    std::shared_ptr<const ConfinedFolder> files;
    try {
        if (isFolder(_store.folder().status(folder + "/files", false)))
            files = std::make_shared<const ConfinedFolder>(_store.folder().folder(folder + "/files"));
    } catch (const ConfinementError&) {
    }
    QStringList errors;
    qint64 restored = 0;
    const std::vector<snapshot::RestoreItem> items = snapshot::restoreItems(manifest);
    for (const snapshot::RestoreItem& item : items) {
        if (!item.refusal.isEmpty()) {
            errors << item.refusal;
            continue;
        }
        const snapshot::VerifiedCopy copy =
            co_await QtConcurrent::run(&snapshot::verifyCopy, files, item.path, item.sha256);
        ensureAlive(watch);
        if (copy.error)
            std::rethrow_exception(copy.error);
        switch (copy.state) {
        case snapshot::VerifiedCopy::State::Missing:
            errors << item.path + QStringLiteral("：快照文件缺失");
            continue;
        case snapshot::VerifiedCopy::State::Refused:
            errors << item.path + QStringLiteral("：快照文件链接越界，拒绝恢复");
            continue;
        case snapshot::VerifiedCopy::State::Differs:
            errors << item.path + QStringLiteral("：SHA256 校验失败，拒绝覆盖");
            continue;
        case snapshot::VerifiedCopy::State::Matching:
            break;
        }
        try {
            // Through the store: a collection it keeps in memory is dropped with the old file.
            _store.writeBytesNow(item.path, copy.bytes);
            ++restored;
        } catch (const StoreError& error) {
            errors << item.path + "：" + QString::fromStdString(error.what());
        }
    }
    const Json backupSnapshot = valueAt(backup, "snapshot");
    co_return Json{{"ok", errors.isEmpty()},
                   {"restored", restored},
                   {"errors", toJsonArray(errors)},
                   {"backup_snapshot", backupSnapshot.is_object() ? valueAt(backupSnapshot, "id") : Json()},
                   {"restart_hint", "恢复完成；界面可重新进入页面读取最新数据。"}};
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
