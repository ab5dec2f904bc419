/*
 * Turns an edit request into one shell command line, runs it and keeps what came of it. runJob
 * validates through buildAutoEditCommand, puts the Python module in place, awaits the shell
 * function, parses its stdout, lets decide judge the outcome and appends a record to "video_jobs";
 * listing and deletion work on that same collection. The module has to be written before the
 * command starts, because the script imports it. A refused job comes back as a reply without a
 * record, while a shell function that throws still yields a failed record.
 */
#include "harness/video_studio/video_studio.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <limits>

#include "harness/core/error_text.h"
#include "harness/core/text_cut.h"
#include "harness/core/time_util.h"
#include "harness/shell/shell_end_marker.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

constexpr qsizetype kKeptOutput = 4000;
// Applies only when stderr stands in for a missing error message in decide; the record keeps its
// own, longer stderr.
constexpr qsizetype kKeptStderr = 600;
constexpr int kListed = 50;

QString quoted(const QString& text) {
    return ShellEndMarker::shellQuote(text);
}

// A missing subtitle or music path travels as JSON null, which json.loads turns into Python's None
// instead of an empty string.
Json nullWhenEmpty(const QString& text) {
    return text.isEmpty() ? Json(nullptr) : Json(u8(text));
}

// The script run by python3 -c. `data` is the JSON text of the job, encoded once more as a JSON
// string: that is also a valid string literal of Python, so no job value is ever script text.
QString script(const QString& data) {
    // A failing edit is reported twice: as a printed {"ok": false, "error": ...} object, which
    // decide reads, and as exit status 1. The import of auto_edit stands outside the try, so a
    // module that cannot be imported leaves a traceback on stderr and no JSON.
    return QStringList{
        "import json",
        "from backend.app.runtime.video_edit import auto_edit",
        "DATA = json.loads(" + data + ")",
        "try:",
        "    RESULT = auto_edit(DATA[\"assets\"], DATA[\"dst\"], width=DATA[\"width\"], height=DATA[\"height\"], "
        "fps=DATA[\"fps\"], subtitles=DATA[\"subtitles\"], music=DATA[\"music\"])",
        "    print(json.dumps(RESULT, ensure_ascii=False))",
        "except Exception as exc:",
        "    print(json.dumps({\"ok\": False, \"error\": \"%s: %s\" % (type(exc).__name__, exc)}, "
        "ensure_ascii=False))",
        "    raise SystemExit(1)",
    }
        .join('\n');
}

