/*
 * Drives a page of document libraries by sending requests on one topic, keeping the JSON lists
 * that come back and turning them into display rows when the view asks. The view passes row
 * numbers, which are looked up in those lists and replaced by the entry or its id before a
 * coroutine starts. Changes to stored data go through `_change` or, for files, a loop of their
 * own, and are followed by a fresh read through `loadNow` or `openNow`. The open library's id,
 * documents and snapshots belong together and are set or cleared together.
 */
#include "ui/knowledge/knowledge_page_controller.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace pavlune {

namespace {

const QString kTopic = QStringLiteral("knowledge_base");

QString countAt(const Json& map, const char* key) {
    const Json value = valueAt(map, key);
    return value.is_null() ? QStringLiteral("0") : textOf(value);
}

// A refused read is told rather than shown as an empty list.
std::optional<QString> readRefusal(const PageReply& reply, const char* list) {
    // A raised error or a payload that is not a map leaves nothing to read. Otherwise a reply is
    // refused only when it is not ok and also lacks `list`: one that is not ok but carries the
    // list still counts as read.
    if (reply.raised() || !reply.isMap())
        return refusalText(reply, QString());
    if (!reply.ok() && !reply.listAt(list))
        return reply.errorOr(shapeText::kBadFormat);
    return std::nullopt;
}

QString localPath(const QString& file) {
    const QUrl url(file);
    return url.isLocalFile() ? url.toLocalFile() : file;
}

}  // namespace

KnowledgePageController::KnowledgePageController(PageRequest request, QObject* parent)
    : PageController(std::move(request), parent) {}

