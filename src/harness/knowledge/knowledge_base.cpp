/*
 * Keeps libraries of text documents, cut into chunks, in memory and answers the actions of the
 * knowledge_base topic on them. A request passes through the action table to `_dispatch`, which
 * waits for the stored state before it picks a handler. Handlers that edit change `_state` first
 * and save it afterwards; a change to documents or chunks also raises `_stateVersion`, by which
 * `_ensureIndex` sees that the search index is out of date. Coroutines can interleave at a
 * co_await, so a pointer into `_state` must be looked up again after one, and a Lifeline watch
 * taken beforehand tells whether the object is still there.
 */
#include "harness/knowledge/knowledge_base.h"

#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSet>
#include <QUrl>
#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "harness/core/backend_core.h"
#include "harness/core/json_utf8.h"
#include "harness/core/signal_wait.h"
#include "harness/core/time_util.h"
#include "harness/core/utf8_text.h"
#include "harness/knowledge/knowledge_search.h"
#include "harness/knowledge/knowledge_text.h"
#include "harness/store/harness_store.h"
#include "harness/store/store_error.h"

namespace pavlune {

namespace {

using knowledge_ranking::idsOf;

// Relative to the store. A snapshot's record keeps the whole relative name, folder included, so
// `_restore` reads the file by its record and not by this constant.
const char* const kSnapshotFolder = "knowledge_snapshots";

QString idOf(const KnowledgeRecord& record) {
    return textAt(record.value(), "id");
}

QString libraryOf(const KnowledgeRecord& record) {
    return textAt(record.value(), "library_id");
}

QString now() {
    return localIsoMicrosNow();
}

// Returns a copy. Anything but an array, also a missing member, counts as no snapshots, so callers
// loop over it and append to it without a check of their own.
Json snapshotsOf(const Json& library) {
    const Json snapshots = valueAt(library, "snapshots");
    return snapshots.is_array() ? snapshots : Json::array();
}

// The extensions of the text files a library takes; the application's own sources are ".cpp".
const QStringList& textExtensions() {
    // Compared with the end of a path already in lower case, so an entry must be in lower case and
    // begin with its dot.
    static const QStringList extensions = {
        ".txt", ".md",  ".markdown", ".json", ".jsonl", ".csv", ".tsv", ".log",  ".yaml", ".yml", ".xml", ".html",
        ".htm", ".css", ".js",       ".ts",   ".py",    ".sh",  ".toml", ".ini", ".conf", ".srt", ".vtt", ".cpp"};
    return extensions;
}

// Expects a path already lowered: "Notes.MD" matches only as "notes.md". Only the end counts, so
// "a.tar.md" is taken as well.
bool hasTextExtension(const QString& lowered) {
    for (const QString& extension : textExtensions()) {
        if (lowered.endsWith(extension))
            return true;
    }
    return false;
}

// A local text file read for a library: opened first, then checked on the opened descriptor, so a
// FIFO or a device behind an innocent name is refused instead of blocking or reading without end;
// at most one byte more than the cap is read.
struct FileRead {
    // The path leads to nothing, which the user is told in other words than a failure to open.
    bool missing = false;
    // Set also when the status of the opened descriptor could not be taken.
    bool notRegular = false;
    // May be larger than `bytes`: a file over the cap is reported with its size and no content.
    qint64 size = 0;
    QByteArray bytes;
    // The system's text for a failed open or read. After a failed read `bytes` still has its full
    // buffer length, so it means something only while this is empty.
    QString error;
};

// Runs on a worker thread, so it works on its argument alone and reports the outcomes it meets
// through the fields of the result.
FileRead readTextFile(const QString& path) {
    FileRead read;
    // Non-blocking: opening a FIFO must not wait for a writer. The checks below are made on the
    // descriptor that is read, so nothing swapped in after them is read instead.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ENOTDIR comes when a part of the path before the last is a file, as in "a.txt/b": to the
        // user that is a missing file too.
        if (errno == ENOENT || errno == ENOTDIR)
            read.missing = true;
        else
            read.error = QString::fromLocal8Bit(std::strerror(errno));
        return read;
    }
    // Closes the descriptor on each of the returns below.
    const auto closeLater = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        read.notRegular = true;
        return read;
    }
    read.size = status.st_size;
    // The size alone is enough for the caller to refuse the file, so nothing is read.
    if (read.size > KnowledgeBase::kMaxFileBytes)
        return read;
    // One byte of room beyond the cap shows growth: a file that was at the cap when its status was
    // taken and has grown since fills the buffer, and its size then comes out as the cap plus one,
    // which the caller refuses.
    read.bytes.resize(KnowledgeBase::kMaxFileBytes + 1);
    qint64 got = 0;
    // A single read may return less than was asked for, so reading goes on from `got` until the
    // end of the file or a full buffer.
    while (got < read.bytes.size()) {
        const ssize_t n = ::read(fd, read.bytes.data() + got, static_cast<size_t>(read.bytes.size() - got));
        // A signal interrupted the call before any byte came; nothing is lost by asking again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            read.error = QString::fromLocal8Bit(std::strerror(errno));
            return read;
        }
        if (n == 0)
            break;
        got += n;
    }
    // The buffer was made for the largest file; what lies past the bytes read is not content.
    read.bytes.truncate(got);
    // A file that grew since its status was taken is measured by what was read.
    read.size = std::max<qint64>(read.size, got);
    return read;
}

}  // namespace