// The exit status a shell result tells: "exit_code", else "code", when a number; else 1 for a
// result that says it failed.
int exitCodeOf(const Json& result) {
    Json code = valueAt(result, "exit_code");
    if (code.is_null())
        code = valueAt(result, "code");
    if (code.is_number()) {
        // Clamped before the cast, since converting a double outside the range of int is
        // undefined: 1.9 becomes 1 and 1e12 becomes 2147483647.
        const double value = std::trunc(code.get<double>());
        return int(std::clamp(value, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
    }
    const Json ok = valueAt(result, "ok");
    return ok.is_boolean() && !ok.get<bool>() ? 1 : 0;
}

// Only a boolean false counts; null or the number 0 under the key does not mark a failure.
bool saysFalse(const Json& map, const char* key) {
    const Json value = valueAt(map, key);
    return value.is_boolean() && !value.get<bool>();
}

// The verdict on one run. runJob derives the reply's "ok" from `status` alone, so an empty `error`
// is no proof of success.
struct Decision {
    QString status;
    QString error;
};

// Judges in order: the shell result, then whether the output held a JSON object, then the script's
// own "ok". When the script prints {"ok": false, "error": "ValueError: x"} and exits with 1, the
// first branch already answers; with no error in the shell result the text is "ValueError: x".
Decision decide(const Json& result, int exitCode, const std::optional<Json>& parsed, const QString& stderrText) {
    if (saysFalse(result, "ok") || exitCode != 0) {
        const Json given = valueAt(result, "error");
        // The shell result's error comes first and the script's printed one only when that is
        // null. If the text is blank after trimming, stderr takes its place, and with blank stderr
        // the bare exit code.
        QString error = (given.is_null() && parsed ? textAt(*parsed, "error") : textOf(given)).trimmed();
        if (error.isEmpty())
            error = stderrText.trimmed().isEmpty() ? "命令执行失败（exit " + QString::number(exitCode) + "）"
                                                   : cutText(stderrText.trimmed(), kKeptStderr);
        return {"failed", error};
    }
    if (!parsed)
        return {"failed", "命令输出不是可解析的 JSON（期望 video_edit.py 的 {ok, output, ...}）"};
    // Reached only with exit code 0, so an object without any "ok" counts as done.
    if (saysFalse(*parsed, "ok")) {
        const Json given = valueAt(*parsed, "error");
        return {"failed", given.is_null() ? QStringLiteral("video_edit 返回 ok=false") : textOf(given)};
    }
    return {"done", ""};
}

// Reads from the Qt resources built into the program. A file that cannot be opened throws
// StateError, which ends runJob before the shell is called.
QByteArray shippedFile(const QString& name) {
    QFile file(":/assets/video_edit/" + name);
    if (!file.open(QIODevice::ReadOnly))
        throw StateError("找不到内置的视频剪辑模块：" + name);
    return file.readAll();
}

}  // namespace

// The store is held by reference and must outlive this object.
VideoStudio::VideoStudio(HarnessStore& store, Shell shell) : _store(store), _shell(std::move(shell)) {}

Json VideoStudio::buildAutoEditCommand(const Job& job) {
    QStringList assets;
    // Blank entries are dropped, not refused: [" a.mp4 ", ""] leaves ["a.mp4"], and only a list
    // with nothing left is an error.
    for (const QString& asset : job.assets) {
        if (!asset.trimmed().isEmpty())
            assets << asset.trimmed();
    }
    if (assets.isEmpty())
        return {{"ok", false}, {"error", "至少需要一个素材路径"}};
    const QString output = job.output.trimmed();
    if (output.isEmpty())
        return {{"ok", false}, {"error", "输出路径不能为空"}};
    if (job.width < 1 || job.height < 1)
        return {{"ok", false}, {"error", "宽高必须为正整数"}};
    if (job.fps < 1)
        return {{"ok", false}, {"error", "帧率必须为正整数"}};
    const Json subtitles = nullWhenEmpty(job.subtitles.trimmed());
    const Json music = nullWhenEmpty(job.music.trimmed());
    const Json data = {{"assets", toJsonArray(assets)}, {"dst", u8(output)}, {"width", job.width},
                       {"height", job.height},          {"fps", job.fps},   {"subtitles", subtitles},
                       {"music", music}};
    // The inner dump gives the job as JSON text and the outer one makes a quoted string of it:
    // {"fps":30} becomes "{\"fps\":30}", ready to stand inside json.loads(...).
    const QString twice = qs(Json(data.dump()).dump());
    const QStringList argv = {"python3", "-c", script(twice)};
    QStringList words;
    for (const QString& arg : argv)
        words << quoted(arg);
    // The two checks are separate command lines and no part of `command`. The dependency check
    // exits with 0 only when all three programs are found.
    return {{"ok", true},
            {"engine", "python-video-edit"},
            {"argv", toJsonArray(argv)},
            {"command", u8(words.join(' '))},
            {"dependency_check", u8("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1 && "
                                    "command -v " + quoted("python3") + " >/dev/null 2>&1")},
            {"import_check", u8(quoted("python3") + " -c " + quoted("import backend.app.runtime.video_edit"))},
            {"assets", toJsonArray(assets)},
            {"output", u8(output)},
            {"subtitles", subtitles},
            {"music", music},
            {"width", job.width},
            {"height", job.height},
            {"fps", job.fps},
            {"uses", {"ffmpeg", "ffprobe", "python3"}}};
}

// Once the module is in place, a failed run and a shell function that throws a std::exception end
// in a record just as a success does. Errors from installModule or from the insert pass to the
// caller instead.
QCoro::Task<Json> VideoStudio::runJob(Job job) {
    const Json command = buildAutoEditCommand(job);
    if (!isTrueAt(command, "ok")) {
        const QString error = textAt(command, "error");
        co_return Json{{"ok", false}, {"error", u8(error.isEmpty() ? QStringLiteral("命令生成失败") : error)}};
    }
    installModule();
    const QString startedAt = localIsoNow();
    Json result;
    QString thrown;
    try {
        // python3 -c puts the working folder on the import path, which is how the backend package
        // is found; another folder here would break the import.
        result = co_await _shell(textAt(command, "command"), QStringLiteral("."));
    } catch (const std::exception&) {
        // The fixed prefix keeps this text non-empty, and the lines below rely on that:
        // thrown.isEmpty() tells them whether `result` holds an answer.
        thrown = "shell 调用异常：" + currentErrorText();
    }
    const QString stdoutText = thrown.isEmpty() ? textAt(result, "stdout") : QString();
    const QString stderrText = thrown.isEmpty() ? textAt(result, "stderr") : QString();
    // The 0 stored after a throw is no success: there was no exit status to read, and the decision
    // still says "failed".
    const int exitCode = thrown.isEmpty() ? exitCodeOf(result) : 0;
    const std::optional<Json> parsed = thrown.isEmpty() ? parseJsonObject(stdoutText) : std::nullopt;
    const Decision decision = thrown.isEmpty() ? decide(result, exitCode, parsed, stderrText) : Decision{"failed", thrown};

    Json record = {{"id", u8(prefixedId("vjob"))}, {"status", u8(decision.status)}, {"error", u8(decision.error)},
                   {"exit_code", exitCode},         {"cwd", "."}};
    // Taken from the built command, not from `job`, so the record shows the trimmed paths and the
    // nulls the script was given. Each key listed must be one that buildAutoEditCommand sets on
    // success, because operator[] on a const object cannot add a missing one.
    for (const char* key : {"assets", "output", "subtitles", "music", "width", "height", "fps", "command",
                            "dependency_check"})
        record[key] = command[key];
    record["result"] = parsed ? *parsed : Json(nullptr);
    // Cut only here, after parsing, so a long output does not lose its JSON object to the limit.
    record["stdout"] = u8(cutText(stdoutText, kKeptOutput));
    record["stderr"] = u8(cutText(stderrText, kKeptOutput));
    record["started_at"] = u8(startedAt);
    record["finished_at"] = u8(localIsoNow());
    co_await _store.insert(QStringLiteral("video_jobs"), record);

    Json reply = {{"ok", decision.status == "done"}, {"job", record}};
    // A failed job can carry "result" too, since the script prints its error as an object.
    if (parsed)
        reply["result"] = *parsed;
    if (!decision.error.isEmpty())
        reply["error"] = u8(decision.error);
    co_return reply;
}

Json VideoStudio::listJobs() const {
    const Json records = _store.readRecordsNow(QStringLiteral("video_jobs"));
    Json newest = Json::array();
    // New records are appended at the end, so walking backwards meets the newest first.
    for (auto it = records.rbegin(); it != records.rend() && newest.size() < kListed; ++it)
        newest.push_back(*it);
    return newest;
}

// Removes the record only; the rendered file stays. The read and the rewrite have no await between
// them: suspending there would let a finishing job insert a record that the rewrite then drops.
Json VideoStudio::deleteJob(const QString& id) {
    const Json records = _store.readRecordsNow(QStringLiteral("video_jobs"));
    Json kept = Json::array();
    for (const Json& record : records) {
        if (textOf(valueAt(record, "id")) != id)
            kept.push_back(record);
    }
    // Equal sizes mean that no record had this id, so the file is not written.
    if (kept.size() == records.size())
        return {{"ok", false}, {"error", "任务不存在"}};
    _store.writeJsonNow(QStringLiteral("video_jobs.json"), kept);
    return {{"ok", true}, {"deleted", u8(id)}};
}

void VideoStudio::installModule() const {
    const QString module = QString(kModuleFolder) + "/video_edit.py";
    const QByteArray shipped = shippedFile("video_edit.py");
    // Compared by content: an outdated or altered copy is replaced before the next job, an
    // identical one costs no write.
    if (_store.readBytesNow(module) != shipped)
        _store.writeBytesNow(module, shipped);
    // The package files make the folders importable; ones the user wrote stay as they are.
    for (const QString& package : {QStringLiteral("sandbox/backend"), QStringLiteral("sandbox/backend/app"),
                                   QString(kModuleFolder)}) {
        if (!_store.folder().status(package + "/__init__.py"))
            _store.writeBytesNow(package + "/__init__.py", QByteArray());
    }
}

std::optional<Json> VideoStudio::parseJsonObject(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // A valid text that is no object falls through to the brace search: [{"ok": true}] still
    // yields the inner object.
    const Json whole = parseJsonOrDiscarded(trimmed.toUtf8());
    if (whole.is_object())
        return whole;
    const qsizetype open = trimmed.indexOf('{');
    const qsizetype close = trimmed.lastIndexOf('}');
    // In "} {" the braces are at 0 and 2 in the wrong order; the length would be -1, which mid
    // takes as "up to the end".
    if (open < 0 || close < open)
        return std::nullopt;
    // With `frame 1 {"ok": true} bye` the braces are at 8 and 19, so 12 characters are parsed. Two
    // objects in a row give one slice that is not valid JSON, hence none.
    const Json inner = parseJsonOrDiscarded(trimmed.mid(open, close - open + 1).toUtf8());
    if (inner.is_object())
        return inner;
    return std::nullopt;
}

}  // namespace pavlune
