/*
 * Shows the local snapshots and creates, restores and deletes them by sending an action on one
 * topic and turning the reply into rows or a toast. `loadNow` is the centre: a successful creation
 * and every answered restore or deletion end by reading the list again instead of patching it. The
 * list is stripped of its file manifests on the pool before the page keeps it. Rows are addressed
 * by index only at the moment of the call; after that the coroutines work on their own copy of the
 * record. The busy mark is raised by creating and restoring, and while it is up no new action
 * starts.
 */
#include "ui/snapshot/snapshot_page_controller.h"

#include "harness/core/size_text.h"
#include "ui/page_host/off_loop.h"

namespace pavlune {

namespace {

const QString kTopic = QStringLiteral("snapshot");
// Has static lifetime so that `createNow` can bind a reference to it when a reply holds no
// snapshot; a temporary in that place would make the conditional copy the whole manifest.
const Json kNoSnapshot;

// Anything but a number counts as 0 bytes. Reading as double accepts integers and fractions alike
// and is exact up to 2^53.
qint64 bytesOf(const Json& value) {
    return value.is_number() ? qint64(value.get<double>()) : 0;
}

QString labelOf(const Json& record) {
    return textAt(record, "label", QStringLiteral("快照"));
}

// The listed snapshots without their "files", which the page never shows: fifty snapshots of 8,000
// files each take the event loop a good part of a second to copy or free, so this runs on the pool,
// where the list is freed too.
Json summariesOf(const Json& list) {
    Json kept = Json::array();
    for (const Json& record : list) {
        // Dropping entries that are not objects means that each row the page keeps is an object,
        // which `restore` and `remove` rely on to tell a real row from a missing one.
        if (!record.is_object())
            continue;
        // The reference stays valid while it is filled, because `kept` grows only on the next
        // round.
        Json& summary = kept.emplace_back(Json::object());
        for (auto it = record.begin(); it != record.end(); ++it) {
            if (it.key() != "files")
                summary[it.key()] = it.value();
        }
    }
    return kept;
}

}  // namespace

SnapshotPageController::SnapshotPageController(PageRequest request, QObject* parent)
    : PageController(std::move(request), parent) {}

QString SnapshotPageController::groupTitle() const {
    return QStringLiteral("快照（%1）").arg(_snapshots.size());
}

QVariantList SnapshotPageController::snapshots() const {
    QVariantList rows;
    for (const Json& record : _snapshots) {
        QString subtitle = storedTimeText(textAt(record, "created_at")) + QStringLiteral(" · ") +
                           textAt(record, "file_count", QStringLiteral("0")) + QStringLiteral(" 个文件 · ") +
                           sizeText(bytesOf(valueAt(record, "total_bytes")));
        // The marks follow the size in a fixed order, so a record with both flags ends in " · 含工作区
        // · 已截断".
        if (isTrueAt(record, "include_workspace"))
            subtitle += QStringLiteral(" · 含工作区");
        if (isTrueAt(record, "truncated"))
            subtitle += QStringLiteral(" · 已截断");
        rows << QVariantMap{{"label", labelOf(record)}, {"subtitle", subtitle}};
    }
    return rows;
}

QString SnapshotPageController::rootText() const {
    return _root.isEmpty() ? QString() : QStringLiteral("数据目录：") + _root;
}

// Gives a copy, since a reload replaces `_snapshots` while a request for the record may still be
// waiting. A row outside the list, such as -1 or 3 of 3, gives a null value.
Json SnapshotPageController::_at(int row) const {
    return row >= 0 && size_t(row) < _snapshots.size() ? _snapshots[size_t(row)] : Json();
}

void SnapshotPageController::_setBusy(bool busy) {
    _busy = busy;
    emit changed();
}

void SnapshotPageController::load() {
    loadNow();
}

QCoro::Task<> SnapshotPageController::loadNow() {
    const Json listRequest = Json{{"action", "list"}};
    // The ticket is kept beyond the request because the pool work below is a second wait, during
    // which a newer load can start.
    const NewestReply::Ticket ticket = _loads.next();
    auto reply = co_await sendNewest(ticket, kTopic, listRequest);
    if (!reply)
        co_return;
    // `find` is used only on a map; any other payload gives `end()` and so counts as not listed.
    const auto found = reply->isMap() ? reply->payload.find("snapshots") : reply->payload.end();
    const bool listed = found != reply->payload.end() && found->is_array();
    // A reply that is not ok but still carries the array is shown. One that is ok without an array
    // becomes an empty list.
    if (reply->raised() || !reply->isMap() || (!reply->ok() && !listed)) {
        // A refused list is told; the snapshots on screen stay.
        _loading = false;
        emit changed();
        emit toast(QStringLiteral("读取失败：") + refusalText(*reply, shapeText::kBadFormat), true);
        co_return;
    }
    // Moved out of the reply, which is not const for this reason, to avoid copying the manifests
    // on the event loop. The other payload entries, such as "root" read below, stay intact.
    Json list = listed ? std::move(*found) : Json::array();
    const Lifeline::Watch page = watch();
    Json kept = co_await offLoop(&summariesOf, std::move(list));
    // Both can change during the pool work: the page may be gone, or a newer load may own the
    // list. The page is checked first, before anything of it is touched.
    if (!page.alive() || !ticket.current())
        co_return;
    _loading = false;
    _snapshots = std::move(kept);
    _root = textAt(reply->payload, "root");
    emit changed();
}

void SnapshotPageController::create(const QString& label, bool includeWorkspace) {
    if (!_busy)
        createNow(label, includeWorkspace);
}

QCoro::Task<> SnapshotPageController::createNow(QString label, bool includeWorkspace) {
    // Raised before the first wait, so a second call to `create` or `restore` already finds the
    // page busy.
    _setBusy(true);
    const Json createRequest =
        Json{{"action", "create"}, {"label", u8(label.trimmed())}, {"include_workspace", includeWorkspace}};
    const auto reply = co_await send(kTopic, createRequest);
    if (!reply)
        co_return;
    _setBusy(false);
    if (!reply->ok()) {
        emit toast(reply->raised() ? QStringLiteral("创建失败：") + *reply->failure
                                   : refusalText(*reply, QStringLiteral("创建失败")),
                   true);
        co_return;
    }
    // Read where it lies: the manifest holds every file of the snapshot.
    const auto found = reply->payload.find("snapshot");
    const Json& snapshot = found != reply->payload.end() ? *found : kNoSnapshot;
    QString text = QStringLiteral("已保存：") + textAt(snapshot, "file_count", QStringLiteral("0")) +
                   QStringLiteral(" 个文件 / ") + sizeText(bytesOf(valueAt(snapshot, "total_bytes")));
    // A cut-off snapshot must not read as a whole one.
    if (!textAt(reply->payload, "warning").isEmpty())
        text += QStringLiteral("；") + textAt(reply->payload, "warning");
    // With a warning the toast is marked as an error although the snapshot was saved, and the list
    // is read again all the same.
    emit toast(text, !textAt(reply->payload, "warning").isEmpty());
    co_await loadNow();
}

QVariantMap SnapshotPageController::restoreDialog(int row) const {
    const Json record = _at(row);
    return {
        {"title", QStringLiteral("恢复快照？")},
        {"body",
         QStringLiteral("将用「") + labelOf(record) + QStringLiteral("」（") +
             storedTimeText(textAt(record, "created_at")) +
             QStringLiteral(
                 "）覆盖当前同名数据文件。\n恢复前会自动再做一份备份；SHA256 不匹配的文件会被拒绝覆盖。")}};
}

void SnapshotPageController::restore(int row) {
    const Json record = _at(row);
    // The null value `_at` gives for a missing row fails the object test, so such a row does
    // nothing.
    if (record.is_object() && !_busy)
        restoreNow(record);
}

QCoro::Task<> SnapshotPageController::restoreNow(Json record) {
    _setBusy(true);
    const Json restoreRequest = Json{{"action", "restore"}, {"id", valueAt(record, "id")}};
    const auto reply = co_await send(kTopic, restoreRequest);
    if (!reply)
        co_return;
    _setBusy(false);
    const Json errors = reply->isMap() ? valueAt(reply->payload, "errors") : Json();
    if (reply->ok()) {
        emit toast(QStringLiteral("已恢复 ") + textAt(reply->payload, "restored", QStringLiteral("0")) +
                       QStringLiteral(" 个文件"),
                   false);
    } else if (reply->raised()) {
        // Tested before the error list, as a raised failure has its own text. Of several errors
        // only the first is told, and the general refusal is the last resort.
        emit toast(QStringLiteral("恢复失败：") + *reply->failure, true);
    } else if (errors.is_array() && !errors.empty()) {
        emit toast(QStringLiteral("恢复失败：") + textOf(errors[0]), true);
    } else {
        emit toast(refusalText(*reply, QStringLiteral("恢复失败")), true);
    }
    // Read again after a failure too: as the dialog says, a restore first makes another backup, so
    // the list may have grown.
    co_await loadNow();
}

QVariantMap SnapshotPageController::deleteDialog(int row) const {
    return {{"title", QStringLiteral("删除快照？")},
            {"body",
             QStringLiteral("将删除本地快照目录「") + labelOf(_at(row)) + QStringLiteral("」，不可恢复。")}};
}

void SnapshotPageController::remove(int row) {
    const Json record = _at(row);
    if (record.is_object() && !_busy)
        removeNow(record);
}

QCoro::Task<> SnapshotPageController::removeNow(Json record) {
    // Names the snapshot by id, not by row, so a reload during the wait cannot turn the deletion
    // to another one.
    const Json deleteRequest = Json{{"action", "delete"}, {"id", valueAt(record, "id")}};
    const auto reply = co_await send(kTopic, deleteRequest);
    if (!reply)
        co_return;
    if (!reply->ok())
        emit toast(reply->raised() ? QStringLiteral("删除失败：") + *reply->failure
                                   : refusalText(*reply, QStringLiteral("删除失败")),
                   true);
    co_await loadNow();
}

}  // namespace pavlune