KnowledgeBase::KnowledgeBase(const HarnessStore& store, QNetworkAccessManager& network)
    : _store(store), _network(network), _actions(QStringLiteral("未知知识库动作："), QStringLiteral("list")),
      _file(store) {
    _fillActions();
}

// Coroutines that are still waiting hold a watch on the lifeline. Ending it here lets them see,
// once resumed, that they must not touch the members any more.
KnowledgeBase::~KnowledgeBase() {
    _lifeline.end();
}

// Handed to `fetchWebPage` by `_ingestUrl`; no other action uses it.
void KnowledgeBase::setPagePolicy(WebPagePolicy policy) {
    _pagePolicy = std::move(policy);
}

// Shares the table that `handle` runs, so a request by topic and a direct call end in the same
// `_dispatch`.
void KnowledgeBase::registerTopics(TopicTable& topics) const {
    topics.add("knowledge_base", _actions);
}

// The handlers differ only in the name they carry, and `_dispatch` tells them apart by it. A name
// added here needs its own branch there, before the last return: that one tests nothing and would
// treat the new action as "ingest_url".
void KnowledgeBase::_fillActions() {
    // Every action first takes up the stored state; the table only names them.
    const char* const actions[] = {"list",   "libraries",   "stats",       "create",     "update",
                                   "delete", "docs",        "dump",        "delete_doc", "ingest_file",
                                   "ingest_text", "ingest_url", "search", "context", "snapshot",
                                   "snapshots",   "restore"};
    for (const char* action : actions) {
        const QString name = QString::fromLatin1(action);
        // Captures `this`, so the table's handlers must not be run once this object is gone.
        _actions.on(action, [this, name](Json payload) { return _dispatch(name, std::move(payload)); });
    }
}

// An empty action means "list". An unknown one is answered before anything is loaded.
QCoro::Task<Json> KnowledgeBase::handle(QString action, Json payload) {
    if (action.isEmpty())
        action = QStringLiteral("list");
    if (!_actions.handles(action))
        co_return _actions.unknown(action);
    co_return co_await _actions.run(action, std::move(payload));
}

// Returns once `_state` holds what is on disk, or throws. The first caller starts the read and the
// others wait for the same outcome, so one read serves them together. The conditions are tested
// again after each wait, because the file may have been replaced once more in the meantime.
QCoro::Task<> KnowledgeBase::_ensureLoaded() {
    const Lifeline::Watch watch = _lifeline.watch();
    // A read under way is waited for also when a state is held: that state is the one being replaced.
    while (!_state || _loading || _file.replacedElsewhere()) {
        // Waiters go on in the order they came, also one that comes after the read's end but before
        // it is taken up: requests are answered in the order they were made.
        std::shared_ptr<detail::Outcome<void>> loading = _loading;
        // No read is under way, so this caller starts one. `_loading` is set before the read
        // begins, so that a request arriving meanwhile joins it.
        if (!loading) {
            // Held here: a read that ends at once is taken up, and `_loading` cleared, before `settle`
            // returns.
            loading = _loading = std::make_shared<detail::Outcome<void>>();
            detail::settle(_load(), loading);
        }
        // A read that has already ended will not signal again, so waiting is only right while it
        // is not done.
        if (!loading->done)
            co_await signalWithin(&loading->signal, &detail::Settled::done);
        // Tested before the loop looks at `_state` again: the object may have been destroyed
        // during the wait, while the watch is a local of the coroutine.
        if (!watch.alive())
            throw StoreError(QStringLiteral("知识库已关闭"));
        // `loading` is held locally, so the error still reaches this waiter after `_loading` has
        // been cleared.
        if (loading->error)
            std::rethrow_exception(loading->error);
    }
}

// Reads the file through a future and takes the result up on resuming. Only `_ensureLoaded` starts
// it, which keeps two reads from running at once.
QCoro::Task<> KnowledgeBase::_load() {
    const Lifeline::Watch watch = _lifeline.watch();
    const QFuture<std::shared_ptr<KnowledgeFile::Loaded>> read = _file.startLoad();
    co_await read;
    // Without the object there is nobody to hand the result to; `_ensureLoaded` makes the same
    // test for its waiters.
    if (!watch.alive())
        co_return;
    // Cleared first, so that a read that failed is tried again by the next request.
    _loading.reset();
    _state = _file.adopt(std::move(*read.result()));
    // The new state may differ in any library, so an index built from the former one no longer
    // holds.
    _allChanged();
}

// Does the loading and indexing ahead of time, so that a first search need not wait for them.
QCoro::Task<> KnowledgeBase::warm() {
    co_await _ensureLoaded();
    co_await _ensureIndex();
}

