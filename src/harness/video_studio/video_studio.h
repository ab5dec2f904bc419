#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>

#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// Video auto-edit jobs: source clips joined into one file of a given frame size and rate, with
// optional subtitles burnt in and music mixed under. A job is one python3 command handed to a shell
// function; the editing is done by our Python module `video_edit` (installed into the sandbox folder,
// where the command runs, before each job) with ffmpeg and ffprobe. Every run is appended to the
// record collection "video_jobs".
class VideoStudio {
public:
    // Runs a command in a working folder and answers a shell result map ({ok, stdout, stderr?,
    // error, exit_code | code}).
    using Shell = std::function<QCoro::Task<Json>(QString command, QString cwd)>;

    struct Job {
        QStringList assets;
        QString output;
        int width = 1280;
        int height = 720;
        int fps = 30;
        QString subtitles;
        QString music;
    };

    // Where the module lives below the data folder: the command imports it as
    // backend.app.runtime.video_edit from the sandbox folder.
    static constexpr const char* kModuleFolder = "sandbox/backend/app/runtime";

    VideoStudio(HarnessStore& store, Shell shell);

    // The job as a command ({ok: true, engine, argv, command, dependency_check, import_check,
    // assets, output, subtitles, music, width, height, fps, uses}) or {ok: false, error}. Every job
    // value reaches the script as data inside one JSON string literal, and the script is one
    // single-quoted shell word. Touches nothing.
    static Json buildAutoEditCommand(const Job& job);

    // Builds and runs the job and records it: {ok, job, result?, error?}. A refused job is not
    // recorded. A failed write of the job file or of the module throws StoreError.
    QCoro::Task<Json> runJob(Job job);

    // The newest 50 job records, newest first.
    Json listJobs() const;

    // {ok: true, deleted: id} or {ok: false, error: "任务不存在"}.
    Json deleteJob(const QString& id);

    // Writes the module and its package files into the sandbox folder when they are missing or, for
    // the module, differ from the one this program ships.
    void installModule() const;

    // The JSON object printed by the script: the whole trimmed text, else the text from its first
    // "{" to its last "}"; none otherwise.
    static std::optional<Json> parseJsonObject(const QString& text);

private:
    HarnessStore& _store;
    Shell _shell;
};

}  // namespace pavlune
