/*
 * Drives a page that turns a form into an editing command and runs it as a recorded job. load()
 * must succeed first: until _studio exists, building, running and deleting do nothing. Both
 * generate() and runNow() go through _build(), which stores the command for built(); a run then
 * awaits the studio, stores the reply for lastRun() and reloads the history. The view reads these
 * back as display-ready maps after changed(), while toast() carries short notices. explained()
 * words a time-limit kill the same way in the error, the last result and the history.
 */
#include "ui/video_studio/video_studio_controller.h"

#include "harness/core/error_text.h"
#include "harness/shell/system_shell.h"

namespace pavlune {

namespace {

// Spaces around the number are accepted, but empty text, a fraction or a value beyond int yields
// the fallback: " 24 " gives 24, while "29.97" with fallback 30 gives 30.
int intOr(const QVariant& text, int fallback) {
    bool ok = false;
    const int value = text.toString().trimmed().toInt(&ok, 10);
    return ok ? value : fallback;
}

// A stored local time as "2025-03-08 10:11:12".
QString shownTime(const QString& iso) {
    // Swaps the T for a space and cuts from the first dot, so "2025-03-08T10:11:12.345" becomes
    // "2025-03-08 10:11:12"; text with neither comes back unchanged.
    QString text = iso;
    const qsizetype t = text.indexOf(u'T');
    if (t >= 0)
        text[t] = u' ';
    const qsizetype dot = text.indexOf(u'.');
    return dot >= 0 ? text.left(dot) : text;
}

// Dividing as double keeps part seconds: 1500 ms shows as "1.5" and 60000 ms as "60".
QString secondsText(std::chrono::milliseconds limit) {
    return QString::number(double(limit.count()) / 1000.0);
}

}  // namespace

const QString VideoStudioController::kPreviewShellText = QStringLiteral("未接入沙箱 shell（请在宿主注入真实 shell 回调）");

VideoStudio::Shell VideoStudioController::previewShell() {
    return [](QString, QString) -> QCoro::Task<Json> {
        co_return Json{{"ok", false}, {"exit_code", 1}, {"stdout", ""}, {"stderr", u8(kPreviewShellText)}};
    };
}

VideoStudioController::VideoStudioController(HarnessStore* store, VideoStudio::Shell shell,
                                             std::chrono::milliseconds runLimit, QObject* parent)
    : PageController(PageRequest{}, parent), _store(store), _shell(std::move(shell)), _runLimit(runLimit) {}

VideoStudioController::~VideoStudioController() = default;

void VideoStudioController::load() {
    try {
        if (!_store)
            throw StateError(QStringLiteral("数据目录不可用"));
        auto studio = std::make_shared<VideoStudio>(*_store, _shell);
        // The history is read before _studio is set, so a read that throws on the first load
        // leaves ready() false.
        _jobs = studio->listJobs();
        _studio = std::move(studio);
    } catch (const std::exception&) {
        _error = QStringLiteral("视频工作室读取失败：") + currentErrorText();
    }
    _loading = false;
    emit changed();
}

VideoStudio::Job VideoStudioController::jobOf(const QVariantMap& form) {
    VideoStudio::Job job;
    // One asset per line, trimmed, in the order typed. Blank lines are dropped: "a.mp4", an empty
    // line and " b.mp4 " give two assets.
    for (const QString& line : form.value("assets").toString().split(u'\n')) {
        if (!line.trimmed().isEmpty())
            job.assets << line.trimmed();
    }
    job.output = form.value("output").toString();
    job.subtitles = form.value("subtitles").toString();
    job.music = form.value("music").toString();
    job.width = intOr(form.value("width"), 1280);
    job.height = intOr(form.value("height"), 720);
    job.fps = intOr(form.value("fps"), 30);
    return job;
}

QString VideoStudioController::explained(const Json& job, const QString& error) const {
    const Json code = valueAt(job, "exit_code");
    // Both the code and the bare "exit N" text must match: a job with the time-out code but a more
    // specific error keeps that error. The number test comes first, so a code of another type is
    // not read as an int.
    const bool killed = code.is_number() && code.get<int>() == SystemShell::kTimedOutCode &&
                        error == QStringLiteral("exit %1").arg(SystemShell::kTimedOutCode);
    if (!killed)
        return error;
    return QStringLiteral("剪辑超过沙箱 shell 的运行时限（") + secondsText(_runLimit) +
           QStringLiteral(" 秒）被终止，输出不完整（exit 124）。请减少素材或缩短片段后分批执行。");
}

std::optional<Json> VideoStudioController::_build(const QVariantMap& form) {
    if (!_studio)
        return std::nullopt;
    // A refused build is stored too, so built() reflects the latest attempt and not the latest
    // success.
    _built = VideoStudio::buildAutoEditCommand(jobOf(form));
    emit changed();
    return _built;
}

void VideoStudioController::generate(const QVariantMap& form) {
    const std::optional<Json> built = _build(form);
    if (!built)
        return;
    if (isTrueAt(*built, "ok"))
        emit toast(QStringLiteral("命令已生成"), false);
    else
        emit toast(textAt(*built, "error", QStringLiteral("生成失败")), true);
}

void VideoStudioController::run(const QVariantMap& form) {
    if (_studio && !_running)
        runNow(form);
}

QCoro::Task<> VideoStudioController::runNow(QVariantMap form) {
    // Repeats the guard of run() because this method is public and can be called directly.
    if (!_studio || _running)
        co_return;
    const Json built = _build(form).value_or(Json::object());
    if (!isTrueAt(built, "ok")) {
        emit toast(textAt(built, "error", QStringLiteral("命令参数无效")), true);
        co_return;
    }
    const Lifeline::Watch alive = watch();
    _running = true;
    _error.clear();
    emit changed();
    // This local reference keeps the studio alive through the await, even if the controller is
    // destroyed or load() replaces _studio.
    const std::shared_ptr<VideoStudio> studio = _studio;
    Json reply;
    try {
        reply = co_await studio->runJob(jobOf(form));
    } catch (const std::exception&) {
        // An exception becomes a reply with "ok" false, so that it shares the failure branch below
        // with a job that reports its own error.
        reply = Json{{"ok", false}, {"error", u8(currentErrorText())}};
    }
    if (!alive.alive())
        co_return;
    _running = false;
    _lastRun = reply;
    if (isTrueAt(reply, "ok")) {
        emit toast(QStringLiteral("剪辑完成"), false);
    } else {
        _error = explained(valueAt(reply, "job"), textAt(reply, "error", QStringLiteral("执行失败")));
        emit toast(_error, true);
    }
    // Also publishes the new running, error and last-run state, as no changed() has been emitted
    // since the await.
    _refreshJobs();
}

void VideoStudioController::_refreshJobs() {
    if (!_studio)
        return;
    try {
        _jobs = _studio->listJobs();
    } catch (const std::exception&) {
        // The old rows stay when reading fails, and changed() still follows because runNow()
        // relies on it.
        emit toast(QStringLiteral("读取任务记录失败：") + currentErrorText(), true);
    }
    emit changed();
}

void VideoStudioController::deleteJob(int index) {
    if (!_studio || index < 0 || size_t(index) >= _jobs.size())
        return;
    const Json reply = _studio->deleteJob(textAt(_jobs.at(size_t(index)), "id"));
    if (isTrueAt(reply, "ok"))
        emit toast(QStringLiteral("已删除任务记录"), false);
    else
        emit toast(textAt(reply, "error", QStringLiteral("删除失败")), true);
    // Reloaded after a refusal as well, so that the rows, and the indexes the view passes back,
    // follow the stored records.
    _refreshJobs();
}

QString VideoStudioController::dependencyCheck() const {
    return _built ? textAt(*_built, "dependency_check") : QString();
}

QVariant VideoStudioController::built() const {
    if (!_built)
        return {};
    return QVariantMap{{"command", textAt(*_built, "command")},
            {"dependencyCheck", QStringLiteral("依赖检查：") + textAt(*_built, "dependency_check")},
            {"importCheck", textAt(*_built, "import_check").isEmpty()
                                ? QString()
                                : QStringLiteral("模块检查：") + textAt(*_built, "import_check")}};
}

QVariant VideoStudioController::lastRun() const {
    if (!_lastRun)
        return {};
    const Json& run = *_lastRun;
    const bool ok = isTrueAt(run, "ok");
    const Json result = valueAt(run, "result");
    const Json info = result.is_object() && valueAt(result, "info").is_object() ? valueAt(result, "info") : Json::object();
    QString infoLine;
    if (!valueAt(info, "duration").is_null())
        infoLine = QStringLiteral("时长 ") + textAt(info, "duration") + QStringLiteral("s · ") + textAt(info, "width") +
                   QStringLiteral("×") + textAt(info, "height") + QStringLiteral(" · ") + textAt(info, "video_codec");
    const QString output = result.is_object() && !valueAt(result, "output").is_null()
                               ? QStringLiteral("输出：") + textAt(result, "output")
                               : QString();
    return QVariantMap{{"ok", ok},
            {"heading", ok ? QStringLiteral("已完成（真实输出）") : QStringLiteral("失败（如实记录）")},
            {"status", textAt(valueAt(run, "job"), "status")},
            {"error", ok ? QString() : explained(valueAt(run, "job"), textAt(run, "error"))},
            {"info", infoLine},
            {"output", output}};
}

QVariantList VideoStudioController::jobs() const {
    QVariantList rows;
    for (const Json& job : _jobs) {
        const Json assets = valueAt(job, "assets");
        // Any error text marks the row as failed and is appended to its time line, whatever the
        // status says.
        const QString error = explained(job, textAt(job, "error"));
        QString time = shownTime(textAt(job, "started_at"));
        if (!error.isEmpty())
            time += QStringLiteral(" · ") + error;
        rows << QVariantMap{
            {"output", textAt(job, "output", QStringLiteral("未命名输出"))},
            {"status", textAt(job, "status")},
            {"done", textAt(job, "status") == QLatin1String("done")},
            {"line", QString::number(assets.is_array() ? assets.size() : 0) + QStringLiteral(" 个素材 · ") +
                         textAt(job, "width") + QStringLiteral("×") + textAt(job, "height") + u'@' + textAt(job, "fps") +
                         QStringLiteral(" · exit ") + textAt(job, "exit_code")},
            {"time", time},
            {"failed", !error.isEmpty()}};
    }
    return rows;
}

}  // namespace pavlune