// Loading comes first because the handlers dereference `_state` without a test. Those that only
// read the state answer at once; the others are awaited, since they save, read a file, fetch a
// page or wait for the index.
QCoro::Task<Json> KnowledgeBase::_dispatch(QString action, Json payload) {
    co_await _ensureLoaded();
    if (action == "list" || action == "libraries")
        co_return _list();
    if (action == "stats")
        co_return _stats();
    if (action == "create")
        co_return co_await _create(std::move(payload));
    if (action == "update")
        co_return co_await _update(std::move(payload));
    if (action == "delete")
        co_return co_await _delete(std::move(payload));
    if (action == "docs")
        co_return _docs(payload);
    if (action == "dump")
        co_return _dump(payload);
    if (action == "delete_doc")
        co_return co_await _deleteDoc(std::move(payload));
    if (action == "snapshot")
        co_return co_await _snapshot(std::move(payload));
    if (action == "snapshots")
        co_return _snapshots(payload);
    if (action == "restore")
        co_return co_await _restore(std::move(payload));
    if (action == "search")
        co_return co_await _search(KnowledgeQuery::fromPayload(payload));
    if (action == "context") {
        const Json topK = valueAt(payload, "top_k");
        // Clamped while still a double, because converting one beyond the range of int is
        // undefined. 3.9 becomes 3; 1e12 becomes 1000000000, which `contextBlock` then lowers to
        // 50; -2 passes here and is raised to 1 there.
        const int count = topK.is_number() ? static_cast<int>(std::clamp(std::trunc(topK.get<double>()), -1e9, 1e9))
                                           : kContextTopK;
        const QString context = co_await contextBlock(textAt(payload, "query"), textAt(payload, "persona_id"),
                                                      idsOf(valueAt(payload, "library_ids")), count);
        co_return Json{{"ok", true}, {"context", u8(context)}};
    }
    if (action == "ingest_text") {
        // A name that was given is used even when it is empty; the default stands in only for a
        // missing one.
        const QString name = payload.contains("name") ? textAt(payload, "name") : QStringLiteral("粘贴的文本");
        co_return co_await _ingestText(textAt(payload, "library_id"), name, QString(), textAt(payload, "text"));
    }
    if (action == "ingest_file")
        co_return co_await _ingestFile(std::move(payload));
    // The one action left is "ingest_url": names outside the table do not get this far.
    co_return co_await _ingestUrl(std::move(payload));
}

Json KnowledgeBase::_stats() const {
    const KnowledgeState& state = *_state;
    qint64 enabled = 0;
    for (const KnowledgeRecord& library : state.libraries) {
        // Only an explicit false disables a library. A record without the member, or with
        // something other than a boolean in it, counts as enabled, the same reading that `_create`
        // gives its payload.
        const Json value = valueAt(library.value(), "enabled");
        enabled += value.is_boolean() && !value.get<bool>() ? 0 : 1;
    }
    return Json{{"ok", true},
                {"library_count", state.libraries.size()},
                {"enabled_libraries", enabled},
                {"documents", state.documents.size()},
                {"chunks", state.chunks.size()},
                {"data_file", u8(_file.path())}};
}

// Adds the counts to a copy, so they are worked out anew for each reply and do not get into the
// stored record. It takes the value and not the record, which lets `_update` call it before the
// record is set. Each call goes through all documents and chunks, so `_list` does that once for
// each library.
Json KnowledgeBase::_view(const Json& library) const {
    const QString id = textAt(library, "id");
    qint64 documents = 0;
    qint64 chunks = 0;
    for (const KnowledgeRecord& document : _state->documents)
        documents += libraryOf(document) == id ? 1 : 0;
    for (const KnowledgeRecord& chunk : _state->chunks)
        chunks += libraryOf(chunk) == id ? 1 : 0;
    Json view = library;
    view["doc_count"] = documents;
    view["chunk_count"] = chunks;
    return view;
}

// The pointer leads into `_state->libraries` and holds only until that vector changes or the state
// is replaced. Callers that wait in between must look the library up again.
KnowledgeRecord* KnowledgeBase::_findLibrary(const QString& id) {
    for (KnowledgeRecord& library : _state->libraries) {
        if (idOf(library) == id)
            return &library;
    }
    return nullptr;
}

// Extends the reply of `_stats`, so its keys are part of this answer as well.
Json KnowledgeBase::_list() const {
    Json reply = _stats();
    Json views = Json::array();
    for (const KnowledgeRecord& library : _state->libraries)
        views.push_back(_view(library.value()));
    reply["libraries"] = std::move(views);
    return reply;
}

