/*
 * Lists the files of a model repository, starts their downloads and follows them to their end. An
 * empty list leads to a search for repositories with GGUF files, and picking one of those loads
 * the list again from there. A started download becomes a job kept under its file's path, and a
 * timer polls the running jobs while the sheet is shown and resumed. The requests are coroutines:
 * members may have changed, or the controller may be gone, by the time a reply arrives, so state
 * is checked again after a wait.
 */
#include "ui/model_store/files_sheet_controller.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "ui/model_store/store_rules.h"

namespace pavlune {

using storeRules::fmtBytes;
using storeRules::fmtShort;
using storeRules::wholeNumberAt;

namespace {

// Every request goes out under this topic; the payload's "action" tells them apart.
const QString kTopic = QStringLiteral("model_store");

double percentAt(const Json& map, const char* key) {
    const Json value = valueAt(map, key);
    return value.is_number() ? value.get<double>() : 0.0;
}

// A total of 0 counts as unknown, and the line then ends after the downloaded amount.
QString progressLine(const FileJob& job) {
    QString line = QString::number(job.percent, 'f', 1) + QStringLiteral("% · ") + fmtShort(job.downloaded);
    if (job.total > 0)
        line += QStringLiteral(" / ") + fmtShort(job.total);
    return line;
}

// Any status but "cancelled" reads as a failure here, so the caller must pass only jobs that have
// ended, as files() does.
QString endedLine(const FileJob& job) {
    QString line = job.status == QStringLiteral("cancelled") ? QStringLiteral("下载已取消") : QStringLiteral("下载失败");
    if (!job.error.isEmpty())
        line += QStringLiteral("：") + job.error;
    return line;
}

}  // namespace

FilesSheetController::FilesSheetController(PageRequest request, QString repoPath, QString repoName,
                                           QString repoDesc, QObject* parent,
                                           std::chrono::milliseconds pollInterval)
    : PageController(std::move(request), parent),
      _repoPath(std::move(repoPath)),
      _repoName(std::move(repoName)),
      _repoDesc(std::move(repoDesc)),
      _starts(watch(), [this] { emit changed(); }, [this](const QString& text) { _showToast(text); }) {
    // Only the interval is set here. The timer starts in _ensureTimer, once there is a job to
    // follow.
    _timer.setInterval(pollInterval);
    connect(&_timer, &QTimer::timeout, this, [this] { poll(); });
    connect(this, &PageController::shownChanged, this, [this] { _stopTimer(); });
    loadFiles();
}

// The first match wins, so the order is the rule: a reload hides old rows behind "loading", and
// the results of the search count only while there are no files.
QString FilesSheetController::body() const {
    if (_loading)
        return QStringLiteral("loading");
    if (!_error.isEmpty())
        return QStringLiteral("error");
    if (!_files.isEmpty())
        return QStringLiteral("files");
    if (_searchingQuant)
        return QStringLiteral("searching");
    if (!_quantRepos.isEmpty())
        return QStringLiteral("siblings");
    return _quantError.isEmpty() ? QStringLiteral("none") : QStringLiteral("quantError");
}

QString FilesSheetController::quantIntro() const {
    return QStringLiteral("原仓库只有全量权重（safetensors），无端侧可直接下载的 GGUF。\n已在魔搭找到 ") +
           QString::number(_quantRepos.size()) + QStringLiteral(" 个含 GGUF 的量化版仓库，点选即可切换并下载：");
}

// Joins each file with its job by path. A file without a job has an empty status, so it shows its
// size and offers the download; a running or finished one offers no action.
QVariantList FilesSheetController::files() const {
    QVariantList rows;
    for (const File& file : _files) {
        const auto job = _jobs.constFind(file.path);
        const QString status = job == _jobs.constEnd() ? QString() : job->status;
        const bool running = status == QStringLiteral("running");
        const bool ended = status == QStringLiteral("failed") || status == QStringLiteral("cancelled");
        // The job's percent becomes a share from 0 to 1: 37.5 gives 0.375, and a reported 120 is
        // held at 1.
        rows << QVariantMap{
            {"name", file.name},
            {"status", status},
            {"progress", running ? std::clamp(job->percent / 100.0, 0.0, 1.0) : 0.0},
            {"line", running ? progressLine(*job) : fmtBytes(file.size)},
            {"endedLine", ended ? endedLine(*job) : QString()},
            {"action", running || status == QStringLiteral("done") ? QString()
                       : ended                                    ? QStringLiteral("重试")
                                                                  : QStringLiteral("下载")},
            // One click, one job: the button waits for the answer to its start.
            {"starting", _starts.busy(file.path)},
        };
    }
    return rows;
}

QVariantList FilesSheetController::quantRepos() const {
    QVariantList rows;
    for (const Sibling& sibling : _quantRepos)
        rows << QVariantMap{{"path", sibling.path},
                            {"name", sibling.name},
                            {"count", QStringLiteral("GGUF×") + QString::number(sibling.fileCount)}};
    return rows;
}

// Pausing stops only the timer. The jobs stay, so resuming picks up those still marked running,
// and a poll already waiting for a reply goes on to its end.
void FilesSheetController::setResumed(bool resumed) {
    if (resumed == _resumed)
        return;
    _resumed = resumed;
    emit resumedChanged();
    if (!_resumed)
        _stopTimer();
    else if (_anyRunning())
        _ensureTimer();
}

void FilesSheetController::switchRepo(int index) {
    if (index < 0 || index >= _quantRepos.size())
        return;
    // A copy, because clearing _quantRepos below would leave a reference dangling.
    const Sibling sibling = _quantRepos[index];
    _repoPath = sibling.path;
    _repoName = sibling.name;
    // A sibling carries no description, so its path stands in for one.
    _repoDesc = sibling.path;
    _quantRepos.clear();
    _files.clear();
    // The jobs are only forgotten here; no request to cancel them is sent. A poll still waiting on
    // one finds its row gone and skips it.
    _jobs.clear();
    _jobOrder.clear();
    loadFiles();
}

void FilesSheetController::download(int index) {
    if (index < 0 || index >= _files.size())
        return;
    const File file = _files[index];
    startDownload(file.path, file.name);
}

QCoro::Task<> FilesSheetController::loadFiles() {
    // The watch lives in the coroutine's own frame, so it can still be asked after the controller
    // is gone.
    const Lifeline::Watch watch = this->watch();
    _loading = true;
    _error.clear();
    emit changed();
    const Json payload{{"action", "ms_files"}, {"model_path", u8(_repoPath)}};
    std::optional<PageReply> reply = co_await send(kTopic, payload);
    // No member may be touched between the wait and this check.
    if (!reply || !watch.alive())
        co_return;
    _loading = false;
    if (!reply->ok()) {
        _error = QStringLiteral("读取文件列表失败：") + reply->failureText(shapeText::kUnexpectedShort);
        emit changed();
        co_return;
    }
    QList<File> files;
    for (const Json& element : reply->listAt("files").value_or(Json::array())) {
        if (!element.is_object())
            continue;
        // The path is the key of the jobs and what a download asks for, so an entry without one is
        // of no use.
        const QString path = textAt(element, "path");
        if (path.isEmpty())
            continue;
        // A missing name falls back to the last part of the path: "q4/model.gguf" gives
        // "model.gguf".
        files << File{path, textAt(element, "name", path.section(QLatin1Char('/'), -1)),
                      wholeNumberAt(element, "size").value_or(0)};
    }
    _files = std::move(files);
    emit changed();
    // A reply without a "files" list also ends up here as an empty one and starts the search.
    if (_files.isEmpty())
        findQuantRepos();
}

QCoro::Task<> FilesSheetController::findQuantRepos() {
    const Lifeline::Watch watch = this->watch();
    // A copy taken before the waits, so that the query and the test that leaves out this
    // repository use the same path.
    const QString repoPath = _repoPath;
    _searchingQuant = true;
    _quantError.clear();
    _quantRepos.clear();
    emit changed();
    // Searches by the last part of the path: "org/Foo-7B" asks for "Foo-7B GGUF".
    const Json payload{{"action", "ms_search"},
                       {"query", u8(repoPath.section(QLatin1Char('/'), -1) + QStringLiteral(" GGUF"))}};
    std::optional<PageReply> reply = co_await send(kTopic, payload);
    if (!reply || !watch.alive())
        co_return;
    // Only a raised failure shows as an error. A reply that is merely not ok counts as one without
    // models, so the search ends with nothing found.
    if (reply->raised()) {
        _quantError = QStringLiteral("搜索量化版失败：") + *reply->failure;
        _searchingQuant = false;
        emit changed();
        co_return;
    }
    QList<Sibling> candidates;
    const std::optional<Json> models = reply->ok() ? reply->listAt("models") : std::nullopt;
    for (const Json& element : models.value_or(Json::array())) {
        // Each candidate costs a request of its own below, so their number is capped at eight.
        if (candidates.size() >= 8)
            break;
        const QString path = element.is_object() ? textAt(element, "path") : QString();
        if (path.isEmpty() || path == repoPath)
            continue;
        QString name = textAt(element, "chinese_name");
        if (name.isEmpty())
            name = textAt(element, "name", path);
        // The path is the last resort for a name that is present but empty. The file count stays 0
        // until the probe answers.
        candidates << Sibling{path, name.isEmpty() ? path : name, 0};
    }
    // Every probe at once: each request starts here and is awaited in turn below.
    std::vector<QCoro::Task<std::optional<PageReply>>> probes;
    for (const Sibling& candidate : candidates) {
        const Json probe{{"action", "ms_files"}, {"model_path", u8(candidate.path)}};
        probes.push_back(send(kTopic, probe));
    }
    QList<Sibling> found;
    // Probe i belongs to candidate i, whatever order the replies arrive in. The loop uses only
    // locals, so a single check of the watch after it is enough.
    for (std::size_t i = 0; i < probes.size(); ++i) {
        std::optional<PageReply> answer = co_await std::move(probes[i]);
        // A probe that fails only drops its own candidate; the others are still offered.
        const std::optional<Json> files = answer && answer->ok() ? answer->listAt("files") : std::nullopt;
        if (files && !files->empty())
            found << Sibling{candidates[static_cast<int>(i)].path, candidates[static_cast<int>(i)].name,
                             static_cast<int>(files->size())};
    }
    if (!watch.alive())
        co_return;
    // Sorted by path, so the order shown does not depend on the search's ranking.
    _quantRepos = _byPath(std::move(found));
    _searchingQuant = false;
    emit changed();
}

// The strings are taken by value because the coroutine outlives the caller's variables once it
// waits.
QCoro::Task<> FilesSheetController::startDownload(QString path, QString name) {
    const Lifeline::Watch watch = this->watch();
    const QString repoPath = _repoPath;
    // Shared with the action that the guard runs: _requestStart puts the reply here, and it stays
    // empty if no request was made.
    auto answer = std::make_shared<std::optional<PageReply>>();
    // The guard keeps the row's button off until the start is answered, so one click makes one job.
    co_await _starts.run(QStringLiteral("下载请求失败："), _startAction(repoPath, path, answer), path);
    const std::optional<PageReply>& reply = *answer;
    if (!reply || reply->raised() || !watch.alive())
        co_return;
    if (!reply->ok()) {
        _showToast(QStringLiteral("下载未启动：") +
                   (reply->isMap() ? reply->errorOr(QStringLiteral("未知原因")) : shapeText::kUnexpectedShort));
        co_return;
    }
    // A switch meanwhile dropped this repository's rows.
    if (repoPath != _repoPath)
        co_return;
    // The status is left at FileJob's default; poll and _anyRunning follow a job only while it is
    // "running".
    FileJob job;
    job.jobId = textAt(reply->payload, "job_id");
    job.name = name;
    // A retry moves the path to the end instead of listing it twice, so poll asks once per file.
    // The new job replaces the old one under the same path.
    _jobOrder.removeAll(path);
    _jobOrder << path;
    _jobs.insert(path, job);
    emit changed();
    _ensureTimer();
}

QCoro::Task<> FilesSheetController::poll() {
    // The timer may fire again while replies are awaited; without this flag two rounds would
    // overlap.
    if (_polling)
        co_return;
    // A snapshot, since a switch or a new download may change _jobOrder during the waits below.
    QList<QPair<QString, QString>> running;  // path and job id
    for (const QString& path : std::as_const(_jobOrder))
        if (_jobs.value(path).status == QStringLiteral("running"))
            running << qMakePair(path, _jobs.value(path).jobId);
    if (running.isEmpty()) {
        _stopTimer();
        co_return;
    }
    const Lifeline::Watch watch = this->watch();
    _polling = true;
    bool finished = false;
    for (const auto& [path, jobId] : running) {
        const Json payload{{"action", "download_status"}, {"job_id", u8(jobId)}};
        std::optional<PageReply> reply = co_await send(kTopic, payload);
        if (!reply || !watch.alive())
            co_return;
        // The row may have gone (a switch) or taken a new job (a retry) meanwhile.
        auto job = _jobs.find(path);
        // The job is looked up after the wait, not before, because an iterator into _jobs may not
        // survive a change made meanwhile. Comparing ids tells a retry from the job that was asked
        // about.
        if (job == _jobs.end() || job->jobId != jobId)
            continue;
        if (reply->raised()) {
            job->status = QStringLiteral("failed");
            job->error = QStringLiteral("进度查询异常：") + *reply->failure;
            continue;
        }
        const Json state = reply->isMap() ? valueAt(reply->payload, "job") : Json();
        // An answer without a job map ends the job as failed, so it is not asked about again and
        // its row offers a retry.
        if (!state.is_object()) {
            job->status = QStringLiteral("failed");
            job->error = reply->errorOr(shapeText::kUnexpectedShort);
            continue;
        }
        job->percent = percentAt(state, "percent");
        job->downloaded = wholeNumberAt(state, "downloaded").value_or(0);
        job->total = wholeNumberAt(state, "total").value_or(0);
        // Any status not named below leaves the job running, to be asked about on the next round.
        const QString status = textAt(state, "status");
        if (status == QStringLiteral("done")) {
            job->status = status;
            _showToast(QStringLiteral("「") + job->name + QStringLiteral("」已下载,可在训练设置-本地基底模型选用"));
            finished = true;
        } else if (status == QStringLiteral("failed") || status == QStringLiteral("cancelled")) {
            job->status = status;
            job->error = textAt(state, "error");
        }
    }
    _polling = false;
    emit changed();
    if (!_anyRunning())
        _stopTimer();
    // Sent once per round, however many files finished in it, and after the rows and the timer are
    // up to date.
    if (finished)
        emit downloaded();
}

ActionGuard::Action FilesSheetController::_startAction(QString repoPath, QString path,
                                                      std::shared_ptr<std::optional<PageReply>> answer) {
    // The lambda is no coroutine itself. It hands its captures by value to _requestStart, whose
    // frame keeps them, so the lambda need not outlive the wait.
    return [this, repoPath, path, answer] { return _requestStart(repoPath, path, answer); };
}

QCoro::Task<> FilesSheetController::_requestStart(QString repoPath, QString path,
                                                  std::shared_ptr<std::optional<PageReply>> answer) {
    const Json payload{{"action", "ms_download"}, {"model_path", u8(repoPath)}, {"file", u8(path)}};
    *answer = co_await send(kTopic, payload);
    // Passes a raised failure on to the guard as an exception; startDownload then returns without
    // a message of its own. After the wait only the shared reply is used, no member.
    if (*answer && (*answer)->raised())
        throw std::runtime_error((*answer)->failure->toStdString());
}

// Works on its own copy, which the caller moves in. The comparison is case-sensitive, so "Zeta"
// comes before "alpha".
QList<FilesSheetController::Sibling> FilesSheetController::_byPath(QList<Sibling> siblings) {
    std::sort(siblings.begin(), siblings.end(), [](const Sibling& a, const Sibling& b) { return a.path < b.path; });
    return siblings;
}

void FilesSheetController::_ensureTimer() {
    // Starting an active QTimer would begin its interval anew, so repeated calls must leave it
    // alone. While the sheet is hidden or paused nothing starts.
    if (shown() && _resumed && !_timer.isActive()) {
        _timer.start();
        emit changed();
    }
}

void FilesSheetController::_stopTimer() {
    // With the timer already stopped nothing is signalled, so callers need not check first.
    if (!_timer.isActive())
        return;
    _timer.stop();
    emit changed();
}

bool FilesSheetController::_anyRunning() const {
    return std::any_of(_jobs.cbegin(), _jobs.cend(),
                       [](const FileJob& job) { return job.status == QStringLiteral("running"); });
}

void FilesSheetController::_showToast(const QString& text) {
    // A message for a hidden sheet is dropped, not kept for later; a job's outcome still shows in
    // its row.
    if (shown())
        emit toast(text);
}

}  // namespace pavlune
