/*
 * Answers a topic's actions through a table filled in the constructor, replying at once from local
 * state or after awaiting the hub or the download manager. Both download actions settle a URL and
 * a file name, start a job, publish its first progress event and reply with the job id. Later
 * status and cancel requests pass that id back.
 */
#include "harness/models/model_store.h"

#include <QRegularExpression>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/owner_gone.h"
#include "harness/models/hardware_summary.h"
#include "harness/net/download_manager.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

const char* kSource = "ModelScope 魔搭社区";

QString trimmedAt(const Json& payload, const char* key) {
    return textAt(payload, key).trimmed();
}

// Every character outside A-Z, a-z, 0-9, ".", "_" and "-" becomes "_".
QString safeFileName(QString name) {
    // Static, so the pattern is built once and reused. Each offending character is replaced
    // singly, so "a b+c.gguf" becomes "a_b_c.gguf" and the length stays the same.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    return name.replace(unsafe, QStringLiteral("_"));
}

// A name that merely contains the id is enough: id "abc" is matched by "abc.gguf" and also by
// "org-abc-q4.gguf".
bool isDownloaded(const QString& id, const Json& localFiles) {
    for (const Json& file : localFiles) {
        const QString name = textAt(file, "name");
        if (name == id + ".gguf" || name.contains(id))
            return true;
    }
    return false;
}

}  // namespace

// Members are initialised in the header's order, so `_address` is set before `_hub` receives it;
// declaring it below `_hub` would hand over an object not yet constructed.
ModelStore::ModelStore(BackendContext context, DownloadManager& downloads, QNetworkAccessManager& network)
    : _context(std::move(context)),
      _downloads(downloads),
      _hub(network, _address),
      _actions(QStringLiteral("未知 model_store 动作：")) {
    // The handlers capture `this`, so the object must stay at its address for as long as a table
    // can call them. Synchronous results go through `replyNow` to fit the same task type as the
    // coroutines.
    _actions.on("hardware", [this](Json) { return _hardware(); })
        .on({"search", "catalog", "list"}, [this](Json payload) { return replyNow(_catalog(payload)); })
        .on({"download", "start_download"}, [this](Json payload) { return _download(std::move(payload)); })
        .on("ms_search", [this](Json payload) { return _hubSearch(std::move(payload)); })
        .on("ms_files", [this](Json payload) { return _hubFiles(std::move(payload)); })
        .on("ms_download", [this](Json payload) { return _hubDownload(std::move(payload)); })
        .on({"download_status", "status"}, [this](Json payload) { return replyNow(_status(payload)); })
        .on("cancel", [this](Json payload) {
            return replyNow(Json{{"ok", _downloads.cancel(textAt(payload, "job_id"))}});
        });
}

void ModelStore::registerTopics(TopicTable& topics, ActionTable& rpc) const {
    topics.add("model_store", _actions);
    rpc.on("hardware", [this](Json) { return _hardware(); });
}

QCoro::Task<Json> ModelStore::_hardware() const {
    co_return HardwareSummary::of(_context.store, HardwareSummary::physicalMemoryGb());
}

// An empty query keeps the whole catalog. The query filters only "models"; "local_files" carries
// the full scan of "downloads", and a weight file lying elsewhere does not mark an entry as
// downloaded.
Json ModelStore::_catalog(const Json& payload) const {
    const QString query = trimmedAt(payload, "query").toLower();
    const Json localFiles = _context.store.scanFiles(QStringLiteral("downloads"),
                                                     {QStringLiteral(".gguf"), QStringLiteral(".bin")});
    Json models = Json::array();
    for (Json entry : baseModelCatalog(_address)) {
        const QString id = textAt(entry, "id");
        if (!query.isEmpty() && !textAt(entry, "name").toLower().contains(query) && !id.contains(query))
            continue;
        entry["downloaded"] = isDownloaded(id, localFiles);
        models.push_back(std::move(entry));
    }
    return {{"source", kSource}, {"models", std::move(models)}, {"local_files", localFiles}};
}