// Names are unique after trimming, with case counting: "Notes " is refused beside "Notes", while
// "notes" is accepted.
QCoro::Task<Json> KnowledgeBase::_create(Json payload) {
    const QString name = textAt(payload, "name").trimmed();
    if (name.isEmpty())
        co_return BackendCore::_err(QStringLiteral("知识库名称不能为空"));
    for (const KnowledgeRecord& library : _state->libraries) {
        if (textAt(library.value(), "name") == name)
            co_return BackendCore::_err(QStringLiteral("同名知识库已存在：") + name);
    }
    // Taken once, so that a new library has the same creation and update time.
    const QString created = now();
    const Json enabled = valueAt(payload, "enabled");
    // Any visibility other than "team" is stored as "private", so a misspelt value does not share
    // the library.
    Json library = {
        {"id", u8(prefixedId(QStringLiteral("kb")))},
        {"name", u8(name)},
        {"description", u8(textAt(payload, "description").trimmed())},
        {"enabled", !(enabled.is_boolean() && !enabled.get<bool>())},
        {"persona_ids", toJsonArray(idsOf(valueAt(payload, "persona_ids")))},
        {"visibility", textAt(payload, "visibility") == "team" ? "team" : "private"},
        {"created_at", u8(created)},
        {"updated_at", u8(created)},
        {"snapshots", Json::array()},
    };
    // Copied, not moved: the reply is built from `library` after the save. The index version stays
    // as it is, since a new library has no chunks and searches look libraries up in the state
    // itself.
    _state->libraries.emplace_back(library);
    co_await _file.save(&*_state);
    co_return Json{{"ok", true}, {"library", _view(library)}};
}

// Changes only the members the payload names. The name is checked before anything is touched, so a
// refused update leaves the record as it was.
QCoro::Task<Json> KnowledgeBase::_update(Json payload) {
    const QString id = textAt(payload, "id");
    KnowledgeRecord* found = _findLibrary(id);
    if (!found)
        co_return BackendCore::_err(QStringLiteral("知识库不存在"));
    const bool renames = payload.is_object() && payload.contains("name");
    const QString name = textAt(payload, "name").trimmed();
    if (renames) {
        if (name.isEmpty())
            co_return BackendCore::_err(QStringLiteral("知识库名称不能为空"));
        for (const KnowledgeRecord& other : _state->libraries) {
            // The library itself is left out of the comparison, so sending its present name again
            // is no conflict.
            if (idOf(other) != id && textAt(other.value(), "name") == name)
                co_return BackendCore::_err(QStringLiteral("同名知识库已存在：") + name);
        }
    }
    // Edited as a copy and set as a whole, so members not named here, such as the snapshots, are
    // carried over.
    Json library = found->value();
    if (renames)
        library["name"] = u8(name);
    if (payload.contains("description"))
        library["description"] = u8(textAt(payload, "description").trimmed());
    if (payload.contains("enabled"))
        library["enabled"] = isTrueAt(payload, "enabled");
    if (payload.contains("persona_ids"))
        library["persona_ids"] = toJsonArray(idsOf(payload["persona_ids"]));
    if (payload.contains("visibility"))
        library["visibility"] = textAt(payload, "visibility") == "team" ? "team" : "private";
    library["updated_at"] = u8(now());
    // Built before `library` is moved into the record; after the move there would be nothing left
    // to show.
    const Json view = _view(library);
    found->set(std::move(library));
    co_await _file.save(&*_state);
    co_return Json{{"ok", true}, {"library", view}};
}

// The documents and chunks go with the library, through `_removeLibrary`, before the one save.
QCoro::Task<Json> KnowledgeBase::_delete(Json payload) {
    const QString id = textAt(payload, "id");
    if (!_findLibrary(id))
        co_return BackendCore::_err(QStringLiteral("知识库不存在"));
    _removeLibrary(id);
    co_await _file.save(&*_state);
    co_return Json{{"ok", true}, {"deleted", u8(id)}};
}

Json KnowledgeBase::_docs(const Json& payload) {
    const QString id = textAt(payload, "library_id");
    if (!_findLibrary(id))
        return BackendCore::_err(QStringLiteral("知识库不存在"));
    Json documents = Json::array();
    // New documents are appended to the state, so walking it backwards lists the latest first.
    for (auto it = _state->documents.rbegin(); it != _state->documents.rend(); ++it) {
        if (libraryOf(*it) == id)
            documents.push_back(it->value());
    }
    return Json{{"ok", true}, {"documents", std::move(documents)}};
}

// Gives a library with the full text of its documents, put together from their chunks. It does not
// wait anywhere, so the pointers it gathers into `_state` hold until it returns.
Json KnowledgeBase::_dump(const Json& payload) {
    const QString id = textAt(payload, "library_id");
    const KnowledgeRecord* library = _findLibrary(id);
    if (!library)
        return BackendCore::_err(QStringLiteral("知识库不存在"));
    // The chunks of each document, gathered in one pass.
    QHash<QString, std::vector<const Json*>> chunksOf;
    for (const KnowledgeRecord& chunk : _state->chunks)
        chunksOf[textAt(chunk.value(), "document_id")].push_back(&chunk.value());
    // A chunk without a numeric ordinal counts as 0. The stable sort below then leaves such chunks
    // in the order in which they are stored.
    const auto ordinal = [](const Json* chunk) {
        const Json value = valueAt(*chunk, "ordinal");
        return value.is_number() ? value.get<double>() : 0.0;
    };
    Json documents = Json::array();
    for (const KnowledgeRecord& document : _state->documents) {
        if (libraryOf(document) != id)
            continue;
        // A document without chunks gives an empty list here and so an empty text; it is still
        // part of the dump.
        std::vector<const Json*> chunks = chunksOf.value(idOf(document));
        std::stable_sort(chunks.begin(), chunks.end(),
                         [&](const Json* a, const Json* b) { return ordinal(a) < ordinal(b); });
        QStringList texts;
        for (const Json* chunk : chunks)
            texts << textAt(*chunk, "text");
        documents.push_back(Json{{"name", valueAt(document.value(), "name")},
                                 {"path", valueAt(document.value(), "path")},
                                 {"text", u8(texts.join(QStringLiteral("\n\n")))}});
    }
    const Json& value = library->value();
    return Json{{"ok", true},
                {"library",
                 {{"name", valueAt(value, "name")},
                  {"description", valueAt(value, "description")},
                  {"persona_ids", valueAt(value, "persona_ids")},
                  {"visibility", valueAt(value, "visibility")}}},
                {"documents", std::move(documents)}};
}

