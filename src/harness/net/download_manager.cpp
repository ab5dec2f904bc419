#include "harness/net/download_manager.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <functional>

#include "harness/core/confined_folder.h"
#include "harness/core/error_text.h"
#include "harness/core/time_util.h"
#include "harness/net/file_request.h"
#include "harness/net/transfer_watch.h"
#include "harness/store/harness_store.h"

namespace pavlune {

// Writes the bytes of a response body that fall in one window into a file of the data folder as
// they arrive; the file is opened below the data folder's descriptor.
class BodySink {
public:
    BodySink(const ConfinedFolder& files, QString entry) : _files(files), _entry(std::move(entry)) {}

    // Drops the first `skip` bytes of the body, then keeps at most `room` bytes (-1: all). Answers
    // why the file cannot be written (`cannot`, or the refusal of a path out of the data folder),
    // empty when it is open.
    QString open(bool append, qint64 skip, qint64 room, const QString& cannot) {
        _skip = skip;
        _room = room;
        // Written straight to the file: progress is read from its size on disk while the body streams in.
        try {
            _file = _files.open(_entry, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
            return {};
        } catch (const ConfinementError& error) {
            return refusalText(error, _entry);
        } catch (const std::system_error&) {
            return cannot;
        }
    }
    bool isOpen() const { return _file.get() >= 0; }
    bool full() const { return _room == 0; }

    bool take(QByteArray data) {
        const qint64 dropped = std::min<qint64>(_skip, data.size());
        _skip -= dropped;
        data.remove(0, dropped);
        if (_room >= 0 && data.size() > _room)
            data.truncate(_room);
        if (_room > 0)
            _room -= data.size();
        return writeAll(_file.get(), data);
    }

    void close() { _file = FileHandle(); }

    // How a path out of the data folder is refused.
    static QString refusalText(const ConfinementError& error, const QString& entry) {
        return error.unsupported() ? QString::fromUtf8(error.what()) : QStringLiteral("路径越界被拒绝：") + entry;
    }

    static bool writeAll(int fd, const QByteArray& data) {
        try {
            writeFully(fd, data.constData(), data.size(), QString());
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

private:
    const ConfinedFolder& _files;
    QString _entry;
    FileHandle _file;
    qint64 _skip = 0;
    qint64 _room = -1;
};

// The parts of a download and the file they are joined into, opened below the data folder.
struct OpenedParts {
    std::vector<FileHandle> parts;
    FileHandle target;
};

namespace {

const QString kRunning = QStringLiteral("running");
const QString kDone = QStringLiteral("done");
const QString kFailed = QStringLiteral("failed");
const QString kCancelled = QStringLiteral("cancelled");
const QString kFallbackName = QStringLiteral("model.gguf");
constexpr qint64 kCopyBlock = 1024 * 1024;

const QString kFolder = QStringLiteral("downloads");

// A file of the job, relative to the data folder: the target ("downloads/<name>") + `suffix`.
QString entryOf(const DownloadJob& job, const QString& suffix = {}) {
    return kFolder + "/" + QFileInfo(job.target).fileName() + suffix;
}

QString partSuffix(int index) {
    return ".part" + QString::number(index);
}

// The size of a file of the data folder, 0 when it is not there or not inside.
qint64 sizeOf(const ConfinedFolder& files, const QString& entry) {
    try {
        const std::optional<struct stat> status = files.status(entry);
        return isPlainFile(status) ? qint64(status->st_size) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Removes a file of the data folder; one that is not there is no failure.
void removeEntry(const ConfinedFolder& files, const QString& entry) {
    try {
        files.remove(entry);
    } catch (const ConfinementError& error) {
        throw DownloadError(BodySink::refusalText(error, entry));
    } catch (const std::system_error& error) {
        if (error.code().value() != ENOENT)
            throw DownloadError(QStringLiteral("无法删除下载文件：") + entry);
    }
}

// Joins the parts into the target; answers the failure text, "" on success. Runs on the thread
// pool: it touches nothing but these open files.
QString joinParts(std::shared_ptr<OpenedParts> opened, qint64 totalBytes) {
    QByteArray block(kCopyBlock, Qt::Uninitialized);
    for (std::size_t i = 0; i < opened->parts.size(); ++i) {
        for (;;) {
            const ssize_t got = ::read(opened->parts[i].get(), block.data(), size_t(block.size()));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return QStringLiteral("无法读取分片 %1").arg(i);
            if (got == 0)
                break;
            if (!BodySink::writeAll(opened->target.get(), QByteArray::fromRawData(block.constData(), got)))
                return QStringLiteral("合并分片 %1 时写入失败").arg(i);
        }
    }
    struct stat merged {};
    if (::fstat(opened->target.get(), &merged) != 0)
        return QStringLiteral("合并分片时写入失败");
    if (merged.st_size != totalBytes)
        return QStringLiteral("合并后大小不符：%1 字节，应为 %2 字节").arg(qint64(merged.st_size)).arg(totalBytes);
    return {};
}

// A name the caller gives must stay a plain name inside the downloads folder.
bool isPlainFileName(const QString& name) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\:\\x00]"));
    return !name.contains(separators) && name != "." && name != "..";
}

QString nameFromUrl(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid())
        return kFallbackName;
    const QString path = parsed.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        throw DownloadError(QStringLiteral("下载地址中没有文件名：") + url);
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = QUrl::fromPercentEncoding(path.section('/', -1).toUtf8()).replace(unsafe, "_");
    return name.isEmpty() || name == "." || name == ".." ? kFallbackName : name;
}

int statusOf(const QNetworkReply& reply) {
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The first byte of a 206 answer's "content-range: bytes a-b/total", when the server named it.
std::optional<qint64> contentRangeStart(const QNetworkReply& reply) {
    static const QRegularExpression form(QStringLiteral("^\\s*bytes\\s+(\\d+)-"));
    const auto match = form.match(QString::fromLatin1(reply.rawHeader("content-range")));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

// The state of one streaming request, shared with the reply's signal handlers.
struct Stream {
    Stream(const ConfinedFolder& files, const QString& entry) : sink(files, entry) {}
    BodySink sink;
    QString failure;
    bool complete = false;
};

void pump(QNetworkReply* reply, Stream& stream,
          const std::function<QString(QNetworkReply*, BodySink*)>& decide) {
    if (!stream.failure.isEmpty() || stream.complete) {
        if (reply->isOpen())
            reply->readAll();
        return;
    }
    if (!stream.sink.isOpen())
        stream.failure = decide(reply, &stream.sink);
    if (stream.failure.isEmpty() && reply->isOpen() && !stream.sink.take(reply->readAll())) {
        stream.failure = QStringLiteral("写入文件失败");
    }
    stream.complete = stream.failure.isEmpty() && stream.sink.full();
    // Stop the transfer once its outcome is known; queued, so this handler ends before the
    // awaiting coroutine resumes.
    if (!stream.failure.isEmpty() || stream.complete) {
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
}

// Hands what `reply` has read to `stream` as it arrives.
std::function<void()> pumper(QNetworkReply* reply, std::shared_ptr<Stream> stream,
                             std::function<QString(QNetworkReply*, BodySink*)> decide) {
    return [reply, stream, decide] { pump(reply, *stream, decide); };
}

// Runs `action` when the scope ends, however it ends.
template <typename F>
struct ScopeExit {
    F action;
    ~ScopeExit() { action(); }
};
// Spelled out for compilers without deduction for aggregates (clang 16, which clang-tidy uses).
template <typename F>
ScopeExit(F) -> ScopeExit<F>;

// How the answer for the bytes of `range` from `from` on is taken. Made outside the coroutines that
// use it, like every closure they copy (clang-tidy 16 reads a closure's copy as a coroutine's
// reference parameter).
std::function<QString(QNetworkReply*, BodySink*)> partDecider(ByteRange range, qint64 from) {
    return [range, from](QNetworkReply* reply, BodySink* sink) -> QString {
        const int status = statusOf(*reply);
        if (status == 206) {
            const auto start = contentRangeStart(*reply);
            if (start && *start != from)
                return QStringLiteral("返回的范围与请求不符");
            return sink->open(true, 0, range.end - from + 1, QStringLiteral("无法写入分片文件"));
        }
        // The server sent the whole file instead of the range: the part starts over from its
        // first byte rather than appending bytes that belong elsewhere.
        if (status == 200) {
            return sink->open(false, range.start, range.length(), QStringLiteral("无法写入分片文件"));
        }
        return QStringLiteral("HTTP %1").arg(status);
    };
}

// How a whole-file answer is taken; `announced` receives the length the server announced.
std::function<QString(QNetworkReply*, BodySink*)> wholeDecider(std::shared_ptr<qint64> announced) {
    return [announced](QNetworkReply* reply, BodySink* sink) -> QString {
        const int status = statusOf(*reply);
        if (status != 200 && status != 206)
            return QStringLiteral("HTTP %1").arg(status);
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known)
            *announced = length;
        return sink->open(false, 0, -1, QStringLiteral("无法写入下载文件"));
    };
}

}  // namespace

Json DownloadJob::toJson() const {
    Json json = {
        {"job_id", u8(jobId)},       {"url", u8(url)},         {"target", u8(target)}, {"chunks", chunks},
        {"total_bytes", totalBytes}, {"resumable", resumable}, {"status", u8(status)}};
    if (error)
        json["error"] = u8(*error);
    json["started_at"] = u8(startedAt);
    if (finishedAt)
        json["finished_at"] = u8(*finishedAt);
    return json;
}

DownloadManager::DownloadManager(HarnessStore& store, QNetworkAccessManager& network, DownloadLimits limits)
    : _store(store), _files(store.folder()), _limits(limits), _http(network) {}

DownloadManager::~DownloadManager() {
    _closing = true;
    // Aborting resumes the runs, which end at once and take themselves out of the table.
    const auto transfers = _transfers;
    for (const auto& replies : transfers) {
        for (const auto& reply : replies) {
            if (reply)
                reply->abort();
        }
    }
}

QString DownloadManager::folder() const {
    return _store.sub(kFolder);
}

std::vector<ByteRange> DownloadManager::partRanges(qint64 total, int parts) {
    std::vector<ByteRange> ranges;
    const qint64 size = total / parts;
    for (int i = 0; i < parts; ++i) {
        ranges.push_back({size * i, i == parts - 1 ? total - 1 : size * (i + 1) - 1});
    }
    return ranges;
}

QString DownloadManager::targetFor(const QString& url, const QString& fileName) const {
    if (!fileName.isEmpty() && !isPlainFileName(fileName)) {
        throw DownloadError(QStringLiteral("文件名无效：") + fileName);
    }
    return folder() + "/" + (fileName.isEmpty() ? nameFromUrl(url) : fileName);
}

QCoro::Task<DownloadJob*> DownloadManager::start(QString url, QString fileName) {
    const QString target = targetFor(url, fileName);
    // Two runs writing the same part files would interleave their bytes.
    if (_busyTargets.contains(target)) {
        throw DownloadError(QStringLiteral("该文件已有下载任务在进行：") + QFileInfo(target).fileName());
    }
    try {
        _files.makeFolders(kFolder);
    } catch (const ConfinementError& error) {
        throw DownloadError(BodySink::refusalText(error, kFolder));
    } catch (const std::system_error&) {
        throw DownloadError(QStringLiteral("无法创建文件夹：") + folder());
    }
    _busyTargets.insert(target);
    const QString jobId = QStringLiteral("dl-%1-%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(++_started);
    const QString startedAt = localIsoNow();
    const Probe found = co_await probe(jobId, url);

    auto job = std::make_unique<DownloadJob>();
    job->jobId = jobId;
    job->url = url;
    job->target = target;
    job->chunks = found.ranges && found.length > kMultiPartThreshold ? kParts : 1;
    job->totalBytes = found.length;
    job->resumable = found.ranges;
    job->startedAt = startedAt;
    DownloadJob* created = job.get();
    _jobs.push_back(std::move(job));
    _runningTargets.insert(jobId, target);
    run(created);  // goes on in the background
    co_return created;
}

DownloadJob* DownloadManager::job(const QString& jobId) const {
    const auto found =
        std::find_if(_jobs.begin(), _jobs.end(), [&](const auto& j) { return j->jobId == jobId; });
    return found == _jobs.end() ? nullptr : found->get();
}

bool DownloadManager::cancel(const QString& jobId) {
    DownloadJob* found = job(jobId);
    if (!found || found->status != kRunning)
        return false;
    found->status = kCancelled;
    const auto replies = _transfers.value(jobId);
    for (const auto& reply : replies) {
        if (reply)
            reply->abort();
    }
    return true;
}

bool DownloadManager::isTransferring(const QString& jobId) const {
    return _runningTargets.contains(jobId);
}

Json DownloadManager::progress(const DownloadJob& job) const {
    Json parts = Json::array();
    qint64 downloaded = 0;
    for (int i = 0; i < job.chunks; ++i) {
        const qint64 size = sizeOf(_files, entryOf(job, partSuffix(i)));
        downloaded += size;
        parts.push_back({{"index", i}, {"downloaded", size}});
    }
    const qint64 total = job.totalBytes < 1 ? downloaded : job.totalBytes;
    const double percent =
        total < 1
            ? 0.0
            : std::round(std::clamp(double(downloaded) * 100.0 / double(total), 0.0, 100.0) * 10.0) / 10.0;
    return {{"job_id", u8(job.jobId)},  {"status", u8(job.status)},
            {"downloaded", downloaded}, {"total", total},
            {"percent", percent},       {"parts", parts},
            {"target", u8(job.target)}, {"error", job.error ? Json(u8(*job.error)) : Json(nullptr)}};
}

QNetworkReply* DownloadManager::send(const QString& jobId, const QNetworkRequest& request, bool head) {
    if (_closing)
        throw DownloadError(QStringLiteral("下载已停止"));
    if (!isHttpUrl(request.url().toString())) {
        throw DownloadError(QStringLiteral("只支持 http 和 https 下载地址：") + request.url().toString());
    }
    QNetworkReply* reply = head ? _http.head(request) : _http.get(request);
    _transfers[jobId].append(reply);
    return reply;
}

std::function<void()> DownloadManager::forgetting(QString jobId, QNetworkReply* reply) {
    return [this, jobId, reply] { forget(jobId, reply); };
}

void DownloadManager::forget(const QString& jobId, QNetworkReply* reply) {
    auto found = _transfers.find(jobId);
    if (found != _transfers.end()) {
        found->removeAll(reply);
        if (found->isEmpty())
            _transfers.erase(found);
    }
    // Its handlers hold only shared state, so they may outlive the waiting coroutine; a blanket
    // disconnect would also cut Qt's own wiring that closes the aborted connection.
    reply->deleteLater();
}

void DownloadManager::throwIfCancelled(const DownloadJob& job) const {
    if (job.status == kCancelled)
        throw DownloadError(QStringLiteral("下载已取消"));
}

QCoro::Task<DownloadManager::Probe> DownloadManager::probe(QString jobId, QString url) {
    Probe found;
    try {
        QNetworkReply* reply = send(jobId, fileRequest(url), true);
        const ScopeExit done{forgetting(jobId, reply)};
        watchTransfer(reply, _limits.probe);
        co_await reply;
        if (reply->error() == QNetworkReply::NoError) {
            bool known = false;
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            found.length = known ? length : -1;
            found.ranges = reply->rawHeader("accept-ranges").toLower() == "bytes";
        }
    } catch (const DownloadError&) {
        // An address that cannot be probed still gets its single whole-file attempt.
    }
    co_return found;
}

QCoro::Task<> DownloadManager::run(DownloadJob* job) {
    try {
        prepareSideFile(*job);
        if (job->chunks > 1) {
            const auto ranges = partRanges(job->totalBytes, job->chunks);
            std::vector<QCoro::Task<>> parts;
            for (int i = 0; i < job->chunks; ++i)
                parts.push_back(fetchPart(job, i, ranges[std::size_t(i)]));
            std::exception_ptr first;
            for (auto& part : parts) {
                try {
                    co_await part;
                } catch (...) {
                    if (!first)
                        first = std::current_exception();
                }
            }
            if (first)
                std::rethrow_exception(first);
            throwIfCancelled(*job);
            // Gigabytes of model files are copied off the event loop.
            const Lifeline::Watch owner = _lifeline.watch();
            QFuture<QString> joined = QtConcurrent::run(joinParts, openParts(*job), job->totalBytes);
            const QString failure = co_await joined;
            if (!owner.alive())
                co_return;
            if (!failure.isEmpty())
                throw DownloadError(failure);
            for (int i = 0; i < job->chunks; ++i)
                removeEntry(_files, entryOf(*job, partSuffix(i)));
        } else {
            co_await fetchWhole(job);
        }
        job->status = kDone;
        job->finishedAt = localIsoNow();
    } catch (...) {
        if (job->status != kCancelled) {
            job->status = kFailed;
            job->error = currentErrorText();
        }
    }
    _busyTargets.remove(job->target);
    _runningTargets.remove(job->jobId);
}

std::shared_ptr<OpenedParts> DownloadManager::openParts(const DownloadJob& job) const {
    auto opened = std::make_shared<OpenedParts>();
    for (int i = 0; i < job.chunks; ++i) {
        try {
            opened->parts.push_back(_files.open(entryOf(job, partSuffix(i)), O_RDONLY));
        } catch (const ConfinementError& error) {
            throw DownloadError(BodySink::refusalText(error, entryOf(job, partSuffix(i))));
        } catch (const std::system_error& error) {
            throw DownloadError(error.code().value() == ENOENT ? QStringLiteral("分片 %1 缺失，无法合并").arg(i)
                                                                : QStringLiteral("无法读取分片 %1").arg(i));
        }
    }
    try {
        opened->target = _files.open(entryOf(job), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    } catch (const ConfinementError& error) {
        throw DownloadError(BodySink::refusalText(error, entryOf(job)));
    } catch (const std::system_error&) {
        throw DownloadError(QStringLiteral("无法写入下载文件：") + job.target);
    }
    return opened;
}

void DownloadManager::prepareSideFile(const DownloadJob& job) const {
    const QString side = entryOf(job, kSideFileSuffix);
    bool keepParts = false;
    try {
        const Json old = parseJsonOrDiscarded(_files.read(side, kSideFileLimit));
        keepParts = old.is_object() && valueAt(old, "url") == u8(job.url) &&
                    valueAt(old, "total_bytes").is_number_integer() && old["total_bytes"] == job.totalBytes;
    } catch (const std::exception&) {
        // No record that can be read: the parts start over.
    }
    if (!keepParts) {
        for (int i = 0; i < job.chunks; ++i)
            removeEntry(_files, entryOf(job, partSuffix(i)));
    }
    const Json record = {{"url", u8(job.url)},
                         {"total_bytes", job.totalBytes},
                         {"chunks", job.chunks},
                         {"target", u8(job.target)},
                         {"started_at", u8(localIsoNow())}};
    const std::string text = record.dump();
    try {
        _files.replace(side, QByteArray::fromStdString(text));
    } catch (const ConfinementError& error) {
        throw DownloadError(BodySink::refusalText(error, side));
    } catch (const std::system_error&) {
        throw DownloadError(QStringLiteral("无法写入下载记录：") + job.target + kSideFileSuffix);
    }
}

QCoro::Task<> DownloadManager::stream(DownloadJob* job, QNetworkRequest request, QString entry, Decide decide,
                                      QString label) {
    QNetworkReply* reply = send(job->jobId, request, false);
    const QString jobId = job->jobId;
    const ScopeExit done{forgetting(jobId, reply)};
    const auto expired = watchTransfer(reply, _limits.transfer);
    auto state = std::make_shared<Stream>(_files, entry);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, pumper(reply, state, decide));
    co_await reply;
    throwIfCancelled(*job);
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (answered || reply->bytesAvailable() > 0)
        pump(reply, *state, decide);
    state->sink.close();
    if (!state->failure.isEmpty())
        throw DownloadError(label + state->failure);
    if (!expired->isEmpty())
        throw DownloadError(label + *expired);
    if (reply->error() != QNetworkReply::NoError && !state->complete)
        throw DownloadError(label + reply->errorString());
}

QCoro::Task<> DownloadManager::fetchPart(DownloadJob* job, int index, ByteRange range) {
    const QString entry = entryOf(*job, partSuffix(index));
    const QString label = QStringLiteral("分片 %1 ").arg(index);
    qint64 have = sizeOf(_files, entry);
    if (have == range.length())
        co_return;
    // More bytes than the range holds cannot belong to this file: start the part over.
    if (have > range.length()) {
        removeEntry(_files, entry);
        have = 0;
    }
    const qint64 from = range.start + have;
    QNetworkRequest request = fileRequest(job->url);
    request.setRawHeader("range", QStringLiteral("bytes=%1-%2").arg(from).arg(range.end).toLatin1());
    const Decide decide = partDecider(range, from);
    co_await stream(job, request, entry, decide, label);
    const qint64 got = sizeOf(_files, entry);
    if (got != range.length()) {
        throw DownloadError(
            label + QStringLiteral("数据不完整：收到 %1 字节，应为 %2 字节").arg(got).arg(range.length()));
    }
}

QCoro::Task<> DownloadManager::fetchWhole(DownloadJob* job) {
    const QString entry = entryOf(*job, partSuffix(0));
    auto announced = std::make_shared<qint64>(-1);
    const Decide decide = wholeDecider(announced);
    co_await stream(job, fileRequest(job->url), entry, decide, QString());
    const qint64 expected = job->totalBytes > 0 ? job->totalBytes : *announced;
    const qint64 got = sizeOf(_files, entry);
    if (expected >= 0 && got != expected) {
        throw DownloadError(QStringLiteral("下载不完整：收到 %1 字节，应为 %2 字节").arg(got).arg(expected));
    }
    throwIfCancelled(*job);
    // A link in the target's place is replaced, never written through.
    try {
        _files.rename(entry, entryOf(*job));
    } catch (const ConfinementError& error) {
        throw DownloadError(BodySink::refusalText(error, entryOf(*job)));
    } catch (const std::system_error&) {
        throw DownloadError(QStringLiteral("无法保存下载文件：") + job->target);
    }
}

}  // namespace pavlune