// A URL in the payload wins over the catalog's, and the catalog is looked up even then, because a
// match also decides the file name.
QCoro::Task<Json> ModelStore::_download(Json payload) const {
    const QString id = textAt(payload, "model_id", textAt(payload, "id"));
    QString url = textAt(payload, "url");
    const Json match = catalogEntry(_address, id);
    if (url.isEmpty() && !match.is_null())
        url = textAt(match, "url");
    if (url.isEmpty())
        co_return BackendCore::_err(QStringLiteral("未提供下载 URL，且内置目录里没有模型 ") + id);
    // A catalog model is saved under its id, the name `isDownloaded` later finds. For an id
    // outside the catalog the name is passed on empty.
    const QString fileName = match.is_null() ? QString() : id + QStringLiteral(".gguf");
    // Taken before the await, since this object may be destroyed while the coroutine is suspended.
    // `ensureAlive` must stay ahead of the first use of a member after resuming.
    const Lifeline::Watch owner = _lifeline.watch();
    const DownloadJob* job = co_await _downloads.start(url, fileName);
    ensureAlive(owner);
    _emitProgress(job->jobId);
    co_return Json{{"ok", true},
                   {"job_id", u8(job->jobId)},
                   {"model_id", u8(id)},
                   {"status", "running"},
                   {"target", u8(job->target)},
                   {"engine", "pavlune-range-downloader"},
                   {"resumable", job->resumable},
                   {"note", "真实 HTTP 分片下载（Range + 断点续传），进度按落盘字节回写。"}};
}

QCoro::Task<Json> ModelStore::_hubSearch(Json payload) const {
    try {
        const Json models = co_await _hub.search(trimmedAt(payload, "query"));
        co_return Json{
            {"ok", true}, {"source", "魔搭社区 modelscope.cn"}, {"models", models}, {"total", models.size()}};
    } catch (...) {
        // The error text belongs to the exception being handled, so it has to be read inside this
        // handler. Callers get a failed search as an error reply.
        co_return BackendCore::_err(QStringLiteral("魔搭搜索失败：") + currentErrorText());
    }
}

QCoro::Task<Json> ModelStore::_hubFiles(Json payload) const {
    const QString path = trimmedAt(payload, "model_path");
    // ".." is refused anywhere in the path, even inside a longer name such as "a..b", and gets the
    // same reply as a missing path.
    if (path.isEmpty() || path.contains(QLatin1String("..")))
        co_return BackendCore::_err(QStringLiteral("缺少 model_path"));
    try {
        const Json files = co_await _hub.files(path);
        co_return Json{{"ok", true}, {"files", files}};
    } catch (...) {
        co_return BackendCore::_err(QStringLiteral("读取文件列表失败：") + currentErrorText());
    }
}

QCoro::Task<Json> ModelStore::_hubDownload(Json payload) const {
    const QString path = trimmedAt(payload, "model_path");
    const QString file = trimmedAt(payload, "file");
    if (path.isEmpty() || file.isEmpty() || path.contains(QLatin1String("..")) ||
        file.contains(QLatin1String("..")))
        co_return BackendCore::_err(QStringLiteral("缺少 model_path / file"));
    // Only the last segments are joined, so path "org/name" and file "sub/w.gguf" give
    // "name-w.gguf". Cleaning comes after the join, so it covers both halves.
    const QString fileName = safeFileName(path.section('/', -1) + "-" + file.section('/', -1));
    const Lifeline::Watch owner = _lifeline.watch();
    const DownloadJob* job =
        co_await _downloads.start(_hub.fileUrl(path, file).toString(QUrl::FullyEncoded), fileName);
    ensureAlive(owner);
    _emitProgress(job->jobId);
    co_return Json{{"ok", true},
                   {"job_id", u8(job->jobId)},
                   {"status", "running"},
                   {"target", u8(job->target)},
                   {"filename", u8(fileName)},
                   {"resumable", job->resumable},
                   {"note", "真实 HTTP 分片下载（Range + 断点续传）。"}};
}

// Asking for the status also publishes a progress event holding the same snapshot as the reply.
// The lookup must come first, because `_emitProgress` dereferences the job without checking it.
Json ModelStore::_status(const Json& payload) const {
    const QString id = textAt(payload, "job_id");
    if (!_downloads.job(id))
        return BackendCore::_err(QStringLiteral("下载任务不存在：") + id);
    return {{"ok", true}, {"job", _emitProgress(id)}};
}

// Precondition: `jobId` names a job the download manager knows. Returning the emitted value spares
// `_status` a second reading, which could differ.
Json ModelStore::_emitProgress(const QString& jobId) const {
    const Json progress = _downloads.progress(*_downloads.job(jobId));
    _context.emitEvent(QStringLiteral("download_progress"), progress);
    return progress;
}

}  // namespace pavlune