// An unknown id is found out by the removal itself, which then has changed nothing, so nothing is
// saved.
QCoro::Task<Json> KnowledgeBase::_deleteDoc(Json payload) {
    const QString id = textAt(payload, "document_id");
    if (!_removeDocument(id))
        co_return BackendCore::_err(QStringLiteral("文档不存在"));
    co_await _file.save(&*_state);
    co_return Json{{"ok", true}, {"deleted", u8(id)}};
}

// Writes the content to its own file first and adds the record to the library only afterwards, so
// the list does not name a snapshot whose file is still being written.
QCoro::Task<Json> KnowledgeBase::_snapshot(Json payload) {
    const QString libraryId = textAt(payload, "library_id");
    KnowledgeRecord* library = _findLibrary(libraryId);
    if (!library)
        co_return BackendCore::_err(QStringLiteral("知识库不存在"));
    const QString id = prefixedId(QStringLiteral("snap"));
    const QString file = QString::fromLatin1(kSnapshotFolder) + "/" + id + ".json";
    Json documents = Json::array();
    Json chunks = Json::array();
    for (const KnowledgeRecord& document : _state->documents) {
        if (libraryOf(document) == libraryId)
            documents.push_back(document.value());
    }
    for (const KnowledgeRecord& chunk : _state->chunks) {
        if (libraryOf(chunk) == libraryId)
            chunks.push_back(chunk.value());
    }
    // Counted now, because the arrays are moved into `content` next and would count as empty for
    // the record.
    const qint64 documentCount = static_cast<qint64>(documents.size());
    const qint64 chunkCount = static_cast<qint64>(chunks.size());
    Json content = {{"id", u8(id)},
                    {"library", library->value()},
                    {"documents", std::move(documents)},
                    {"chunks", std::move(chunks)},
                    {"created_at", u8(now())}};
    co_await _store.writeJson(file, std::move(content));
    // The library may have gone while the file was written.
    library = _findLibrary(libraryId);
    if (!library)
        co_return BackendCore::_err(QStringLiteral("知识库不存在"));
    const Json record = {{"id", u8(id)},
                         {"file", u8(file)},
                         {"created_at", u8(now())},
                         {"documents", documentCount},
                         {"chunks", chunkCount}};
    // Read from the library as it is after the wait, so a snapshot or an edit made meanwhile is
    // kept. Records are appended at the end, so the first one is the oldest and the first to be
    // dropped.
    Json snapshots = snapshotsOf(library->value());
    snapshots.push_back(record);
    // The newest records stay; older files stay on disk.
    while (snapshots.size() > static_cast<size_t>(kKeptSnapshots))
        snapshots.erase(snapshots.begin());
    Json changed = library->value();
    changed["snapshots"] = std::move(snapshots);
    library->set(std::move(changed));
    co_await _file.save(&*_state);
    co_return Json{{"ok", true}, {"snapshot", record}};
}

// Lists the records from the oldest to the newest, the order in which `_snapshot` appends them.
Json KnowledgeBase::_snapshots(const Json& payload) {
    const KnowledgeRecord* library = _findLibrary(textAt(payload, "library_id"));
    if (!library)
        return BackendCore::_err(QStringLiteral("知识库不存在"));
    return Json{{"ok", true}, {"snapshots", snapshotsOf(library->value())}};
}