QUrl KnowledgePageController::documentsFolder() const {
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString KnowledgePageController::librariesTitle() const {
    return QStringLiteral("知识库（%1）").arg(_libraries.size());
}

QVariantList KnowledgePageController::libraries() const {
    QVariantList rows;
    for (const Json& library : _libraries) {
        QString subtitle = countAt(library, "doc_count") + QStringLiteral(" 篇文档 · ") +
                           countAt(library, "chunk_count") + QStringLiteral(" 片段");
        const QString description = textAt(library, "description");
        if (!description.isEmpty())
            subtitle += QStringLiteral(" · ") + description;
        // Only an explicit false shows the switch as off; a library without an "enabled" value
        // shows as on.
        rows << QVariantMap{{"name", textAt(library, "name")},
                            {"subtitle", subtitle},
                            {"enabled", valueAt(library, "enabled") != Json(false)}};
    }
    return rows;
}

// The quotes around the name make the title non-empty even for a nameless library. An empty result
// therefore means that no library is open or that the open one is not in `_libraries`, which is
// how `loadNow` spots a vanished library.
QString KnowledgePageController::openTitle() const {
    if (!_selected)
        return {};
    for (const Json& library : _libraries) {
        if (textAt(library, "id") == *_selected)
            return QStringLiteral("「") + textAt(library, "name") + QStringLiteral("」文档");
    }
    return {};
}

QVariantList KnowledgePageController::documents() const {
    QVariantList rows;
    for (const Json& document : _documents)
        rows << QVariantMap{{"name", textAt(document, "name")},
                            {"subtitle", countAt(document, "chars") + QStringLiteral(" 字符 · ") +
                                             countAt(document, "chunks") + QStringLiteral(" 片段 · ") +
                                             storedTimeText(textAt(document, "ingested_at"))}};
    return rows;
}

QVariantList KnowledgePageController::snapshots() const {
    QVariantList rows;
    // Walks backwards, so row 0 is the last stored entry. `_snapshotAt` undoes the same reversal
    // and must change together with this.
    for (auto it = _snapshots.rbegin(); it != _snapshots.rend(); ++it)
        rows << QVariantMap{{"text", storedTimeText(textAt(*it, "created_at")) + QStringLiteral(" · ") +
                                         countAt(*it, "documents") + QStringLiteral(" 篇 / ") +
                                         countAt(*it, "chunks") + QStringLiteral(" 片段")}};
    return rows;
}

QString KnowledgePageController::hitsTitle() const {
    return QStringLiteral("命中 %1 条").arg(_hits.size());
}

QVariantList KnowledgePageController::hits() const {
    QVariantList rows;
    for (const Json& hit : _hits)
        rows << QVariantMap{
            {"heading", QStringLiteral("「") + textAt(hit, "library_name") + QStringLiteral("」/ ") +
                            textAt(hit, "document_name") + QStringLiteral(" #") + textAt(hit, "ordinal") +
                            QStringLiteral(" · ") + textAt(hit, "score")},
            {"snippet", textAt(hit, "snippet")}};
    return rows;
}

// The test for a negative row comes first, since casting -1 to `size_t` would give a huge index. A
// row out of range gives a null Json, which the methods that act on a row catch with
// `is_object()`.
Json KnowledgePageController::_entryAt(const Json& list, int row) const {
    return row >= 0 && size_t(row) < list.size() ? list[size_t(row)] : Json();
}

// With three snapshots, row 0 maps to index 2 and row 2 to index 0. Row 3 maps to -1 and so to a
// null Json.
Json KnowledgePageController::_snapshotAt(int row) const {
    return _entryAt(_snapshots, int(_snapshots.size()) - 1 - row);
}

// An empty result stands both for no reply and for a refusal already told, so callers just stop on
// it. On success the whole reply is handed back, because `ingestTextNow` reads a flag from it.
QCoro::Task<std::optional<PageReply>> KnowledgePageController::_change(Json payload, QString fallback) {
    const auto reply = co_await send(kTopic, std::move(payload));
    if (!reply)
        co_return std::nullopt;
    if (reply->ok())
        co_return reply;
    emit toast(changeRefusalText(*reply, fallback), true);
    co_return std::nullopt;
}

// The returned task is dropped: a QCoro task starts at once and runs on without its handle, so
// this call returns at the first wait. The other invokable wrappers rely on the same.
void KnowledgePageController::load() {
    loadNow();
}

QCoro::Task<> KnowledgePageController::loadNow() {
    const Json listRequest = Json{{"action", "list"}};
    const auto reply = co_await sendNewest(_loads.next(), kTopic, listRequest);
    if (!reply)
        co_return;
    // Cleared before the refusal check, so a failed first read ends the loading state too. Later
    // reloads do not set it again.
    _loading = false;
    if (const auto refusal = readRefusal(*reply, "libraries")) {
        emit changed();
        emit toast(QStringLiteral("知识库读取失败：") + *refusal, true);
        co_return;
    }
    _libraries = reply->mapsAt("libraries");
    // A selection without a title is no longer listed, so its documents and snapshots are dropped
    // with it before `changed` lets the view read them.
    if (_selected && openTitle().isEmpty()) {
        _selected.reset();
        _documents = Json::array();
        _snapshots = Json::array();
    }
    emit changed();
    if (_selected)
        co_await openNow(*_selected);
}

void KnowledgePageController::open(int row) {
    const Json library = _entryAt(_libraries, row);
    if (library.is_object())
        openNow(textAt(library, "id"));
}

// `id` is taken by value because `loadNow` passes `*_selected`, which may be reset or replaced
// while this waits.
QCoro::Task<> KnowledgePageController::openNow(QString id) {
    // One ticket covers both requests, so the documents and the snapshots belong to the same
    // opening.
    const NewestReply::Ticket ticket = _opens.next();
    const Json docsRequest = Json{{"action", "docs"}, {"library_id", u8(id)}};
    const auto docs = co_await sendNewest(ticket, kTopic, docsRequest);
    if (!docs)
        co_return;
    const Json snapshotsRequest = Json{{"action", "snapshots"}, {"library_id", u8(id)}};
    const auto snaps = co_await sendNewest(ticket, kTopic, snapshotsRequest);
    if (!snaps)
        co_return;
    // Both replies pass the check before any member changes, so a refusal of either leaves the
    // previously open library whole. The pairs hold pointers to the replies in the coroutine
    // frame, which avoids copying them into the list.
    for (const auto& [reply, list] : {std::pair{&*docs, "documents"}, std::pair{&*snaps, "snapshots"}}) {
        if (const auto refusal = readRefusal(*reply, list)) {
            emit toast(QStringLiteral("读取文档失败：") + *refusal, true);
            co_return;
        }
    }
    _selected = id;
    _documents = docs->mapsAt("documents");
    _snapshots = snaps->mapsAt("snapshots");
    emit changed();
}

void KnowledgePageController::search(const QString& query) {
    searchNow(query);
}

QCoro::Task<> KnowledgePageController::searchNow(QString query) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        co_return;
    Json payload{{"action", "search"}, {"query", u8(trimmed)}, {"top_k", 8}};
    // With a library open the search covers it alone; otherwise the key is left out altogether
    // rather than sent empty.
    if (_selected)
        payload["library_ids"] = Json::array({u8(*_selected)});
    const auto reply = co_await send(kTopic, std::move(payload));
    if (!reply)
        co_return;
    if (const auto refusal = readRefusal(*reply, "results")) {
        emit toast(QStringLiteral("检索失败：") + *refusal, true);
        co_return;
    }
    _hits = reply->mapsAt("results");
    emit changed();
}

void KnowledgePageController::createLibrary(const QString& name, const QString& description) {
    createNow(name, description);
}