// Puts the documents and chunks of a library back as a snapshot holds them. What can be refused is
// tested before `_replaceContent`, so a refusal leaves the state untouched. The library's own
// name, description and other settings stay as they are now, though the snapshot file holds them
// too.
QCoro::Task<Json> KnowledgeBase::_restore(Json payload) {
    const QString libraryId = textAt(payload, "library_id");
    const KnowledgeRecord* library = _findLibrary(libraryId);
    if (!library)
        co_return BackendCore::_err(QStringLiteral("知识库不存在"));
    const QString snapshotId = textAt(payload, "snapshot_id");
    // Stays null when no snapshot has the id, which is how the test after the loop tells. It is a
    // copy, so it remains usable across the wait for the file.
    Json record;
    for (const Json& snapshot : snapshotsOf(library->value())) {
        if (snapshot.is_object() && textAt(snapshot, "id") == snapshotId) {
            record = snapshot;
            break;
        }
    }
    // One message for both cases, a snapshot that is not recorded and one whose file gives no
    // content.
    const QString missing = QStringLiteral("快照不存在：") + snapshotId;
    if (record.is_null())
        co_return BackendCore::_err(missing);
    const Json content = co_await _store.readJson(textAt(record, "file"), Json());
    // A lost or emptied snapshot file must not wipe the library: nothing is restored from it.
    if (!content.is_object() || content.empty())
        co_return BackendCore::_err(missing);
    KnowledgeRecords documents;
    KnowledgeRecords chunks;
    // A list that is missing or no array counts as empty, and elements that are not objects are
    // passed over, so one odd entry does not stop the rest from being restored.
    for (const char* key : {"documents", "chunks"}) {
        const Json list = valueAt(content, key);
        if (!list.is_array())
            continue;
        for (const Json& element : list) {
            if (element.is_object())
                (std::string_view(key) == "documents" ? documents : chunks).emplace_back(element);
        }
    }
    // Looked up again: while the file was read the library may have been deleted or moved within
    // the vector.
    KnowledgeRecord* current = _findLibrary(libraryId);
    if (!current)
        co_return BackendCore::_err(QStringLiteral("知识库不存在"));
    // Counted before the lists are moved away, for the reply.
    const qint64 documentCount = static_cast<qint64>(documents.size());
    const qint64 chunkCount = static_cast<qint64>(chunks.size());
    _replaceContent(libraryId, std::move(documents), std::move(chunks));
    // `current` still holds here, because `_replaceContent` touches documents and chunks but not
    // the libraries, and nothing was awaited since the lookup.
    Json restoredLibrary = current->value();
    restoredLibrary["updated_at"] = u8(now());
    current->set(std::move(restoredLibrary));
    co_await _file.save(&*_state);
    co_return Json{{"ok", true}, {"restored", u8(snapshotId)}, {"documents", documentCount}, {"chunks", chunkCount}};
}

// To be called after a change to a library's chunks. The name goes to the next index build as one
// of those to index afresh, and the raised version makes `_ensureIndex` start that build.
void KnowledgeBase::_chunksChanged(const QString& library) {
    _changedLibraries.insert(library);
    ++_stateVersion;
}

// For changes that cannot be pinned to certain libraries: a newly loaded state or a restored
// snapshot.
void KnowledgeBase::_allChanged() {
    _changedAll = true;
    ++_stateVersion;
}

// Asks for a new build without marking any library as changed: the chunks are the same, only the
// positions of documents differ.
void KnowledgeBase::_documentsMoved() {
    ++_stateVersion;
}

// Returns when the index matches the state. A build works on the state as it was at its start, so
// the versions are compared again after it: if a build begins at version 5 and an ingest raises
// the state to 6 meanwhile, the result is taken up as 5 and a second build follows. Callers that
// arrive during a build wait for that one.
QCoro::Task<> KnowledgeBase::_ensureIndex() {
    const Lifeline::Watch watch = _lifeline.watch();
    while (!_index || _indexVersion != _stateVersion) {
        if (!_building) {
            // The build runs on another thread and gets its own lists of record handles, so
            // `_state` and its vectors can change here while it works.
            KnowledgeIndex::Input input;
            input.chunks.reserve(_state->chunks.size());
            for (const KnowledgeRecord& chunk : _state->chunks)
                input.chunks.push_back(chunk.shared());
            input.documents.reserve(_state->documents.size());
            for (const KnowledgeRecord& document : _state->documents)
                input.documents.push_back(document.shared());
            input.previous = _index;
            // Taken out and left empty before the build starts, so libraries changed during it
            // gather for the next one. Clearing the set after the build would lose them.
            input.changed = std::exchange(_changedLibraries, {});
            input.all = std::exchange(_changedAll, false);
            // The version this input stands for; `_stateVersion` may have moved on by the time the
            // result arrives.
            _buildingVersion = _stateVersion;
            _building = std::make_shared<QFuture<std::shared_ptr<KnowledgeIndex>>>(
                QtConcurrent::run(&KnowledgeIndex::build, std::move(input)));
        }
        // A copy of the pointer keeps the future alive during the wait, since another waiter may
        // reset `_building` first.
        const std::shared_ptr<QFuture<std::shared_ptr<KnowledgeIndex>>> building = _building;
        co_await *building;
        if (!watch.alive())
            throw StoreError(QStringLiteral("知识库已关闭"));
        // The first waiter to resume takes the result up. The others find `_building` empty or
        // already a newer build, and only test the versions again.
        if (_building == building) {
            _building.reset();
            // Also when the state moved on meanwhile: the next build takes what it can from it.
            _index = building->result();
            _indexVersion = _buildingVersion;
        }
    }
}

QCoro::Task<Json> KnowledgeBase::_search(KnowledgeQuery query) {
    co_await _ensureIndex();
    co_return knowledge_hits::searchReply(query.query, _searchNow(query));
}

// Needs an index that matches `_state`, because it finds a chunk's document by position. Callers
// therefore run it right after `_ensureIndex`, with no wait in between. Libraries are looked up in
// the state at search time, which is why creating or updating one needs no new index.
KnowledgeHits KnowledgeBase::_searchNow(const KnowledgeQuery& query) {
    return _index->search(*_state, query, [this](std::string_view id) {
        return knowledge_ranking::findById(_state->libraries, id);
    });
}

// Leaves the saving to the caller. The version rises also when the library had no chunks, as its
// documents may have stood before others whose positions now change.
void KnowledgeBase::_removeLibrary(const QString& id) {
    const auto owned = [&](const KnowledgeRecord& record) { return libraryOf(record) == id; };
    std::erase_if(_state->libraries, [&](const KnowledgeRecord& record) { return idOf(record) == id; });
    std::erase_if(_state->documents, owned);
    std::erase_if(_state->chunks, owned);
    _chunksChanged(id);
}

// Returns false, with nothing changed, when no document has the id. The caller saves.
bool KnowledgeBase::_removeDocument(const QString& id) {
    const auto found = std::find_if(_state->documents.begin(), _state->documents.end(),
                                    [&](const KnowledgeRecord& record) { return idOf(record) == id; });
    if (found == _state->documents.end())
        return false;
    _state->documents.erase(found);
    std::erase_if(_state->chunks, [&](const KnowledgeRecord& chunk) {
        if (textAt(chunk.value(), "document_id") != id)
            return false;
        // The library is read from the chunk itself. Raising the version for each chunk does no
        // harm, because versions are only compared for equality: a document with three chunks
        // raises it by four in all.
        _chunksChanged(libraryOf(chunk));
        return true;
    });
    // The documents after it moved up, and the index finds each chunk's document by its position:
    // indexed again also when this one had no chunk.
    _documentsMoved();
    return true;
}

// Drops what the library holds and appends the given records at the end. The records of other
// libraries keep their order among themselves.
void KnowledgeBase::_replaceContent(const QString& libraryId, KnowledgeRecords documents, KnowledgeRecords chunks) {
    const auto owned = [&](const KnowledgeRecord& item) { return libraryOf(item) == libraryId; };
    std::erase_if(_state->documents, owned);
    std::erase_if(_state->chunks, owned);
    std::move(documents.begin(), documents.end(), std::back_inserter(_state->documents));
    std::move(chunks.begin(), chunks.end(), std::back_inserter(_state->chunks));
    // Restored chunks may name any library.
    _allChanged();
}

// Loads the state itself, as it can be called without passing through `_dispatch`. The parameters
// are taken by value because the coroutine uses them after it has waited.
QCoro::Task<QString> KnowledgeBase::contextBlock(QString query, QString personaId, QStringList libraryIds, int topK) {
    co_await _ensureLoaded();
    // A blank query gives an empty text without having to wait for the index.
    if (query.trimmed().isEmpty())
        co_return QString();
    KnowledgeQuery request;
    request.query = query.trimmed();
    // Keeps the number of hits within 1 to 50: 0 becomes 1 and 200 becomes 50.
    request.topK = std::clamp(topK, 1, 50);
    request.personaId = personaId;
    request.libraryIds = libraryIds;
    co_await _ensureIndex();
    co_return knowledge_hits::contextBlock(_searchNow(request));
}

// The last step of all three ways of ingesting: tests the text, passes over one the library
// already has, cuts it into chunks and saves.
QCoro::Task<Json> KnowledgeBase::_ingestText(QString libraryId, QString name, QString path, QString text) {
    if (text.trimmed().isEmpty())
        co_return BackendCore::_err(QStringLiteral("内容为空，未入库"));
    if (text.size() > kMaxTextChars)
        co_return BackendCore::_err(QStringLiteral("文本过大，请切分后再入库"));
    // Taken over the text alone, so the same content under another name or path is still
    // recognised.
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    for (const KnowledgeRecord& document : _state->documents) {
        // Duplicates count only within one library; another may hold the same text. The reply is a
        // success that carries the document already stored, and nothing is saved.
        if (libraryOf(document) == libraryId && textAt(document.value(), "hash") == hash) {
            co_return Json{{"ok", true},
                           {"duplicate", true},
                           {"document", document.value()},
                           {"message", "内容相同，已跳过重复入库"}};
        }
    }
    const QString id = prefixedId(QStringLiteral("doc"));
    const QStringList pieces = knowledge_text::chunkText(text);
    const Json document = {{"id", u8(id)},
                           {"library_id", u8(libraryId)},
                           {"name", u8(name)},
                           {"path", u8(path)},
                           {"hash", u8(hash)},
                           {"chars", text.size()},
                           {"chunks", pieces.size()},
                           {"ingested_at", u8(now())}};
    // The document and its chunks are added without a wait in between, so no other request sees
    // the one without the other.
    _state->documents.emplace_back(document);
    for (qsizetype j = 0; j < pieces.size(); ++j) {
        // The ids follow the ordinals: three pieces get the document's id with "#0", "#1" and
        // "#2". `_dump` puts the text together again by the ordinal.
        _state->chunks.emplace_back(Json{{"id", u8(id + "#" + QString::number(j))},
                                         {"document_id", u8(id)},
                                         {"library_id", u8(libraryId)},
                                         {"ordinal", j},
                                         {"text", u8(pieces[j])},
                                         {"length", knowledge_text::termOccurrences(pieces[j])}});
    }
    // Before the save, which may suspend: a search that runs in the meantime must already see that
    // the index is out of date.
    _chunksChanged(libraryId);
    co_await _file.save(&*_state);
    co_return Json{{"ok", true}, {"duplicate", false}, {"document", document}, {"chunks", pieces.size()}};
}