QCoro::Task<> KnowledgePageController::createNow(QString name, QString description) {
    const Json createRequest =
        Json{{"action", "create"}, {"name", u8(name.trimmed())}, {"description", u8(description.trimmed())}};
    const auto done = co_await _change(createRequest, QStringLiteral("创建失败"));
    if (done)
        co_await loadNow();
}

void KnowledgePageController::toggle(int row, bool enabled) {
    const Json library = _entryAt(_libraries, row);
    if (library.is_object())
        toggleNow(textAt(library, "id"), enabled);
}

// The result of `_change` is ignored because it is empty for a refusal as well as for a missing
// reply; `shown()` decides instead whether to read back.
QCoro::Task<> KnowledgePageController::toggleNow(QString id, bool enabled) {
    const Json updateRequest = Json{{"action", "update"}, {"id", u8(id)}, {"enabled", enabled}};
    co_await _change(updateRequest, QStringLiteral("更新失败"));
    // Read back either way, so the switch shows what is stored.
    if (shown())
        co_await loadNow();
}

QVariantMap KnowledgePageController::deleteLibraryDialog(int row) const {
    return {{"title", QStringLiteral("删除知识库「") + textAt(_entryAt(_libraries, row), "name") +
                          QStringLiteral("」？")},
            {"body", QStringLiteral("将删除该库的全部文档与检索片段；已做过的快照文件保留在本地。")}};
}

void KnowledgePageController::deleteLibrary(int row) {
    const Json library = _entryAt(_libraries, row);
    if (library.is_object())
        deleteLibraryNow(textAt(library, "id"));
}

QCoro::Task<> KnowledgePageController::deleteLibraryNow(QString id) {
    const Json deleteRequest = Json{{"action", "delete"}, {"id", u8(id)}};
    if (!co_await _change(deleteRequest, QStringLiteral("删除失败")))
        co_return;
    // Cleared before the reload, so that `loadNow` does not ask for the documents of a deleted
    // library and nothing of it stays if the list read fails. The hits go too, since they may
    // quote it. Deleting a library that is not open leaves all of this alone.
    if (_selected == id) {
        _selected.reset();
        _documents = Json::array();
        _snapshots = Json::array();
        _hits = Json::array();
        emit changed();
    }
    co_await loadNow();
}

void KnowledgePageController::ingestFiles(const QStringList& files) {
    if (_selected && !files.isEmpty())
        ingestFilesNow(files);
}

QCoro::Task<> KnowledgePageController::ingestFilesNow(QStringList files) {
    if (!_selected)
        co_return;
    // Copied before the first wait, so all the files go to the library that was open at the start,
    // even if another is opened meanwhile.
    const QString library = *_selected;
    int stored = 0;
    QStringList failures;
    for (const QString& file : files) {
        const QString path = localPath(file);
        const QString name = QFileInfo(path).fileName();
        const Json ingestFileRequest = Json{
            {"action", "ingest_file"}, {"library_id", u8(library)}, {"path", u8(path)}, {"name", u8(name)}};
        const auto reply = co_await send(kTopic, ingestFileRequest);
        if (!reply)
            co_return;
        // A raised error ends the loop but not the method: files stored before it still have to
        // appear in the lists. A plain refusal below only skips its own file.
        if (reply->raised()) {
            // The connection is gone: the remaining files are not sent.
            failures << name + QStringLiteral("：") + *reply->failure;
            break;
        }
        if (reply->ok())
            ++stored;
        else
            failures << name + QStringLiteral("：") + refusalText(*reply, QStringLiteral("入库失败"));
    }
    co_await _reloadAfterChange(library);
    if (!shown())
        co_return;
    // With three files of which one is refused, the text reports 2 stored and 1 failed, followed
    // by the first failure. That part is appended after the `arg` calls, so a "%1" in a file name
    // is not taken for a placeholder.
    if (failures.isEmpty())
        emit toast(QStringLiteral("已入库 %1 个文件").arg(stored), false);
    else
        emit toast(
            QStringLiteral("入库 %1 个；%2 个失败：").arg(stored).arg(failures.size()) + failures.first(),
            true);
}

void KnowledgePageController::ingestText(const QString& title, const QString& text) {
    if (_selected)
        ingestTextNow(title, text);
}