// Reads the file on a worker thread, then turns what was found into one reply. The tests go from
// the file to its content: missing, not regular, too large, unknown format, unreadable, not UTF-8.
// So a missing "a.pdf" is reported as missing and not as a format that is not supported.
QCoro::Task<Json> KnowledgeBase::_ingestFile(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString libraryId = textAt(payload, "library_id");
    if (!_findLibrary(libraryId))
        co_return BackendCore::_err(QStringLiteral("知识库不存在"));
    const QString path = textAt(payload, "path").trimmed();
    if (path.isEmpty())
        co_return BackendCore::_err(QStringLiteral("文件路径为空"));
    // Off this thread, so that a slow disk does not hold up other requests.
    QFuture<FileRead> reading = QtConcurrent::run(readTextFile, path);
    const FileRead read = co_await reading;
    if (!watch.alive())
        throw StoreError(QStringLiteral("知识库已关闭"));
    if (read.missing)
        co_return BackendCore::_err(QStringLiteral("文件不存在：") + path);
    if (read.notRegular)
        co_return BackendCore::_err(QStringLiteral("文件不存在：%1（不是普通文件）").arg(path));
    if (read.size > kMaxFileBytes)
        co_return BackendCore::_err(
            QStringLiteral("文件超过 8MB（%1 字节），请先切分后再入库").arg(read.size));
    const QString lowered = path.toLower();
    if (!hasTextExtension(lowered)) {
        const qsizetype dot = lowered.lastIndexOf(u'.');
        // "report.PDF" is named as "pdf" in the message; a path without a dot is shown whole.
        const QString extension = dot < 0 ? lowered : lowered.mid(dot + 1);
        co_return BackendCore::_err(
            QStringLiteral("内置知识库暂不解析该格式（") + extension +
            QStringLiteral("）。请先在沙箱用真实解析工具（PDF/OCR/文档解析）转成文本后入库。"));
    }
    // Tested before `bytes` is used, which holds no valid content after a failed read.
    if (!read.error.isEmpty())
        co_return BackendCore::_err(QStringLiteral("文件不是有效 UTF-8 文本：") + read.error);
    // No value means that the bytes are not valid UTF-8; such a file is refused and not stored
    // with replaced characters.
    const std::optional<QString> text = utf8TextOf(read.bytes);
    if (!text)
        co_return BackendCore::_err(QStringLiteral("文件不是有效 UTF-8 文本：无效的 UTF-8 字节序列"));
    // The last part of the path: "/data/notes.md" is stored as "notes.md" unless a name was given.
    const QString name = payload.contains("name") ? textAt(payload, "name") : path.section(u'/', -1);
    co_return co_await _ingestText(libraryId, name, path, *text);
}

// Fetches a page, reduces it to its text and ingests that under the page's address. The library is
// tested before the fetch, so an unknown one costs no request.
QCoro::Task<Json> KnowledgeBase::_ingestUrl(Json payload) {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString libraryId = textAt(payload, "library_id");
    if (!_findLibrary(libraryId))
        co_return BackendCore::_err(QStringLiteral("知识库不存在"));
    // Strict parsing leaves a malformed address invalid, where the tolerant mode would try to mend
    // it.
    const QUrl url(textAt(payload, "url").trimmed(), QUrl::StrictMode);
    if (!isWebAddress(url))
        co_return BackendCore::_err(QStringLiteral("仅支持 http/https 网页地址"));
    const WebPage page = co_await fetchWebPage(&_network, url, _pagePolicy);
    if (!watch.alive())
        throw StoreError(QStringLiteral("知识库已关闭"));
    // The kinds of failure get their own messages, and the body is used only after all three have
    // been ruled out.
    if (page.failure == WebPage::Failure::Status)
        co_return BackendCore::_err(QStringLiteral("网页返回 HTTP ") + QString::number(page.status));
    if (page.failure == WebPage::Failure::TooLarge)
        co_return BackendCore::_err(QStringLiteral("网页超过 8MB，已中止"));
    if (page.failure == WebPage::Failure::Other)
        co_return BackendCore::_err(QStringLiteral("抓取网页失败：") + page.error);
    // The body is decoded as UTF-8 whatever the page declares. Invalid bytes become replacement
    // characters, so unlike a local file a page is not refused for them.
    const QString text = knowledge_text::htmlToText(QString::fromUtf8(page.body));
    if (text.trimmed().isEmpty())
        co_return BackendCore::_err(QStringLiteral("网页没有可提取的正文"));
    // Without a given name the document is called after the host; the full address is kept as its
    // path.
    const QString name = payload.contains("name") ? textAt(payload, "name") : url.host();
    try {
        // Awaited inside the try block, so an exception from ingesting or saving becomes an error
        // reply here and does not reach the caller.
        co_return co_await _ingestText(libraryId, name, url.toString(), text);
    } catch (const std::exception& error) {
        co_return BackendCore::_err(QStringLiteral("抓取网页失败：") + QString::fromUtf8(error.what()));
    }
}

}  // namespace pavlune