QCoro::Task<> KnowledgePageController::ingestTextNow(QString title, QString text) {
    if (!_selected)
        co_return;
    const QString library = *_selected;
    // A blank title falls back to a fixed name, while the text itself is sent as given, neither
    // trimmed nor checked.
    const QString name = title.trimmed().isEmpty() ? QStringLiteral("粘贴文本") : title.trimmed();
    const Json ingestTextRequest =
        Json{{"action", "ingest_text"}, {"library_id", u8(library)}, {"name", u8(name)}, {"text", u8(text)}};
    const auto done = co_await _change(ingestTextRequest, QStringLiteral("入库失败"));
    if (!done)
        co_return;
    co_await _reloadAfterChange(library);
    if (shown())
        emit toast(isTrueAt(done->payload, "duplicate") ? QStringLiteral("内容相同，已跳过")
                                                        : QStringLiteral("已入库"),
                   false);
}

void KnowledgePageController::ingestUrl(const QString& url) {
    if (_selected)
        ingestUrlNow(url);
}

QCoro::Task<> KnowledgePageController::ingestUrlNow(QString url) {
    if (!_selected)
        co_return;
    const QString library = *_selected;
    emit toast(QStringLiteral("正在抓取…"), false);
    const Json ingestUrlRequest =
        Json{{"action", "ingest_url"}, {"library_id", u8(library)}, {"url", u8(url.trimmed())}};
    const auto done = co_await _change(ingestUrlRequest, QStringLiteral("抓取失败"));
    if (!done)
        co_return;
    co_await _reloadAfterChange(library);
    if (shown())
        emit toast(QStringLiteral("网页正文已入库"), false);
}

void KnowledgePageController::snapshot() {
    if (_selected)
        snapshotNow();
}

QCoro::Task<> KnowledgePageController::snapshotNow() {
    if (!_selected)
        co_return;
    const QString library = *_selected;
    const Json snapshotRequest = Json{{"action", "snapshot"}, {"library_id", u8(library)}};
    if (!co_await _change(snapshotRequest, QStringLiteral("快照失败")))
        co_return;
    co_await _reloadAfterChange(library);
    if (shown())
        emit toast(QStringLiteral("快照已保存"), false);
}

QVariantMap KnowledgePageController::restoreDialog(int row) const {
    const Json entry = _snapshotAt(row);
    return {{"title", QStringLiteral("恢复快照？")},
            {"body", QStringLiteral("将把当前库的文档与片段替换为 ") + textAt(entry, "created_at") +
                         QStringLiteral(" 的版本（") + countAt(entry, "documents") +
                         QStringLiteral(" 篇 / ") + countAt(entry, "chunks") + QStringLiteral(" 片段）。")}};
}

void KnowledgePageController::restore(int row) {
    const Json entry = _snapshotAt(row);
    if (_selected && entry.is_object())
        restoreNow(entry);
}

// The entry is a copy, so a reload that replaces `_snapshots` during the request cannot change
// which snapshot is meant.
QCoro::Task<> KnowledgePageController::restoreNow(Json entry) {
    if (!_selected)
        co_return;
    const QString library = *_selected;
    const Json restoreRequest =
        Json{{"action", "restore"}, {"library_id", u8(library)}, {"snapshot_id", valueAt(entry, "id")}};
    const auto done = co_await _change(restoreRequest, QStringLiteral("恢复失败"));
    if (!done)
        co_return;
    co_await _reloadAfterChange(library);
    if (shown())
        emit toast(QStringLiteral("已恢复到快照版本"), false);
}

QVariantMap KnowledgePageController::deleteDocDialog(int row) const {
    return {{"title", QStringLiteral("删除文档「") + textAt(_entryAt(_documents, row), "name") +
                          QStringLiteral("」？")},
            {"body", QStringLiteral("将从知识库删除这篇文档及其检索片段；已做过的快照不受影响。")}};
}

void KnowledgePageController::deleteDoc(int row) {
    const Json document = _entryAt(_documents, row);
    if (document.is_object())
        deleteDocNow(textAt(document, "id"));
}

QCoro::Task<> KnowledgePageController::deleteDocNow(QString id) {
    const Json deleteDocRequest = Json{{"action", "delete_doc"}, {"document_id", u8(id)}};
    if (!co_await _change(deleteDocRequest, QStringLiteral("删除失败")))
        co_return;
    // The request names only the document, so the reload takes whichever library is open once the
    // reply is in, and is skipped when none is.
    if (_selected)
        co_await _reloadAfterChange(*_selected);
}

// `library` is a copy on purpose: `deleteDocNow` passes `*_selected`, and `loadNow` can reset that
// member before the second test compares against it.
QCoro::Task<> KnowledgePageController::_reloadAfterChange(QString library) {
    // The library's counts on its card changed too: the list is read again, and with it the open
    // library's documents and snapshots (or `library`'s, should the list fail).
    if (_selected == library)
        co_await loadNow();
    if (_selected != library)
        co_await openNow(library);
}

}  // namespace pavlune
